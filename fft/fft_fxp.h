/* Fixed-point radix-2 FFTs on Q15 data with block-floating-point scaling.
 *
 * Every transform takes its twiddle factors from `Sinewave`. A result e is the
 * block exponent: the number of stages that halved their data, so the output
 * holds the exact transform times 2^-e. */
#ifndef SONEL_FFT_FFT_FXP_H
#define SONEL_FFT_FFT_FXP_H

#include <stdint.h>

#include "containers/sonel_api.h"
#include "containers/vector.h"

SONEL_EXTERN_C_BEGIN

#define SONEL_SINEWAVE_LENGTH 6144

/* Three quarters of a sine period of 8192 points, Q15: entry i is
 * round(32768 sin(2 pi i / 8192)) clamped to 32767. For 0 <= j < 4096, sin is
 * entry j and cos is entry j + 2048. */
SONEL_API extern const int16_t Sinewave[SONEL_SINEWAVE_LENGTH];

/* In-place complex FFT of n = 2^m points held as separate real and imaginary
 * arrays; inverse != 0 selects e^(+2 pi i kt/n) (no division by n). Returns
 * the block exponent, or -1 (arrays untouched) when m is outside 0..13. */
SONEL_API int32_t fix_fft(int16_t* re, int16_t* im, int32_t m, int32_t inverse);

/* Spectrum of 1024 real samples as 512 bins, conj(X[k]) * 2^-e (the imaginary
 * parts carry the opposite sign of the forward spectrum). `y` is given
 * length 512. Returns e, or -1 with both vectors untouched when `x` does not
 * hold exactly 1024 samples. */
SONEL_API int32_t LumoFft_fft_fxp_new(vec16* x, cvec16* y);

SONEL_EXTERN_C_END

#endif
