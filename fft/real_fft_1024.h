// Spectrum of a 1024-sample real frame by one 512-point complex transform and
// a split step, on caller-provided arrays (no allocation).
#ifndef SONEL_FFT_REAL_FFT_1024_H
#define SONEL_FFT_REAL_FFT_1024_H

#include <cstdint>

#include "containers/complex16.h"
#include "fft/fft512.h"

namespace sonel::fft {

constexpr int kRealFrameLength = 1024;
constexpr int kRealFrameBins = 512;

// y[k] = conj(X[k]) * 2^-e for k < 512; returns e.
int32_t real_fft_1024(const int16_t* x, cplx16* y);

// The same through a given backend of the 512-point transform.
int32_t real_fft_1024(const fft512::Backend& b, const int16_t* x, cplx16* y);

// The split step for bins first..last-1: z holds the 512-point transform of
// the even (real parts) and odd (imaginary parts) samples, with z[512] = z[0].
void split_bins(const cplx16* z, cplx16* y, int first, int last);

}  // namespace sonel::fft

#endif
