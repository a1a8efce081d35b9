// Decoding fuzzer bytes into the streams and buffer patterns the targets feed.
#ifndef SONEL_TESTS_FUZZ_FUZZ_INPUT_H
#define SONEL_TESTS_FUZZ_FUZZ_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tests/fp_test_support.h"

namespace sonel::fuzz {

// The rest of the input as 16-bit samples, low byte first, repeated until
// there are `min_samples` (a short input still reaches whole frames).
inline std::vector<int16_t> samples_from(FuzzedDataProvider& in, size_t min_samples) {
    const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (s.empty()) return s;
    const size_t base = s.size();
    while (s.size() < min_samples) s.push_back(s[s.size() - base]);
    return s;
}

// Buffer lengths that cut a stream: `count` lengths of 0 to `longest`
// samples each (0 is an empty buffer); the stream's rest forms the last one.
inline std::vector<int32_t> cuts_from(FuzzedDataProvider& in, int count, int32_t longest) {
    std::vector<int32_t> cuts;
    for (int i = 0; i < count; ++i) {
        // Small lengths, which end buffers next to a decimation step or a
        // frame boundary, are as likely as long ones.
        const bool small = in.ConsumeBool();
        cuts.push_back(in.ConsumeIntegralInRange<int32_t>(0, small ? 16 : longest));
    }
    return cuts;
}

// The pieces of `total` samples that `cuts` give, the rest appended.
struct Piece {
    size_t start;
    int32_t length;
};
inline std::vector<Piece> pieces(const std::vector<int32_t>& cuts, size_t total) {
    std::vector<Piece> out;
    size_t at = 0;
    for (int32_t c : cuts) {
        const size_t n = std::min<size_t>(static_cast<size_t>(c), total - at);
        out.push_back({at, static_cast<int32_t>(n)});
        at += n;
    }
    out.push_back({at, static_cast<int32_t>(total - at)});
    return out;
}

using sonel::test::Record;
using sonel::test::same_state;
using sonel::test::view;

}  // namespace sonel::fuzz

// A failed check: abort, which libFuzzer reports with the input.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

#endif
