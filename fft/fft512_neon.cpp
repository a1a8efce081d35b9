// The transform's stage loops on armv7-a NEON (kernels/arm/).
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "fft/fft512.h"
#include "kernels/arm/bands.h"
#include "kernels/arm/transform.h"
#include "kernels/arm/window.h"
#include "kernels/neon/registers.h"

namespace sonel::fft::fft512 {

using sonel::kernels::neon::Neon32;
const Backend kNeon = {"neon",
                       sonel::kernels::arm::exceeds<Neon32>,
                       nullptr,
                       nullptr,
                       nullptr,
                       sonel::kernels::arm::weighted_input<Neon32>,
                       sonel::kernels::arm::power_sums<Neon32>,
                       sonel::kernels::arm::transform<Neon32>};

}  // namespace sonel::fft::fft512

#endif
