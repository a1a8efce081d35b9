// Test signals that drive the fixed-point paths into their corners: silence,
// DC at the extremes, full-scale square waves, clipped noise, and noise and
// tones at every power-of-two amplitude (so that each stage of a transform is
// met both halving and not halving).
#ifndef SONEL_TESTS_SIGNAL_FIXTURES_H
#define SONEL_TESTS_SIGNAL_FIXTURES_H

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sonel::test {

struct Signal {
    std::string name;
    std::vector<int16_t> samples;
};

inline std::vector<Signal> corner_signals(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Signal> out;
    auto add = [&](std::string name, auto f) {
        Signal s{std::move(name), std::vector<int16_t>(n)};
        for (size_t t = 0; t < n; ++t) s.samples[t] = static_cast<int16_t>(f(t));
        out.push_back(std::move(s));
    };
    add("silence", [](size_t) { return 0; });
    add("dc_max", [](size_t) { return 32767; });
    add("dc_min", [](size_t) { return -32768; });
    for (size_t period : {2, 16, 100, 1000})
        add("square_" + std::to_string(period),
            [=](size_t t) { return (t / (period / 2)) % 2 ? -32768 : 32767; });
    {
        std::normal_distribution<double> g(0.0, 30000.0);
        add("clipped_noise", [&](size_t) {
            const double v = g(rng);
            return v > 32767 ? 32767 : v < -32768 ? -32768 : static_cast<int>(v);
        });
    }
    {
        std::uniform_int_distribution<int> bits(0, 1);
        add("extremes", [&](size_t) { return bits(rng) ? 32767 : -32768; });
    }
    for (int k = 0; k <= 15; ++k) {
        const int a = (1 << k) - (k == 15);
        std::uniform_int_distribution<int> d(-a, a);
        add("noise_" + std::to_string(a), [&](size_t) { return d(rng); });
        const double f = 0.0007 * (k + 1);
        add("tone_" + std::to_string(a), [=](size_t t) {
            return static_cast<int>(std::lround(a * std::sin(2 * M_PI * f * t)));
        });
    }
    {
        // Amplitude that wanders over the whole range, as music does.
        std::uniform_int_distribution<int> d(-32768, 32767);
        add("swelling_noise", [&](size_t t) {
            const double env = 0.5 + 0.5 * std::sin(2 * M_PI * t / 40000.0);
            return static_cast<int>(d(rng) * env * env * env);
        });
    }
    return out;
}

}  // namespace sonel::test

#endif
