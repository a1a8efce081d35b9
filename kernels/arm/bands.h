// The split step of the 1024-point real transform, the running sums of the
// bins' powers and the band energies from them on NEON, for both instruction sets (Ops:
// neon/registers.h, neon64/registers.h). Included only by their sources.
#ifndef SONEL_KERNELS_ARM_BANDS_H
#define SONEL_KERNELS_ARM_BANDS_H

#include <arm_neon.h>

#include <cstdint>

#include "common/fingerprint_constants.h"
#include "kernels/fft512.h"
#include "kernels/kernels.h"

namespace sonel::kernels::arm {
namespace {

// Eight bins per step. The halving adds give floor((a +- b) / 2) exactly, and
// each product with its own shift, (c P) >> 15, is vqdmulh(c, P) (no factor
// is -32768); the 16-bit adds wrap as the stored low 16 bits do.
//
// What is left are running sums per lane: sums[8 + 8 j + l] is the sum of
// the powers of bins first + 8 j' + l for j' <= j (modulo 2^32), and sums[0
// .. 8) are zero. The running sum of all bins before bin first + 8 j + r is
// then the sum of the eight entries sums[8 j + r .. 8 j + r + 8): lanes r ..
// 7 of step j - 1 and lanes 0 .. r - 1 of step j (band_energies).
template <class Ops>
void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    const fft512::Twiddles& tw = fft512::twiddles();
    constexpr int kPoints = fft512::kPoints;
    uint32x4_t lo = vdupq_n_u32(0), hi = lo;
    vst1q_u32(sums, lo);
    vst1q_u32(sums + 4, hi);
    uint32_t* out = sums + 8;
    const int16_t* zk = reinterpret_cast<const int16_t*>(z + first);
    // The partners of bins k .. k + 7, in descending order (from a base of
    // its own, which GCC would otherwise form from zk by a subtraction per
    // step).
    const int16_t* zu = Ops::base(reinterpret_cast<const int16_t*>(z + kPoints - first - 7));
    // The bins move by a pointer of their own (Ops::step), by the
    // post-index of their load.
    const int16_t* cok = tw.co + first;
    const int16_t* sik = tw.si + first;
#pragma GCC unroll 2
    for (uint32_t* const end = out + count; out != end;
         out += 8, zk = Ops::step(zk, 16), zu -= 16, cok += 8, sik += 8) {
        const int16x8x2_t zv = vld2q_s16(zk);
        const int16x8x2_t uv = vld2q_s16(zu);
        const int16x8_t u = Ops::reverse(uv.val[0]), v = Ops::reverse(uv.val[1]);
        const int16x8_t h1 = vhaddq_s16(zv.val[0], u);
        const int16x8_t p = vhaddq_s16(zv.val[1], v);
        const int16x8_t q = vhsubq_s16(zv.val[0], u);
        const int16x8_t h2 = vhsubq_s16(zv.val[1], v);
        const int16x8_t co = vld1q_s16(cok), si = vld1q_s16(sik);
        const int16x8_t re = vsubq_s16(vaddq_s16(h1, vqdmulhq_s16(co, p)), vqdmulhq_s16(si, q));
        const int16x8_t im = vsubq_s16(vaddq_s16(vqdmulhq_s16(si, p), vqdmulhq_s16(co, q)), h2);
        // The powers accumulate modulo 2^32, as they are defined.
        const int32x4_t pw_lo = vmlal_s16(vmull_s16(vget_low_s16(re), vget_low_s16(re)),
                                          vget_low_s16(im), vget_low_s16(im));
        const int32x4_t pw_hi = Ops::mlal_high(Ops::mull_high(re, re), im, im);
        // Shifted and added by one vsra each (arithmetic shift, wrapping add).
        lo = vreinterpretq_u32_s32(vsraq_n_s32(vreinterpretq_s32_u32(lo), pw_lo, 2));
        hi = vreinterpretq_u32_s32(vsraq_n_s32(vreinterpretq_s32_u32(hi), pw_hi, 2));
        vst1q_u32(out, lo);
        vst1q_u32(out + 4, hi);
    }
}

// Band b's sum is the running sum at its upper edge less that at its lower
// edge, each the sum of eight consecutive entries (power_sums): the two
// differences of four lanes are added, and the lanes of four bands summed
// at once.
template <class Ops>
void band_energies(const uint32_t* sums, int32_t* energy) {
    // The edges are constants: every load has its own fixed offset.
    const auto at_edge = [&](int b) { return Ops::pairs8(sums + band_edge(b)); };
    constexpr int kRegisters = (SONELFP_BANDS + 3) / 4;
    uint32x4_t low = at_edge(0);
#pragma GCC unroll 9
    for (int r = 0; r < kRegisters; ++r) {
        uint32x4_t band[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const uint32x4_t high = at_edge(4 * r + i + 1);
            band[i] = vsubq_u32(high, low);
            low = high;
        }
        const uint32x4_t sum = vreinterpretq_u32_s32(
            Ops::sums4(vreinterpretq_s32_u32(band[0]), vreinterpretq_s32_u32(band[1]),
                       vreinterpretq_s32_u32(band[2]), vreinterpretq_s32_u32(band[3])));
        const int32x4_t e = vreinterpretq_s32_u32(
            vmulq_u32(vshrq_n_u32(sum, 9), vld1q_u32(kBandScales.scale + 4 * r)));
        if (r + 1 < kRegisters) {
            vst1q_s32(energy + 4 * r, e);
        } else {
            vst1q_lane_s32(energy + 4 * r, e, 0);
        }
    }
}

}  // namespace
}  // namespace sonel::kernels::arm

#endif
