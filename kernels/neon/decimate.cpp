// The decimating filter on armv7-a NEON: kernels/arm/decimate.h over this folder's
// registers.h.
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "kernels/arm/decimate.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/registers.h"

namespace sonel::kernels::neon {

void decimate(const int16_t* x, int32_t count, int16_t* out) {
    arm::decimate<Neon32>(x, count, out);
}

}  // namespace sonel::kernels::neon

#endif
