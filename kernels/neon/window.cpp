// The window on armv7-a NEON: kernels/arm/window.h over this folder's
// registers.h.
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "kernels/arm/window.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/registers.h"

namespace sonel::kernels::neon {

uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced) {
    return arm::weighted_input<Neon32>(x, z, advanced);
}

}  // namespace sonel::kernels::neon

#endif
