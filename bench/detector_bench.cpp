// Throughput of the streaming detector over a long, varied 44.1 kHz stream,
// and the heap allocations it makes per buffer.
//
//   rt_factor          seconds of 44.1 kHz audio processed per CPU second
//   per_sample         CPU time per input sample
//   allocs_per_buffer  calls of malloc/calloc/realloc (operator new included)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"

// Every heap allocation of the process passes here (the library's wrappers
// and operator new both end in malloc).
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<uint64_t> g_allocations{0};
}

extern "C" {
void* malloc(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

namespace {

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
std::vector<int16_t> make_stream() {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> uni(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    std::vector<double> x(static_cast<size_t>(kStreamSamples), 0.0);
    size_t t = 0;
    while (t < x.size()) {
        const size_t len = std::min(x.size() - t, static_cast<size_t>((0.5 + 3.5 * uni(rng)) * kRate));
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
                    next = i + static_cast<size_t>((kind == 0 ? 0.03 + 0.04 * uni(rng) : 0.15 + 0.45 * uni(rng)) * kRate);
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
                const double env = std::pow(std::max(0.0, std::sin(M_PI * syllable * static_cast<double>(i) / kRate)), 2);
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
        out[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] + 0.5 * gauss(rng)), -32768L, 32767L));
    return out;
}

const std::vector<int16_t>& stream() {
    static const std::vector<int16_t> s = make_stream();
    return s;
}

void report(benchmark::State& state, int64_t samples, uint64_t allocations, int64_t buffers,
            int64_t matches) {
    using benchmark::Counter;
    state.counters["rt_factor"] = Counter(static_cast<double>(samples) / kRate, Counter::kIsRate);
    // CPU seconds per sample, printed with an SI prefix (e.g. "50ns").
    state.counters["per_sample"] =
        Counter(static_cast<double>(samples), Counter::kIsRate | Counter::kInvert);
    state.counters["allocs_per_buffer"] =
        Counter(static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(buffers, 1)));
    state.counters["matches"] = Counter(static_cast<double>(matches), Counter::kAvgIterations);
}

// One buffer per iteration, walking round the stream.
void BM_DetectBuffer(benchmark::State& state) {
    const auto& s = stream();
    const int32_t size = static_cast<int32_t>(state.range(0));
    SonelFp fp;
    std::memset(&fp, 0, sizeof fp);
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    size_t pos = 0;
    int64_t samples = 0, buffers = 0, matches = 0;
    const uint64_t allocations_before = g_allocations.load();
    for (auto _ : state) {
        if (pos + static_cast<size_t>(size) > s.size()) pos = 0;
        const vec16 in{const_cast<int16_t*>(s.data() + pos), size};
        const int32_t r = detectFingerPrint_fxp(&fp, &in);
        benchmark::DoNotOptimize(r);
        matches += r != -1;
        pos += static_cast<size_t>(size);
        samples += size;
        ++buffers;
    }
    report(state, samples, g_allocations.load() - allocations_before, buffers, matches);
    SonelFp_close(&fp);
}
BENCHMARK(BM_DetectBuffer)->Arg(2048)->Arg(256)->Arg(8192);

// The whole ten-minute stream per iteration in buffers of 2048, from a reset
// detector.
void BM_DetectStream(benchmark::State& state) {
    const auto& s = stream();
    constexpr int32_t kBuffer = 2048;
    SonelFp fp;
    std::memset(&fp, 0, sizeof fp);
    SonelFp_open(&fp);
    int64_t samples = 0, buffers = 0, matches = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        SonelFp_reset(&fp);
        const uint64_t before = g_allocations.load();
        for (size_t pos = 0; pos + kBuffer <= s.size(); pos += kBuffer) {
            const vec16 in{const_cast<int16_t*>(s.data() + pos), kBuffer};
            matches += detectFingerPrint_fxp(&fp, &in) != -1;
            samples += kBuffer;
            ++buffers;
        }
        allocations += g_allocations.load() - before;
    }
    report(state, samples, allocations, buffers, matches);
    SonelFp_close(&fp);
}
BENCHMARK(BM_DetectStream)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
