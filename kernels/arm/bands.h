// The split step of the 1024-point real transform and the running sums of the
// bins' powers on NEON, for both instruction sets (Ops: neon/registers.h,
// neon64/registers.h). Included only by their sources.
#ifndef SONEL_KERNELS_ARM_BANDS_H
#define SONEL_KERNELS_ARM_BANDS_H

#include <arm_neon.h>

#include <cstdint>

#include "kernels/fft512.h"

namespace sonel::kernels::arm {
namespace {

// Eight bins per step. The halving adds give floor((a +- b) / 2) exactly, and
// each product with its own shift, (c P) >> 15, is vqdmulh(c, P) (no factor
// is -32768); the 16-bit adds wrap as the stored low 16 bits do.
template <class Ops>
void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    const fft512::Twiddles& tw = fft512::twiddles();
    constexpr int kPoints = fft512::kPoints;
    const uint32x4_t zero = vdupq_n_u32(0);
    uint32x4_t total = zero;
    sums[0] = 0;
    uint32_t* out = sums + 1;
    const int16_t* zk = reinterpret_cast<const int16_t*>(z + first);
    // The partners of bins k .. k + 7, in descending order.
    const int16_t* zu = reinterpret_cast<const int16_t*>(z + kPoints - first - 7);
    const int16_t* cok = tw.co + first;
    const int16_t* sik = tw.si + first;
    for (uint32_t* const end = out + count; out != end;
         out += 8, zk += 16, zu -= 16, cok += 8, sik += 8) {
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
        // Running sums within each half, then the total so far added.
        uint32x4_t lo = vreinterpretq_u32_s32(vshrq_n_s32(pw_lo, 2));
        uint32x4_t hi = vreinterpretq_u32_s32(vshrq_n_s32(pw_hi, 2));
        lo = vaddq_u32(lo, vextq_u32(zero, lo, 3));
        hi = vaddq_u32(hi, vextq_u32(zero, hi, 3));
        lo = vaddq_u32(lo, vextq_u32(zero, lo, 2));
        hi = vaddq_u32(hi, vextq_u32(zero, hi, 2));
        lo = vaddq_u32(lo, total);
        hi = vaddq_u32(hi, Ops::last_lane(lo));
        total = Ops::last_lane(hi);
        vst1q_u32(out, lo);
        vst1q_u32(out + 4, hi);
    }
}

}  // namespace
}  // namespace sonel::kernels::arm

#endif
