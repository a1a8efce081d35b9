// The split step that turns the half-size complex transform of a real frame
// (even samples as real parts, odd samples as imaginary parts) into the
// frame's spectrum, one bin at a time. The one scalar form of it: the
// 1024-sample transform (kernels/real_fft_1024.cpp), the portable band
// powers (kernels/portable/bands.cpp) and the 8192-sample transform
// (long_fft_8192.cpp) all call split_bin.
#ifndef SONEL_FFT_REAL_SPLIT_H
#define SONEL_FFT_REAL_SPLIT_H

#include <cstdint>

#include "common/fixed_point.h"
#include "containers/complex16.h"

namespace sonel::fft {

// The 1024-sample real frame and its spectrum.
constexpr int kRealFrameLength = 1024;
constexpr int kRealFrameBins = 512;

// Bin k of the frame's spectrum from z = Z[k] and partner = Z[half - k] of
// the half-size transform Z (bin 0 is its own partner), co and si being the
// cosine and sine of 2 pi k / (2 half). The result is conj(X[k]), the
// convention of the 1024-sample routines; the ordinary spectrum's imaginary
// part is the negation of this one's, modulo 2^16 like every stored part.
inline cplx16 split_bin(cplx16 z, cplx16 partner, int16_t co, int16_t si) {
    using fxp::mul16;
    using fxp::wrap16;
    const int32_t a = z.real, b = z.imag, u = partner.real, v = partner.imag;
    const int16_t p = wrap16((b + v) >> 1);  // half-sums of 16-bit values fit
    const int16_t q = wrap16((a - u) >> 1);
    return {wrap16(((a + u) >> 1) + (mul16(co, p) >> 15) - (mul16(si, q) >> 15)),
            wrap16((mul16(si, p) >> 15) + (mul16(co, q) >> 15) - ((b - v) >> 1))};
}

}  // namespace sonel::fft

#endif
