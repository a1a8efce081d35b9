// The AVX2 kernel of polyphase_converter.h, built with -mavx2 and called
// only where the processor has it. Per output: one unaligned load of its 8
// stereo frames and one madd against its row of duplicated taps, which
// weighs and mixes L and R at once. Eight outputs' vectors are summed by a
// hadd tree, two groups' halves by one cross-lane add, and sixteen outputs
// packed and stored at a time. Within a group of 8 outputs the windows
// start i frames, or from one output on i + 1 frames, after the first: the
// group table says where, and a jump to the group's unrolled form turns
// that into constant load offsets, so that no output needs an offset of
// its own. The table's entries hold their rows of taps, and step the
// address of their first frame from the entry before: the walk adds one
// number per group. About 4.4 instructions per input frame from 48 kHz
// (bench/converter_instructions.cpp).
#include <immintrin.h>

#include <algorithm>

#include "tools/common/polyphase_converter.h"

namespace sonel::tools::detail {
namespace {

// A group's sums in two halves: lane 0 of `low` the sums of the first four
// frames' terms of outputs 0..3, lane 1 those of the last four; `high` the
// same for outputs 4..7.
struct Halves {
    __m256i low;
    __m256i high;
};

// Two 4-output halves' lanes added: lane 0 the outputs of a, lane 1 of b.
[[gnu::always_inline]] inline __m256i add_lanes(__m256i a, __m256i b) {
    return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                            _mm256_permute2x128_si256(a, b, 0x31));
}

template <int kSkip>
[[gnu::always_inline]] inline Halves group_sums(const int16_t* x, const int16_t (*rows)[16]) {
    __m256i v[8];
    for (int i = 0; i < 8; ++i) {
        const int frame = i + (i >= kSkip ? 1 : 0);
        const __m256i frames = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 2 * frame));
        const __m256i taps = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i]));
        v[i] = _mm256_madd_epi16(frames, taps);
    }
    const __m256i h01 = _mm256_hadd_epi32(v[0], v[1]);
    const __m256i h23 = _mm256_hadd_epi32(v[2], v[3]);
    const __m256i h45 = _mm256_hadd_epi32(v[4], v[5]);
    const __m256i h67 = _mm256_hadd_epi32(v[6], v[7]);
    return {_mm256_hadd_epi32(h01, h23), _mm256_hadd_epi32(h45, h67)};
}

// The 8 outputs' sums, by the group's unrolled form.
[[gnu::always_inline]] inline Halves group_outputs(int skip, const int16_t* x,
                                                   const int16_t (*r)[16]) {
    Halves sums;
    switch (skip & 7) {  // (0 .. 7 already: the mask spares a range check)
        case 1:
            sums = group_sums<1>(x, r);
            break;
        case 2:
            sums = group_sums<2>(x, r);
            break;
        case 3:
            sums = group_sums<3>(x, r);
            break;
        case 4:
            sums = group_sums<4>(x, r);
            break;
        case 5:
            sums = group_sums<5>(x, r);
            break;
        case 6:
            sums = group_sums<6>(x, r);
            break;
        case 7:
            sums = group_sums<7>(x, r);
            break;
        default:
            sums = group_sums<8>(x, r);
            break;
    }
    return sums;
}

// Sums rounded and shifted to the output's scale.
[[gnu::always_inline]] inline __m256i rounded(__m256i sums, __m256i half) {
    return _mm256_srai_epi32(_mm256_add_epi32(sums, half), 15);
}

// Two groups' 16 outputs saturated to 16 bits and stored in order: the
// lanes are added so that the pack, which interleaves its operands' lanes,
// puts them in order.
[[gnu::always_inline]] inline void store_pair(const Halves& a, const Halves& b, __m256i half,
                                              int16_t* out) {
    const __m256i first = rounded(add_lanes(a.low, b.low), half);     // a 0..3, b 0..3
    const __m256i second = rounded(add_lanes(a.high, b.high), half);  // a 4..7, b 4..7
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packs_epi32(first, second));
}

}  // namespace

void polyphase_kernel_avx2_form(const PolyphaseFilter& f, const int16_t* frames,
                                int64_t first_frame, int64_t k0, int64_t count, int16_t* out) {
    int64_t k = k0;
    const int64_t end = k0 + count;
    // Up to the first whole group, and after the last, one by one.
    const int64_t lead = std::min<int64_t>(count, (8 - k % 8) % 8);
    polyphase_kernel_portable(f, frames, first_frame, k, lead, out);
    k += lead;
    out += lead;
    int64_t groups_left = (end - k) / 8;
    if (groups_left > 0) {
        const PolyphaseFilter::Group* table = f.groups.data();
        const PolyphaseFilter::Group* table_end = table + f.groups.size();
        const PolyphaseFilter::Group* g = table + k / 8 % static_cast<int64_t>(f.groups.size());
        // The address of the group's first frame, each group stepping from
        // the one before (kept as an integer: before the first group's it
        // may lie before `frames`).
        uintptr_t frame =
            reinterpret_cast<uintptr_t>(frames + 2 * (f.window_start(k) - first_frame)) -
            static_cast<uintptr_t>(g->frame_step);
        const __m256i half = _mm256_set1_epi32(1 << 14);
        auto outputs = [&](const PolyphaseFilter::Group& d) __attribute__((always_inline)) {
            frame += static_cast<uintptr_t>(d.frame_step);
            return group_outputs(d.skip, reinterpret_cast<const int16_t*>(frame), d.rows);
        };
        while (groups_left >= 2) {
            const int64_t pairs = std::min(groups_left, static_cast<int64_t>(table_end - g)) / 2;
            if (pairs == 0) {  // g is the stretch's last group
                const Halves a = outputs(*g);
                g = table;
                const Halves b = outputs(*g++);
                store_pair(a, b, half, out);
                out += 16;
                groups_left -= 2;
                continue;
            }
            for (const PolyphaseFilter::Group* stop = g + 2 * pairs; g != stop; g += 2) {
                const Halves a = outputs(g[0]);
                const Halves b = outputs(g[1]);
                store_pair(a, b, half, out);
                out += 16;
            }
            groups_left -= 2 * pairs;
            if (g == table_end) g = table;
        }
        if (groups_left == 1) {
            const Halves a = outputs(*g);
            const __m256i sums = rounded(add_lanes(a.low, a.high), half);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums, sums), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
            out += 8;
        }
        k = end - (end - k) % 8;
    }
    polyphase_kernel_portable(f, frames, first_frame, k, end - k, out);
}

}  // namespace sonel::tools::detail
