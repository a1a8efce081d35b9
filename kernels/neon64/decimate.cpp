// The decimating filter on AArch64 NEON: kernels/arm/decimate.h over this folder's
// registers.h.
#if defined(__aarch64__)

#include "kernels/arm/decimate.h"
#include "kernels/neon64/neon64.h"
#include "kernels/neon64/registers.h"

namespace sonel::kernels::neon64 {

void decimate(const int16_t* x, int32_t count, int16_t* out) {
    arm::decimate<Neon64>(x, count, out);
}

}  // namespace sonel::kernels::neon64

#endif
