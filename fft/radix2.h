// The radix-2 stage arithmetic shared by every complex transform of the
// library: bit-reversed reordering, a scan before each stage that decides
// whether the stage halves, and the butterflies.
#ifndef SONEL_FFT_RADIX2_H
#define SONEL_FFT_RADIX2_H

#include <cstdint>

namespace sonel::fft {

enum class Direction { forward, inverse };

// Largest size exponent the sine table supports (n = 8192).
constexpr int kMaxLog2Size = 13;

// Runs the m stages in place on n = 2^m points (0 <= m <= kMaxLog2Size). A
// stage halves when any real or imaginary part has a magnitude above
// `halving_limit`. Returns the number of halving stages.
int32_t radix2_transform(int16_t* re, int16_t* im, int m, Direction dir, int32_t halving_limit);

// Halving limit of fix_fft.
constexpr int32_t kForwardHalvingLimit = 14000;

// Halving limit of fix_ifft: data may grow closer to the 16-bit limit.
constexpr int32_t kInverseHalvingLimit = 16383;

}  // namespace sonel::fft

#endif
