// The Hamming distances of matching on armv7-a NEON: kernels/arm/distances.h over this folder's
// registers.h.
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "kernels/arm/distances.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/registers.h"

namespace sonel::kernels::neon {

void distances(const uint32_t* history, const uint32_t* refs, int32_t* d) {
    arm::distances<Neon32>(history, refs, d);
}

}  // namespace sonel::kernels::neon

#endif
