// Shared helpers of the detector and generation tests: records, synthetic
// sound and a generation driver.
#ifndef SONEL_TESTS_FP_TEST_SUPPORT_H
#define SONEL_TESTS_FP_TEST_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::test {

// A record zero-filled, opened and reset, as every owner prepares it.
struct Record {
    SonelFp fp;
    Record() {
        std::memset(&fp, 0, sizeof fp);
        SonelFp_open(&fp);
        SonelFp_reset(&fp);
    }
    ~Record() { SonelFp_close(&fp); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

// The record's fields with the scratch pointer left out, for comparisons.
inline bool same_state(const SonelFp& a, const SonelFp& b) {
    return a.scratch.length == b.scratch.length &&
           std::memcmp(a.frame, b.frame, sizeof a.frame) == 0 &&
           std::memcmp(a.lpf_delay, b.lpf_delay, sizeof a.lpf_delay) == 0 &&
           std::memcmp(a.prev_band_energy, b.prev_band_energy, sizeof a.prev_band_energy) == 0 &&
           a.prev_exponent == b.prev_exponent &&
           std::memcmp(a.history, b.history, sizeof a.history) == 0 &&
           a.decim_phase == b.decim_phase && a.frame_fill == b.frame_fill;
}

// Non-owning vec16 view of samples.
inline vec16 view(const int16_t* data, int32_t n) { return vec16{const_cast<int16_t*>(data), n}; }

// Several sine voices in the fingerprint's bands that hop to new frequencies
// every 30 to 70 ms, over a little noise: a sound whose sub-fingerprints
// change from frame to frame.
inline std::vector<int16_t> hopping_tones(int32_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> freq(300, 2000), len(0.030, 0.070), amp(1500, 5000);
    std::normal_distribution<double> noise(0, 200);
    std::vector<int16_t> out(static_cast<size_t>(n));
    double phase[3] = {0, 0, 0}, f[3] = {}, a[3] = {};
    int32_t next_hop = 0;
    for (int32_t t = 0; t < n; ++t) {
        if (t == next_hop) {
            for (int v = 0; v < 3; ++v) f[v] = freq(rng), a[v] = amp(rng);
            next_hop = t + static_cast<int32_t>(len(rng) * 44100);
        }
        double x = noise(rng);
        for (int v = 0; v < 3; ++v) {
            phase[v] += 2 * M_PI * f[v] / 44100;
            x += a[v] * std::sin(phase[v]);
        }
        out[static_cast<size_t>(t)] =
            static_cast<int16_t>(std::clamp(std::lround(x), -32768L, 32767L));
    }
    return out;
}

// All sub-fingerprints of `samples` fed in one generation call.
inline std::vector<uint32_t> generate_all(SonelFp* fp, const std::vector<int16_t>& samples) {
    vec32 out;
    vec32_init(&out);
    const vec16 in = view(samples.data(), static_cast<int32_t>(samples.size()));
    const int32_t count = generateFingerPrint_fxp(fp, &in, &out);
    std::vector<uint32_t> words(out.data, out.data + std::max(count, 0));
    vec32_free(&out);
    return words;
}

// Input samples consumed when sub-fingerprint m completes after a reset.
constexpr int64_t word_end_sample(int64_t m) { return 8184 + 512 * m; }

}  // namespace sonel::test

#endif
