// The sub-fingerprint's bits for x86 SIMD: plain code
// that the compiler vectorises with each instruction set's own registers
// (the SSE2 and AVX2 sources include it with their flags). Included only by
// those sources (internal linkage, one copy per instruction set).
#ifndef SONEL_KERNELS_X86_WORD_H
#define SONEL_KERNELS_X86_WORD_H

#include <cstdint>

#include "common/fingerprint_constants.h"
#include "common/fixed_point.h"
#include "kernels/kernels.h"

namespace sonel::kernels::x86 {
namespace {

inline uint32_t word(const int32_t* energy, const int32_t* prev, int32_t shift) {
    // The frame with the smaller exponent has the larger scale: bring it down.
    int32_t a[SONELFP_BANDS];
    int32_t b[SONELFP_BANDS];
    for (int i = 0; i < SONELFP_BANDS; ++i) {
        a[i] = shift > 0 ? energy[i] : energy[i] >> -shift;
        b[i] = shift > 0 ? prev[i] >> shift : prev[i];
    }
    uint32_t w = 0;
    for (int i = 0; i < SONELFP_BANDS - 1; ++i) {
        const int32_t diff = fxp::sub32(fxp::sub32(a[i], a[i + 1]), fxp::sub32(b[i], b[i + 1]));
        if (diff > 0) w |= 1u << i;
    }
    return w;
}

}  // namespace
}  // namespace sonel::kernels::x86

#endif
