// The window on AArch64 NEON: kernels/arm/window.h over this folder's
// registers.h.
#if defined(__aarch64__)

#include "kernels/arm/window.h"
#include "kernels/neon64/neon64.h"
#include "kernels/neon64/registers.h"

namespace sonel::kernels::neon64 {

uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced) {
    return arm::weighted_input<Neon64>(x, z, advanced);
}

}  // namespace sonel::kernels::neon64

#endif
