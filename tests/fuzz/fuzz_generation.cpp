// Offline generation: any samples, fed in one call or cut into buffers of any
// lengths (empty ones included), give the same sub-fingerprints, as many as
// the call's result says, and the same words that detection of the same
// samples enters into its history.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace sonel::fuzz;

// The last words of `words` are the newest of the history, the reset words
// before them.
bool history_ends_with(const SonelFp& fp, const std::vector<uint32_t>& words) {
    const size_t kept = std::min<size_t>(words.size(), SONELFP_HISTORY_LENGTH);
    for (size_t i = 0; i < kept; ++i)
        if (fp.history[SONELFP_HISTORY_LENGTH - kept + i] != words[words.size() - kept + i])
            return false;
    for (size_t i = 0; i < SONELFP_HISTORY_LENGTH - kept; ++i)
        if (fp.history[i] != 0x55555555u) return false;
    return true;
}

// Calls generation once per piece and returns the words joined, checking each
// call's result against its output vector. With `detected`, detection runs
// over the same pieces and, as long as nothing matches, must leave the same
// record, with these words entered into its history.
std::vector<uint32_t> generate(SonelFp* fp, const std::vector<int16_t>& x,
                               const std::vector<Piece>& parts, vec32* out, SonelFp* detected) {
    std::vector<uint32_t> words;
    bool matched = false;
    for (const Piece& p : parts) {
        const vec16 in = view(x.data() + p.start, p.length);
        const int32_t n = generateFingerPrint_fxp(fp, &in, out);
        FUZZ_CHECK(n >= 0);
        FUZZ_CHECK(n == vec32_length(out));
        FUZZ_CHECK((n == 0) == (out->data == nullptr));
        FUZZ_CHECK(fp->generated == n);
        for (int32_t i = 0; i < n; ++i) words.push_back(static_cast<uint32_t>(out->data[i]));
        FUZZ_CHECK(history_ends_with(*fp, words));
        if (detected != nullptr && !matched) {
            matched = detectFingerPrint_fxp(detected, &in) != -1;
            if (!matched) FUZZ_CHECK(same_state(*fp, *detected));
        }
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int count = in.ConsumeIntegralInRange<int>(0, 12);
    const std::vector<int32_t> cuts = cuts_from(in, count, 12000);
    const size_t stretch = in.ConsumeIntegralInRange<size_t>(0, 60000);
    const std::vector<int16_t> x = samples_from(in, stretch);
    const int32_t total = static_cast<int32_t>(x.size());

    vec32 out;
    vec32_init(&out);
    Record whole, cut, detected;
    const std::vector<uint32_t> once = generate(&whole.fp, x, {{0, total}}, &out, nullptr);
    const std::vector<uint32_t> pieced =
        generate(&cut.fp, x, pieces(cuts, x.size()), &out, &detected.fp);
    vec32_free(&out);
    FUZZ_CHECK(once == pieced);
    FUZZ_CHECK(same_state(whole.fp, cut.fp));

    // One word per 512 samples once the first frame (8184 samples) is full.
    const size_t expected = total > 8184 ? static_cast<size_t>((total - 8184 - 1) / 512 + 1) : 0;
    FUZZ_CHECK(once.size() == expected);
    return 0;
}
