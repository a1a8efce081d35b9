#include "fft/real_fft_1024.h"

#include <cstring>

#include "common/fixed_point.h"
#include "fft/fft_fxp.h"

namespace sonel::fft {

void split_bins(const cplx16* z, cplx16* y, int first, int last) {
    using fxp::mul16;
    using fxp::wrap16;
    for (int k = first; k < last; ++k) {
        const int32_t a = z[k].real, b = z[k].imag;
        const int32_t u = z[kRealFrameBins - k].real, v = z[kRealFrameBins - k].imag;
        const int16_t co = Sinewave[8 * k + 2048];
        const int16_t si = Sinewave[8 * k];
        const int16_t p = wrap16((b + v) >> 1);  // half-sums of 16-bit values fit
        const int16_t q = wrap16((a - u) >> 1);
        y[k].real = wrap16(((a + u) >> 1) + (mul16(co, p) >> 15) - (mul16(si, q) >> 15));
        y[k].imag = wrap16((mul16(si, p) >> 15) + (mul16(co, q) >> 15) - ((b - v) >> 1));
    }
}

int32_t real_fft_1024(const fft512::Backend& backend, const int16_t* x, cplx16* y) {
    // Even samples are the real parts and odd samples the imaginary parts of
    // one 512-point sequence: that is the frame's own memory layout.
    alignas(32) cplx16 z[kRealFrameBins];
    alignas(32) cplx16 spectrum[kRealFrameBins + 1];
    std::memcpy(z, x, sizeof z);
    const int32_t e = fft512::forward(backend, z, spectrum, backend.exceeds(z, kRealFrameBins));
    spectrum[kRealFrameBins] = spectrum[0];  // bin 0 is its own partner
    split_bins(spectrum, y, 0, kRealFrameBins);
    return e;
}

int32_t real_fft_1024(const int16_t* x, cplx16* y) {
    return real_fft_1024(fft512::selected_backend(), x, y);
}

}  // namespace sonel::fft

extern "C" int32_t LumoFft_fft_fxp_new(vec16* x, cvec16* y) {
    using namespace sonel::fft;
    if (x->length != kRealFrameLength) return -1;
    cvec16_set_length(y, kRealFrameBins);
    if (y->data == nullptr) return -1;
    return real_fft_1024(x->data, y->data);
}
