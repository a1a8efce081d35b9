// The window for x86 SIMD, written once over a register type (see
// transform.h). Included only by the SSE2 and AVX2 sources.
#ifndef SONEL_KERNELS_X86_WINDOW_H
#define SONEL_KERNELS_X86_WINDOW_H

#include "kernels/fft512.h"
#include "kernels/x86/range.h"

namespace sonel::kernels::x86 {
namespace {

using fft512::kPoints;

// x * w >> 15 from the unsigned high product: with xu = x + 65536 [x < 0],
// xu * 2w >> 16 = (x * w >> 15) + 2w [x < 0].
template <class V>
bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    Range<V> range;
    constexpr int kStep = 2 * V::kLanes;  // 16-bit values per register
    const int16_t* const end = x + 2 * kPoints;
    for (; x != end; x += 2 * kStep, w2 += 2 * kStep, z += 2 * V::kLanes) {
        const auto x0 = V::loadu16(x), x1 = V::loadu16(x + kStep);
        const auto w0 = V::load16(w2), w1 = V::load16(w2 + kStep);
        const auto y0 = V::sub16(V::mulhi_u16(x0, w0), V::and_(V::srai16(x0, 15), w0));
        const auto y1 = V::sub16(V::mulhi_u16(x1, w1), V::and_(V::srai16(x1, 15), w1));
        V::store(z, y0);
        V::store(z + V::kLanes, y1);
        range.add(y0, y1);
    }
    return range.exceeds();
}

}  // namespace
}  // namespace sonel::kernels::x86

#endif
