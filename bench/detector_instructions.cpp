// Runs the detector (or generation) over the benchmark's ten-minute stream in
// buffers of 2048 samples, for counting instructions under callgrind or
// under qemu-user with bench/qemu_insn_count.cpp:
//
//   valgrind --tool=callgrind --instr-atstart=no detector_instructions [MODE] [PATH] [SECONDS]
//   detector_instructions write-stream STREAM
//   qemu-arm -plugin libqemu_insn_count.so,out=FILE detector_instructions MODE PATH SECONDS STREAM
//
// MODE is detect (the default), generate or all. PATH is one of the tables of
// kernels built in and usable here (portable, sse2, avx2, neon, neon64),
// "reference" for the literal implementation the tests compare against (when
// the tests are built), "exported" or absent for the exported entry points
// with the library's own choice. SECONDS feeds only the stream's first SECONDS (whole buffers); the
// whole stream is synthesised or read whatever it is, so that two runs of
// different lengths differ only in the detector's calls: under qemu, where
// everything is counted, their difference is the count of those calls.
// write-stream saves the stream as raw 16-bit samples in the host's byte
// order, and a STREAM argument reads it back instead of synthesising it: an
// emulated program then sees the samples the host made (its own libm could
// round a sample differently) and spends no time on making them. Under callgrind
// instrumentation is switched on just before the first call and off after
// the last, so the stream's synthesis and the setup are not counted.
//
// With MODE all, every mode and path runs in turn from a reset record, each
// counted into a dump of its own, named "MODE PATH" (callgrind's
// "desc: Trigger: Client Request: MODE PATH" line; ./run instructions
// prints the table). With SONEL_KERNELS=NAME[,NAME...] in the environment,
// MODE all runs the tables named alone (tests/kernel_choice.h). The program
// prints one line per run: label, samples fed, matches, words produced, the
// wall time of the calls per sample
// (meaningless under callgrind; under qemu an emulator figure that only
// ranks the paths), and, in the static cross builds, the heap allocations
// the calls made (malloc, calloc and realloc are wrapped at link time, which
// catches operator new too); instructions per sample = Ir / samples.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_stream.h"
#include "bench/callgrind_markers.h"
#include "fingerprint/detector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"
#include "tests/kernel_choice.h"
#if SONEL_HAVE_REFERENCE
#include "tests/reference/reference.h"
#endif

#if SONEL_WRAP_ALLOCATORS
// The static cross builds link with --wrap for the three allocators.
extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
}
namespace {
unsigned long long g_allocations = 0;  // the program has one thread
}
extern "C" {
void* __wrap_malloc(size_t n) {
    ++g_allocations;
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size) {
    ++g_allocations;
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n) {
    ++g_allocations;
    return __real_realloc(p, n);
}
}
#endif

