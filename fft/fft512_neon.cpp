// Stage loops on NEON: eight complex values per step, split into real and
// imaginary registers by vld2q. Products are exact 16 x 16 -> 32 (vmull,
// vmlal, vmlsl) and vshrn keeps the low 16 bits of the shifted sum without
// saturating; the butterfly adds wrap.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "fft/fft512.h"

namespace sonel::fft::fft512 {
namespace {

struct Range {
    int16x8_t max = vdupq_n_s16(0);
    int16x8_t min = vdupq_n_s16(0);
    void add(int16x8_t a, int16x8_t b) {
        max = vmaxq_s16(max, vmaxq_s16(a, b));
        min = vminq_s16(min, vminq_s16(a, b));
    }
    bool exceeds() const {
        const int16x4_t mx = vpmax_s16(vget_low_s16(max), vget_high_s16(max));
        const int16x4_t mn = vpmin_s16(vget_low_s16(min), vget_high_s16(min));
        const int16x4_t mx2 = vpmax_s16(mx, mx);
        const int16x4_t mn2 = vpmin_s16(mn, mn);
        const int16_t hi = vget_lane_s16(vpmax_s16(mx2, mx2), 0);
        const int16_t lo = vget_lane_s16(vpmin_s16(mn2, mn2), 0);
        return hi > kLimit || lo < -kLimit;
    }
};

inline int16x8_t narrow15(int32x4_t lo, int32x4_t hi) {
    return vcombine_s16(vshrn_n_s32(lo, 15), vshrn_n_s32(hi, 15));
}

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

template <bool Halve>
bool natural_stage_t(cplx16* z, int s) {
    const Twiddles& tw = twiddles();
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
    const Twiddles& tw = twiddles();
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

bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    Range range;
    int16_t* out = reinterpret_cast<int16_t*>(z);
    for (int i = 0; i < 2 * kPoints; i += 16) {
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

inline int16x8_t reverse16(int16x8_t v) {
    const int16x8_t r = vrev64q_s16(v);
    return vcombine_s16(vget_high_s16(r), vget_low_s16(r));
}

// The split step with halving adds, which give floor((a +- b) / 2) exactly.
void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    const Twiddles& tw = twiddles();
    const uint32x4_t zero = vdupq_n_u32(0);
    uint32x4_t total = zero;
    sums[0] = 0;
    for (int k = first; k < first + count; k += 8) {
        const int16x8x2_t zv = vld2q_s16(reinterpret_cast<const int16_t*>(z + k));
        const int16x8x2_t uv = vld2q_s16(reinterpret_cast<const int16_t*>(z + kPoints - k - 7));
        const int16x8_t u = reverse16(uv.val[0]), v = reverse16(uv.val[1]);
        const int16x8_t h1 = vhaddq_s16(zv.val[0], u);
        const int16x8_t p = vhaddq_s16(zv.val[1], v);
        const int16x8_t q = vhsubq_s16(zv.val[0], u);
        const int16x8_t h2 = vhsubq_s16(zv.val[1], v);
        const int16x8_t co = vld1q_s16(tw.co + k), si = vld1q_s16(tw.si + k);
        for (int half = 0; half < 2; ++half) {
            const int16x4_t c = half ? vget_high_s16(co) : vget_low_s16(co);
            const int16x4_t s = half ? vget_high_s16(si) : vget_low_s16(si);
            const int16x4_t ph = half ? vget_high_s16(p) : vget_low_s16(p);
            const int16x4_t qh = half ? vget_high_s16(q) : vget_low_s16(q);
            const int32x4_t cp = vshrq_n_s32(vmull_s16(c, ph), 15);
            const int32x4_t sq = vshrq_n_s32(vmull_s16(s, qh), 15);
            const int32x4_t sp = vshrq_n_s32(vmull_s16(s, ph), 15);
            const int32x4_t cq = vshrq_n_s32(vmull_s16(c, qh), 15);
            const int16x4_t re =
                vadd_s16(half ? vget_high_s16(h1) : vget_low_s16(h1), vmovn_s32(vsubq_s32(cp, sq)));
            const int16x4_t im =
                vsub_s16(vmovn_s32(vaddq_s32(sp, cq)), half ? vget_high_s16(h2) : vget_low_s16(h2));
            // The products accumulate modulo 2^32, as the power is defined.
            const int32x4_t pw = vmlal_s16(vmull_s16(re, re), im, im);
            // Running sums in the lanes, then the total so far added to all.
            uint32x4_t run = vreinterpretq_u32_s32(vshrq_n_s32(pw, 2));
            run = vaddq_u32(run, vextq_u32(zero, run, 3));
            run = vaddq_u32(run, vextq_u32(zero, run, 2));
            run = vaddq_u32(run, total);
            vst1q_u32(sums + (k - first) + 4 * half + 1, run);
            total = vdupq_lane_u32(vget_high_u32(run), 1);
        }
    }
}

}  // namespace

const Backend kNeon = {"neon",         exceeds,        natural_stage, permute,
                       reversed_stage, weighted_input, power_sums,    nullptr};

}  // namespace sonel::fft::fft512

#endif
