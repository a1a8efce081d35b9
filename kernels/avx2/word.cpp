// The sub-fingerprint's bits on AVX2: the x86 template,
// vectorised with this folder's code generation.
#if defined(__AVX2__)

#include "kernels/x86/word.h"
#include "kernels/avx2/avx2.h"

namespace sonel::kernels::avx2 {

uint32_t word(const int32_t* energy, const int32_t* prev, int32_t shift) {
    return x86::word(energy, prev, shift);
}

}  // namespace sonel::kernels::avx2

#endif
