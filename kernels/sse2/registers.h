// The SSE2 register operations that the x86 stage templates (kernels/x86/)
// are written over: four complex values per register. Included only by this
// folder's sources (internal linkage).
#ifndef SONEL_KERNELS_SSE2_REGISTERS_H
#define SONEL_KERNELS_SSE2_REGISTERS_H

#include <emmintrin.h>

#include <cstdint>

#include "containers/complex16.h"

namespace sonel::kernels::sse2 {
namespace {

struct Sse2 {
    using reg = __m128i;
    static constexpr int kLanes = 4;  // complex values per register
    static reg zero() { return _mm_setzero_si128(); }
    static reg load(const cplx16* p) { return _mm_load_si128(reinterpret_cast<const reg*>(p)); }
    static reg loadu(const cplx16* p) { return _mm_loadu_si128(reinterpret_cast<const reg*>(p)); }
    static reg load32(const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const reg*>(p)); }
    static void store(cplx16* p, reg v) { _mm_store_si128(reinterpret_cast<reg*>(p), v); }
    static reg set1_32(int32_t v) { return _mm_set1_epi32(v); }
    static reg madd(reg a, reg b) { return _mm_madd_epi16(a, b); }
    static reg slli32(reg a, int n) { return _mm_slli_epi32(a, n); }
    static reg srli32(reg a, int n) { return _mm_srli_epi32(a, n); }
    static reg srai16(reg a, int n) { return _mm_srai_epi16(a, n); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static reg sub16(reg a, reg b) { return _mm_sub_epi16(a, b); }
    static reg max16(reg a, reg b) { return _mm_max_epi16(a, b); }
    static reg min16(reg a, reg b) { return _mm_min_epi16(a, b); }
    static reg loadu16(const int16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const reg*>(p));
    }
    static reg load16(const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const reg*>(p)); }
    static void storeu16(int16_t* p, reg v) { _mm_storeu_si128(reinterpret_cast<reg*>(p), v); }
    static void storeu32(int32_t* p, reg v) { _mm_storeu_si128(reinterpret_cast<reg*>(p), v); }
    static reg mulhi_u16(reg a, reg b) { return _mm_mulhi_epu16(a, b); }
    static reg srai32(reg a, int n) { return _mm_srai_epi32(a, n); }
    static reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static reg sub32(reg a, reg b) { return _mm_sub_epi32(a, b); }
    static reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    static reg andnot(reg a, reg b) { return _mm_andnot_si128(a, b); }  // ~a & b
    static reg reverse32(reg a) { return _mm_shuffle_epi32(a, 0x1B); }
    // Even 16-bit lanes of a, odd lanes of b.
    static reg join16(reg a, reg b) {
        const reg high = _mm_set1_epi32(int32_t(0xFFFF0000u));
        return _mm_or_si128(_mm_andnot_si128(high, a), _mm_and_si128(b, high));
    }
    // Inclusive running sums of the four 32-bit lanes (wrapping).
    static reg prefix32(reg a) {
        a = _mm_add_epi32(a, _mm_slli_si128(a, 4));
        return _mm_add_epi32(a, _mm_slli_si128(a, 8));
    }
    // The last 32-bit lane in every lane.
    static reg last32(reg a) { return _mm_shuffle_epi32(a, 0xFF); }
    static bool any_beyond(reg max, reg min, int16_t limit) {
        const reg over = _mm_or_si128(_mm_cmpgt_epi16(max, _mm_set1_epi16(limit)),
                                      _mm_cmplt_epi16(min, _mm_set1_epi16(int16_t(-limit))));
        return _mm_movemask_epi8(over) != 0;
    }
};

}  // namespace
}  // namespace sonel::kernels::sse2

#endif
