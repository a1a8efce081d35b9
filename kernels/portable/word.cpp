// The sub-fingerprint's bits in plain integer code.
#include "common/fingerprint_constants.h"
#include "common/fixed_point.h"
#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {

namespace {

// (A[i] - A[i+1]) - (B[i] - B[i+1]) is, wrapping, (A[i] - B[i]) - (A[i+1] -
// B[i+1]): one difference per band, carried to the next bit. One of the two
// frames is shifted, by `shift` (the current one with A_shifted).
template <bool A_shifted>
uint32_t bits(const int32_t* energy, const int32_t* prev, int32_t shift) {
    const auto c = [&](int i) {
        return A_shifted ? fxp::sub32(energy[i] >> shift, prev[i])
                         : fxp::sub32(energy[i], prev[i] >> shift);
    };
    uint32_t w = 0;
    int32_t here = c(0);
    for (int i = 0; i < SONELFP_BANDS - 1; ++i) {
        const int32_t next = c(i + 1);
        w |= static_cast<uint32_t>(fxp::sub32(here, next) > 0) << i;
        here = next;
    }
    return w;
}

}  // namespace

uint32_t word(const int32_t* energy, const int32_t* prev, int32_t shift) {
    // The frame with the smaller exponent has the larger scale: bring it down.
    return shift > 0 ? bits<false>(energy, prev, shift) : bits<true>(energy, prev, -shift);
}

}  // namespace sonel::kernels::portable
