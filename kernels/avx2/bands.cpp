// The band powers on AVX2: the x86 template over this folder's registers.
#if defined(__AVX2__)

#include "kernels/x86/bands.h"
#include "kernels/avx2/avx2.h"
#include "kernels/avx2/registers.h"

namespace sonel::kernels::avx2 {

void power_sums(const cplx16* z, uint32_t* sums) {
    x86::power_sums<Avx2>(z, kFirstBin, kPowerBins, sums);
}

void band_energies(const uint32_t* sums, int32_t* energy) { x86::band_energies(sums, energy); }

}  // namespace sonel::kernels::avx2

#endif
