// The window in plain integer code, with the scan of the transform's input.
#include <cstring>

#include "common/fingerprint_constants.h"
#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {

uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced) {
    int16_t* out = reinterpret_cast<int16_t*>(z);
    const uint16_t* w2 = fft512::kDoubledWindow.w2;
    uint32_t key = 0;
    // x * w >> 15 = x * 2w >> 16 (exactly: both are the floor of x w / 2^15).
#pragma GCC unroll 4
    for (int i = 0; i < 2 * fft512::kPoints; ++i) {
        const int16_t v = static_cast<int16_t>((int32_t{x[i]} * w2[i]) >> 16);
        out[i] = v;
        const uint32_t k = scan_key(v);
        key = k > key ? k : key;
    }
    // The frame moved on by a hop as a block, after it is read.
    if (advanced) {
        std::memmove(advanced, x + SONELFP_HOP,
                     (SONELFP_FRAME_LENGTH - SONELFP_HOP) * sizeof *advanced);
    }
    return bound_of_key(key);
}

}  // namespace sonel::kernels::portable
