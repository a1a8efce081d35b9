// The band powers on NEON: the split step of the bands' bins with halving
// adds, and the running sums of their powers.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "kernels/fft512.h"
#include "kernels/neon/neon.h"

namespace sonel::kernels::neon {
namespace {

inline int16x8_t reverse16(int16x8_t v) {
    const int16x8_t r = vrev64q_s16(v);
    return vcombine_s16(vget_high_s16(r), vget_low_s16(r));
}

}  // namespace

// The split step with halving adds, which give floor((a +- b) / 2) exactly.
void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const uint32x4_t zero = vdupq_n_u32(0);
    uint32x4_t total = zero;
    sums[0] = 0;
    for (int k = first; k < first + count; k += 8) {
        const int16x8x2_t zv = vld2q_s16(reinterpret_cast<const int16_t*>(z + k));
        const int16x8x2_t uv =
            vld2q_s16(reinterpret_cast<const int16_t*>(z + fft512::kPoints - k - 7));
        const int16x8_t u = reverse16(uv.val[0]), v = reverse16(uv.val[1]);
        const int16x8_t h1 = vhaddq_s16(zv.val[0], u);
        const int16x8_t p = vhaddq_s16(zv.val[1], v);
        const int16x8_t q = vhsubq_s16(zv.val[0], u);
        const int16x8_t h2 = vhsubq_s16(zv.val[1], v);
        const int16x8_t co = vld1q_s16(tw.co + k), si = vld1q_s16(tw.si + k);
        for (int half = 0; half < 2; ++half) {
            const int16x4_t c = half ? vget_high_s16(co) : vget_low_s16(co);
            const int16x4_t s = half ? vget_high_s16(si) : vget_low_s16(si);
            const int16x4_t ph = half ? vget_high_s16(p) : vget_low_s16(p);
            const int16x4_t qh = half ? vget_high_s16(q) : vget_low_s16(q);
            const int32x4_t cp = vshrq_n_s32(vmull_s16(c, ph), 15);
            const int32x4_t sq = vshrq_n_s32(vmull_s16(s, qh), 15);
            const int32x4_t sp = vshrq_n_s32(vmull_s16(s, ph), 15);
            const int32x4_t cq = vshrq_n_s32(vmull_s16(c, qh), 15);
            const int16x4_t re =
                vadd_s16(half ? vget_high_s16(h1) : vget_low_s16(h1), vmovn_s32(vsubq_s32(cp, sq)));
            const int16x4_t im =
                vsub_s16(vmovn_s32(vaddq_s32(sp, cq)), half ? vget_high_s16(h2) : vget_low_s16(h2));
            // The products accumulate modulo 2^32, as the power is defined.
            const int32x4_t pw = vmlal_s16(vmull_s16(re, re), im, im);
            // Running sums in the lanes, then the total so far added to all.
            uint32x4_t run = vreinterpretq_u32_s32(vshrq_n_s32(pw, 2));
            run = vaddq_u32(run, vextq_u32(zero, run, 3));
            run = vaddq_u32(run, vextq_u32(zero, run, 2));
            run = vaddq_u32(run, total);
            vst1q_u32(sums + (k - first) + 4 * half + 1, run);
            total = vdupq_lane_u32(vget_high_u32(run), 1);
        }
    }
}

}  // namespace sonel::kernels::neon

#endif
