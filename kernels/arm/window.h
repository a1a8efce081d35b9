// The windowing of a frame on NEON, for both instruction sets (Ops:
// neon/registers.h, neon64/registers.h). Included only by their sources.
#ifndef SONEL_KERNELS_ARM_WINDOW_H
#define SONEL_KERNELS_ARM_WINDOW_H

#include <arm_neon.h>

#include <cstdint>

#include "kernels/fft512.h"

namespace sonel::kernels::arm {
namespace {

// x * w >> 15 is vqdmulh(x, w) exactly: floor(2 x w / 2^16), and with
// 0 <= w <= 32767 nothing saturates. The largest magnitude stored decides
// whether the transform's first stage halves.
template <class Ops>
bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    int16_t* out = reinterpret_cast<int16_t*>(z);
    uint16x8_t m0 = vdupq_n_u16(0), m1 = vdupq_n_u16(0);
    // Sixteen samples at a time, split into two registers by vld2q and joined
    // again by vst2q: one instruction per 32 bytes on both instruction sets.
    for (const int16_t* const end = x + 2 * fft512::kPoints; x != end;
         x += 16, w2 += 16, out += 16) {
        const int16x8x2_t xv = vld2q_s16(x);
        const uint16x8x2_t wv = vld2q_u16(w2);
        const int16x8_t w0 = vreinterpretq_s16_u16(vshrq_n_u16(wv.val[0], 1));
        const int16x8_t w1 = vreinterpretq_s16_u16(vshrq_n_u16(wv.val[1], 1));
        const int16x8x2_t y = {{vqdmulhq_s16(xv.val[0], w0), vqdmulhq_s16(xv.val[1], w1)}};
        vst2q_s16(out, y);
        m0 = vmaxq_u16(m0, vreinterpretq_u16_s16(vabsq_s16(y.val[0])));
        m1 = vmaxq_u16(m1, vreinterpretq_u16_s16(vabsq_s16(y.val[1])));
    }
    return Ops::max_across(vmaxq_u16(m0, m1)) > fft512::kLimit;
}

}  // namespace
}  // namespace sonel::kernels::arm

#endif
