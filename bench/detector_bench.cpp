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

#include "bench/bench_stream.h"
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

using sonel::bench::kRate;
using sonel::bench::kStreamSamples;
using sonel::bench::make_stream;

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
