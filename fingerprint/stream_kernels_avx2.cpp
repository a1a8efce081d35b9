// Filter and Hamming distances on AVX2, chosen at run time where the
// processor has it. Built with AVX2 code generation for this file only; it
// uses intrinsics and its own internal functions, nothing shared and inline.
#if defined(__AVX2__)

#include <immintrin.h>

#include "fingerprint/fingerprint_fxp.h"
#include "fingerprint/stream_kernels.h"

namespace sonel::fp::kernels {
namespace {

inline __m256i loadu(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Eight 32-bit partial sums of the 37 products (taps 37..47 are zero).
inline __m256i filter_sums(const int16_t* p, const __m256i* c) {
    __m256i a = _mm256_madd_epi16(loadu(p), c[0]);
    a = _mm256_add_epi32(a, _mm256_madd_epi16(loadu(p + 16), c[1]));
    return _mm256_add_epi32(a, _mm256_madd_epi16(loadu(p + 32), c[2]));
}

void decimate(const int16_t* x, int32_t count, int16_t* out) {
    const __m256i* taps = reinterpret_cast<const __m256i*>(padded_taps().c);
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

}  // namespace

extern const StreamKernels kAvx2;
const StreamKernels kAvx2 = {"avx2", decimate, distances};

}  // namespace sonel::fp::kernels

#endif
