// The Hamming distances of matching on AArch64 NEON: kernels/arm/distances.h over this folder's
// registers.h.
#if defined(__aarch64__)

#include "kernels/arm/distances.h"
#include "kernels/neon64/neon64.h"
#include "kernels/neon64/registers.h"

namespace sonel::kernels::neon64 {

void distances(const uint32_t* history, const uint32_t* refs, int32_t* d) {
    arm::distances<Neon64>(history, refs, d);
}

}  // namespace sonel::kernels::neon64

#endif
