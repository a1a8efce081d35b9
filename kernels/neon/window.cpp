// The window on armv7-a NEON: kernels/arm/window.h over this folder's
// registers.h.
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "kernels/arm/window.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/registers.h"

namespace sonel::kernels::neon {

bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    return arm::weighted_input<Neon32>(x, w2, z);
}

}  // namespace sonel::kernels::neon

#endif
