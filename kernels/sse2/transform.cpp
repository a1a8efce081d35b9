// The 512-point transform on SSE2, with the scan of its input: the x86
// templates over this folder's registers.
#if defined(__SSE2__)

#include "kernels/x86/transform.h"
#include "kernels/sse2/registers.h"
#include "kernels/sse2/sse2.h"

namespace sonel::kernels::sse2 {

uint32_t input_bound(const cplx16* z, int n) { return x86::input_bound<Sse2>(z, n); }

int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound) {
    return x86::transform<Sse2>(z, out, input_bound);
}

}  // namespace sonel::kernels::sse2

#endif
