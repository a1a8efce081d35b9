// The 512-point transform on AVX2, with the scan of its input: the x86
// templates over this folder's registers.
#if defined(__AVX2__)

#include "kernels/x86/transform.h"
#include "kernels/avx2/avx2.h"
#include "kernels/avx2/registers.h"

namespace sonel::kernels::avx2 {

uint32_t input_bound(const cplx16* z, int n) { return x86::input_bound<Avx2>(z, n); }

int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound) {
    return x86::transform<Avx2>(z, out, input_bound);
}

}  // namespace sonel::kernels::avx2

#endif
