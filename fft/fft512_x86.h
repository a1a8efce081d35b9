// Stage loops for x86 SIMD, written once over a register type: the SSE2 and
// the AVX2 backend instantiate them with 4 and 8 complex values per register.
// A twiddle multiplication is two pmaddwd on the interleaved (re, im) lanes,
// forming wr*re - wi*im and wr*im + wi*re exactly in 32 bits; the shifted sums
// are cut to their low 16 bits by shifts and a mask, never by a saturating
// pack. Butterfly sums use the wrapping 16-bit adds. Included only by the
// backend sources (internal linkage, one copy per instruction set).
#ifndef SONEL_FFT_FFT512_X86_H
#define SONEL_FFT_FFT512_X86_H

#include <emmintrin.h>

#include "fft/fft512.h"

namespace sonel::fft::fft512 {
namespace {

// Group q of natural-order stage s has the twiddle of reverse_bits(g, s - 1).
struct ReverseTable {
    uint16_t v[kPoints];
    constexpr ReverseTable() : v() {
        for (int t = 0; t < kPoints; ++t) v[t] = static_cast<uint16_t>(reverse_bits(t, 9));
    }
};
constexpr ReverseTable kReverse9{};

// reverse_bits(g, bits) for g < 2^bits.
inline int reverse_group(int g, int bits) { return kReverse9.v[g] >> (9 - bits); }

template <class V>
struct Range {
    typename V::reg max = V::zero();
    typename V::reg min = V::zero();
    void add(typename V::reg a, typename V::reg b) {
        max = V::max16(max, V::max16(a, b));
        min = V::min16(min, V::min16(a, b));
    }
    bool exceeds() const { return V::any_beyond(max, min, kLimit); }
};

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
bool exceeds_t(const cplx16* z, int n) {
    Range<V> range;
    int t = 0;
    for (; t + 2 * V::kLanes <= n; t += 2 * V::kLanes)
        range.add(V::loadu(z + t), V::loadu(z + t + V::kLanes));
    bool over = range.exceeds();
    for (; t < n; ++t) {
        over |=
            z[t].real > kLimit || z[t].real < -kLimit || z[t].imag > kLimit || z[t].imag < -kLimit;
    }
    return over;
}

template <class V, bool Halve>
bool natural_stage_t(cplx16* z, int s) {
    const Twiddles& tw = twiddles();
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
    const Twiddles& tw = twiddles();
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

// The split step in 16-bit lanes on interleaved (re, im) pairs. With Z = (a, b)
// and U = (u, v) the partner bins: H = floor((Z + U) / 2) = ((a+u)>>1, P),
// G = floor((Z - U) / 2) = (Q, (b-v)>>1), both exact in 16 bits; each product
// with its own shift comes from pmaddwd against (c, 0) or (0, c).
template <class V>
void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    const Twiddles& tw = twiddles();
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

}  // namespace
}  // namespace sonel::fft::fft512

#endif
