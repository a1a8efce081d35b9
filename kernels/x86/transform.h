// The 512-point transform's stage loops for x86 SIMD, written once over a
// register type: the SSE2 and the AVX2 forms instantiate them with 4 and 8
// complex values per register (sse2/registers.h, avx2/registers.h). A
// twiddle multiplication is two pmaddwd on the interleaved (re, im) lanes,
// forming wr*re - wi*im and wr*im + wi*re exactly in 32 bits; the shifted
// sums are cut to their low 16 bits by shifts and a mask, never by a
// saturating pack. Butterfly sums use the wrapping 16-bit adds. Included only
// by the SSE2 and AVX2 sources (internal linkage, one copy per instruction
// set).
#ifndef SONEL_KERNELS_X86_TRANSFORM_H
#define SONEL_KERNELS_X86_TRANSFORM_H

#include <emmintrin.h>

#include "kernels/fft512.h"
#include "kernels/x86/range.h"

namespace sonel::kernels::x86 {
namespace {

using fft512::kLimit;
using fft512::kNaturalStages;
using fft512::kPoints;
using fft512::reverse_bits;

// reverse_bits(t, 9) for every index, for the permutation.
struct ReverseTable {
    uint16_t v[kPoints];
    constexpr ReverseTable() : v() {
        for (int t = 0; t < kPoints; ++t) v[t] = static_cast<uint16_t>(reverse_bits(t, 9));
    }
};
constexpr ReverseTable kReverse9{};

// reverse_bits(g, bits) for g < 2^bits, from the table.
inline int reverse_group(int g, int bits) { return kReverse9.v[g] >> (9 - bits); }

// (tr, ti) per complex lane of p: bits 15..30 of the two 32-bit sums.
template <class V>
inline typename V::reg twiddle_mul(typename V::reg p, typename V::reg w_tr, typename V::reg w_ti) {
    const auto tr = V::madd(p, w_tr);
    const auto ti = V::madd(p, w_ti);
    return V::join16(V::srli32(tr, 15), V::slli32(ti, 1));
}

template <class V, bool Halve, bool Scan>
inline void butterfly(cplx16* top, cplx16* bot, typename V::reg w_tr, typename V::reg w_ti,
                      Range<V>& range) {
    const auto p = V::load(bot);
    auto q = V::load(top);
    const auto t = twiddle_mul<V>(p, w_tr, w_ti);
    if (Halve) q = V::srai16(q, 1);
    const auto u = V::add16(q, t);
    const auto d = V::sub16(q, t);
    V::store(top, u);
    V::store(bot, d);
    if (Scan) range.add(u, d);
}

template <class V>
uint32_t input_bound(const cplx16* z, int n) {
    Range<V> range;
    int t = 0;
    for (; t + 2 * V::kLanes <= n; t += 2 * V::kLanes)
        range.add(V::loadu(z + t), V::loadu(z + t + V::kLanes));
    bool over = range.exceeds();
    for (; t < n; ++t) {
        over |=
            z[t].real > kLimit || z[t].real < -kLimit || z[t].imag > kLimit || z[t].imag < -kLimit;
    }
    return over ? 32768 : kLimit;
}

template <class V, bool Halve>
bool natural_stage_t(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int l = 1 << (s - 1);
    const int d = kPoints >> s;
    Range<V> range;
    for (int g = 0; g < l; ++g) {
        const auto w_tr = V::set1_32(static_cast<int32_t>(tw.natural_tr[Halve][l + g]));
        const auto w_ti = V::set1_32(static_cast<int32_t>(tw.natural_ti[Halve][l + g]));
        cplx16* top = z + 2 * d * g;
#pragma GCC unroll 2
        for (int t = 0; t < d; t += V::kLanes)
            butterfly<V, Halve, true>(top + t, top + t + d, w_tr, w_ti, range);
    }
    return range.exceeds();
}

template <class V>
bool natural_stage(cplx16* z, int s, bool halve) {
    return halve ? natural_stage_t<V, true>(z, s) : natural_stage_t<V, false>(z, s);
}

// 4 x 4 transposes of 32-bit elements: with t = 128 h + 4 m + l,
// reverse(t) = 128 reverse2(l) + 4 reverse5(m) + reverse2(h).
inline void permute_4x4(const cplx16* src, cplx16* dst) {
    const __m128i* s = reinterpret_cast<const __m128i*>(src);
    __m128i* o = reinterpret_cast<__m128i*>(dst);
    for (int m = 0; m < 32; ++m) {
        // Rows j = 0..3 come from h = reverse2(j): offsets 0, 256, 128, 384.
        const __m128i v0 = _mm_load_si128(s + m);
        const __m128i v1 = _mm_load_si128(s + 64 + m);
        const __m128i v2 = _mm_load_si128(s + 32 + m);
        const __m128i v3 = _mm_load_si128(s + 96 + m);
        const __m128i a = _mm_unpacklo_epi32(v0, v1);
        const __m128i b = _mm_unpacklo_epi32(v2, v3);
        const __m128i c = _mm_unpackhi_epi32(v0, v1);
        const __m128i e = _mm_unpackhi_epi32(v2, v3);
        const int col = reverse_group(m, 5);
        _mm_store_si128(o + col, _mm_unpacklo_epi64(a, b));       // l = 0
        _mm_store_si128(o + 64 + col, _mm_unpackhi_epi64(a, b));  // l = 1
        _mm_store_si128(o + 32 + col, _mm_unpacklo_epi64(c, e));  // l = 2
        _mm_store_si128(o + 96 + col, _mm_unpackhi_epi64(c, e));  // l = 3
    }
}

template <class V, bool Halve, bool Scan>
bool reversed_stage_t(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int l = 1 << (s - 1);
    const uint32_t* w_tr = tw.pair_tr[Halve] + l;
    const uint32_t* w_ti = tw.pair_ti[Halve] + l;
    Range<V> range;
    for (int base = 0; base < kPoints; base += 2 * l) {
#pragma GCC unroll 2
        for (int q = 0; q < l; q += V::kLanes) {
            butterfly<V, Halve, Scan>(z + base + q, z + base + q + l, V::load32(w_tr + q),
                                      V::load32(w_ti + q), range);
        }
    }
    return Scan && range.exceeds();
}

template <class V>
bool reversed_stage(cplx16* z, int s, bool halve, bool scan) {
    if (scan) {
        return halve ? reversed_stage_t<V, true, true>(z, s)
                     : reversed_stage_t<V, false, true>(z, s);
    }
    return halve ? reversed_stage_t<V, true, false>(z, s) : reversed_stage_t<V, false, false>(z, s);
}

// The whole transform: the stage functions above in the order of
// fft512::run_stages.
template <class V>
struct Stages {
    static bool natural_stage(cplx16* z, int s, bool halve) {
        return x86::natural_stage<V>(z, s, halve);
    }
    static void permute(const cplx16* src, cplx16* dst) { permute_4x4(src, dst); }
    static bool reversed_stage(cplx16* z, int s, bool halve, bool scan) {
        return x86::reversed_stage<V>(z, s, halve, scan);
    }
};

template <class V>
int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound) {
    return fft512::run_stages<Stages<V>>(z, out, input_bound > static_cast<uint32_t>(kLimit));
}

}  // namespace
}  // namespace sonel::kernels::x86

#endif
