#include "fft/real_fft_1024.h"

#include "fft/fft_fxp.h"
#include "fft/radix2.h"
#include "fft/real_split.h"

namespace sonel::fft {

int32_t real_fft_1024(const int16_t* x, cplx16* y) {
    constexpr int half = kRealFrameBins;
    // Even samples as real parts, odd samples as imaginary parts; the extra
    // element makes bin 0 its own partner in the split step.
    int16_t a[half + 1];
    int16_t b[half + 1];
    for (int t = 0; t < half; ++t) {
        a[t] = x[2 * t];
        b[t] = x[2 * t + 1];
    }
    const int32_t e = radix2_transform(a, b, 9, Direction::forward, kForwardHalvingLimit);
    a[half] = a[0];
    b[half] = b[0];

    split_real_spectrum(a, b, half, 8, SpectrumSign::conjugate, y);
    return e;
}

}  // namespace sonel::fft

extern "C" int32_t LumoFft_fft_fxp_new(vec16* x, cvec16* y) {
    using namespace sonel::fft;
    if (x->length != kRealFrameLength) return -1;
    cvec16_set_length(y, kRealFrameBins);
    if (y->data == nullptr) return -1;
    return real_fft_1024(x->data, y->data);
}
