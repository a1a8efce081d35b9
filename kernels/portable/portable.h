// The portable kernels: plain integer code for processors without SIMD,
// built without the compiler's auto-vectorisation (CMakeLists.txt here), so
// that they stay plain integer code and their instruction counts mean what
// they say. One file per stage.
#ifndef SONEL_KERNELS_PORTABLE_PORTABLE_H
#define SONEL_KERNELS_PORTABLE_PORTABLE_H

#include <cstdint>

#include "kernels/fft512.h"
#include "kernels/kernels.h"

namespace sonel::kernels::portable {

void decimate(const int16_t* x, int32_t count, int16_t* out);               // decimate.cpp
uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced);    // window.cpp
uint32_t input_bound(const cplx16* z, int n);                               // transform.cpp
int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound);            // transform.cpp
void power_sums(const cplx16* z, uint32_t* sums);                           // bands.cpp
void band_energies(const uint32_t* sums, int32_t* energy);                  // bands.cpp
uint32_t word(const int32_t* energy, const int32_t* prev, int32_t shift);   // word.cpp
void distances(const uint32_t* history, const uint32_t* refs, int32_t* d);  // distances.cpp

// The table (kernels.cpp).
const Kernels* table();

// The scan by one comparison per part: |v| > kLimit, -32768 counting as
// 32768, is v + 14000 outside [0, 28000], i.e. the key above kKeyLimit.
inline uint32_t scan_key(int32_t v) { return static_cast<uint32_t>(v + fft512::kLimit); }
constexpr uint32_t kKeyLimit = 2 * fft512::kLimit;
// The bound that the window and input_bound report from the largest key:
// which side of the limit the largest magnitude lies on.
inline uint32_t bound_of_key(uint32_t key) { return key > kKeyLimit ? 32768 : fft512::kLimit; }

}  // namespace sonel::kernels::portable

#endif
