// Ten minutes of varied synthetic 44.1 kHz sound for the detector's
// benchmarks: the same stream in every program that measures the detector.
#ifndef SONEL_BENCH_BENCH_STREAM_H
#define SONEL_BENCH_BENCH_STREAM_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace sonel::bench {

constexpr int kRate = 44100;
constexpr int32_t kStreamSamples = 10 * 60 * kRate;

// Two-pole resonator, used to colour noise.
struct Resonator {
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
    void tune(double freq, double bandwidth) {
        const double r = std::exp(-M_PI * bandwidth / kRate);
        a1 = 2 * r * std::cos(2 * M_PI * freq / kRate);
        a2 = -r * r;
        gain = 1 - r;
    }
    double operator()(double x) {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Ten minutes of segments of 0.5 to 4 s: hopping tone voices, chords, noise
// bursts, speech-like noise (formant-coloured, syllable-rate envelope over a
// pitch pulse train) and near-silence, each at a level between -40 and -6
// dBFS.
inline std::vector<int16_t> make_stream() {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> uni(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    std::vector<double> x(static_cast<size_t>(kStreamSamples), 0.0);
    size_t t = 0;
    while (t < x.size()) {
        const size_t len =
            std::min(x.size() - t, static_cast<size_t>((0.5 + 3.5 * uni(rng)) * kRate));
        const double level = 32768 * std::pow(10, (-40 + 34 * uni(rng)) / 20);
        const int kind = static_cast<int>(uni(rng) * 5);
        std::vector<double> seg(len, 0.0);
        if (kind == 0 || kind == 1) {
            // Tones that hop every 30 to 70 ms (kind 0) or held chords of
            // 150 to 600 ms (kind 1).
            double phase[4] = {}, freq[4] = {};
            size_t next = 0;
            for (size_t i = 0; i < len; ++i) {
                if (i == next) {
                    for (double& f : freq) f = 200 * std::pow(2, 4 * uni(rng));
                    next = i + static_cast<size_t>(
                                   (kind == 0 ? 0.03 + 0.04 * uni(rng) : 0.15 + 0.45 * uni(rng)) *
                                   kRate);
                }
                for (int v = 0; v < 4; ++v) {
                    phase[v] += 2 * M_PI * freq[v] / kRate;
                    seg[i] += std::sin(phase[v]) / 4;
                }
            }
        } else if (kind == 2) {
            // Bursts of coloured noise, 40 to 120 ms on and off.
            Resonator band;
            size_t next = 0;
            bool on = false;
            for (size_t i = 0; i < len; ++i) {
                if (i == next) {
                    on = !on;
                    band.tune(300 + 1700 * uni(rng), 200 + 800 * uni(rng));
                    next = i + static_cast<size_t>((0.04 + 0.08 * uni(rng)) * kRate);
                }
                seg[i] = on ? 8 * band(gauss(rng)) : 0;
            }
        } else if (kind == 3) {
            // Speech-like: pulses at a gliding pitch and breath noise through
            // two moving formants, under a 3 to 6 Hz syllable envelope.
            Resonator f1, f2;
            const double syllable = 3 + 3 * uni(rng);
            double pitch_phase = 0, pitch = 100 + 150 * uni(rng);
            for (size_t i = 0; i < len; ++i) {
                if (i % 441 == 0) {
                    f1.tune(300 + 500 * uni(rng), 100);
                    f2.tune(900 + 1300 * uni(rng), 150);
                    pitch *= 1 + 0.02 * gauss(rng);
                    pitch = std::clamp(pitch, 80.0, 300.0);
                }
                pitch_phase += pitch / kRate;
                double src = 0.3 * gauss(rng);
                if (pitch_phase >= 1) {
                    pitch_phase -= 1;
                    src += 20;
                }
                const double env = std::pow(
                    std::max(0.0, std::sin(M_PI * syllable * static_cast<double>(i) / kRate)), 2);
                seg[i] = env * (f1(src) + f2(src));
            }
        } else {
            for (size_t i = 0; i < len; ++i) seg[i] = 0.001 * gauss(rng);  // room tone
        }
        double peak = 1e-12;
        for (double v : seg) peak = std::max(peak, std::abs(v));
        for (size_t i = 0; i < len; ++i) x[t + i] = seg[i] / peak * level;
        t += len;
    }
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] =
            static_cast<int16_t>(std::clamp(std::lround(x[i] + 0.5 * gauss(rng)), -32768L, 32767L));
    return out;
}

}  // namespace sonel::bench

#endif
