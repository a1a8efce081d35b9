// Filter and Hamming distances on AArch64 NEON (kernels/arm/).
#if defined(__aarch64__)

#include "fingerprint/stream_kernels.h"
#include "kernels/arm/decimate.h"
#include "kernels/arm/distances.h"
#include "kernels/neon64/registers.h"

namespace sonel::fp::kernels {

extern const StreamKernels kNeon64;
const StreamKernels kNeon64 = {"neon64",
                               sonel::kernels::arm::decimate<sonel::kernels::neon64::Neon64>,
                               sonel::kernels::arm::distances<sonel::kernels::neon64::Neon64>};

}  // namespace sonel::fp::kernels

#endif
