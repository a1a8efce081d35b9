// The split step that turns the half-size complex transform of a real frame
// (even samples as real parts, odd samples as imaginary parts) into the
// frame's spectrum. Shared by the 1024- and 8192-sample real transforms.
#ifndef SONEL_FFT_REAL_SPLIT_H
#define SONEL_FFT_REAL_SPLIT_H

#include <cstdint>

#include "containers/complex16.h"

namespace sonel::fft {

// Sign of the imaginary parts written: `ordinary` is the forward spectrum
// X[k]; `conjugate` writes conj(X[k]), the convention of the 1024-sample
// routines.
enum class SpectrumSign { ordinary, conjugate };

// a and b hold the half-size transform (half elements each) plus a copy of
// element 0 at index half, so that bin 0 is its own partner. Bin k's twiddle
// is Sinewave[k * twiddle_step] (sine) and Sinewave[k * twiddle_step + 2048]
// (cosine), the angle 2 pi k / (2 half). Writes y[0 .. half - 1].
void split_real_spectrum(const int16_t* a, const int16_t* b, int half, int twiddle_step,
                         SpectrumSign sign, cplx16* y);

}  // namespace sonel::fft

#endif
