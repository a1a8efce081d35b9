// Whether a recording's channels cancel each other between 300 Hz and 2 kHz,
// the fingerprint's band, when they are mixed to mono as a phone hears them:
// a mark in anti-phase stereo (one channel inverted) is lost in the mix.
//
// Each second of the input, before any mixing, gives the in-band power of
// the channels' sum against the sum of their in-band powers. That ratio is
// 0 dB for channels unrelated to each other, whatever their number, +3 dB
// for two that are the same, and far below 0 dB where they work against
// each other. Under -10 dB the mix has lost most of what the channels play
// (for two channels of equal level, a correlation below -0.9), which
// ordinary stereo, however wide, does not reach. Seconds whose channels are
// quieter than -60 dBFS in band are not judged.
//
// The band ends at 2 kHz, so at 40 kHz and over (a rate that divides by 4)
// the channels are first decimated by 4 (channel_decimator.h) and filtered
// at the lower rate; the powers are then weighed by frequency so that they
// match those of the band filters at the input's rate (fit_lag_weights).
// Other rates are filtered as they come.
//
// Header-only: both decoding paths use it, one of them in the FFmpeg module.
#ifndef SONEL_TOOLS_COMMON_CHANNEL_CANCELLATION_H
#define SONEL_TOOLS_COMMON_CHANNEL_CANCELLATION_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "tools/common/channel_decimator.h"

namespace sonel::tools {

inline constexpr double kCancellationDb = -10.0;         // at or under this a second cancels
inline constexpr double kCancellationFloorDbfs = -60.0;  // quieter seconds are not judged

struct Cancellation {
    double first = 0, last = 0;  // start and end (s) of the first and last second that cancel
    double seconds = 0;          // how long cancels in all
    double worst_db = 0;         // the lowest ratio of a second; -INFINITY when the mix is silent
};

class CancellationMeter {
  public:
    // Before the first frames, and again whenever the input's form changes.
    void configure(int rate, int channels) {
        if (rate == rate_ && channels == channels_) return;
        close_window();
        rate_ = rate;
        channels_ = channels;
        window_ = rate;
        factor_ = rate >= 40000 && rate % kDecimation == 0 ? kDecimation : 1;
        const int low_rate = rate / factor_;  // where the band filters run
        const double high = std::min(2000.0, 0.45 * rate), low = 300.0 * high / 2000.0;
        filters_ =
            Band::make(Biquad::make(low, low_rate, true), Biquad::make(high, low_rate, false));
        if (factor_ > 1) filters_.gain = 1;  // the weights hold it
        const LagSums lags = factor_ == 1 ? LagSums{1} : fit_lag_weights(rate, low, high);
        for (size_t k = 0; k < lags.size(); ++k) lag_weights_[k] = static_cast<float>(lags[k]);
        // The numerator's gain, left out of the recursions, and the frames
        // each decimated sample stands for, in the powers.
        power_scale_ = static_cast<double>(filters_.gain) * filters_.gain * factor_;
        // The high-pass's poles, the slower ones, decay by exp(-2 pi low /
        // (sqrt 2 rate)) a sample: over warm_ samples a lane's start from
        // rest fades to e^-12 of the signal, far under float's resolution.
        warm_ = static_cast<int64_t>(
            std::ceil(12 * std::numbers::sqrt2 * low_rate / (2 * std::numbers::pi * low)));
        chunk_ = std::min<int64_t>(
            window_ / factor_,
            std::max<int64_t>(4096, kBufferFloats / std::max(channels, 1) - warm_));
        stride_ = warm_ + chunk_;
        buffer_.assign(static_cast<size_t>(std::max(channels, 0) * stride_), 0.0f);
        decimator_.reset(std::max(channels, 0));
        pending_ = 0;
    }

    // `count` frames of channel c at planes[c][0..count) (full scale 1.0).
    void add_planar(const float* const* planes, int count) {
        if (factor_ > 1) {
            add_decimated(count, [&](int done, int n) {
                for (int c = 0; c < channels_; ++c)
                    decimator_.planar(c, planes[c] + done, n, channel_frames(c) + pending_);
            });
            return;
        }
        add(count, [&](int c, int frame) { return planes[c][frame]; });
    }

