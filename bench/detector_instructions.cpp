// Runs the detector (or generation) over the benchmark's ten-minute stream in
// buffers of 2048 samples, for counting instructions under callgrind:
//
//   valgrind --tool=callgrind --instr-atstart=no detector_instructions [MODE] [PATH]
//
// MODE is detect (the default), generate or all. PATH is one of the tables of
// kernels built in and usable here (portable, sse2, avx2, neon), "reference"
// for the literal implementation the tests compare against (when the tests
// are built), or absent for the exported entry points with the library's own
// choice. Instrumentation is switched on just before the first call and off
// after the last, so the stream's synthesis and the setup are not counted.
//
// With MODE all, every mode and path runs in turn from a reset record, each
// counted into a dump of its own, named "MODE PATH" (callgrind's
// "desc: Trigger: Client Request: MODE PATH" line; ./run instructions
// prints the table). With SONEL_KERNELS=NAME[,NAME...] in the environment,
// MODE all runs the tables named alone (tests/kernel_choice.h). The program
// prints one line per run: label, samples fed, matches, words produced;
// instructions per sample = Ir / samples.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(label) static_cast<void>(label)
#endif

#include "bench/bench_stream.h"
#include "fingerprint/detector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "kernels/kernels.h"
#include "tests/kernel_choice.h"
#if SONEL_HAVE_REFERENCE
#include "kernels/registry.h"
#include "tests/reference/reference.h"
#endif

namespace {

constexpr int32_t kBuffer = 2048;

struct Totals {
    long long samples = 0, matches = 0, words = 0;
};

// One pass over the stream from a reset record; -1 when the path is unknown.
int run(const std::vector<int16_t>& s, const std::string& mode, const std::string& path,
        Totals* t) {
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

    CALLGRIND_START_INSTRUMENTATION;
    for (size_t pos = 0; pos + kBuffer <= s.size(); pos += kBuffer) {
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

    vec32_free(&out);
    SonelFp_close(&fp);
    return 0;
}

void print(const std::string& label, const Totals& t) {
    std::printf("%s samples %lld matches %lld words %lld\n", label.c_str(), t.samples, t.matches,
                t.words);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "detect";
    const std::string path = argc > 2 ? argv[2] : "";
    if (mode != "detect" && mode != "generate" && mode != "all") {
        std::fprintf(stderr, "usage: detector_instructions [detect|generate|all] [PATH]\n");
        return 2;
    }
    const std::vector<int16_t> s = sonel::bench::make_stream();
    if (mode != "all") {
        Totals t;
        if (run(s, mode, path, &t) != 0) {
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
            if (run(s, m, p, &t) != 0) continue;
            const std::string label = std::string(m) + " " + (p.empty() ? "exported" : p);
            CALLGRIND_DUMP_STATS_AT(label.c_str());
            print(label, t);
        }
    }
    return 0;
}
