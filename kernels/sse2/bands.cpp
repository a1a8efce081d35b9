// The band powers on SSE2: the x86 template over this folder's registers.
#if defined(__SSE2__)

#include "kernels/x86/bands.h"
#include "kernels/sse2/registers.h"
#include "kernels/sse2/sse2.h"

namespace sonel::kernels::sse2 {

void power_sums(const cplx16* z, uint32_t* sums) {
    x86::power_sums<Sse2>(z, kFirstBin, kPowerBins, sums);
}

void band_energies(const uint32_t* sums, int32_t* energy) { x86::band_energies(sums, energy); }

}  // namespace sonel::kernels::sse2

#endif
