// The 512-point transform and the scan of its input on armv7-a NEON: kernels/arm/transform.h over
// this folder's registers.h.
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "kernels/arm/transform.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/registers.h"

namespace sonel::kernels::neon {

uint32_t input_bound(const cplx16* z, int n) { return arm::input_bound<Neon32>(z, n); }

int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound) {
    return arm::transform<Neon32>(z, out, input_bound);
}

}  // namespace sonel::kernels::neon

#endif
