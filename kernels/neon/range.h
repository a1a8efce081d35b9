// The largest and smallest 16-bit part a NEON stage loop stores, which
// decides whether the next transform stage halves, and the narrowing of
// products shifted by 15. Included only by this folder's sources (internal
// linkage).
#ifndef SONEL_KERNELS_NEON_RANGE_H
#define SONEL_KERNELS_NEON_RANGE_H

#include <arm_neon.h>

#include "kernels/fft512.h"

namespace sonel::kernels::neon {
namespace {

using fft512::kLimit;

struct Range {
    int16x8_t max = vdupq_n_s16(0);
    int16x8_t min = vdupq_n_s16(0);
    void add(int16x8_t a, int16x8_t b) {
        max = vmaxq_s16(max, vmaxq_s16(a, b));
        min = vminq_s16(min, vminq_s16(a, b));
    }
    bool exceeds() const {
        const int16x4_t mx = vpmax_s16(vget_low_s16(max), vget_high_s16(max));
        const int16x4_t mn = vpmin_s16(vget_low_s16(min), vget_high_s16(min));
        const int16x4_t mx2 = vpmax_s16(mx, mx);
        const int16x4_t mn2 = vpmin_s16(mn, mn);
        const int16_t hi = vget_lane_s16(vpmax_s16(mx2, mx2), 0);
        const int16_t lo = vget_lane_s16(vpmin_s16(mn2, mn2), 0);
        return hi > kLimit || lo < -kLimit;
    }
};

inline int16x8_t narrow15(int32x4_t lo, int32x4_t hi) {
    return vcombine_s16(vshrn_n_s32(lo, 15), vshrn_n_s32(hi, 15));
}

}  // namespace
}  // namespace sonel::kernels::neon

#endif
