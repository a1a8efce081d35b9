// The band powers for x86 SIMD, written once over a register type (see
// transform.h): the split step of the bands' bins and the running sums of
// their powers. Included only by the SSE2 and AVX2 sources.
#ifndef SONEL_KERNELS_X86_BANDS_H
#define SONEL_KERNELS_X86_BANDS_H

#include "common/fingerprint_constants.h"
#include "common/fixed_point.h"
#include "kernels/fft512.h"
#include "kernels/kernels.h"

namespace sonel::kernels::x86 {
namespace {

using fft512::kPoints;

// The split step in 16-bit lanes on interleaved (re, im) pairs. With Z = (a, b)
// and U = (u, v) the partner bins: H = floor((Z + U) / 2) = ((a+u)>>1, P),
// G = floor((Z - U) / 2) = (Q, (b-v)>>1), both exact in 16 bits; each product
// with its own shift comes from pmaddwd against (c, 0) or (0, c).
template <class V>
void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    const fft512::Twiddles& tw = fft512::twiddles();
    auto total = V::zero();
    sums[0] = 0;
    for (int k = first; k < first + count; k += V::kLanes) {
        const auto zv = V::loadu(z + k);
        const auto uv = V::reverse32(V::loadu(z + kPoints - k - V::kLanes + 1));
        const auto x = V::srai16(V::xor_(zv, uv), 1);
        const auto h = V::add16(V::and_(zv, uv), x);
        const auto g = V::sub16(x, V::andnot(zv, uv));
        const auto tc = V::load32(tw.split_co + k);
        const auto ts = V::load32(tw.split_si + k);
        const auto co_p = V::srai32(V::madd(h, V::slli32(tc, 16)), 15);
        const auto si_p = V::srai32(V::madd(h, V::slli32(ts, 16)), 15);
        const auto si_q = V::srai32(V::madd(g, ts), 15);
        const auto co_q = V::srai32(V::madd(g, tc), 15);
        const auto re = V::add16(h, V::sub32(co_p, si_q));                 // even lanes
        const auto im = V::sub16(V::slli32(V::add32(si_p, co_q), 16), g);  // odd lanes
        const auto y = V::join16(re, im);
        // Running sums in the lanes, then the total so far added to all.
        const auto s = V::add32(V::prefix32(V::srai32(V::madd(y, y), 2)), total);
        V::storeu32(reinterpret_cast<int32_t*>(sums + (k - first) + 1), s);
        total = V::last32(s);
    }
}

// The band energies from the running sums: plain code, which the compiler
// vectorises with each instruction set's own registers.
inline void band_energies(const uint32_t* sums, int32_t* energy) {
    uint32_t edges[SONELFP_BANDS + 1];
#pragma GCC unroll 34
    for (int b = 0; b <= SONELFP_BANDS; ++b) edges[b] = sums[band_edge(b)];
    for (int b = 0; b < SONELFP_BANDS; ++b)
        energy[b] = fxp::mul32((edges[b + 1] - edges[b]) >> 9, kBandScales.scale[b]);
}

}  // namespace
}  // namespace sonel::kernels::x86

#endif