    // `count` frames of interleaved 16-bit samples.
    void add_interleaved(const int16_t* frames, int count) {
        if (factor_ > 1) {
            add_decimated(count, [&](int done, int n) {
                const int16_t* from = frames + static_cast<ptrdiff_t>(done) * channels_;
                if (channels_ == 2) {
                    decimator_.stereo(from, n, channel_frames(0) + pending_,
                                      channel_frames(1) + pending_);
                    return;
                }
                for (int c = 0; c < channels_; ++c)
                    decimator_.interleaved(c, from + c, channels_, n, channel_frames(c) + pending_);
            });
            return;
        }
        if (channels_ == 2) {  // the common case, with a stride the compiler can vectorise
            add(count, [&](int c, int frame) {
                return static_cast<float>(frames[2 * static_cast<ptrdiff_t>(frame) + c]) *
                       (1.0f / 32768);
            });
            return;
        }
        add(count, [&](int c, int frame) {
            return static_cast<float>(frames[static_cast<ptrdiff_t>(frame) * channels_ + c]) *
                   (1.0f / 32768);
        });
    }

    // After the last frames: judges the last, partial second too (if it
    // lasts a quarter of one) and says what cancelled, if anything did.
    std::optional<Cancellation> finish() {
        close_window();
        return found_;
    }

