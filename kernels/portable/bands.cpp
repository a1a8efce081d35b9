// The band powers in plain integer code: the split step bin by bin
// (fft/real_split.h), the running sums of the powers and the band energies
// from them.
#include "common/fingerprint_constants.h"
#include "common/fixed_point.h"
#include "fft/real_split.h"
#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {

void power_sums(const cplx16* z, uint32_t* sums) {
    const fft512::Twiddles& tw = fft512::twiddles();
    constexpr int first = kFirstBin;
    uint32_t total = 0;
    sums[0] = 0;
    for (int k = first; k < first + kPowerBins; ++k) {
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

void band_energies(const uint32_t* sums, int32_t* energy) {
#pragma GCC unroll 33
    for (int b = 0; b < SONELFP_BANDS; ++b) {
        // An empty band gives 0, as its empty sum does.
        const uint32_t sum = sums[band_edge(b + 1)] - sums[band_edge(b)];
        energy[b] = fxp::mul32(sum >> 9, kBandScales.scale[b]);
    }
}

}  // namespace sonel::kernels::portable
