// The window on AVX2: the x86 template over this folder's registers.
#if defined(__AVX2__)

#include "kernels/x86/window.h"
#include "kernels/avx2/avx2.h"
#include "kernels/avx2/registers.h"

namespace sonel::kernels::avx2 {

bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    return x86::weighted_input<Avx2>(x, w2, z);
}

}  // namespace sonel::kernels::avx2

#endif
