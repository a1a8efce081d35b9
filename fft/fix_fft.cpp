#include "fft/fft_fxp.h"
#include "fft/radix2.h"

extern "C" int32_t fix_fft(int16_t* re, int16_t* im, int32_t m, int32_t inverse) {
    using namespace sonel::fft;
    if (m < 0 || m > kMaxLog2Size) return -1;
    return radix2_transform(re, im, m, inverse ? Direction::inverse : Direction::forward,
                            kForwardHalvingLimit);
}

extern "C" int32_t fix_ifft(int16_t* re, int16_t* im, int32_t m) {
    using namespace sonel::fft;
    if (m < 0 || m > kMaxLog2Size) return -1;
    return radix2_transform(re, im, m, Direction::inverse, kInverseHalvingLimit);
}
