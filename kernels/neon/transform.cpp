// The 512-point transform on NEON, with the scan of its input: eight complex
// values per step, split into real and imaginary registers by vld2q.
// Products are exact 16 x 16 -> 32 (vmull, vmlal, vmlsl) and vshrn keeps the
// low 16 bits of the shifted sum without saturating; the butterfly adds wrap.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "kernels/fft512.h"
#include "kernels/neon/neon.h"
#include "kernels/neon/range.h"

namespace sonel::kernels::neon {
namespace {

using fft512::kPoints;
using fft512::reverse_bits;

template <bool Halve>
inline void butterfly(cplx16* top, cplx16* bot, int16x8_t wr, int16x8_t wi, Range& range) {
    const int16x8x2_t p = vld2q_s16(reinterpret_cast<const int16_t*>(bot));
    int16x8x2_t q = vld2q_s16(reinterpret_cast<const int16_t*>(top));
    const int16x4_t wr_lo = vget_low_s16(wr), wr_hi = vget_high_s16(wr);
    const int16x4_t wi_lo = vget_low_s16(wi), wi_hi = vget_high_s16(wi);
    const int16x4_t pr_lo = vget_low_s16(p.val[0]), pr_hi = vget_high_s16(p.val[0]);
    const int16x4_t pi_lo = vget_low_s16(p.val[1]), pi_hi = vget_high_s16(p.val[1]);
    const int16x8_t tr = narrow15(vmlsl_s16(vmull_s16(wr_lo, pr_lo), wi_lo, pi_lo),
                                  vmlsl_s16(vmull_s16(wr_hi, pr_hi), wi_hi, pi_hi));
    const int16x8_t ti = narrow15(vmlal_s16(vmull_s16(wr_lo, pi_lo), wi_lo, pr_lo),
                                  vmlal_s16(vmull_s16(wr_hi, pi_hi), wi_hi, pr_hi));
    if (Halve) {
        q.val[0] = vshrq_n_s16(q.val[0], 1);
        q.val[1] = vshrq_n_s16(q.val[1], 1);
    }
    int16x8x2_t u, d;
    u.val[0] = vaddq_s16(q.val[0], tr);
    u.val[1] = vaddq_s16(q.val[1], ti);
    d.val[0] = vsubq_s16(q.val[0], tr);
    d.val[1] = vsubq_s16(q.val[1], ti);
    vst2q_s16(reinterpret_cast<int16_t*>(top), u);
    vst2q_s16(reinterpret_cast<int16_t*>(bot), d);
    range.add(u.val[0], d.val[0]);
    range.add(u.val[1], d.val[1]);
}

template <bool Halve>
bool natural_stage_t(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int l = 1 << (s - 1);
    const int d = kPoints >> s;
    Range range;
    for (int g = 0; g < l; ++g) {
        const int q = reverse_bits(g, s - 1);
        const int16x8_t wr = vdupq_n_s16(tw.wr[Halve][l + q]);
        const int16x8_t wi = vdupq_n_s16(tw.wi[Halve][l + q]);
        cplx16* top = z + 2 * d * g;
        for (int t = 0; t < d; t += 8) butterfly<Halve>(top + t, top + t + d, wr, wi, range);
    }
    return range.exceeds();
}

bool natural_stage(cplx16* z, int s, bool halve) {
    return halve ? natural_stage_t<true>(z, s) : natural_stage_t<false>(z, s);
}

// 4 x 4 transposes of 32-bit elements, as on x86: with t = 128 h + 4 m + l,
// reverse(t) = 128 reverse2(l) + 4 reverse5(m) + reverse2(h).
void permute(const cplx16* src, cplx16* dst) {
    const int32_t* s = reinterpret_cast<const int32_t*>(src);
    int32_t* o = reinterpret_cast<int32_t*>(dst);
    for (int m = 0; m < 32; ++m) {
        const int32x4_t v0 = vld1q_s32(s + 4 * m);
        const int32x4_t v1 = vld1q_s32(s + 256 + 4 * m);
        const int32x4_t v2 = vld1q_s32(s + 128 + 4 * m);
        const int32x4_t v3 = vld1q_s32(s + 384 + 4 * m);
        const int32x4x2_t a =
            vtrnq_s32(v0, v1);  // (v0[0] v1[0] v0[2] v1[2]), (v0[1] v1[1] v0[3] v1[3])
        const int32x4x2_t b = vtrnq_s32(v2, v3);
        const int col = 4 * reverse_bits(m, 5);
        vst1q_s32(o + col, vcombine_s32(vget_low_s32(a.val[0]), vget_low_s32(b.val[0])));
        vst1q_s32(o + 256 + col, vcombine_s32(vget_low_s32(a.val[1]), vget_low_s32(b.val[1])));
        vst1q_s32(o + 128 + col, vcombine_s32(vget_high_s32(a.val[0]), vget_high_s32(b.val[0])));
        vst1q_s32(o + 384 + col, vcombine_s32(vget_high_s32(a.val[1]), vget_high_s32(b.val[1])));
    }
}

template <bool Halve, bool Scan>
bool reversed_stage_t(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int l = 1 << (s - 1);
    const int16_t* wr = tw.wr[Halve] + l;
    const int16_t* wi = tw.wi[Halve] + l;
    Range range;
    for (int base = 0; base < kPoints; base += 2 * l) {
        for (int q = 0; q < l; q += 8) {
            butterfly<Halve>(z + base + q, z + base + q + l, vld1q_s16(wr + q), vld1q_s16(wi + q),
                             range);
        }
    }
    return Scan && range.exceeds();
}

bool reversed_stage(cplx16* z, int s, bool halve, bool scan) {
    if (scan)
        return halve ? reversed_stage_t<true, true>(z, s) : reversed_stage_t<false, true>(z, s);
    return halve ? reversed_stage_t<true, false>(z, s) : reversed_stage_t<false, false>(z, s);
}

struct Stages {
    static bool natural_stage(cplx16* z, int s, bool halve) {
        return neon::natural_stage(z, s, halve);
    }
    static void permute(const cplx16* src, cplx16* dst) { neon::permute(src, dst); }
    static bool reversed_stage(cplx16* z, int s, bool halve, bool scan) {
        return neon::reversed_stage(z, s, halve, scan);
    }
};

}  // namespace

bool exceeds(const cplx16* z, int n) {
    Range range;
    const int16_t* p = reinterpret_cast<const int16_t*>(z);
    int t = 0;
    for (; t + 8 <= n; t += 8) range.add(vld1q_s16(p + 2 * t), vld1q_s16(p + 2 * t + 8));
    bool over = range.exceeds();
    for (; t < n; ++t) {
        over |=
            z[t].real > kLimit || z[t].real < -kLimit || z[t].imag > kLimit || z[t].imag < -kLimit;
    }
    return over;
}

int32_t transform(cplx16* z, cplx16* out, bool input_exceeds) {
    return fft512::run_stages<Stages>(z, out, input_exceeds);
}

}  // namespace sonel::kernels::neon

#endif
