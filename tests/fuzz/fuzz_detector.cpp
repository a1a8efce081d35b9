// The streaming detector: the input becomes samples (optionally with one of
// the built-in marks mixed in, so that matches happen) and a pattern of
// buffer lengths. Fed in those buffers, the stream must give the same
// results and records as the same stream fed one sample per call, with the
// rest of a buffer dropped after a match; fed whole, the same first result
// and the record at that point. Every instruction-set form and the literal
// implementation give the same buffer by buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fft/fft512.h"
#include "fingerprint/detector.h"
#include "fingerprint/stream_kernels.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/reference/reference.h"
#include "tools/common/mark_synth.h"

namespace {

using namespace sonel::fuzz;

const std::vector<int16_t>& mark(int index) {
    static const std::vector<int16_t> marks[2] = {sonel::tools::synthesize_mark(0),
                                                  sonel::tools::synthesize_mark(1)};
    return marks[index];
}

// What one buffer did: its result and the record after it.
struct Outcome {
    int32_t result;
    SonelFp record;
};

bool same(const Outcome& a, const Outcome& b) {
    return a.result == b.result && same_state(a.record, b.record);
}

// The stream one sample per call: a match ends its buffer, and the next
// buffer starts with its own first sample.
std::vector<Outcome> one_by_one(const std::vector<int16_t>& x, const std::vector<Piece>& parts,
                                Outcome* first_match) {
    Record r;
    std::vector<Outcome> out;
    first_match->result = -2;
    for (const Piece& p : parts) {
        int32_t result = -1;
        for (int32_t i = 0; i < p.length && result == -1; ++i) {
            const vec16 one = view(x.data() + p.start + i, 1);
            result = detectFingerPrint_fxp(&r.fp, &one);
            if (result != -1 && first_match->result == -2) {
                first_match->result = result;
                std::memcpy(&first_match->record, &r.fp, sizeof r.fp);
            }
        }
        out.push_back({result, {}});
        std::memcpy(&out.back().record, &r.fp, sizeof r.fp);
    }
    if (first_match->result == -2) {
        first_match->result = -1;
        std::memcpy(&first_match->record, &r.fp, sizeof r.fp);
    }
    return out;
}

std::vector<Outcome> in_buffers(const std::vector<int16_t>& x, const std::vector<Piece>& parts) {
    Record r;
    std::vector<Outcome> out;
    for (const Piece& p : parts) {
        const vec16 in = view(x.data() + p.start, p.length);
        const int32_t result = detectFingerPrint_fxp(&r.fp, &in);
        FUZZ_CHECK(result >= -1 && result <= 1);
        out.push_back({result, {}});
        std::memcpy(&out.back().record, &r.fp, sizeof r.fp);
    }
    return out;
}

// Every instruction-set form built in (scalar, SSE2, AVX2 where the
// processor has it, NEON) and the literal implementation, fed the same
// buffers, must give the same results and records as the exported entry.
template <typename Detect>
void compare_form(const char* /*name*/, Detect detect, const std::vector<int16_t>& x,
                  const std::vector<Piece>& parts, const std::vector<Outcome>& outcomes) {
    Record r;
    for (size_t i = 0; i < parts.size(); ++i) {
        const int32_t result = detect(&r.fp, x.data() + parts[i].start, parts[i].length);
        FUZZ_CHECK(result == outcomes[i].result);
        FUZZ_CHECK(same_state(r.fp, outcomes[i].record));
    }
}

void compare_with_reference(const std::vector<int16_t>& x, const std::vector<Piece>& parts,
                            const std::vector<Outcome>& outcomes) {
    namespace kernels = sonel::fp::kernels;
    namespace fft512 = sonel::fft::fft512;
    for (int i = 0; i < kernels::kernel_count(); ++i) {
        const kernels::StreamKernels& k = kernels::kernels(i);
        for (int j = 0; j < fft512::backend_count(); ++j) {
            if (std::strcmp(fft512::backend(j).name, k.name) != 0) continue;
            const sonel::fp::Paths paths{&fft512::backend(j), &k};
            compare_form(
                k.name,
                [&](SonelFp* fp, const int16_t* s, int32_t n) {
                    return sonel::fp::detect(paths, fp, s, n, refHash);
                },
                x, parts, outcomes);
        }
    }
    compare_form(
        "literal",
        [](SonelFp* fp, const int16_t* s, int32_t n) {
            return sonel::reference::detect(fp, s, n, refHash);
        },
        x, parts, outcomes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int count = in.ConsumeIntegralInRange<int>(0, 12);
    const std::vector<int32_t> cuts = cuts_from(in, count, 20000);
    const int with_mark = in.ConsumeIntegralInRange<int>(0, 2);  // none, mark 0, mark 1
    const size_t mark_at = in.ConsumeIntegralInRange<size_t>(0, 20000);
    const int noise_shift = in.ConsumeIntegralInRange<int>(1, 16);
    const size_t stretch = in.ConsumeIntegralInRange<size_t>(0, 40000);
    std::vector<int16_t> x = samples_from(in, stretch);
    if (with_mark != 0) {
        // The mark over the input, which is turned down to a noise floor.
        const std::vector<int16_t>& m = mark(with_mark - 1);
        for (int16_t& s : x) s = static_cast<int16_t>(s >> noise_shift);
        const size_t at = std::min(mark_at, x.size());
        if (x.size() < at + m.size()) x.resize(at + m.size(), 0);
        for (size_t i = 0; i < m.size(); ++i)
            x[at + i] = static_cast<int16_t>(std::clamp(x[at + i] + m[i], -32768, 32767));
    }
    const std::vector<Piece> parts = pieces(cuts, x.size());

    Outcome first;
    const std::vector<Outcome> reference = one_by_one(x, parts, &first);
    const std::vector<Outcome> buffered = in_buffers(x, parts);
    FUZZ_CHECK(reference.size() == buffered.size());
    for (size_t i = 0; i < parts.size(); ++i) FUZZ_CHECK(same(reference[i], buffered[i]));

    const std::vector<Outcome> whole = in_buffers(x, {{0, static_cast<int32_t>(x.size())}});
    FUZZ_CHECK(same(whole[0], first));

    compare_with_reference(x, parts, buffered);
    return 0;
}
