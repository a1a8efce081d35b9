// The band powers on AVX2: the x86 template over this folder's registers.
#if defined(__AVX2__)

#include "kernels/x86/bands.h"
#include "kernels/avx2/avx2.h"
#include "kernels/avx2/registers.h"

namespace sonel::kernels::avx2 {

void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    x86::power_sums<Avx2>(z, first, count, sums);
}

}  // namespace sonel::kernels::avx2

#endif
