#include "kernels/real_fft_1024.h"

#include <cstring>

#include "containers/vector_ops.h"
#include "fft/fft_fxp.h"
#include "fft/real_split.h"
#include "kernels/registry.h"

namespace sonel::kernels {

int32_t real_fft_1024(const Kernels& k, const int16_t* x, cplx16* y) {
    using fft::kRealFrameBins;
    // Even samples are the real parts and odd samples the imaginary parts of
    // one 512-point sequence: that is the frame's own memory layout.
    alignas(32) cplx16 z[kRealFrameBins];
    alignas(32) cplx16 spectrum[kRealFrameBins + 1];
    std::memcpy(z, x, sizeof z);
    const int32_t e = k.transform(z, spectrum, k.input_bound(z, kRealFrameBins));
    spectrum[kRealFrameBins] = spectrum[0];  // bin 0 is its own partner
    for (int b = 0; b < kRealFrameBins; ++b) {
        y[b] = fft::split_bin(spectrum[b], spectrum[kRealFrameBins - b], Sinewave[8 * b + 2048],
                              Sinewave[8 * b]);
    }
    return e;
}

}  // namespace sonel::kernels

extern "C" int32_t LumoFft_fft_fxp_new(vec16* x, cvec16* y) {
    using namespace sonel;
    if (!vec::usable(x) || y == nullptr || x->length != fft::kRealFrameLength) return -1;
    cvec16_set_length(y, fft::kRealFrameBins);
    if (y->data == nullptr) return -1;
    return kernels::real_fft_1024(kernels::selected(), x->data, y->data);
}
