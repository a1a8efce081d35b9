// Hamming distances on SSE2: the mask-method population count on four words
// at a time.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "common/fingerprint_constants.h"
#include "kernels/sse2/sse2.h"

namespace sonel::kernels::sse2 {
namespace {

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Mask-method population count on four words at a time; the byte counts of
// up to 31 steps (at most 8 each) are summed before psadbw folds them.
int32_t distance(const uint32_t* a, const uint32_t* b) {
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    __m128i sad = _mm_setzero_si128();
    int j = 0;
    while (j + 4 <= SONELFP_HISTORY_LENGTH) {
        __m128i acc = _mm_setzero_si128();
        for (int step = 0; step < 31 && j + 4 <= SONELFP_HISTORY_LENGTH; ++step, j += 4) {
            __m128i v = _mm_xor_si128(loadu(a + j), loadu(b + j));
            v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
            v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
            v = _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), m4);
            acc = _mm_add_epi8(acc, v);
        }
        sad = _mm_add_epi64(sad, _mm_sad_epu8(acc, _mm_setzero_si128()));
    }
    int32_t total = _mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sad, sad));
    for (; j < SONELFP_HISTORY_LENGTH; ++j) {
        uint32_t v = a[j] ^ b[j];
        v = v - ((v >> 1) & 0x55555555u);
        v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
        total += static_cast<int32_t>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
    }
    return total;
}

}  // namespace

void distances(const uint32_t* history, const uint32_t* refs, int32_t* d) {
    d[0] = distance(history, refs);
    d[1] = distance(history, refs + SONELFP_HISTORY_LENGTH);
}

}  // namespace sonel::kernels::sse2

#endif
