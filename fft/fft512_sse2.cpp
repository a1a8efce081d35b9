// Stage loops on SSE2, the x86-64 baseline: four complex values per register.
// A twiddle multiplication is two pmaddwd on the interleaved (re, im) lanes,
// which forms wr*re - wi*im and wr*im + wi*re exactly in 32 bits; the shifted
// sums are cut back to their low 16 bits by shifts and masks, never by a
// saturating pack. Butterfly sums use the wrapping 16-bit adds.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "fft/fft512.h"

namespace sonel::fft::fft512 {
namespace {

struct Range {
    __m128i max = _mm_setzero_si128();
    __m128i min = _mm_setzero_si128();
    void add(__m128i a, __m128i b) {
        max = _mm_max_epi16(max, _mm_max_epi16(a, b));
        min = _mm_min_epi16(min, _mm_min_epi16(a, b));
    }
    bool exceeds() const {
        const __m128i over = _mm_or_si128(_mm_cmpgt_epi16(max, _mm_set1_epi16(kLimit)),
                                          _mm_cmplt_epi16(min, _mm_set1_epi16(-kLimit)));
        return _mm_movemask_epi8(over) != 0;
    }
};

// (tr, ti) per complex lane of p: bits 15..30 of the two 32-bit sums.
inline __m128i twiddle_mul(__m128i p, __m128i w_tr, __m128i w_ti) {
    const __m128i tr = _mm_madd_epi16(p, w_tr);
    const __m128i ti = _mm_madd_epi16(p, w_ti);
    return _mm_or_si128(_mm_srli_epi32(_mm_slli_epi32(tr, 1), 16),
                        _mm_and_si128(_mm_slli_epi32(ti, 1), _mm_set1_epi32(int32_t(0xFFFF0000u))));
}

template <bool Halve>
inline void butterfly(cplx16* top, cplx16* bot, __m128i w_tr, __m128i w_ti, Range& range) {
    const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(bot));
    __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i t = twiddle_mul(p, w_tr, w_ti);
    if (Halve) q = _mm_srai_epi16(q, 1);
    const __m128i u = _mm_add_epi16(q, t);
    const __m128i d = _mm_sub_epi16(q, t);
    _mm_store_si128(reinterpret_cast<__m128i*>(top), u);
    _mm_store_si128(reinterpret_cast<__m128i*>(bot), d);
    range.add(u, d);
}

bool exceeds(const cplx16* z, int n) {
    Range range;
    int t = 0;
    for (; t + 8 <= n; t += 8) {
        range.add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(z + t)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + t + 4)));
    }
    bool over = range.exceeds();
    for (; t < n; ++t) {
        over |= z[t].real > kLimit || z[t].real < -kLimit || z[t].imag > kLimit ||
                z[t].imag < -kLimit;
    }
    return over;
}

template <bool Halve>
bool natural_stage_t(cplx16* z, int s) {
    const Twiddles& tw = twiddles();
    const int l = 1 << (s - 1);
    const int d = kPoints >> s;
    Range range;
    for (int g = 0; g < l; ++g) {
        const int q = reverse_bits(g, s - 1);
        const __m128i w_tr = _mm_set1_epi32(static_cast<int32_t>(tw.pair_tr[Halve][l + q]));
        const __m128i w_ti = _mm_set1_epi32(static_cast<int32_t>(tw.pair_ti[Halve][l + q]));
        cplx16* top = z + 2 * d * g;
        for (int t = 0; t < d; t += 4) butterfly<Halve>(top + t, top + t + d, w_tr, w_ti, range);
    }
    return range.exceeds();
}

bool natural_stage(cplx16* z, int s, bool halve) {
    return halve ? natural_stage_t<true>(z, s) : natural_stage_t<false>(z, s);
}

// 4 x 4 transposes of 32-bit elements: with t = 128 h + 4 m + l,
// reverse(t) = 128 reverse2(l) + 4 reverse5(m) + reverse2(h).
void permute(const cplx16* src, cplx16* dst) {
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
        const int col = reverse_bits(m, 5);
        _mm_store_si128(o + col, _mm_unpacklo_epi64(a, b));        // l = 0
        _mm_store_si128(o + 64 + col, _mm_unpackhi_epi64(a, b));   // l = 1
        _mm_store_si128(o + 32 + col, _mm_unpacklo_epi64(c, e));   // l = 2
        _mm_store_si128(o + 96 + col, _mm_unpackhi_epi64(c, e));   // l = 3
    }
}

template <bool Halve, bool Scan>
bool reversed_stage_t(cplx16* z, int s) {
    const Twiddles& tw = twiddles();
    const int l = 1 << (s - 1);
    const __m128i* w_tr = reinterpret_cast<const __m128i*>(tw.pair_tr[Halve] + l);
    const __m128i* w_ti = reinterpret_cast<const __m128i*>(tw.pair_ti[Halve] + l);
    Range range;
    for (int base = 0; base < kPoints; base += 2 * l) {
        for (int q = 0; q < l; q += 4) {
            cplx16* top = z + base + q;
            cplx16* bot = top + l;
            const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(bot));
            __m128i qv = _mm_load_si128(reinterpret_cast<const __m128i*>(top));
            const __m128i t = twiddle_mul(p, _mm_load_si128(w_tr + q / 4),
                                          _mm_load_si128(w_ti + q / 4));
            if (Halve) qv = _mm_srai_epi16(qv, 1);
            const __m128i u = _mm_add_epi16(qv, t);
            const __m128i d = _mm_sub_epi16(qv, t);
            _mm_store_si128(reinterpret_cast<__m128i*>(top), u);
            _mm_store_si128(reinterpret_cast<__m128i*>(bot), d);
            if (Scan) range.add(u, d);
        }
    }
    return Scan && range.exceeds();
}

bool reversed_stage(cplx16* z, int s, bool halve, bool scan) {
    if (scan) return halve ? reversed_stage_t<true, true>(z, s) : reversed_stage_t<false, true>(z, s);
    return halve ? reversed_stage_t<true, false>(z, s) : reversed_stage_t<false, false>(z, s);
}

}  // namespace

const Backend kSse2 = {"sse2", exceeds, natural_stage, permute, reversed_stage};

}  // namespace sonel::fft::fft512

#endif
