#include "tools/common/embedding.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/common/audio_io.h"
#include "tools/common/degrade.h"
#include "tools/common/mark_synth.h"
#include "tools/common/programme_io.h"

namespace sonel::tools {

std::vector<float> mark_at_rate(int mark, int rate, double fade_ms) {
    return mark_at_rate(synthesize_mark(mark), rate, fade_ms);
}

std::vector<float> mark_at_rate(const std::vector<int16_t>& pcm, int rate, double fade_ms) {
    std::vector<float> x(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) x[i] = static_cast<float>(pcm[i] / 32768.0);
    x = resample_mono(x, kMarkRate, rate);
    const auto fade =
        std::min(static_cast<size_t>(std::lround(fade_ms * 1e-3 * rate)), x.size() / 2);
    for (size_t i = 0; i < fade; ++i) {
        const auto w =
            static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (i + 0.5) / fade));
        x[i] *= w;
        x[x.size() - 1 - i] *= w;
    }
    return x;
}

PlacementPlan plan_placement(int mark, int64_t start, const std::vector<float>& mark_signal,
                             int rate, const std::vector<std::vector<float>>& window,
                             int64_t window_start, double level_db, double duck_db) {
    PlacementPlan p;
    p.mark = mark;
    p.start = start;
    p.asked_db = level_db;
    p.duck_db = duck_db;
    p.duck_ramp = duck_db > 0 ? std::llround(kDuckRampSeconds * rate) : 0;
    const double duck = std::pow(10.0, -duck_db / 20.0);
    const auto length = static_cast<int64_t>(mark_signal.size());
    const int64_t from = start - window_start, to = from + length;

    // The programme as the phone hears it: its channels mixed to one.
    const size_t n = window.empty() ? 0 : window[0].size();
    std::vector<float> mono(n, 0.0f);
    for (const auto& channel : window)
        for (size_t i = 0; i < n; ++i) mono[i] += channel[i] / static_cast<float>(window.size());
    const double programme = duck * in_band_rms(mono, rate, from, to);
    const double quietest = std::pow(10.0, kQuietestProgrammeDbfs / 20.0);
    p.programme_quiet = programme < quietest;
    p.programme_dbfs = programme > 0 ? 20.0 * std::log10(programme) : -200.0;
    const double mark_rms = in_band_rms(mark_signal, rate, 0, length);
    double gain = mark_rms > 0
                      ? std::max(programme, quietest) * std::pow(10.0, level_db / 20.0) / mark_rms
                      : 0.0;

    // The largest gain that keeps every channel within the ceiling.
    double limit = INFINITY;
    for (const auto& channel : window)
        for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, n); ++i) {
            const double m = mark_signal[static_cast<size_t>(i - from)];
            if (m == 0) continue;
            const double headroom = kCeiling - duck * (m > 0 ? channel[i] : -channel[i]);
            limit = std::min(limit, std::max(headroom, 0.0) / std::abs(m));
        }
    if (gain > limit) {
        p.lowered = true;
        p.shortfall_db = limit > 0 ? 20.0 * std::log10(gain / limit) : INFINITY;
        p.impossible = limit <= 0;
        gain = limit;
    }
    p.level_db = gain > 0 && mark_rms > 0
                     ? 20.0 * std::log10(gain * mark_rms / std::max(programme, quietest))
                     : -200.0;
    p.signal.resize(mark_signal.size());
    for (size_t i = 0; i < mark_signal.size(); ++i)
        p.signal[i] = static_cast<float>(gain * mark_signal[i]);
    return p;
}

// The programme's gain at `i` samples from a ducked mark's start.
double duck_gain(const PlacementPlan& p, int64_t i) {
    const auto length = static_cast<int64_t>(p.signal.size());
    const double duck = std::pow(10.0, -p.duck_db / 20.0);
    const int64_t outside = i < 0 ? -i : i >= length ? i - length + 1 : 0;
    if (outside == 0) return duck;
    const double shape = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(outside) /
                                              static_cast<double>(p.duck_ramp));
    return 1.0 - (1.0 - duck) * shape;
}

void mix_block(const std::vector<PlacementPlan>& plans, float* const* planes, int channels,
               int count, int64_t first) {
    for (const PlacementPlan& p : plans) {
        if (p.duck_ramp > 0) {
            const int64_t span_end = p.start + static_cast<int64_t>(p.signal.size()) + p.duck_ramp;
            const int64_t from = std::max(first, p.start - p.duck_ramp),
                          to = std::min(first + count, span_end);
            for (int64_t i = from; i < to; ++i) {
                const auto g = static_cast<float>(duck_gain(p, i - p.start));
                for (int c = 0; c < channels; ++c) planes[c][i - first] *= g;
            }
        }
        const int64_t end = p.start + static_cast<int64_t>(p.signal.size());
        const int64_t from = std::max(first, p.start), to = std::min(first + count, end);
        for (int c = 0; c < channels; ++c)
            for (int64_t i = from; i < to; ++i)
                planes[c][i - first] += p.signal[static_cast<size_t>(i - p.start)];
    }
}

}  // namespace sonel::tools
