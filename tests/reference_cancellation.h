// The channel-cancellation measure as it was first written: every channel
// through double-precision band filters, one sample after another. Tests
// hold the faster meter of tools/common/channel_cancellation.h to its ratios.
#ifndef SONEL_TESTS_REFERENCE_CANCELLATION_H
#define SONEL_TESTS_REFERENCE_CANCELLATION_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "tools/common/channel_cancellation.h"

namespace sonel::test {

using sonel::tools::Cancellation;
using sonel::tools::kCancellationDb;
using sonel::tools::kCancellationFloorDbfs;

class ReferenceCancellationMeter {
  public:
    // Before the first frames, and again whenever the input's form changes.
    void configure(int rate, int channels) {
        if (rate == rate_ && channels == channels_) return;
        close_window();
        rate_ = rate;
        channels_ = channels;
        window_ = rate;
        const double high = std::min(2000.0, 0.45 * rate);
        high_pass_ = Biquad::high_pass(300.0 * high / 2000.0, rate);
        low_pass_ = Biquad::low_pass(high, rate);
        state_.assign(static_cast<size_t>(channels), {});
    }

    // `count` frames of channel c at planes[c][0..count) (full scale 1.0).
    void add_planar(const float* const* planes, int count) {
        add(
            count, [&](int c, int from) { return planes[c] + from; }, 1, 1.0);
    }

    // `count` frames of interleaved 16-bit samples.
    void add_interleaved(const int16_t* frames, int count) {
        add(
            count,
            [&](int c, int from) { return frames + static_cast<ptrdiff_t>(from) * channels_ + c; },
            channels_, 1.0 / 32768);
    }

    // After the last frames: judges the last, partial second too (if it
    // lasts a quarter of one) and says what cancelled, if anything did.
    std::optional<Cancellation> finish() {
        close_window();
        return found_;
    }

  private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        struct State {
            double s1 = 0, s2 = 0;
        };
        // Butterworth sections (Q = 1/sqrt 2), as in the audio EQ cookbook.
        static Biquad make(double f, int rate, bool high) {
            const double w = 2 * std::numbers::pi * f / rate, cw = std::cos(w);
            const double alpha = std::sin(w) / std::numbers::sqrt2, a0 = 1 + alpha;
            const double edge = high ? (1 + cw) / 2 : (1 - cw) / 2;
            return {edge / a0, (high ? -2 : 2) * edge / a0, edge / a0, -2 * cw / a0,
                    (1 - alpha) / a0};
        }
        static Biquad high_pass(double f, int rate) { return make(f, rate, true); }
        static Biquad low_pass(double f, int rate) { return make(f, rate, false); }
    };
    struct Filters {
        Biquad::State high, low;
    };

    // Two channels filtered side by side, in the two lanes of a vector (SSE2
    // on x86-64): half the instructions of one at a time.
    typedef double Pair __attribute__((vector_size(16)));

    // Feeds frames in stretches that end where a window does; samples(c,
    // from) points at channel c's frame `from`, whose next frame lies
    // `stride` samples on.
    template <typename Samples>
    void add(int count, Samples samples, int stride, double scale) {
        for (int done = 0; done < count;) {
            const int n = static_cast<int>(std::min<int64_t>(count - done, window_ - in_window_));
            if (mix_.size() < static_cast<size_t>(n)) mix_.resize(static_cast<size_t>(n));
            for (int c = 0; c < channels_; c += 2) {
                const bool pair = c + 1 < channels_;
                channel_power_ +=
                    run(samples(c, done), samples(pair ? c + 1 : c, done), stride,
                        Pair{scale, pair ? scale : 0.0}, n, &state_[static_cast<size_t>(c)],
                        &state_[static_cast<size_t>(pair ? c + 1 : c)], pair, c == 0);
            }
            for (int i = 0; i < n; ++i)
                mix_power_ += mix_[static_cast<size_t>(i)] * mix_[static_cast<size_t>(i)];
            in_window_ += n;
            if (in_window_ >= window_) close_window();
            done += n;
        }
    }

    // Channels a and b (b weighted 0 when there is none) through the band
    // filter, into mix_ (`first`: the first pair, which starts it); returns
    // their power. The filters' state is held in locals so that it stays in
    // registers.
    template <typename Sample>
    double run(const Sample* a, const Sample* b, int stride, Pair weight, int n, Filters* fa,
               Filters* fb, bool pair, bool first) {
        const Biquad hp = high_pass_, lp = low_pass_;
        // Lane b starts from rest when it holds no channel (as first
        // written, it took a's state and rang into the mix at every block).
        const Filters none, &sb = pair ? *fb : none;
        Pair h1 = {fa->high.s1, sb.high.s1}, h2 = {fa->high.s2, sb.high.s2};
        Pair l1 = {fa->low.s1, sb.low.s1}, l2 = {fa->low.s2, sb.low.s2}, power = {0, 0};
        double* mix = mix_.data();
        for (int i = 0; i < n; ++i) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(i) * stride;
            const Pair in = Pair{static_cast<double>(a[at]), static_cast<double>(b[at])} * weight;
            const Pair h = hp.b0 * in + h1;
            h1 = hp.b1 * in - hp.a1 * h + h2;
            h2 = hp.b2 * in - hp.a2 * h;
            const Pair y = lp.b0 * h + l1;
            l1 = lp.b1 * h - lp.a1 * y + l2;
            l2 = lp.b2 * h - lp.a2 * y;
            mix[i] = (first ? 0.0 : mix[i]) + y[0] + y[1];
            power += y * y;
        }
        fa->high = {h1[0], h2[0]};
        fa->low = {l1[0], l2[0]};
        if (pair) {
            fb->high = {h1[1], h2[1]};
            fb->low = {l1[1], l2[1]};
        }
        return power[0] + power[1];
    }

    void close_window() {
        // A sample that is not a number (float input can hold one) spoils
        // the filters for good: the second is not judged and they start over.
        if (!std::isfinite(channel_power_) || !std::isfinite(mix_power_))
            state_.assign(state_.size(), {});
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
    int64_t window_ = 1, in_window_ = 0;  // frames
    double start_ = 0;                    // seconds, where the window began
    Biquad high_pass_, low_pass_;
    std::vector<Filters> state_;
    double mix_power_ = 0, channel_power_ = 0;
    std::vector<double> mix_;
    std::optional<Cancellation> found_;
};

}  // namespace sonel::test

#endif
