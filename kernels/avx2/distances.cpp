// Hamming distances on AVX2: nibble-table population counts (vpshufb), both
// references in one pass over the history. Built with AVX2 code generation
// for this folder only; intrinsics and internal functions only.
#if defined(__AVX2__)

#include <immintrin.h>

#include "common/fingerprint_constants.h"
#include "kernels/avx2/avx2.h"

namespace sonel::kernels::avx2 {
namespace {

inline __m256i loadu(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Nibble-table population count (pshufb), byte counts summed over the window
// (at most 8 x 23 per byte) and folded by psadbw; both references in one pass
// over the history.
inline __m256i byte_counts(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                           2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low));
    const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
    return _mm256_add_epi8(lo, hi);
}

inline int32_t fold(__m256i acc) {
    const __m256i sad = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s));
}

inline int32_t count_word(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<int32_t>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

}  // namespace

void distances(const uint32_t* history, const uint32_t* refs, int32_t* d) {
    const uint32_t* r0 = refs;
    const uint32_t* r1 = refs + SONELFP_HISTORY_LENGTH;
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    int j = 0;
    for (; j + 8 <= SONELFP_HISTORY_LENGTH; j += 8) {
        const __m256i h = loadu(history + j);
        acc0 = _mm256_add_epi8(acc0, byte_counts(_mm256_xor_si256(h, loadu(r0 + j))));
        acc1 = _mm256_add_epi8(acc1, byte_counts(_mm256_xor_si256(h, loadu(r1 + j))));
    }
    int32_t t0 = fold(acc0), t1 = fold(acc1);
    for (; j < SONELFP_HISTORY_LENGTH; ++j) {
        t0 += count_word(history[j] ^ r0[j]);
        t1 += count_word(history[j] ^ r1[j]);
    }
    d[0] = t0;
    d[1] = t1;
}

}  // namespace sonel::kernels::avx2

#endif
