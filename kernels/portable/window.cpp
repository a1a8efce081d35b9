// The window in plain integer code, with the scan of the transform's input.
#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {

bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    int16_t* out = reinterpret_cast<int16_t*>(z);
    uint32_t key = 0;
    // x * w >> 15 = x * 2w >> 16 (exactly: both are the floor of x w / 2^15).
#pragma GCC unroll 4
    for (int i = 0; i < 2 * fft512::kPoints; ++i) {
        const int16_t v = static_cast<int16_t>((int32_t{x[i]} * w2[i]) >> 16);
        out[i] = v;
        const uint32_t k = scan_key(v);
        key = k > key ? k : key;
    }
    return key > kKeyLimit;
}

}  // namespace sonel::kernels::portable
