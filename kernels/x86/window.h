// The window for x86 SIMD, written once over a register type (see
// transform.h). Included only by the SSE2 and AVX2 sources.
#ifndef SONEL_KERNELS_X86_WINDOW_H
#define SONEL_KERNELS_X86_WINDOW_H

#include "common/fingerprint_constants.h"
#include "kernels/fft512.h"
#include "kernels/x86/range.h"

namespace sonel::kernels::x86 {
namespace {

using fft512::kLimit;
using fft512::kPoints;

// x * w >> 15 from the unsigned high product: with xu = x + 65536 [x < 0],
// xu * 2w >> 16 = (x * w >> 15) + 2w [x < 0]. With Advance the samples after
// the first hop are also stored one hop (64 samples) lower in `advanced`,
// after they are read.
template <class V, bool Keep>
inline void window_step(const int16_t* x, const uint16_t* w2, cplx16* z, int16_t* to,
                        Range<V>& range) {
    constexpr int kStep = 2 * V::kLanes;  // 16-bit values per register
    const auto x0 = V::loadu16(x), x1 = V::loadu16(x + kStep);
    const auto w0 = V::load16(w2), w1 = V::load16(w2 + kStep);
    const auto y0 = V::sub16(V::mulhi_u16(x0, w0), V::and_(V::srai16(x0, 15), w0));
    const auto y1 = V::sub16(V::mulhi_u16(x1, w1), V::and_(V::srai16(x1, 15), w1));
    V::store(z, y0);
    V::store(z + V::kLanes, y1);
    if (Keep) {
        V::storeu16(to, x0);
        V::storeu16(to + kStep, x1);
    }
    range.add(y0, y1);
}

template <class V, bool Advance>
uint32_t window(const int16_t* x, cplx16* z, int16_t* advanced) {
    Range<V> range;
    constexpr int kSamples = 4 * V::kLanes;  // per step
    const uint16_t* w2 = fft512::kDoubledWindow.w2;
    const int16_t* const kept = x + SONELFP_HOP;
    const int16_t* const end = x + 2 * kPoints;
    for (; x != kept; x += kSamples, w2 += kSamples, z += kSamples / 2)
        window_step<V, false>(x, w2, z, nullptr, range);
    if constexpr (Advance) {
        for (int16_t* to = advanced; x != end;
             x += kSamples, w2 += kSamples, z += kSamples / 2, to += kSamples)
            window_step<V, true>(x, w2, z, to, range);
    } else {
        for (; x != end; x += kSamples, w2 += kSamples, z += kSamples / 2)
            window_step<V, false>(x, w2, z, nullptr, range);
    }
    return range.exceeds() ? 32768 : kLimit;
}

template <class V>
uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced) {
    return advanced ? window<V, true>(x, z, advanced) : window<V, false>(x, z, nullptr);
}

}  // namespace
}  // namespace sonel::kernels::x86

#endif
