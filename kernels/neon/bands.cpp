// The split step and the running sums of the band powers on armv7-a NEON: kernels/arm/bands.h over
// this folder's registers.h.
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "kernels/arm/bands.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/registers.h"

namespace sonel::kernels::neon {

void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    arm::power_sums<Neon32>(z, first, count, sums);
}

}  // namespace sonel::kernels::neon

#endif
