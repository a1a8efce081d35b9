// The Hamming distances of matching on NEON, for both instruction sets (Ops:
// neon/registers.h, neon64/registers.h). Included only by their sources.
#ifndef SONEL_KERNELS_ARM_DISTANCES_H
#define SONEL_KERNELS_ARM_DISTANCES_H

#include <arm_neon.h>

#include <cstdint>

#include "common/fingerprint_constants.h"

namespace sonel::kernels::arm {
namespace {

// Both references in one pass over the history, four words per register:
// the byte population counts (vcnt) of history XOR reference, added pairwise
// into 16-bit lanes (vpadal: at most 16 x 47 per lane), summed at the end.
template <class Ops>
void distances(const uint32_t* history, const uint32_t* refs, int32_t* d) {
    const uint32_t* r0 = refs;
    const uint32_t* r1 = refs + SONELFP_HISTORY_LENGTH;
    uint16x8_t a0 = vdupq_n_u16(0), a1 = vdupq_n_u16(0), b0 = a0, b1 = a0;
    // Eight words of each array at a time, split alike by vld2q (one
    // instruction per 32 bytes); the counts do not care about the order.
    // Each array's words come by a pointer of its own (Ops::base: both
    // compilers otherwise address two of them from one index or one from
    // another, by an add per step), which its load moves on by a post-index.
    constexpr int kWide = SONELFP_HISTORY_LENGTH / 8 * 8;
    const uint32_t *hp = history, *fp = r0, *gp = r1;
    for (const uint32_t* const end = history + kWide; hp != end;
         hp = Ops::base(hp + 8), fp = Ops::base(fp + 8), gp = Ops::base(gp + 8)) {
        const uint32x4x2_t h = vld2q_u32(hp);
        const uint32x4x2_t f = vld2q_u32(fp);
        const uint32x4x2_t g = vld2q_u32(gp);
        a0 = vpadalq_u8(a0, vcntq_u8(vreinterpretq_u8_u32(veorq_u32(h.val[0], f.val[0]))));
        a1 = vpadalq_u8(a1, vcntq_u8(vreinterpretq_u8_u32(veorq_u32(h.val[1], f.val[1]))));
        b0 = vpadalq_u8(b0, vcntq_u8(vreinterpretq_u8_u32(veorq_u32(h.val[0], g.val[0]))));
        b1 = vpadalq_u8(b1, vcntq_u8(vreinterpretq_u8_u32(veorq_u32(h.val[1], g.val[1]))));
    }
    int j = kWide;
    for (; j + 2 <= SONELFP_HISTORY_LENGTH; j += 2) {
        const uint32x2_t h = vld1_u32(history + j);
        const uint8x8_t c0 = vcnt_u8(vreinterpret_u8_u32(veor_u32(h, vld1_u32(r0 + j))));
        const uint8x8_t c1 = vcnt_u8(vreinterpret_u8_u32(veor_u32(h, vld1_u32(r1 + j))));
        a0 = vaddw_u8(a0, c0);
        b0 = vaddw_u8(b0, c1);
    }
    d[0] = static_cast<int32_t>(Ops::sum_across_u16(vaddq_u16(a0, a1)));
    d[1] = static_cast<int32_t>(Ops::sum_across_u16(vaddq_u16(b0, b1)));
    for (; j < SONELFP_HISTORY_LENGTH; ++j) {
        d[0] += __builtin_popcount(history[j] ^ r0[j]);
        d[1] += __builtin_popcount(history[j] ^ r1[j]);
    }
}

}  // namespace
}  // namespace sonel::kernels::arm

#endif