namespace {

constexpr int32_t kBuffer = 2048;

unsigned long long allocations() {
#if SONEL_WRAP_ALLOCATORS
    return g_allocations;
#else
    return 0;
#endif
}

struct Totals {
    long long samples = 0, matches = 0, words = 0;
    double seconds = 0;  // wall time of the calls
    unsigned long long allocations = 0;
};

// One pass over the stream from a reset record; -1 when the path is unknown.
int run(const std::vector<int16_t>& s, size_t samples, const std::string& mode,
        const std::string& path, Totals* t) {
    const bool generate = mode == "generate";
    const bool reference = path == "reference";
    const sonel::kernels::Kernels* kernels = &sonel::kernels::selected();
    if (!path.empty() && !reference && (kernels = sonel::kernels::find(path)) == nullptr) return -1;
#if !SONEL_HAVE_REFERENCE
    if (reference) return -1;
#endif
    SonelFp fp;
    std::memset(&fp, 0, sizeof fp);
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    vec32 out;
    vec32_init(&out);
    std::vector<int32_t> words(kBuffer / 512 + 2);

    const auto start = std::chrono::steady_clock::now();
    const unsigned long long allocations_before = allocations();
    CALLGRIND_START_INSTRUMENTATION;
    for (size_t pos = 0; pos + kBuffer <= samples; pos += kBuffer) {
        const int16_t* x = s.data() + pos;
        if (reference) {
#if SONEL_HAVE_REFERENCE
            if (generate) {
                t->words += sonel::reference::generate(&fp, x, kBuffer,
                                                       reinterpret_cast<uint32_t*>(words.data()));
            } else {
                t->matches += sonel::reference::detect(&fp, x, kBuffer, refHash) != -1;
            }
#endif
        } else if (!path.empty()) {
            if (generate) {
                t->words += sonel::fp::generate(*kernels, &fp, x, kBuffer, words.data());
            } else {
                t->matches += sonel::fp::detect(*kernels, &fp, x, kBuffer, refHash) != -1;
            }
        } else {
            const vec16 in{const_cast<int16_t*>(x), kBuffer};
            if (generate) {
                t->words += generateFingerPrint_fxp(&fp, &in, &out);
            } else {
                t->matches += detectFingerPrint_fxp(&fp, &in) != -1;
            }
        }
        t->samples += kBuffer;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    t->allocations = allocations() - allocations_before;
    t->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    vec32_free(&out);
    SonelFp_close(&fp);
    return 0;
}

void print(const std::string& label, const Totals& t) {
    std::printf("%s samples %lld matches %lld words %lld ns_per_sample %.2f", label.c_str(),
                t.samples, t.matches, t.words,
                t.samples ? 1e9 * t.seconds / static_cast<double>(t.samples) : 0.0);
#if SONEL_WRAP_ALLOCATORS
    std::printf(" allocations %llu", t.allocations);
#endif
    std::printf("\n");
}

bool write_stream(const char* file, const std::vector<int16_t>& s) {
    FILE* f = std::fopen(file, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(s.data(), sizeof s[0], s.size(), f) == s.size();
    return std::fclose(f) == 0 && ok;
}

bool read_stream(const char* file, std::vector<int16_t>* s) {
    FILE* f = std::fopen(file, "rb");
    if (!f) return false;
    s->resize(static_cast<size_t>(sonel::bench::kStreamSamples));
    const bool ok = std::fread(s->data(), sizeof(*s)[0], s->size(), f) == s->size();
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write-stream") == 0) {
        if (write_stream(argv[2], sonel::bench::make_stream())) return 0;
        std::fprintf(stderr, "detector_instructions: cannot write %s\n", argv[2]);
        return 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "detect";
    const std::string path = argc > 2 && std::strcmp(argv[2], "exported") != 0 ? argv[2] : "";
    const double seconds = argc > 3 ? std::atof(argv[3]) : 0;
    if ((mode != "detect" && mode != "generate" && mode != "all") || seconds < 0) {
        std::fprintf(stderr,
                     "usage: detector_instructions [detect|generate|all] [PATH|exported] "
                     "[SECONDS] [STREAM]\n"
                     "       detector_instructions write-stream STREAM\n");
        return 2;
    }
    std::vector<int16_t> s;
    if (argc > 4) {
        if (!read_stream(argv[4], &s)) {
            std::fprintf(stderr, "detector_instructions: cannot read the stream from %s\n",
                         argv[4]);
            return 1;
        }
    } else {
        s = sonel::bench::make_stream();
    }
    const size_t samples =
        seconds > 0 ? std::min(s.size(), static_cast<size_t>(seconds * sonel::bench::kRate))
                    : s.size();
    if (mode != "all") {
        Totals t;
        if (run(s, samples, mode, path, &t) != 0) {
            std::fprintf(stderr, "detector_instructions: no path '%s' here\n", path.c_str());
            return 2;
        }
        print(mode + " " + (path.empty() ? "exported" : path), t);
        return 0;
    }
    // The exported entries, every table from the most capable down and the
    // reference; with SONEL_KERNELS set, the tables it names alone.
    std::vector<std::string> paths;
    const bool forced = sonel::test::kernels_named();
    if (!forced) paths.push_back("");
    const auto chosen = sonel::test::chosen_kernels();
    for (auto k = chosen.rbegin(); k != chosen.rend(); ++k) paths.push_back((*k)->name);
    if (!forced) paths.push_back("reference");
    for (const char* m : {"detect", "generate"}) {
        for (const std::string& p : paths) {
            Totals t;
            if (run(s, samples, m, p, &t) != 0) continue;
            const std::string label = std::string(m) + " " + (p.empty() ? "exported" : p);
            CALLGRIND_DUMP_STATS_AT(label.c_str());
            print(label, t);
        }
    }
    return 0;
}
