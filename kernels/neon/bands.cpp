// The split step and the running sums of the band powers on armv7-a NEON: kernels/arm/bands.h over
// this folder's registers.h.
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "kernels/arm/bands.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/registers.h"

namespace sonel::kernels::neon {

void power_sums(const cplx16* z, uint32_t* sums) {
    arm::power_sums<Neon32>(z, kFirstBin, kPowerBins, sums);
}

void band_energies(const uint32_t* sums, int32_t* energy) {
    arm::band_energies<Neon32>(sums, energy);
}

}  // namespace sonel::kernels::neon

#endif
