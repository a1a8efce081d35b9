#include "fft/real_split.h"

#include "common/fixed_point.h"
#include "fft/fft_fxp.h"

namespace sonel::fft {

void split_real_spectrum(const int16_t* a, const int16_t* b, int half, int twiddle_step,
                         SpectrumSign sign, cplx16* y) {
    using fxp::mul16;
    using fxp::wrap16;
    for (int k = 0; k < half; ++k) {
        const int32_t ak = a[k], bk = b[k], u = a[half - k], v = b[half - k];
        const int16_t si = Sinewave[k * twiddle_step];
        const int16_t co = Sinewave[k * twiddle_step + 2048];
        const int16_t p = wrap16((bk + v) >> 1);  // half-sums of 16-bit values fit
        const int16_t q = wrap16((ak - u) >> 1);
        const int32_t re = ((ak + u) >> 1) + (mul16(co, p) >> 15) - (mul16(si, q) >> 15);
        // The conjugate's imaginary part, term by term; the ordinary sign is
        // its exact negation in 32 bits.
        const int32_t im_conj = (mul16(si, p) >> 15) + (mul16(co, q) >> 15) - ((bk - v) >> 1);
        y[k].real = wrap16(re);
        y[k].imag = wrap16(sign == SpectrumSign::conjugate ? im_conj : -im_conj);
    }
}

}  // namespace sonel::fft
