// Instructions of the channel-cancellation measure
// (tools/common/channel_cancellation.h) per input frame, for both of its
// entry points, on 60 s of 48 kHz stereo white noise at -20 dBFS RMS
// (unrelated channels): interleaved 16-bit frames in blocks of 16384, as
// the WAV reader gives them, and float planes in blocks of 1152, as an MP3
// decoder does. Each path, from configure() to finish(), is one callgrind
// dump:
//   valgrind --tool=callgrind --instr-atstart=no build/release/bench/cancellation_instructions
// instructions per frame = the dump's Ir / the frames printed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/callgrind_markers.h"
#include "tools/common/channel_cancellation.h"

int main() {
    constexpr int kRate = 48000, kFrames = 60 * kRate;
    std::vector<int16_t> frames(2 * static_cast<size_t>(kFrames));
    std::vector<float> left(kFrames), right(kFrames);
    uint32_t seed = 1;
    for (auto& s : frames) {  // uniform, RMS 0.1 of full scale
        seed = seed * 1664525u + 1013904223u;
        const double white = std::sqrt(3.0) * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        s = static_cast<int16_t>(std::lround(3277 * white));
    }
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(frames[2 * i]) / 32768;
        right[i] = static_cast<float>(frames[2 * i + 1]) / 32768;
    }
    int verdicts = 0;
    {
        CALLGRIND_START_INSTRUMENTATION;
        sonel::tools::CancellationMeter meter;
        meter.configure(kRate, 2);
        for (int at = 0; at < kFrames; at += 16384)
            meter.add_interleaved(frames.data() + 2 * static_cast<ptrdiff_t>(at),
                                  std::min(16384, kFrames - at));
        verdicts += meter.finish().has_value();
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS_AT("interleaved");
    }
    {
        CALLGRIND_START_INSTRUMENTATION;
        sonel::tools::CancellationMeter meter;
        meter.configure(kRate, 2);
        for (int at = 0; at < kFrames; at += 1152) {
            const float* planes[] = {left.data() + at, right.data() + at};
            meter.add_planar(planes, std::min(1152, kFrames - at));
        }
        verdicts += meter.finish().has_value();
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS_AT("planar");
    }
    std::printf("interleaved %d frames\nplanar %d frames\n", kFrames, kFrames);
    return verdicts == 0 ? 0 : 1;  // unrelated channels: nothing cancels
}
