// The decimating filter on AVX2: the 37 taps as vpmaddwd dot products over
// every 8th window of the input. Built with AVX2 code generation for this
// folder only; it uses intrinsics and its own internal functions, nothing
// shared and inline.
#if defined(__AVX2__)

#include <immintrin.h>

#include "kernels/avx2/avx2.h"
#include "kernels/kernels.h"

namespace sonel::kernels::avx2 {
namespace {

inline __m256i loadu(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Eight 32-bit partial sums of the 37 products (taps 37..47 are zero).
inline __m256i filter_sums(const int16_t* p, const __m256i* c) {
    __m256i a = _mm256_madd_epi16(loadu(p), c[0]);
    a = _mm256_add_epi32(a, _mm256_madd_epi16(loadu(p + 16), c[1]));
    return _mm256_add_epi32(a, _mm256_madd_epi16(loadu(p + 32), c[2]));
}

}  // namespace

void decimate(const int16_t* x, int32_t count, int16_t* out) {
    const __m256i* taps = reinterpret_cast<const __m256i*>(kPaddedTaps.c);
    const __m256i c[3] = {_mm256_load_si256(taps), _mm256_load_si256(taps + 1),
                          _mm256_load_si256(taps + 2)};
    int32_t m = 0;
    for (; m + 8 <= count; m += 8) {
        const int16_t* p = x + 8 * m;
        __m256i a[8];
        for (int r = 0; r < 8; ++r) a[r] = filter_sums(p + 8 * r, c);
        // Horizontal adds: lane r of y is the total of a[r].
        const __m256i b0 = _mm256_hadd_epi32(a[0], a[1]), b1 = _mm256_hadd_epi32(a[2], a[3]);
        const __m256i b2 = _mm256_hadd_epi32(a[4], a[5]), b3 = _mm256_hadd_epi32(a[6], a[7]);
        const __m256i c0 = _mm256_hadd_epi32(b0, b1), c1 = _mm256_hadd_epi32(b2, b3);
        __m256i y = _mm256_add_epi32(_mm256_permute2x128_si256(c0, c1, 0x20),
                                     _mm256_permute2x128_si256(c0, c1, 0x31));
        // Low 16 bits of y >> 15, sign-extended so that the pack is exact.
        y = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_srai_epi32(y, 15), 16), 16);
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), packed);
    }
    for (; m < count; ++m) {
        const __m256i a = filter_sums(x + 8 * m, c);
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        out[m] = static_cast<int16_t>(_mm_cvtsi128_si32(s) >> 15);
    }
}

}  // namespace sonel::kernels::avx2

#endif
