// The windowing of a frame on NEON, for both instruction sets (Ops:
// neon/registers.h, neon64/registers.h). Included only by their sources.
#ifndef SONEL_KERNELS_ARM_WINDOW_H
#define SONEL_KERNELS_ARM_WINDOW_H

#include <arm_neon.h>

#include <cstdint>

#include "common/fingerprint_constants.h"
#include "kernels/fft512.h"

namespace sonel::kernels::arm {
namespace {

// x * w >> 15 is vqdmulh(x, w) exactly: floor(2 x w / 2^16), and with
// 0 <= w <= 32767 nothing saturates. Sixteen samples at a time, as two
// registers loaded and stored by one instruction per 32 bytes on both
// instruction sets (Ops::load32, Ops::store32, Ops::store32_any). With Advance the samples after
// the first hop are stored again one hop lower, after they are read. The largest magnitude stored
// is the bound the transform starts from.
template <class Ops, bool Keep>
inline void window_step(const int16_t* x, const int16_t* w, int16_t* out, int16_t* to,
                        uint16x8_t& m) {
    const int16x8x2_t xv = Ops::load32(x);
    const int16x8x2_t wv = Ops::load32(w);
    const int16x8x2_t y = {
        {vqdmulhq_s16(xv.val[0], wv.val[0]), vqdmulhq_s16(xv.val[1], wv.val[1])}};
    Ops::store32_any(out, y);
    if (Keep) Ops::store32(to, xv);
    m = vmaxq_u16(m, vmaxq_u16(vreinterpretq_u16_s16(vabsq_s16(y.val[0])),
                               vreinterpretq_u16_s16(vabsq_s16(y.val[1]))));
}

// The pointers after a step. Where loads and stores of 32 bytes take no
// offsets (armv7-a) each moves by itself, by the post-index of its access
// (Ops::base: clang would otherwise address all from one index, by an add
// each, and GCC one from another); where they do (AArch64's ldp and stp),
// from one index, by the offsets of an unrolled loop.
template <class Ops, class T>
inline T* next(T* p) {
    if constexpr (Ops::kOffsets) {
        return p + 16;
    } else {
        return Ops::base(p + 16);
    }
}

template <class Ops, bool Advance>
uint32_t window(const int16_t* x, cplx16* z, int16_t* advanced) {
    int16_t* out = reinterpret_cast<int16_t*>(z);
    const int16_t* w = fpWindow_fxp;
    uint16x8_t m = vdupq_n_u16(0);
    const int16_t* const kept = x + SONELFP_HOP;
    const int16_t* const end = x + 2 * fft512::kPoints;
    for (; x != kept; x += 16, w = next<Ops>(w), out = next<Ops>(out))
        window_step<Ops, false>(x, w, out, nullptr, m);
    // Two steps per loop step: the loop's compare and branch are a seventh of
    // a step's instructions. clang on AArch64 adds each pointer to the index
    // once a loop step, so four there.
    if constexpr (Advance) {
#if defined(__clang__) && defined(__aarch64__)
#pragma GCC unroll 4
#else
#pragma GCC unroll 2
#endif
        for (int16_t* to = advanced; x != end;
             x += 16, w = next<Ops>(w), out = next<Ops>(out), to = next<Ops>(to))
            window_step<Ops, true>(x, w, out, to, m);
    } else {
#pragma GCC unroll 2
        for (; x != end; x += 16, w = next<Ops>(w), out = next<Ops>(out))
            window_step<Ops, false>(x, w, out, nullptr, m);
    }
    return Ops::max_across(m);
}

template <class Ops>
uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced) {
    return advanced ? window<Ops, true>(x, z, advanced) : window<Ops, false>(x, z, nullptr);
}

}  // namespace
}  // namespace sonel::kernels::arm

#endif
