// Runs the detector (or generation) over the benchmark's ten-minute stream in
// buffers of 2048 samples, for counting instructions under callgrind:
//
//   valgrind --tool=callgrind --instr-atstart=no detector_instructions [detect|generate] [PATH]
//
// PATH is one of scalar, sse2, avx2, neon (the paths built in and usable
// here), or absent for the exported entry points with the library's own
// choice. Instrumentation is switched on just before the first call and off
// after the last, so the stream's synthesis and the setup are not counted;
// the program prints the samples fed, so instructions per sample = Ir /
// samples.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench/bench_stream.h"
#include "fingerprint/fingerprint_fxp.h"
#include "fingerprint/detector.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "detect";
    const std::string path = argc > 2 ? argv[2] : "";
    const std::vector<int16_t> s = sonel::bench::make_stream();
    constexpr int32_t kBuffer = 2048;

    SonelFp fp;
    std::memset(&fp, 0, sizeof fp);
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    vec32 out;
    vec32_init(&out);
    std::vector<int32_t> words(kBuffer / 512 + 2);
    sonel::fp::Paths paths = sonel::fp::selected_paths();
    if (!path.empty()) {
        bool found = false;
        for (int i = 0; i < sonel::fp::kernels::kernel_count(); ++i) {
            if (path != sonel::fp::kernels::kernels(i).name) continue;
            for (int j = 0; j < sonel::fft::fft512::backend_count(); ++j)
                if (path == sonel::fft::fft512::backend(j).name)
                    paths = {&sonel::fft::fft512::backend(j), &sonel::fp::kernels::kernels(i)}, found = true;
        }
        if (!found) {
            std::fprintf(stderr, "detector_instructions: no path '%s' here\n", path.c_str());
            return 2;
        }
    }
    int64_t samples = 0, matches = 0, produced = 0;
    CALLGRIND_START_INSTRUMENTATION;
    for (size_t pos = 0; pos + kBuffer <= s.size(); pos += kBuffer) {
        const int16_t* x = s.data() + pos;
        if (mode == "generate") {
            if (!path.empty()) {
                produced += sonel::fp::generate(paths, &fp, x, kBuffer, words.data());
                samples += kBuffer;
                continue;
            }
            const vec16 in{const_cast<int16_t*>(x), kBuffer};
            produced += generateFingerPrint_fxp(&fp, &in, &out);
        } else {
            if (!path.empty()) {
                matches += sonel::fp::detect(paths, &fp, x, kBuffer, refHash) != -1;
                samples += kBuffer;
                continue;
            }
            const vec16 in{const_cast<int16_t*>(x), kBuffer};
            matches += detectFingerPrint_fxp(&fp, &in) != -1;
        }
        samples += kBuffer;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("samples %lld matches %lld words %lld\n", static_cast<long long>(samples),
                static_cast<long long>(matches), static_cast<long long>(produced));
    vec32_free(&out);
    SonelFp_close(&fp);
    return 0;
}
