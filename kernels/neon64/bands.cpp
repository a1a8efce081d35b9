// The split step and the running sums of the band powers on AArch64 NEON: kernels/arm/bands.h over
// this folder's registers.h.
#if defined(__aarch64__)

#include "kernels/arm/bands.h"
#include "kernels/neon64/neon64.h"
#include "kernels/neon64/registers.h"

namespace sonel::kernels::neon64 {

void power_sums(const cplx16* z, uint32_t* sums) {
    arm::power_sums<Neon64>(z, kFirstBin, kPowerBins, sums);
}

void band_energies(const uint32_t* sums, int32_t* energy) {
    arm::band_energies<Neon64>(sums, energy);
}

}  // namespace sonel::kernels::neon64

#endif
