// The sub-fingerprint's bits on AArch64 NEON: kernels/arm/word.h
// over this folder's registers.h.
#if defined(__aarch64__)

#include "kernels/arm/word.h"
#include "kernels/neon64/neon64.h"
#include "kernels/neon64/registers.h"

namespace sonel::kernels::neon64 {

uint32_t word(const int32_t* energy, const int32_t* prev, int32_t shift) {
    return arm::word<Neon64>(energy, prev, shift);
}

}  // namespace sonel::kernels::neon64

#endif
