// Whether a recording's channels cancel each other between 300 Hz and 2 kHz,
// the fingerprint's band, when they are mixed to mono as a phone hears them:
// a mark in anti-phase stereo (one channel inverted) is lost in the mix.
//
// Each second of the input, at its own rate and before any mixing, gives the
// in-band power of the channels' sum against the sum of their in-band
// powers. That ratio is 0 dB for channels unrelated to each other, whatever
// their number, +3 dB for two that are the same, and far below 0 dB where
// they work against each other. Under -10 dB the mix has lost most of what
// the channels play (for two channels of equal level, a correlation below
// -0.9), which ordinary stereo, however wide, does not reach. Seconds whose
// channels are quieter than -60 dBFS in band are not judged.
//
// Header-only: both decoding paths use it, one of them in the FFmpeg module.
#ifndef SONEL_TOOLS_COMMON_CHANNEL_CANCELLATION_H
#define SONEL_TOOLS_COMMON_CHANNEL_CANCELLATION_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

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
        const double high = std::min(2000.0, 0.45 * rate), low = 300.0 * high / 2000.0;
        filters_ = Band::make(Biquad::make(low, rate, true), Biquad::make(high, rate, false));
        // The high-pass's poles, the slower ones, decay by exp(-2 pi low /
        // (sqrt 2 rate)) a frame: over warm_ frames a lane's start from rest
        // fades to e^-12 of the signal, far under float's resolution.
        warm_ = static_cast<int64_t>(
            std::ceil(12 * std::numbers::sqrt2 * rate / (2 * std::numbers::pi * low)));
        chunk_ = std::min<int64_t>(
            window_, std::max<int64_t>(4096, kBufferFloats / std::max(channels, 1) - warm_));
        stride_ = warm_ + chunk_;
        buffer_.assign(static_cast<size_t>(std::max(channels, 0) * stride_), 0.0f);
        pending_ = 0;
    }

    // `count` frames of channel c at planes[c][0..count) (full scale 1.0).
    void add_planar(const float* const* planes, int count) {
        add(count, [&](int c, int frame) { return planes[c][frame]; });
    }

    // `count` frames of interleaved 16-bit samples.
    void add_interleaved(const int16_t* frames, int count) {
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
    // Frames of every channel wait in buffer_ until a window, or this many
    // samples, are there.
    static constexpr int64_t kBufferFloats = int64_t{1} << 20;
    // A stretch of frames is cut into this many consecutive parts, filtered
    // side by side in the lanes of one vector: a recursive filter's next
    // output waits on its last, so one stream at a time leaves the machine
    // waiting. Each part starts from rest warm_ frames early, the filters
    // forgetting their start long before the part begins.
    static constexpr int kLanes = 8;
    typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));
    // Rows of zeros before a part's first: the inputs "before" its start.
    static constexpr int64_t kLead = 4;

    struct Biquad {
        double b0 = 1, a1 = 0, a2 = 0;  // b1 = -+2 b0, b2 = b0
        // Butterworth sections (Q = 1/sqrt 2), as in the audio EQ cookbook.
        static Biquad make(double f, int rate, bool high) {
            const double w = 2 * std::numbers::pi * f / rate, cw = std::cos(w);
            const double alpha = std::sin(w) / std::numbers::sqrt2, a0 = 1 + alpha;
            const double edge = high ? (1 + cw) / 2 : (1 - cw) / 2;
            return {edge / a0, -2 * cw / a0, (1 - alpha) / a0};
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
    struct Sums {
        double channels = 0, mix = 0;
    };
    // What a group of channels does with the mix: two channels in all give
    // its power at once; otherwise a group starts it, or adds to it.
    enum class Mix { kPower, kStart, kAdd };

    struct State {
        Lanes v1{}, v2{}, y1{}, y2{};
    };
    // Row `at`'s output, from that row and the rows 2 and 4 before it.
    [[gnu::always_inline]] static inline void filter_row(const float* at, State& s, Lanes& y,
                                                         const Lanes& two, const Lanes& h1,
                                                         const Lanes& h2, const Lanes& l1,
                                                         const Lanes& l2) {
        Lanes x, x2, x4, u, v;  // multiply-adds, fused where the machine can
        std::memcpy(&x, at, sizeof x);
        std::memcpy(&x2, at - 2 * kLanes, sizeof x2);
        std::memcpy(&x4, at - 4 * kLanes, sizeof x4);
        u = two * x2 + (x + x4);
        v = h1 * s.v1 + (h2 * s.v2 + u);
        y = l1 * s.y1 + (l2 * s.y2 + v);
        s.v2 = s.v1;
        s.v1 = v;
        s.y2 = s.y1;
        s.y1 = y;
    }

    // One or two channels (a, and b if kPair), their parts laid out lane by
    // lane, frame by frame after kLead rows of zeros: `warm` frames from
    // rest, then `steps` measured.
    template <bool kPair, Mix kMix>
    [[gnu::always_inline]] static inline void filter_lanes(const float* a, const float* b,
                                                           int64_t warm, int64_t steps,
                                                           const Band& band, float* mix,
                                                           Sums* sums) {
        const Lanes two = -2.0f - Lanes{};
        const Lanes h1 = -band.high1 - Lanes{}, h2 = -band.high2 - Lanes{};
        const Lanes l1 = -band.low1 - Lanes{}, l2 = -band.low2 - Lanes{};
        State sa, sb;
        a += kLead * kLanes;
        if constexpr (kPair) b += kLead * kLanes;
        Lanes ya{}, yb{}, pa{}, pb{}, pm{};
        for (int64_t j = 0; j < warm; ++j) {
            filter_row(a + j * kLanes, sa, ya, two, h1, h2, l1, l2);
            if constexpr (kPair) filter_row(b + j * kLanes, sb, yb, two, h1, h2, l1, l2);
        }
        for (int64_t j = warm; j < warm + steps; ++j) {
            filter_row(a + j * kLanes, sa, ya, two, h1, h2, l1, l2);
            pa += ya * ya;
            Lanes sum = ya;
            if constexpr (kPair) {
                filter_row(b + j * kLanes, sb, yb, two, h1, h2, l1, l2);
                pb += yb * yb;
                sum += yb;
            }
            if constexpr (kMix == Mix::kPower) {
                pm += sum * sum;
            } else {
                float* to = mix + (j - warm) * kLanes;
                if constexpr (kMix == Mix::kAdd) {
                    Lanes before;
                    std::memcpy(&before, to, sizeof before);
                    sum += before;
                }
                std::memcpy(to, &sum, sizeof sum);
            }
        }
        // The numerator's gain, left out of the recursions, in the powers.
        const double gain = static_cast<double>(band.gain) * band.gain;
        for (int k = 0; k < kLanes; ++k) {
            sums->channels += gain * (static_cast<double>(pa[k]) + static_cast<double>(pb[k]));
            sums->mix += gain * static_cast<double>(pm[k]);
        }
    }

    template <bool kPair, Mix kMix>
    static void filter_lanes_portable(const float* a, const float* b, int64_t warm, int64_t steps,
                                      const Band& band, float* mix, Sums* sums) {
        filter_lanes<kPair, kMix>(a, b, warm, steps, band, mix, sums);
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // The same built for the vector units of the machine it runs on.
    template <bool kPair, Mix kMix>
    [[gnu::target("avx2,fma")]] static void filter_lanes_avx2(const float* a, const float* b,
                                                              int64_t warm, int64_t steps,
                                                              const Band& band, float* mix,
                                                              Sums* sums) {
        filter_lanes<kPair, kMix>(a, b, warm, steps, band, mix, sums);
    }
#endif
    template <bool kPair, Mix kMix>
    static void run_lanes(const float* a, const float* b, int64_t warm, int64_t steps,
                          const Band& band, float* mix, Sums* sums) {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        if (avx2) return filter_lanes_avx2<kPair, kMix>(a, b, warm, steps, band, mix, sums);
#endif
        filter_lanes_portable<kPair, kMix>(a, b, warm, steps, band, mix, sums);
    }

    float* channel_frames(int c) {  // after warm_ frames of those before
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

    // Measures the frames waiting, and keeps the last warm_ of them (with
    // those before) for the next parts to start on.
    void flush() {
        if (pending_ == 0) return;
        const Sums sums = measure(pending_);
        channel_power_ += sums.channels;
        mix_power_ += sums.mix;
        in_window_ += pending_;
        for (int c = 0; c < channels_; ++c) {
            float* from = channel_frames(c) - warm_;
            std::memmove(from, from + pending_, static_cast<size_t>(warm_) * sizeof(float));
        }
        pending_ = 0;
    }

    Sums measure(int64_t frames) {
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
                to += kLead * kLanes;
                for (int64_t j = 0; j < rows - kLead; ++j, to += kLanes)  // one row at a time
                    for (int k = 0; k < kLanes; ++k) to[k] = from[k * part + j];
            }
            const auto lane = [&](int c) { return lanes_.data() + plane * static_cast<size_t>(c); };
            if (channels_ == 2) {
                run_lanes<true, Mix::kPower>(lane(0), lane(1), warm_, part, filters_, nullptr,
                                             &sums);
            } else {
                mix_.resize(static_cast<size_t>(part * kLanes));
                for (int c = 0; c < channels_; c += 2) {
                    if (c + 1 == channels_)
                        run_lanes<false, Mix::kAdd>(lane(c), nullptr, warm_, part, filters_,
                                                    mix_.data(), &sums);
                    else if (c == 0)
                        run_lanes<true, Mix::kStart>(lane(c), lane(c + 1), warm_, part, filters_,
                                                     mix_.data(), &sums);
                    else
                        run_lanes<true, Mix::kAdd>(lane(c), lane(c + 1), warm_, part, filters_,
                                                   mix_.data(), &sums);
                }
                const double gain = static_cast<double>(filters_.gain) * filters_.gain;
                for (const float m : mix_) sums.mix += gain * m * m;
            }
        }
        // The last frames that fill no row, one at a time from rest too.
        const int64_t tail = part * kLanes;
        float mix[kLanes] = {};
        const Band f = filters_;
        for (int c = 0; c < channels_; ++c) {
            const float* at = channel_frames(c);
            float x1 = 0, x2 = 0, x3 = 0, x4 = 0, v1 = 0, v2 = 0, y1 = 0, y2 = 0, power = 0;
            for (int64_t i = tail - warm_; i < frames; ++i) {
                const float x = at[i], u = x - 2 * x2 + x4;
                const float v = f.gain * u - f.high1 * v1 - f.high2 * v2;
                const float y = v - f.low1 * y1 - f.low2 * y2;
                x4 = x3, x3 = x2, x2 = x1, x1 = x;
                v2 = v1, v1 = v, y2 = y1, y1 = y;
                if (i < tail) continue;
                power += y * y;
                mix[i - tail] += y;
            }
            sums.channels += power;
        }
        for (const float m : mix) sums.mix += static_cast<double>(m) * m;
        return sums;
    }

    void close_window() {
        flush();
        // A sample that is not a number (float input can hold one) spoils
        // the filters: the second is not judged and they start over.
        if (!std::isfinite(channel_power_) || !std::isfinite(mix_power_))
            std::fill(buffer_.begin(), buffer_.end(), 0.0f);
        else if (channels_ > 1 && in_window_ * 4 >= window_)
            judge();
        if (rate_ > 0) start_ += static_cast<double>(in_window_) / rate_;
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
    int64_t window_ = 1, in_window_ = 0;  // frames measured of the window
    int64_t warm_ = 0, chunk_ = 1, stride_ = 0, pending_ = 0;
    double start_ = 0;  // seconds, where the window began
    Band filters_;
    // Channel c's frames at c * stride_: warm_ that were measured, then
    // pending_ waiting.
    std::vector<float> buffer_, lanes_, mix_;
    double mix_power_ = 0, channel_power_ = 0;
    std::optional<Cancellation> found_;
};

}  // namespace sonel::tools

#endif
