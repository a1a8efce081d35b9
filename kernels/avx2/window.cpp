// The window on AVX2: the x86 template over this folder's registers.
#if defined(__AVX2__)

#include "kernels/x86/window.h"
#include "kernels/avx2/avx2.h"
#include "kernels/avx2/registers.h"

namespace sonel::kernels::avx2 {

uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced) {
    return x86::weighted_input<Avx2>(x, z, advanced);
}

}  // namespace sonel::kernels::avx2

#endif
