// The spectrum of a 1024-sample real frame by one 512-point complex transform
// and a split step, on caller-provided arrays (no allocation), through a
// table of kernels. The exported LumoFft_fft_fxp_new (fft/fft_fxp.h) is this
// on the library's choice of table.
#ifndef SONEL_KERNELS_REAL_FFT_1024_H
#define SONEL_KERNELS_REAL_FFT_1024_H

#include <cstdint>

#include "containers/complex16.h"
#include "kernels/kernels.h"

namespace sonel::kernels {

// y[k] = conj(X[k]) * 2^-e for k < 512; returns e.
int32_t real_fft_1024(const Kernels& k, const int16_t* x, cplx16* y);

}  // namespace sonel::kernels

#endif
