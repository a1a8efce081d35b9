#include "fft/radix2.h"

#include <utility>

#include "common/fixed_point.h"
#include "fft/fft_fxp.h"

namespace sonel::fft {
namespace {

void bit_reverse_order(int16_t* re, int16_t* im, int m) {
    const int n = 1 << m;
    for (int t = 1; t < n; ++t) {
        int r = 0;
        for (int b = 0; b < m; ++b) r |= ((t >> b) & 1) << (m - 1 - b);
        if (r > t) {
            std::swap(re[t], re[r]);
            std::swap(im[t], im[r]);
        }
    }
}

bool stage_must_halve(const int16_t* re, const int16_t* im, int n, int32_t limit) {
    for (int t = 0; t < n; ++t) {
        if (fxp::exceeds(re[t], limit) || fxp::exceeds(im[t], limit)) return true;
    }
    return false;
}

}  // namespace

int32_t radix2_transform(int16_t* re, int16_t* im, int m, Direction dir, int32_t halving_limit) {
    using fxp::mul16;
    using fxp::wrap16;
    const int n = 1 << m;
    bit_reverse_order(re, im, m);
    if (n <= 1) return 0;

    int32_t exponent = 0;
    for (int l = 1, shift = 12; l < n; l <<= 1, --shift) {
        const bool halve = stage_must_halve(re, im, n, halving_limit);
        if (halve) ++exponent;
        for (int q = 0; q < l; ++q) {
            const int j = q << shift;  // angle 2 pi q / (2l), always below 4096
            int16_t wr = Sinewave[j + 2048];
            int16_t wi = dir == Direction::forward ? wrap16(-Sinewave[j]) : Sinewave[j];
            if (halve) {
                wr = static_cast<int16_t>(wr >> 1);
                wi = static_cast<int16_t>(wi >> 1);
            }
            for (int i = q; i < n; i += 2 * l) {
                const int p = i + l;
                // |wr|, |wi| <= 32767 keeps the sum of the two products in range.
                const int16_t tr = wrap16((mul16(wr, re[p]) - mul16(wi, im[p])) >> 15);
                const int16_t ti = wrap16((mul16(wr, im[p]) + mul16(wi, re[p])) >> 15);
                int32_t qr = re[i];
                int32_t qi = im[i];
                if (halve) {
                    qr >>= 1;
                    qi >>= 1;
                }
                re[p] = wrap16(qr - tr);
                im[p] = wrap16(qi - ti);
                re[i] = wrap16(qr + tr);
                im[i] = wrap16(qi + ti);
            }
        }
    }
    return exponent;
}

}  // namespace sonel::fft
