// The window on SSE2: the x86 template over this folder's registers.
#if defined(__SSE2__)

#include "kernels/x86/window.h"
#include "kernels/sse2/registers.h"
#include "kernels/sse2/sse2.h"

namespace sonel::kernels::sse2 {

uint32_t weighted_input(const int16_t* x, cplx16* z, int16_t* advanced) {
    return x86::weighted_input<Sse2>(x, z, advanced);
}

}  // namespace sonel::kernels::sse2

#endif
