// The decimating filter on NEON, for both instruction sets (Ops:
// neon/registers.h, neon64/registers.h). Included only by their sources.
#ifndef SONEL_KERNELS_ARM_DECIMATE_H
#define SONEL_KERNELS_ARM_DECIMATE_H

#include <arm_neon.h>

#include <cstdint>

#include "kernels/kernels.h"

namespace sonel::kernels::arm {
namespace {

// Output m is the dot product of x[8m .. 8m + 39] with the taps padded to
// 40: the sum over a < 5 of the register x[8(m + a) .. 8(m + a) + 7] times
// taps 8a .. 8a + 7. Neighbouring outputs share four of their five
// registers, so four outputs at a time load eight registers, not twenty.
// Products are exact 16 x 16 -> 32 (vmlal); the taps' magnitudes add up to
// about 1.0 in Q15, so no sum leaves 32 bits; vshrn keeps the low 16 bits of
// the shifted sums.
template <class Ops>
inline int32x4_t dot_register(int32x4_t acc, int16x8_t x, int16x8_t c) {
    return Ops::mlal_high(vmlal_s16(acc, vget_low_s16(x), vget_low_s16(c)), x, c);
}
template <class Ops>
inline int32x4_t first_register(int16x8_t x, int16x8_t c) {
    return Ops::mlal_high(vmull_s16(vget_low_s16(x), vget_low_s16(c)), x, c);
}

template <class Ops>
void decimate(const int16_t* x, int32_t count, int16_t* out) {
    const int16_t* t = kPaddedTaps.c;
    const int16x8_t c0 = vld1q_s16(t), c1 = vld1q_s16(t + 8), c2 = vld1q_s16(t + 16);
    const int16x8_t c3 = vld1q_s16(t + 24), c4 = vld1q_s16(t + 32);
    int32_t m = 0;
    for (; m + 4 <= count; m += 4, x += 32, out += 4) {
        // The eight registers loaded once (output a of the four uses
        // registers a .. a + 4), then each output summed on its own: with one
        // accumulator at a time GCC copies none (on AArch64 when its first
        // scheduling pass does not interleave the four again).
        int16x8_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = vld1q_s16(x + 8 * k);
        const auto output = [&](int a) {
            int32x4_t acc = first_register<Ops>(v[a], c0);
            acc = dot_register<Ops>(acc, v[a + 1], c1);
            acc = dot_register<Ops>(acc, v[a + 2], c2);
            acc = dot_register<Ops>(acc, v[a + 3], c3);
            return dot_register<Ops>(acc, v[a + 4], c4);
        };
        const int32x4_t a0 = output(0), a1 = output(1), a2 = output(2), a3 = output(3);
        vst1_s16(out, vshrn_n_s32(Ops::sums4(a0, a1, a2, a3), 15));
    }
    for (; m < count; ++m, x += 8, ++out) {
        int32x4_t a = first_register<Ops>(vld1q_s16(x), c0);
        a = dot_register<Ops>(a, vld1q_s16(x + 8), c1);
        a = dot_register<Ops>(a, vld1q_s16(x + 16), c2);
        a = dot_register<Ops>(a, vld1q_s16(x + 24), c3);
        a = dot_register<Ops>(a, vld1q_s16(x + 32), c4);
        *out = static_cast<int16_t>(Ops::sum_across(a) >> 15);
    }
}

}  // namespace
}  // namespace sonel::kernels::arm

#endif
