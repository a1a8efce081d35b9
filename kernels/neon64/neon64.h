// The NEON kernels of AArch64 (A64 Advanced SIMD, the code generation of
// arm64-v8a).
// One file per stage; every stage is the NEON template of kernels/arm/ over
// this folder's registers.h, which holds what differs between armv7-a and
// AArch64.
#ifndef SONEL_KERNELS_NEON64_NEON64_H
#define SONEL_KERNELS_NEON64_NEON64_H

#include <cstdint>

#include "kernels/kernels.h"

namespace sonel::kernels::neon64 {

void decimate(const int16_t* x, int32_t count, int16_t* out);               // decimate.cpp
uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced);    // window.cpp
uint32_t input_bound(const cplx16* z, int n);                               // transform.cpp
int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound);            // transform.cpp
void power_sums(const cplx16* z, uint32_t* sums);                           // bands.cpp
void band_energies(const uint32_t* sums, int32_t* energy);                  // bands.cpp
uint32_t word(const int32_t* energy, const int32_t* prev, int32_t shift);   // word.cpp
void distances(const uint32_t* history, const uint32_t* refs, int32_t* d);  // distances.cpp

// The table, or null where this build is not for AArch64 (kernels.cpp).
const Kernels* table();

}  // namespace sonel::kernels::neon64

#endif
