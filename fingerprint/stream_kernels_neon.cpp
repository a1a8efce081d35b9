// Filter and Hamming distances on armv7-a NEON (kernels/arm/).
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "fingerprint/stream_kernels.h"
#include "kernels/arm/decimate.h"
#include "kernels/arm/distances.h"
#include "kernels/neon/registers.h"

namespace sonel::fp::kernels {

extern const StreamKernels kNeon;
const StreamKernels kNeon = {"neon", sonel::kernels::arm::decimate<sonel::kernels::neon::Neon32>,
                             sonel::kernels::arm::distances<sonel::kernels::neon::Neon32>};

}  // namespace sonel::fp::kernels

#endif
