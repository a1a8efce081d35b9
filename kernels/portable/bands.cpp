// The band powers in plain integer code: the split step bin by bin
// (fft/real_split.h) and the running sums of the powers.
#include "fft/real_split.h"
#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {

void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    const fft512::Twiddles& tw = fft512::twiddles();
    uint32_t total = 0;
    sums[0] = 0;
    for (int k = first; k < first + count; ++k) {
        const cplx16 y = fft::split_bin(z[k], z[fft512::kPoints - k], tw.co[k], tw.si[k]);
        const int32_t re = y.real, im = y.imag;
        // re^2 + im^2 wraps only for (-32768, -32768).
        const int32_t power =
            static_cast<int32_t>(static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im)) >>
            2;
        total += static_cast<uint32_t>(power);
        sums[k - first + 1] = total;
    }
}

}  // namespace sonel::kernels::portable
