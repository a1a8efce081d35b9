// The decimating filter on SSE2: the 37 taps as pmaddwd dot products over
// every 8th window of the input.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "kernels/kernels.h"
#include "kernels/sse2/sse2.h"

namespace sonel::kernels::sse2 {
namespace {

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Sum of 37 products as four 32-bit partial sums (pmaddwd pairs adjacent
// taps exactly; the taps' magnitudes bound every partial sum).
inline __m128i filter_sums(const int16_t* p, const __m128i* c) {
    __m128i a = _mm_madd_epi16(loadu(p), c[0]);
    a = _mm_add_epi32(a, _mm_madd_epi16(loadu(p + 8), c[1]));
    a = _mm_add_epi32(a, _mm_madd_epi16(loadu(p + 16), c[2]));
    a = _mm_add_epi32(a, _mm_madd_epi16(loadu(p + 24), c[3]));
    return _mm_add_epi32(a, _mm_madd_epi16(loadu(p + 32), c[4]));
}

// y >> 15 of four 32-bit sums, as their low 16 bits (sign-extended first so
// that the pack is exact).
inline __m128i low16_of_shifted(__m128i y) {
    y = _mm_srai_epi32(y, 15);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(y, 16), 16), _mm_setzero_si128());
}

}  // namespace

void decimate(const int16_t* x, int32_t count, int16_t* out) {
    const __m128i* taps = reinterpret_cast<const __m128i*>(kPaddedTaps.c);
    const __m128i c[5] = {_mm_load_si128(taps), _mm_load_si128(taps + 1), _mm_load_si128(taps + 2),
                          _mm_load_si128(taps + 3), _mm_load_si128(taps + 4)};
    int32_t m = 0;
    for (; m + 4 <= count; m += 4) {
        const int16_t* p = x + 8 * m;
        const __m128i a0 = filter_sums(p, c), a1 = filter_sums(p + 8, c);
        const __m128i a2 = filter_sums(p + 16, c), a3 = filter_sums(p + 24, c);
        // Transposing adds: lane r of y is the total of a_r.
        const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
        const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
        const __m128i y = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + m), low16_of_shifted(y));
    }
    for (; m < count; ++m) {
        __m128i a = filter_sums(x + 8 * m, c);
        a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0x4E));
        a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0xB1));
        out[m] = static_cast<int16_t>(_mm_cvtsi128_si32(a) >> 15);
    }
}

}  // namespace sonel::kernels::sse2

#endif
