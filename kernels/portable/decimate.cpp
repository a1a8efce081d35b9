// The decimating filter in plain integer code.
#include "common/fingerprint_constants.h"
#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {

// The taps are symmetric: fold the two halves before multiplying (the sum of
// two samples times a tap stays far inside 32 bits).
void decimate(const int16_t* x, int32_t count, int16_t* out) {
    const int16_t* c = fpLpfCoef_fxp;
    for (int32_t m = 0; m < count; ++m, x += 8) {
        int32_t y = c[18] * int32_t{x[18]};
        for (int j = 0; j < 18; ++j) y += c[j] * (int32_t{x[j]} + x[36 - j]);
        out[m] = static_cast<int16_t>(y >> 15);
    }
}

}  // namespace sonel::kernels::portable
