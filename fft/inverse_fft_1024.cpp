// 1024 real samples from the 512 bins of a 1024-sample frame's spectrum.
#include <cstdint>

#include "containers/vector_ops.h"
#include "fft/fft_fxp.h"
#include "fft/radix2.h"
#include "fft/real_split.h"

namespace sonel::fft {
namespace {

enum class Overflow { wrap, saturate };

int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

int32_t inverse_fft_1024(const cvec16* y, vec16* out, Overflow overflow) {
    constexpr int n = kRealFrameLength;
    if (!vec::usable(y) || !vec::usable(out) || y->length < kRealFrameBins) return -1;
    if (out->length < n) {
        vec16_set_length(out, n);
        if (out->data == nullptr) return -1;
    }
    // The bins' imaginary parts go in as the real parts and their real parts
    // as the imaginary parts; the samples are then read from the latter.
    int16_t lo[n] = {};
    int16_t hi[n] = {};
    for (int k = 0; k < kRealFrameBins; ++k) {
        lo[k] = y->data[k].real;
        hi[k] = y->data[k].imag;
    }
    const int32_t shift =
        radix2_transform(hi, lo, 10, Direction::inverse, kInverseHalvingLimit) - 2;
    int16_t* x = out->data;
    if (shift < 0) {
        for (int t = 0; t < n; ++t) x[t] = static_cast<int16_t>(lo[t] >> -shift);
        return -shift;
    }
    // shift <= 8, so the product is exact in 32 bits.
    for (int t = 0; t < n; ++t) {
        const int32_t v = int32_t{lo[t]} * (int32_t{1} << shift);
        x[t] = overflow == Overflow::wrap ? static_cast<int16_t>(v) : saturate16(v);
    }
    return shift;
}

}  // namespace
}  // namespace sonel::fft

extern "C" int32_t LumoFft_ifft_fxp(const cvec16* y, vec16* out) {
    return sonel::fft::inverse_fft_1024(y, out, sonel::fft::Overflow::wrap);
}

extern "C" int32_t Psycho_ifft_fxp(const cvec16* y, vec16* out) {
    return sonel::fft::inverse_fft_1024(y, out, sonel::fft::Overflow::saturate);
}
