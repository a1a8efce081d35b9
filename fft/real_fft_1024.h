// Spectrum of a 1024-sample real frame by one 512-point complex transform and
// a split step, on caller-provided arrays (no allocation).
#ifndef SONEL_FFT_REAL_FFT_1024_H
#define SONEL_FFT_REAL_FFT_1024_H

#include <cstdint>

#include "containers/complex16.h"

namespace sonel::fft {

constexpr int kRealFrameLength = 1024;
constexpr int kRealFrameBins = 512;

// y[k] = conj(X[k]) * 2^-e for k < 512; returns e.
int32_t real_fft_1024(const int16_t* x, cplx16* y);

}  // namespace sonel::fft

#endif
