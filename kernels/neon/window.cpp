// The window on NEON: exact products by vmull, narrowed by vshrn.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "kernels/fft512.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/range.h"

namespace sonel::kernels::neon {

bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    Range range;
    int16_t* out = reinterpret_cast<int16_t*>(z);
    for (int i = 0; i < 2 * fft512::kPoints; i += 16) {
        int16x8_t y[2];
        for (int h = 0; h < 2; ++h) {
            const int16x8_t xv = vld1q_s16(x + i + 8 * h);
            const int16x8_t w = vreinterpretq_s16_u16(vshrq_n_u16(vld1q_u16(w2 + i + 8 * h), 1));
            y[h] = narrow15(vmull_s16(vget_low_s16(xv), vget_low_s16(w)),
                            vmull_s16(vget_high_s16(xv), vget_high_s16(w)));
            vst1q_s16(out + i + 8 * h, y[h]);
        }
        range.add(y[0], y[1]);
    }
    return range.exceeds();
}

}  // namespace sonel::kernels::neon

#endif