  private:
    // Samples of every channel wait in buffer_ until a window, or this many
    // samples, are there.
    static constexpr int64_t kBufferFloats = int64_t{1} << 20;
    // A stretch of samples is cut into this many consecutive parts, filtered
    // side by side in the lanes of one vector: a recursive filter's next
    // output waits on its last, so one stream at a time leaves the machine
    // waiting. Each part starts from rest warm_ samples early, the filters
    // forgetting their start long before the part begins.
    static constexpr int kLanes = 8;
    typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));
    // Rows of zeros before a part's first: the inputs "before" its start.
    static constexpr int64_t kLead = 4;
    // The power of a filtered stream y is weighed by frequency with
    // W(w) = r0 + 2 r1 cos w + 2 r2 cos 2w + ... + 2 r6 cos 6w, that is
    // sum of r0 y[n]^2 + 2 r1 y[n] y[n-1] + ...: the products of each sample
    // with the kLags before it (fewer miss the reference by 0.03 dB on
    // low-passed noise with a little white noise unrelated).
    static constexpr int kLags = 6;
    using LagSums = std::array<double, kLags + 1>;

    struct Biquad {
        double b0 = 1, a1 = 0, a2 = 0;  // b1 = -+2 b0, b2 = b0
        bool high = false;
        // Butterworth sections (Q = 1/sqrt 2), as in the audio EQ cookbook.
        static Biquad make(double f, int rate, bool high) {
            const double w = 2 * std::numbers::pi * f / rate, cw = std::cos(w);
            const double alpha = std::sin(w) / std::numbers::sqrt2, a0 = 1 + alpha;
            const double edge = high ? (1 + cw) / 2 : (1 - cw) / 2;
            return {edge / a0, -2 * cw / a0, (1 - alpha) / a0, high};
        }
        // |response|^2 where cos w = c; without the zeros and b0, that of
        // the poles alone.
        double power(double c, bool zeros = true) const {
            const double zero = high ? 2 - 2 * c : 2 + 2 * c;  // |1 -+ 1/z|^2
            const double poles =
                1 + a1 * a1 + a2 * a2 + 2 * a1 * (1 + a2) * c + 2 * a2 * (2 * c * c - 1);
            return (zeros ? b0 * b0 * zero * zero : 1.0) / poles;
        }
    };
    // The two sections as one: the high-pass's zeros (1 - 1/z)^2 and the
    // low-pass's (1 + 1/z)^2 make together gain * (1 - 2/z^2 + 1/z^4),
    // which needs only past inputs; the poles are two recursions after it.
    struct Band {
        float gain = 1, high1 = 0, high2 = 0, low1 = 0, low2 = 0;
        static Band make(const Biquad& high, const Biquad& low) {
            return {static_cast<float>(high.b0 * low.b0), static_cast<float>(high.a1),
                    static_cast<float>(high.a2), static_cast<float>(low.a1),
                    static_cast<float>(low.a2)};
        }
    };

    // The weights r0, 2 r1 ... 2 r6 that make the decimated path's powers
    // those of the band filters at the input's rate: least squares of the
    // relative error over the frequencies up to 0.9 of the lower rate's
    // Nyquist (the decimator's droop and the
    // lower rate's steeper skirts made good), and the power of white noise
    // held equal (the input filters' skirts above the lower Nyquist, which
    // the decimated signal no longer holds, given back below it).
    static LagSums fit_lag_weights(int rate, double low, double high) {
        const int low_rate = rate / kDecimation;
        const Biquad in_high = Biquad::make(low, rate, true),
                     in_low = Biquad::make(high, rate, false);
        const Biquad lo_high = Biquad::make(low, low_rate, true);
        const Biquad lo_low = Biquad::make(high, low_rate, false);
        // At f Hz: the target, and the decimated path's row of terms (its
        // response times 1, 2 cos w, 2 cos 2w ... at the lower rate, where
        // the frequency folds to one under its Nyquist).
        const auto at = [&](double f, std::array<double, kLags + 1>* row) {
            const double c = std::cos(2 * std::numbers::pi * f / rate), c2 = 2 * c * c - 1;
            const double c4 = 2 * c2 * c2 - 1;  // cos 4w: w at the lower rate
            const double path = lo_high.power(c4) / (lo_high.b0 * lo_high.b0) *
                                lo_low.power(c4, false) * ChannelDecimator::power(f / rate);
            double before = 1, now = c4;  // cos (k - 1) w, cos k w
            (*row)[0] = path;
            for (int k = 1; k <= kLags; ++k) {
                (*row)[k] = 2 * now * path;
                const double next = 2 * c4 * now - before;
                before = now;
                now = next;
            }
            return in_high.power(c) * in_low.power(c);
        };
        double normal[kLags + 1][kLags + 2] = {};  // the normal equations, right side last
        const auto add_row = [&](const std::array<double, kLags + 1>& row, double target,
                                 double weight) {
            for (int i = 0; i <= kLags; ++i) {
                for (int j = 0; j <= kLags; ++j) normal[i][j] += weight * row[i] * row[j];
                normal[i][kLags + 1] += weight * row[i] * target;
            }
        };
        std::array<double, kLags + 1> row{};
        constexpr int kPoints = 200;
        for (int i = 0; i < kPoints; ++i) {
            const double target = at((i + 0.5) / kPoints * 0.45 * low_rate, &row);
            add_row(row, target, 1.0 / std::pow(std::max(target, 0.05), 2));
        }
        // White noise: every input frequency folds to one under the lower
        // Nyquist.
        std::array<double, kLags + 1> white{};
        double white_target = 0;
        constexpr int kWhitePoints = 1000;
        for (int i = 0; i < kWhitePoints; ++i) {
            white_target += at((i + 0.5) / kWhitePoints * 0.5 * rate, &row) / kWhitePoints;
            for (int k = 0; k <= kLags; ++k) white[k] += row[k] / kWhitePoints;
        }
        add_row(white, white_target, 1e4 * kPoints / (white_target * white_target));
        // Gaussian elimination, the largest pivot first.
        for (int i = 0; i <= kLags; ++i) {
            int best = i;
            for (int r = i + 1; r <= kLags; ++r)
                if (std::fabs(normal[r][i]) > std::fabs(normal[best][i])) best = r;
            for (int j = 0; j <= kLags + 1; ++j) std::swap(normal[i][j], normal[best][j]);
            for (int r = 0; r <= kLags; ++r) {
                if (r == i) continue;
                const double by = normal[r][i] / normal[i][i];
                for (int j = i; j <= kLags + 1; ++j) normal[r][j] -= by * normal[i][j];
            }
        }
        LagSums weights{};
        for (int k = 0; k <= kLags; ++k)
            weights[k] = normal[k][kLags + 1] / normal[k][k] * (k == 0 ? 1 : 2);
        return weights;
    }

    struct Sums {
        double channels = 0, mix = 0;  // weighed by lag_weights_, not yet by power_scale_
    };
    // What a group of channels does with the mix: two channels in all give
    // its power at once; otherwise a group starts it, or adds to it.
    enum class Mix { kPower, kStart, kAdd };

    struct State {
        Lanes v1{}, v2{}, y1{}, y2{};
    };
    // Row `at`'s output, from that row and the rows 2 and 4 before it
    // (kLagged: 1 and 2 before it, the low-pass without its zeros).
    template <bool kLagged>
    [[gnu::always_inline]] static inline void filter_row(const float* at, State& s, Lanes& y,
                                                         const Lanes& two, const Lanes& h1,
                                                         const Lanes& h2, const Lanes& l1,
                                                         const Lanes& l2) {
        Lanes x, x2, x4, u, v;  // multiply-adds, fused where the machine can
        std::memcpy(&x, at, sizeof x);
        std::memcpy(&x2, at - (kLagged ? 1 : 2) * kLanes, sizeof x2);
        std::memcpy(&x4, at - (kLagged ? 2 : 4) * kLanes, sizeof x4);
        u = two * x2 + (x + x4);
        v = h1 * s.v1 + (h2 * s.v2 + u);
        y = l1 * s.y1 + (l2 * s.y2 + v);
        s.v2 = s.v1;
        s.v1 = v;
        s.y2 = s.y1;
        s.y1 = y;
    }
    // z: the weighed sum of row `at` and the kLags rows before it; y: the row.
    [[gnu::always_inline]] static inline void weighed(const float* at, const Lanes* w, Lanes& y,
                                                      Lanes& z) {
        std::memcpy(&y, at, sizeof y);
        z = w[0] * y;
        for (int l = 1; l <= kLags; ++l) {
            Lanes x;
            std::memcpy(&x, at - l * kLanes, sizeof x);
            z += w[l] * x;
        }
    }

    // One or two channels (a, and b if kPair), their parts laid out lane by
    // lane, sample by sample after kLead rows of zeros: `warm` samples from
    // rest, then `steps` measured. A mix that is not measured here goes to
    // `mix`, from kLags rows before the first measured on when kLagged.
    // kLagged: the outputs go to `out` (a's rows, then b's), from kLags rows
    // before the first measured, and are weighed with `weights` after.
    template <bool kPair, Mix kMix, bool kLagged>
    [[gnu::always_inline]] static inline void filter_lanes(const float* a, const float* b,
                                                           int64_t warm, int64_t steps,
                                                           const Band& band, const float* weights,
                                                           float* out, float* mix, Sums* sums) {
        const Lanes two = -2.0f - Lanes{};
        const Lanes h1 = -band.high1 - Lanes{}, h2 = -band.high2 - Lanes{};
        const Lanes l1 = -band.low1 - Lanes{}, l2 = -band.low2 - Lanes{};
        constexpr int64_t lags = kLagged ? kLags : 0;
        State sa, sb;
        a += kLead * kLanes;
        if constexpr (kPair) b += kLead * kLanes;
        float* out_b = out + (lags + steps) * kLanes;
        Lanes ya{}, yb{}, pc{}, pm{};
        for (int64_t j = 0; j < warm + steps; ++j) {
            filter_row<kLagged>(a + j * kLanes, sa, ya, two, h1, h2, l1, l2);
            Lanes sum = ya;
            if constexpr (kPair) {
                filter_row<kLagged>(b + j * kLanes, sb, yb, two, h1, h2, l1, l2);
                sum += yb;
            }
            const int64_t row = j - (warm - lags);
            if constexpr (kLagged) {
                if (row >= 0) {
                    std::memcpy(out + row * kLanes, &ya, sizeof ya);
                    if constexpr (kPair) std::memcpy(out_b + row * kLanes, &yb, sizeof yb);
                }
            } else if (j >= warm) {
                pc += ya * ya;
                if constexpr (kPair) pc += yb * yb;
                if constexpr (kMix == Mix::kPower) pm += sum * sum;
            }
            if constexpr (kMix != Mix::kPower) {
                if (row >= 0) {
                    float* to = mix + row * kLanes;
                    if constexpr (kMix == Mix::kAdd) {
                        Lanes before;
                        std::memcpy(&before, to, sizeof before);
                        sum += before;
                    }
                    std::memcpy(to, &sum, sizeof sum);
                }
            }
        }
        if constexpr (kLagged) {
            Lanes w[kLags + 1];
            for (int l = 0; l <= kLags; ++l) w[l] = weights[l] + Lanes{};
            for (int64_t row = lags; row < lags + steps; ++row) {
                Lanes ya_now, za, yb_now, zb;
                weighed(out + row * kLanes, w, ya_now, za);
                pc += ya_now * za;
                if constexpr (kPair) {
                    weighed(out_b + row * kLanes, w, yb_now, zb);
                    pc += yb_now * zb;
                    if constexpr (kMix == Mix::kPower) pm += (ya_now + yb_now) * (za + zb);
                }
            }
        }
        for (int k = 0; k < kLanes; ++k) {
            sums->channels += static_cast<double>(pc[k]);
            sums->mix += static_cast<double>(pm[k]);
        }
    }

    // What filter_lanes works on.
    struct Job {
        const float *a, *b;
        int64_t warm, steps;
        const Band& band;
        const float* weights;
        float *out, *mix;
        Sums* sums;
    };
    template <bool kPair, Mix kMix, bool kLagged>
    static void filter_lanes_portable(const Job& j) {
        filter_lanes<kPair, kMix, kLagged>(j.a, j.b, j.warm, j.steps, j.band, j.weights, j.out,
                                           j.mix, j.sums);
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // The same built for the vector units of the machine it runs on (without
    // GCC's predictive commoning, which makes the weighing's loads of the
    // rows before into as many register moves).
    template <bool kPair, Mix kMix, bool kLagged>
#if defined(__clang__)
    [[gnu::target("avx2,fma")]]
#else
    [[gnu::target("avx2,fma"), gnu::optimize("no-predictive-commoning")]]
#endif
    static void
    filter_lanes_avx2(const Job& j) {
        filter_lanes<kPair, kMix, kLagged>(j.a, j.b, j.warm, j.steps, j.band, j.weights, j.out,
                                           j.mix, j.sums);
    }
#endif
    template <bool kPair, Mix kMix, bool kLagged>
    static void run_lanes(const Job& job) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (ChannelDecimator::has_avx2()) return filter_lanes_avx2<kPair, kMix, kLagged>(job);
#endif
        filter_lanes_portable<kPair, kMix, kLagged>(job);
    }

    // Row j of `to`, for j < count: from[k * part + j] in lane k.
    static void to_lanes(const float* from, int64_t part, int64_t count, float* to) {
        int64_t j = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        if (ChannelDecimator::has_avx2()) j = to_lanes_avx2(from, part, count, to);
#endif
        for (; j < count; ++j)
            for (int k = 0; k < kLanes; ++k) to[j * kLanes + k] = from[k * part + j];
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // Eight rows at a time, as 8 x 8 transpositions; returns the rows done.
    [[gnu::target("avx2,fma")]] static int64_t to_lanes_avx2(const float* from, int64_t part,
                                                             int64_t count, float* to) {
        int64_t j = 0;
        for (; j + 8 <= count; j += 8) {
            __m256 r[8], t[8], u[8];
            for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(from + k * part + j);
            for (int k = 0; k < 8; k += 2) {
                t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
                t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
            }
            for (int k = 0; k < 8; k += 4) {
                u[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
                u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xee);
                u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
                u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xee);
            }
            float* row = to + j * kLanes;
            for (int k = 0; k < 4; ++k) {
                _mm256_storeu_ps(row + k * kLanes, _mm256_permute2f128_ps(u[k], u[k + 4], 0x20));
                _mm256_storeu_ps(row + (k + 4) * kLanes,
                                 _mm256_permute2f128_ps(u[k], u[k + 4], 0x31));
            }
        }
        return j;
    }
