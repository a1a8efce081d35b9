// The transform's stage loops on AArch64 NEON (kernels/arm/).
#if defined(__aarch64__)

#include "fft/fft512.h"
#include "kernels/arm/bands.h"
#include "kernels/arm/transform.h"
#include "kernels/arm/window.h"
#include "kernels/neon64/registers.h"

namespace sonel::fft::fft512 {

using sonel::kernels::neon64::Neon64;
const Backend kNeon64 = {"neon64",
                         sonel::kernels::arm::exceeds<Neon64>,
                         nullptr,
                         nullptr,
                         nullptr,
                         sonel::kernels::arm::weighted_input<Neon64>,
                         sonel::kernels::arm::power_sums<Neon64>,
                         sonel::kernels::arm::transform<Neon64>};

}  // namespace sonel::fft::fft512

#endif
