// The 512-point transform and the scan of its input on AArch64 NEON: kernels/arm/transform.h over
// this folder's registers.h.
#if defined(__aarch64__)

#include "kernels/arm/transform.h"
#include "kernels/neon64/neon64.h"
#include "kernels/neon64/registers.h"

namespace sonel::kernels::neon64 {

uint32_t input_bound(const cplx16* z, int n) { return arm::input_bound<Neon64>(z, n); }

int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound) {
    return arm::transform<Neon64>(z, out, input_bound);
}

}  // namespace sonel::kernels::neon64

#endif
