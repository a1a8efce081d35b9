// The sub-fingerprint's bits on armv7-a NEON: kernels/arm/word.h
// over this folder's registers.h.
#if defined(__ARM_NEON) && !defined(__aarch64__)

#include "kernels/arm/word.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/registers.h"

namespace sonel::kernels::neon {

uint32_t word(const int32_t* energy, const int32_t* prev, int32_t shift) {
    return arm::word<Neon32>(energy, prev, shift);
}

}  // namespace sonel::kernels::neon

#endif
