// The sub-fingerprint's bits on NEON, for both
// instruction sets (Ops: neon/registers.h, neon64/registers.h). Included only
// by their sources.
#ifndef SONEL_KERNELS_ARM_WORD_H
#define SONEL_KERNELS_ARM_WORD_H

#include <arm_neon.h>

#include <cstdint>

#include "common/fingerprint_constants.h"
#include "kernels/kernels.h"

namespace sonel::kernels::arm {
namespace {

// Four bands per register, nine registers for the 33 (the last holds band 32
// alone; the tables are padded so that its other lanes are empty bands).
constexpr int kRegisters = (SONELFP_BANDS + 3) / 4;

// A - B for the nine registers of bands, the shifts by vshl with a count of
// 0 or -|shift| (a negative count shifts right, arithmetic); then bit i from
// lane i of (A - B) minus lane i + 1, the differences wrapping.
template <class Ops>
uint32_t word(const int32_t* energy, const int32_t* prev, int32_t shift) {
    static_assert(SONELFP_BANDS == 4 * kRegisters - 3);
    const int32x4_t a_count = vdupq_n_s32(shift > 0 ? 0 : shift);
    const int32x4_t b_count = vdupq_n_s32(shift > 0 ? -shift : 0);
    int32x4_t c[kRegisters];
    for (int r = 0; r + 1 < kRegisters; ++r) {
        c[r] = vsubq_s32(vshlq_s32(vld1q_s32(energy + 4 * r), a_count),
                         vshlq_s32(vld1q_s32(prev + 4 * r), b_count));
    }
    // Band 32 alone, in every lane (only lane 0 is used).
    constexpr int kLast = 4 * (kRegisters - 1);
    c[kRegisters - 1] = vsubq_s32(vshlq_s32(vld1q_dup_s32(energy + kLast), a_count),
                                  vshlq_s32(vld1q_dup_s32(prev + kLast), b_count));
    uint32x4_t bits = vdupq_n_u32(0);
    uint32x4_t weight = {1u, 2u, 4u, 8u};
    for (int r = 0; r + 1 < kRegisters; ++r) {
        const int32x4_t d = vsubq_s32(c[r], vextq_s32(c[r], c[r + 1], 1));
        bits = vorrq_u32(bits, vandq_u32(vcgtq_s32(d, vdupq_n_s32(0)), weight));
        weight = vshlq_n_u32(weight, 4);
    }
    // The lanes' bits are disjoint: their sum is their union.
    return static_cast<uint32_t>(Ops::sum_across(vreinterpretq_s32_u32(bits)));
}

}  // namespace
}  // namespace sonel::kernels::arm

#endif
