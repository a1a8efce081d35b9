// The AVX2 register operations that the x86 stage templates (kernels/x86/)
// are written over: eight complex values per register. Included only by this
// folder's sources, which alone are built with AVX2 code generation; they use
// only intrinsics and functions of internal linkage, so no AVX2 code can
// stand in for a shared inline function elsewhere.
#ifndef SONEL_KERNELS_AVX2_REGISTERS_H
#define SONEL_KERNELS_AVX2_REGISTERS_H

#include <immintrin.h>

#include <cstdint>

#include "containers/complex16.h"

namespace sonel::kernels::avx2 {
namespace {

struct Avx2 {
    using reg = __m256i;
    static constexpr int kLanes = 8;
    static reg zero() { return _mm256_setzero_si256(); }
    static reg load(const cplx16* p) { return _mm256_load_si256(reinterpret_cast<const reg*>(p)); }
    static reg loadu(const cplx16* p) {
        return _mm256_loadu_si256(reinterpret_cast<const reg*>(p));
    }
    static reg load32(const uint32_t* p) {
        return _mm256_load_si256(reinterpret_cast<const reg*>(p));
    }
    static void store(cplx16* p, reg v) { _mm256_store_si256(reinterpret_cast<reg*>(p), v); }
    static reg set1_32(int32_t v) { return _mm256_set1_epi32(v); }
    static reg madd(reg a, reg b) { return _mm256_madd_epi16(a, b); }
    static reg slli32(reg a, int n) { return _mm256_slli_epi32(a, n); }
    static reg srli32(reg a, int n) { return _mm256_srli_epi32(a, n); }
    static reg srai16(reg a, int n) { return _mm256_srai_epi16(a, n); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
    static reg max16(reg a, reg b) { return _mm256_max_epi16(a, b); }
    static reg min16(reg a, reg b) { return _mm256_min_epi16(a, b); }
    static reg loadu16(const int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const reg*>(p));
    }
    static reg load16(const uint16_t* p) {
        return _mm256_load_si256(reinterpret_cast<const reg*>(p));
    }
    static void storeu16(int16_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<reg*>(p), v); }
    static void storeu32(int32_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<reg*>(p), v); }
    static reg mulhi_u16(reg a, reg b) { return _mm256_mulhi_epu16(a, b); }
    static reg srai32(reg a, int n) { return _mm256_srai_epi32(a, n); }
    static reg add32(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static reg sub32(reg a, reg b) { return _mm256_sub_epi32(a, b); }
    static reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
    static reg andnot(reg a, reg b) { return _mm256_andnot_si256(a, b); }  // ~a & b
    static reg reverse32(reg a) {
        return _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    // Even 16-bit lanes of a, odd lanes of b.
    static reg join16(reg a, reg b) { return _mm256_blend_epi16(a, b, 0xAA); }
    // Inclusive running sums of the eight 32-bit lanes (wrapping): within
    // each 128-bit half, then the low half's total added to the high half.
    static reg prefix32(reg a) {
        a = _mm256_add_epi32(a, _mm256_slli_si256(a, 4));
        a = _mm256_add_epi32(a, _mm256_slli_si256(a, 8));
        const reg low_total = _mm256_shuffle_epi32(a, 0xFF);
        return _mm256_add_epi32(a, _mm256_permute2x128_si256(low_total, low_total, 0x08));
    }
    // The last 32-bit lane in every lane.
    static reg last32(reg a) { return _mm256_permutevar8x32_epi32(a, _mm256_set1_epi32(7)); }
    static bool any_beyond(reg max, reg min, int16_t limit) {
        const reg over =
            _mm256_or_si256(_mm256_cmpgt_epi16(max, _mm256_set1_epi16(limit)),
                            _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(-limit)), min));
        return _mm256_movemask_epi8(over) != 0;
    }
};

}  // namespace
}  // namespace sonel::kernels::avx2

#endif