#endif

    float* channel_frames(int c) {  // after warm_ samples of those before
        return buffer_.data() + static_cast<ptrdiff_t>(c) * stride_ + warm_;
    }

    // Takes frames in stretches that end where a window or the buffer does;
    // sample(c, frame) is channel c's sample of frame `frame`.
    template <typename Sample>
    void add(int count, Sample sample) {
        for (int done = 0; done < count;) {
            const int64_t room = std::min(chunk_, window_ - in_window_) - pending_;
            const int n = static_cast<int>(std::min<int64_t>(count - done, room));
            for (int c = 0; c < channels_; ++c) {
                float* to = channel_frames(c) + pending_;
                for (int i = 0; i < n; ++i) to[i] = sample(c, done + i);
            }
            pending_ += n;
            done += n;
            if (pending_ == chunk_ || in_window_ + pending_ >= window_) flush();
            if (in_window_ >= window_) close_window();
        }
    }

    // The same through the decimator: decimate(done, n) passes frames
    // [done, done + n) to it, which writes the samples they complete at
    // pending_. A window holds a whole number of its groups of frames.
    template <typename Decimate>
    void add_decimated(int count, Decimate decimate) {
        for (int done = 0; done < count;) {
            const int64_t room =
                std::min(window_ - in_window_, (chunk_ - pending_) * factor_ - decimator_.phase());
            const int n = static_cast<int>(std::min<int64_t>(count - done, room));
            const int made = (decimator_.phase() + n) / factor_;
            decimate(done, n);
            decimator_.advance(n);
            pending_ += made;
            in_window_ += n;
            done += n;
            if (pending_ == chunk_) measure_pending();
            if (in_window_ >= window_) close_window();
        }
    }

    // Measures the samples waiting, and keeps the last warm_ of them (with
    // those before) for the next parts to start on.
    void measure_pending() {
        if (pending_ == 0) return;
        const Sums sums = factor_ > 1 ? measure<true>(pending_) : measure<false>(pending_);
        channel_power_ += power_scale_ * sums.channels;
        mix_power_ += power_scale_ * sums.mix;
        for (int c = 0; c < channels_; ++c) {
            float* from = channel_frames(c) - warm_;
            std::memmove(from, from + pending_, static_cast<size_t>(warm_) * sizeof(float));
        }
        pending_ = 0;
    }
    void flush() {  // without decimation, pending_ counts the window's frames too
        const int64_t frames = pending_;
        measure_pending();
        in_window_ += frames;
    }

    template <bool kLagged>
    Sums measure(int64_t frames) {
        constexpr int64_t lags = kLagged ? kLags : 0;
        const float* w = lag_weights_.data();
        // sum of y[n] (w0 y[n] + w1 y[n-1] + ...) over n >= from, y[n] at y[n * step]
        const auto weighed_power = [&](const float* y, int64_t from, int64_t to, int64_t step) {
            double power = 0;
            for (int64_t n = from; n < to; ++n) {
                float z = 0;
                for (int64_t l = 0; l <= lags; ++l) z += w[l] * y[(n - l) * step];
                power += static_cast<double>(y[n * step]) * z;
            }
            return power;
        };
        Sums sums;
        const int64_t part = frames / kLanes, rows = kLead + warm_ + part;
        const size_t plane = static_cast<size_t>(rows * kLanes);
        if (part > 0) {
            lanes_.resize(plane * static_cast<size_t>(channels_));
            // Lane k, row kLead + j: frame k * part - warm_ + j.
            for (int c = 0; c < channels_; ++c) {
                const float* from = channel_frames(c) - warm_;
                float* to = lanes_.data() + plane * static_cast<size_t>(c);
                std::fill(to, to + kLead * kLanes, 0.0f);
                to_lanes(from, part, rows - kLead, to + kLead * kLanes);
            }
            const auto lane = [&](int c) { return lanes_.data() + plane * static_cast<size_t>(c); };
            const size_t measured = static_cast<size_t>((lags + part) * kLanes);
            outputs_.resize(2 * measured);
            float* out = outputs_.data();
            if (channels_ == 2) {
                run_lanes<true, Mix::kPower, kLagged>(
                    {lane(0), lane(1), warm_, part, filters_, w, out, nullptr, &sums});
            } else {
                mix_.resize(measured);
                for (int c = 0; c < channels_; c += 2) {
                    if (c + 1 == channels_)
                        run_lanes<false, Mix::kAdd, kLagged>(
                            {lane(c), nullptr, warm_, part, filters_, w, out, mix_.data(), &sums});
                    else if (c == 0)
                        run_lanes<true, Mix::kStart, kLagged>({lane(c), lane(c + 1), warm_, part,
                                                               filters_, w, out, mix_.data(),
                                                               &sums});
                    else
                        run_lanes<true, Mix::kAdd, kLagged>({lane(c), lane(c + 1), warm_, part,
                                                             filters_, w, out, mix_.data(), &sums});
                }
                for (int k = 0; k < kLanes; ++k)
                    sums.mix += weighed_power(mix_.data() + k, lags, lags + part, kLanes);
            }
        }
        // The last samples that fill no row, one at a time from rest too;
        // each channel's and the mix from kLags samples before them.
        const int64_t tail = part * kLanes, count = lags + frames - tail;
        float mix[kLags + kLanes] = {}, y_tail[kLags + kLanes];
        const Band f = filters_;
        for (int c = 0; c < channels_; ++c) {
            const float* at = channel_frames(c);
            float x1 = 0, x2 = 0, x3 = 0, x4 = 0, v1 = 0, v2 = 0, y1 = 0, y2 = 0;
            for (int64_t i = tail - warm_; i < frames; ++i) {
                const float x = at[i], u = kLagged ? x - 2 * x1 + x2 : x - 2 * x2 + x4;
                const float v = u - f.high1 * v1 - f.high2 * v2;
                const float y = v - f.low1 * y1 - f.low2 * y2;
                x4 = x3, x3 = x2, x2 = x1, x1 = x;
                v2 = v1, v1 = v, y2 = y1, y1 = y;
                if (i < tail - lags) continue;
                mix[i - tail + lags] += y;
                y_tail[i - tail + lags] = y;
            }
            sums.channels += weighed_power(y_tail, lags, count, 1);
        }
        sums.mix += weighed_power(mix, lags, count, 1);
        return sums;
    }

    void close_window() {
        if (factor_ > 1)
            measure_pending();
        else
            flush();
        // A sample that is not a number (float input can hold one) spoils
        // the filters: the second is not judged and they start over.
        if (!std::isfinite(channel_power_) || !std::isfinite(mix_power_)) {
            std::fill(buffer_.begin(), buffer_.end(), 0.0f);
            decimator_.reset(std::max(channels_, 0));
        } else if (channels_ > 1 && in_window_ * 4 >= window_) {
            judge();
        }
        if (rate_ > 0) start_ += static_cast<double>(in_window_) / rate_;
        // Frames of a group left incomplete at the end are timed, not measured.
        decimator_.drop_partial();
        in_window_ = 0;
        mix_power_ = channel_power_ = 0;
    }

    void judge() {
        const double mean_power = channel_power_ / (static_cast<double>(in_window_) * channels_);
        if (mean_power <= std::pow(10.0, kCancellationFloorDbfs / 10.0)) return;
        const double ratio =
            mix_power_ > 0 ? 10 * std::log10(mix_power_ / channel_power_) : -INFINITY;
        if (ratio > kCancellationDb) return;
        const double from = start_, to = start_ + static_cast<double>(in_window_) / rate_;
        if (!found_) found_ = Cancellation{from, to, 0, ratio};
        found_->last = to;
        found_->seconds += to - from;
        found_->worst_db = std::min(found_->worst_db, ratio);
    }

    int rate_ = 0, channels_ = 0;
    int factor_ = 1;                      // input frames a sample of buffer_ stands for
    int64_t window_ = 1, in_window_ = 0;  // input frames of the window taken
    // Samples (of buffer_, after decimation): those to start on, the
    // measure's stretch, their sum, and those waiting.
    int64_t warm_ = 0, chunk_ = 1, stride_ = 0, pending_ = 0;
    double start_ = 0;  // seconds, where the window began
    Band filters_;
    std::array<float, kLags + 1> lag_weights_{};  // of the powers' lagged products
    double power_scale_ = 1;
    ChannelDecimator decimator_;
    // Channel c's samples at c * stride_: warm_ that were measured, then
    // pending_ waiting.
    std::vector<float> buffer_, lanes_, outputs_, mix_;
    double mix_power_ = 0, channel_power_ = 0;
    std::optional<Cancellation> found_;
};

}  // namespace sonel::tools

#endif
