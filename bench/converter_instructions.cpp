// Feeds 60 s of 48 kHz stereo Gaussian noise at an RMS of -20 dBFS to the
// tools' rate converter (tools/common/polyphase_converter.h), in blocks of
// 16384 frames as the WAV reader reads them, for counting the converter's
// instructions under callgrind:
//
//   valgrind --tool=callgrind
//     --toggle-collect='sonel::tools::detail::PolyphaseConverter::convert*'
//     --toggle-collect='sonel::tools::detail::PolyphaseConverter::drain*'
//     converter_instructions [best|portable] [BLOCK]
//
// (one command line)
//
// and dividing the total by the frames it prints.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tools/common/polyphase_converter.h"

int main(int argc, char** argv) {
    using sonel::tools::detail::PolyphaseConverter;
    const bool portable = argc > 1 && std::strcmp(argv[1], "portable") == 0;
    const int block = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16384;
    constexpr int kRate = 48000;
    constexpr int kFrames = 60 * kRate;
    std::mt19937 gen(1);
    std::normal_distribution<double> noise(0.0, 0.1 * 32768.0);
    std::vector<int16_t> input(2 * static_cast<size_t>(kFrames));
    for (auto& s : input) {
        s = static_cast<int16_t>(std::clamp(std::lround(noise(gen)), -32768L, 32767L));
    }
    auto converter = PolyphaseConverter::make(
        kRate, 2, portable ? PolyphaseConverter::Form::kPortable : PolyphaseConverter::Form::kBest);
    long long outputs = 0;
    long long sum = 0;  // so that nothing is left out as unused
    for (int at = 0; at < kFrames; at += block) {
        const auto out = converter->convert(input.data() + 2 * static_cast<size_t>(at),
                                            std::min(block, kFrames - at));
        outputs += static_cast<long long>(out.size());
        for (int16_t s : out) sum += s;
    }
    outputs += static_cast<long long>(converter->drain().size());
    std::printf("%s form, blocks of %d: %d frames, %lld samples made (sum %lld)\n",
                portable ? "portable" : "best", block, kFrames, outputs, sum);
}
