// The streaming detector: the input becomes samples, a pattern of buffer
// lengths and a starting history. Fed the samples in those buffers, every
// table of kernels must give buffer by buffer the results and records of the
// literal implementation (tests/reference/), which takes one sample at a
// time; fed the whole stream in one buffer, the exported entry must stop
// where the literal first matched, with the same record (up to its first
// match the literal does not depend on the cutting).
//
// So that matches happen in streams of a few frames, the starting history
// may be a reference of refHash moved by a few words: the first histories
// are then near that reference, and matches start, stop and end buffers.
// Since a distance shows in a result only where it decides a match, every
// table's distances of the histories met are also compared with the literal
// count.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fingerprint/detector.h"
#include "kernels/kernels.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/kernel_choice.h"
#include "tests/reference/reference.h"

namespace {

using namespace sonel::fuzz;

// The starting history: the reset one (`reference` -1), or reference r of
// refHash moved by `offset` words (history[j] = reference[j + offset], reset
// words where that is outside the reference).
struct Start {
    int reference;
    int offset;
    void apply(SonelFp* fp) const {
        if (reference < 0) return;
        const uint32_t* words = refHash + SONELFP_HISTORY_LENGTH * reference;
        for (int j = 0; j < SONELFP_HISTORY_LENGTH; ++j) {
            const int i = j + offset;
            if (i >= 0 && i < SONELFP_HISTORY_LENGTH) fp->history[j] = words[i];
        }
    }
};

// What one buffer did: its result and the record after it.
struct Outcome {
    int32_t result;
    SonelFp record;
};

// The literal implementation in the buffers, and in `first` the outcome at
// its first match (the record when the match returned), or after the last
// buffer when nothing matched.
std::vector<Outcome> literal(const std::vector<int16_t>& x, const std::vector<Piece>& parts,
                             const Start& start, Outcome* first) {
    Record r;
    start.apply(&r.fp);
    std::vector<Outcome> out;
    first->result = -2;
    for (const Piece& p : parts) {
        const int32_t result =
            sonel::reference::detect(&r.fp, x.data() + p.start, p.length, refHash);
        out.push_back({result, {}});
        std::memcpy(&out.back().record, &r.fp, sizeof r.fp);
        if (result != -1 && first->result == -2) *first = out.back();
    }
    if (first->result == -2) *first = out.back();
    return out;
}

// The table's distances of each history met from refHash, against the
// literal count.
void compare_distances(const sonel::kernels::Kernels& k, const std::vector<Outcome>& want) {
    for (const Outcome& o : want) {
        int32_t d[SONELFP_REFERENCES];
        k.distances(o.record.history, refHash, d);
        for (int r = 0; r < SONELFP_REFERENCES; ++r) {
            FUZZ_CHECK(d[r] == sonel::reference::hamming_distance(
                                   o.record.history, refHash + SONELFP_HISTORY_LENGTH * r));
        }
    }
}

// Feeds the buffers through `detect` from the same start and checks each
// outcome against `want`.
template <typename Detect>
void compare(Detect detect, const std::vector<int16_t>& x, const std::vector<Piece>& parts,
             const Start& start, const Outcome* want) {
    Record r;
    start.apply(&r.fp);
    for (size_t i = 0; i < parts.size(); ++i) {
        const int32_t result = detect(&r.fp, x.data() + parts[i].start, parts[i].length);
        FUZZ_CHECK(result == want[i].result);
        FUZZ_CHECK(same_state(r.fp, want[i].record));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<const sonel::kernels::Kernels*> tables = sonel::test::chosen_kernels();
    FuzzedDataProvider in(data, size);
    const int count = in.ConsumeIntegralInRange<int>(0, 12);
    const std::vector<int32_t> cuts = cuts_from(in, count, 12000);
    const Start start{in.ConsumeIntegralInRange<int>(-1, 1),
                      in.ConsumeIntegralInRange<int>(-24, 8)};
    const size_t stretch = in.ConsumeIntegralInRange<size_t>(0, 16384);
    const std::vector<int16_t> x = samples_from(in, stretch);
    const std::vector<Piece> parts = pieces(cuts, x.size());

    Outcome first;
    const std::vector<Outcome> want = literal(x, parts, start, &first);
    for (const sonel::kernels::Kernels* k : tables) {
        compare([k](SonelFp* fp, const int16_t* s,
                    int32_t n) { return sonel::fp::detect(*k, fp, s, n, refHash); },
                x, parts, start, want.data());
        compare_distances(*k, want);
    }
    // The exported entry (the library's choice among the tables above).
    const auto exported = [](SonelFp* fp, const int16_t* s, int32_t n) {
        const vec16 in = view(s, n);
        return detectFingerPrint_fxp(fp, &in);
    };
    compare(exported, x, {{0, static_cast<int32_t>(x.size())}}, start, &first);
    return 0;
}
