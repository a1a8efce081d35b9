/* Fixed-point radix-2 FFTs on Q15 data with block-floating-point scaling.
 *
 * Every transform takes its twiddle factors from `Sinewave`. A result e is the
 * block exponent: the number of stages that halved their data, so the output
 * holds the exact transform times 2^-e. */
#ifndef SONEL_FFT_FFT_FXP_H
#define SONEL_FFT_FFT_FXP_H

#include <stdint.h>

#include "common/sonel_api.h"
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
 * hold exactly 1024 samples. Every vector operation here refuses (-1, nothing
 * written) a null vector or one with null data and a positive length. */
SONEL_API int32_t LumoFft_fft_fxp_new(vec16* x, cvec16* y);

/* In-place inverse complex FFT of n = 2^m points, e^(+2 pi i kt/n) with no
 * division by n. Like fix_fft in the inverse direction, but a stage halves
 * only when a part's magnitude exceeds 16383. Returns the block exponent, or
 * -1 (arrays untouched) when m is outside 0..13. */
SONEL_API int32_t fix_ifft(int16_t* re, int16_t* im, int32_t m);

/* 1024 real samples from 512 bins in the convention of LumoFft_fft_fxp_new:
 * out[t] = 1/4 Re(sum_k<512 y[k] e^(-2 pi i kt/1024)), the inner transform's
 * 2^-e undone by a final shift of |e - 2| bits, which is the result. Bins
 * 512 and up of `y` are ignored; an `out` shorter than 1024 is first given
 * length 1024, a longer one has its first 1024 samples written. Returns -1
 * with both vectors untouched when `y` holds fewer than 512 bins.
 * LumoFft_ifft_fxp keeps the low 16 bits of a left-shifted sample,
 * Psycho_ifft_fxp clamps it to -32768..32767. */
SONEL_API int32_t LumoFft_ifft_fxp(const cvec16* y, vec16* out);
SONEL_API int32_t Psycho_ifft_fxp(const cvec16* y, vec16* out);

/* Spectrum of 8192 real samples as 4096 bins, X[k] * 2^-e with the ordinary
 * forward sign. `y` is given length 4096. Returns e, or -1 with both vectors
 * untouched when `x` does not hold exactly 8192 samples. */
SONEL_API int32_t LumoFft_fftSync_fxp(const vec16* x, cvec16* y);

/* 8192 real samples from 4096 bins (bin 0 standing in for bin 4096): the
 * inverse of LumoFft_fftSync_fxp up to a power of two, apart from the frame's
 * mean and alternating component. `x` is given length 8192. Returns the block
 * exponent of the inner inverse transform, or -1 with both vectors untouched
 * when `y` does not hold exactly 4096 bins. */
SONEL_API int32_t LumoFft_ifftSync_fxp(const cvec16* y, vec16* x);

SONEL_EXTERN_C_END

#endif
