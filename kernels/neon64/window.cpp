// The window on AArch64 NEON: kernels/arm/window.h over this folder's
// registers.h.
#if defined(__aarch64__)

#include "kernels/arm/window.h"
#include "kernels/neon64/neon64.h"
#include "kernels/neon64/registers.h"

namespace sonel::kernels::neon64 {

bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    return arm::weighted_input<Neon64>(x, w2, z);
}

}  // namespace sonel::kernels::neon64

#endif
