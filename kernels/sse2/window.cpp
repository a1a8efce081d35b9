// The window on SSE2: the x86 template over this folder's registers.
#if defined(__SSE2__)

#include "kernels/x86/window.h"
#include "kernels/sse2/registers.h"
#include "kernels/sse2/sse2.h"

namespace sonel::kernels::sse2 {

bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    return x86::weighted_input<Sse2>(x, w2, z);
}

}  // namespace sonel::kernels::sse2

#endif
