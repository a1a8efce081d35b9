// Throughput of the streaming detector and of generation over a long, varied
// 44.1 kHz stream, on every path built in, and the heap allocations they make
// per buffer.
//
//   rt_factor          seconds of 44.1 kHz audio processed per CPU second
//   per_sample         CPU time per input sample
//   allocs_per_buffer  calls of malloc/calloc/realloc (operator new included)
//   instr_per_sample   instructions per input sample as counted by callgrind
//                      (./run instructions writes them; the benchmark reads
//                      the file named by SONEL_INSTRUCTIONS, when set)
//
// Paths: "exported" is detectFingerPrint_fxp / generateFingerPrint_fxp with
// the library's own choice; avx2, sse2, neon and portable are the tables of
// kernels built in and usable here; "reference" is the literal
// implementation the tests compare against (when the tests are built). With
// SONEL_KERNELS=NAME[,NAME...] in the environment only the tables named run
// (tests/kernel_choice.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_stream.h"
#include "fingerprint/detector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "tests/kernel_choice.h"
#if SONEL_HAVE_REFERENCE
#include "tests/reference/reference.h"
#endif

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
using sonel::bench::make_stream;

const std::vector<int16_t>& stream() {
    static const std::vector<int16_t> s = make_stream();
    return s;
}

// "MODE PATH" -> instructions per sample, from the table ./run instructions
// prints (label words, instructions, samples, per sample).
std::map<std::string, double> instruction_counts() {
    std::map<std::string, double> out;
    const char* file = std::getenv("SONEL_INSTRUCTIONS");
    if (file == nullptr) return out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string mode, path;
        double ir = 0, samples = 0, per_sample = 0;
        if (words >> mode >> path >> ir >> samples >> per_sample)
            out[mode + " " + path] = per_sample;
    }
    return out;
}

struct Path {
    std::string name;
    bool exported = false, reference = false;
    const sonel::kernels::Kernels* kernels = nullptr;
};

// The exported entries, every table from the most capable down and the
// reference; with SONEL_KERNELS set, the tables it names alone.
std::vector<Path> paths_here() {
    std::vector<Path> out;
    const bool forced = sonel::test::kernels_named();
    if (!forced) out.push_back({"exported", true, false, nullptr});
    const auto chosen = sonel::test::chosen_kernels();
    for (auto k = chosen.rbegin(); k != chosen.rend(); ++k)
        out.push_back({(*k)->name, false, false, *k});
#if SONEL_HAVE_REFERENCE
    if (!forced) out.push_back({"reference", false, true, nullptr});
#endif
    return out;
}

// One buffer through the path: the match result (detection) or the words
// made (generation).
int32_t feed(const Path& p, bool generate, SonelFp* fp, const int16_t* x, int32_t n, vec32* out,
             int32_t* words) {
    if (p.exported) {
        const vec16 in{const_cast<int16_t*>(x), n};
        return generate ? generateFingerPrint_fxp(fp, &in, out) : detectFingerPrint_fxp(fp, &in);
    }
#if SONEL_HAVE_REFERENCE
    if (p.reference) {
        return generate ? sonel::reference::generate(fp, x, n, reinterpret_cast<uint32_t*>(words))
                        : sonel::reference::detect(fp, x, n, refHash);
    }
#endif
    return generate ? sonel::fp::generate(*p.kernels, fp, x, n, words)
                    : sonel::fp::detect(*p.kernels, fp, x, n, refHash);
}

void report(benchmark::State& state, int64_t samples, uint64_t allocations, int64_t buffers,
            double instructions) {
    using benchmark::Counter;
    state.counters["rt_factor"] = Counter(static_cast<double>(samples) / kRate, Counter::kIsRate);
    // CPU seconds per sample, printed with an SI prefix (e.g. "50ns").
    state.counters["per_sample"] =
        Counter(static_cast<double>(samples), Counter::kIsRate | Counter::kInvert);
    state.counters["allocs_per_buffer"] = Counter(
        static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(buffers, 1)));
    if (instructions > 0) state.counters["instr_per_sample"] = instructions;
}

// The whole ten-minute stream per iteration in buffers of `buffer` samples,
// from a reset record; allocations are counted over the calls only.
void stream_run(benchmark::State& state, const Path& p, bool generate, int32_t buffer,
                double instructions) {
    const auto& s = stream();
    SonelFp fp;
    std::memset(&fp, 0, sizeof fp);
    SonelFp_open(&fp);
    vec32 out;
    vec32_init(&out);
    std::vector<int32_t> words(static_cast<size_t>(buffer) / 512 + 2);
    int64_t samples = 0, buffers = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        SonelFp_reset(&fp);
        const uint64_t before = g_allocations.load();
        for (size_t pos = 0; pos + static_cast<size_t>(buffer) <= s.size();
             pos += static_cast<size_t>(buffer)) {
            benchmark::DoNotOptimize(
                feed(p, generate, &fp, s.data() + pos, buffer, &out, words.data()));
            samples += buffer;
            ++buffers;
        }
        allocations += g_allocations.load() - before;
    }
    report(state, samples, allocations, buffers, instructions);
    vec32_free(&out);
    SonelFp_close(&fp);
}

}  // namespace

int main(int argc, char** argv) {
    stream();  // synthesised before any timing
    const auto counts = instruction_counts();
    const std::vector<Path> paths = paths_here();
    for (const char* mode : {"detect", "generate"}) {
        for (const Path& p : paths) {
            const std::string label = std::string(mode) + " " + p.name;
            const auto it = counts.find(label);
            const double instr = it == counts.end() ? 0 : it->second;
            const bool generate = std::string(mode) == "generate";
            const int iterations = p.reference ? 1 : 3;
            benchmark::RegisterBenchmark(("stream/" + label).c_str(),
                                         [p, generate, instr](benchmark::State& st) {
                                             stream_run(st, p, generate, 2048, instr);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
        }
    }
    // Other buffer sizes through the exported detector (or the first table
    // named).
    for (int32_t size : {256, 8192}) {
        const Path first = paths.front();
        benchmark::RegisterBenchmark(
            ("stream/detect " + first.name + ", buffers of " + std::to_string(size)).c_str(),
            [first, size](benchmark::State& st) { stream_run(st, first, false, size, 0); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
