// Hamming distances on NEON: the byte population count vcnt.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "fingerprint/fingerprint_fxp.h"
#include "kernels/neon/neon.h"

namespace sonel::kernels::neon {
namespace {

int32_t distance(const uint32_t* a, const uint32_t* b) {
    uint16x8_t acc = vdupq_n_u16(0);
    int j = 0;
    for (; j + 4 <= SONELFP_HISTORY_LENGTH; j += 4) {
        const uint8x16_t v = vreinterpretq_u8_u32(veorq_u32(vld1q_u32(a + j), vld1q_u32(b + j)));
        acc = vpadalq_u8(acc, vcntq_u8(v));
    }
    const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(acc));
    int32_t total = static_cast<int32_t>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
    for (; j < SONELFP_HISTORY_LENGTH; ++j) {
        const uint8x8_t v = vcnt_u8(vreinterpret_u8_u32(vdup_n_u32(a[j] ^ b[j])));
        total += static_cast<int32_t>(vget_lane_u64(vpaddl_u32(vpaddl_u16(vpaddl_u8(v))), 0)) / 2;
    }
    return total;
}

}  // namespace

void distances(const uint32_t* history, const uint32_t* refs, int32_t* d) {
    d[0] = distance(history, refs);
    d[1] = distance(history, refs + SONELFP_HISTORY_LENGTH);
}

}  // namespace sonel::kernels::neon

#endif
