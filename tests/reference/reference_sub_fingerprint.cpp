#include "tests/reference/reference.h"

namespace sonel::reference {

void apply_window(const int16_t* x, int16_t* windowed) {
    for (int i = 0; i < 1024; ++i)
        windowed[i] = static_cast<int16_t>((int32_t{x[i]} * fpWindow_fxp[i]) >> 15);
}

void band_energies(const cplx16* spectrum, int32_t* energy) {
    for (int b = 0; b < 33; ++b) {
        const int lo = fpBandEdges_fxp[b], hi = fpBandEdges_fxp[b + 1];
        uint32_t s = 0;
        if (lo < hi) {
            for (int k = lo; k < hi; ++k) {
                const cplx16 y = spectrum[k];
                const uint32_t p = static_cast<uint32_t>(int32_t{y.real} * y.real) +
                                   static_cast<uint32_t>(int32_t{y.imag} * y.imag);
                s += static_cast<uint32_t>(static_cast<int32_t>(p) >> 2);
            }
            s >>= 9;
        }
        energy[b] = static_cast<int32_t>(s * static_cast<uint32_t>(fpBandScale_fxp[b]));
    }
}

uint32_t sub_fingerprint(SonelFp* fp, const int16_t* samples) {
    int16_t windowed[1024];
    apply_window(samples, windowed);
    cplx16 y[512];
    const int32_t e = real_fft_1024(windowed, y);
    int32_t energy[33];
    band_energies(y, energy);

    const int32_t d = 2 * e - 2 * fp->prev_exponent;
    int32_t a[33], bb[33];
    for (int b = 0; b < 33; ++b) {
        a[b] = d > 0 ? energy[b] : energy[b] >> -d;
        bb[b] = d > 0 ? fp->prev_band_energy[b] >> d : fp->prev_band_energy[b];
    }
    uint32_t word = 0;
    for (int i = 0; i < 32; ++i) {
        const uint32_t diff = (static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(a[i + 1])) -
                              (static_cast<uint32_t>(bb[i]) - static_cast<uint32_t>(bb[i + 1]));
        if (static_cast<int32_t>(diff) > 0) word |= 1u << i;
    }
    for (int b = 0; b < 33; ++b) fp->prev_band_energy[b] = energy[b];
    fp->prev_exponent = e;
    return word;
}

}  // namespace sonel::reference
