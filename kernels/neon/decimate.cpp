// The decimating filter on NEON: exact 16 x 16 -> 32 multiply-accumulates
// over every 8th window of the input.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "kernels/kernels.h"
#include "kernels/neon/neon.h"

namespace sonel::kernels::neon {
namespace {

inline int32x4_t filter_sums(const int16_t* p, const int16x8_t* c) {
    int32x4_t a = vmull_s16(vget_low_s16(vld1q_s16(p)), vget_low_s16(c[0]));
    a = vmlal_s16(a, vget_high_s16(vld1q_s16(p)), vget_high_s16(c[0]));
    for (int i = 1; i < 5; ++i) {
        const int16x8_t v = vld1q_s16(p + 8 * i);
        a = vmlal_s16(a, vget_low_s16(v), vget_low_s16(c[i]));
        a = vmlal_s16(a, vget_high_s16(v), vget_high_s16(c[i]));
    }
    return a;
}

}  // namespace

void decimate(const int16_t* x, int32_t count, int16_t* out) {
    const int16_t* t = padded_taps().c;
    const int16x8_t c[5] = {vld1q_s16(t), vld1q_s16(t + 8), vld1q_s16(t + 16), vld1q_s16(t + 24),
                            vld1q_s16(t + 32)};
    int32_t m = 0;
    for (; m + 4 <= count; m += 4) {
        const int16_t* p = x + 8 * m;
        const int32x4_t a0 = filter_sums(p, c), a1 = filter_sums(p + 8, c);
        const int32x4_t a2 = filter_sums(p + 16, c), a3 = filter_sums(p + 24, c);
        const int32x2_t s01 = vpadd_s32(vpadd_s32(vget_low_s32(a0), vget_high_s32(a0)),
                                        vpadd_s32(vget_low_s32(a1), vget_high_s32(a1)));
        const int32x2_t s23 = vpadd_s32(vpadd_s32(vget_low_s32(a2), vget_high_s32(a2)),
                                        vpadd_s32(vget_low_s32(a3), vget_high_s32(a3)));
        // vshrn keeps the low 16 bits of the shifted sums (no saturation).
        vst1_s16(out + m, vshrn_n_s32(vcombine_s32(s01, s23), 15));
    }
    for (; m < count; ++m) {
        const int32x4_t a = filter_sums(x + 8 * m, c);
        const int32x2_t s = vpadd_s32(vget_low_s32(a), vget_high_s32(a));
        out[m] = static_cast<int16_t>(vget_lane_s32(vpadd_s32(s, s), 0) >> 15);
    }
}

}  // namespace sonel::kernels::neon

#endif
