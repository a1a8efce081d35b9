// The 512-point transform on NEON, written once over what differs between
// armv7-a and AArch64 (Ops: neon/registers.h, neon64/registers.h). Included
// only by the two forms' sources (internal linkage, one copy per instruction
// set).
//
// Eight butterflies per step, the parts split into real and imaginary
// registers by vld2q. A twiddle product wr p - wi q is formed doubled and
// exact in 32 bits (vqdmull and vqdmlsl; no factor is -32768 and the
// halving rule keeps the doubled sum inside 32 bits, so nothing saturates),
// and its bits 16..31, which are bits 15..30 of the plain sum, are the low 16
// bits of the sum shifted by 15. A factor with a zero part, or with parts of
// equal magnitude, needs one product per part: vqdmulh gives
// floor(a b / 2^15) exactly. The butterfly adds wrap.
//
// Halving. A stage halves when a part of its input exceeds kLimit in
// magnitude. The largest magnitude a butterfly stores is max(|q + t|,
// |q - t|) = |q| + |t| for each part (a sum that wraps has |q| + |t| above
// 32767 and a magnitude above kLimit after the wrap, so the decision is the
// same), which vabs and vaba form in two steps; the maximum over a stage is
// exact. From a bound B on a stage's input the outputs are bounded by
// |q| + (W B >> 15) + 1, W the largest |wr| + |wi| of the stage's factors:
// where that bound is within kLimit the next stage does not halve, and the
// stage stores without measuring (quiet frames skip the measurement of their
// first stages).
#ifndef SONEL_KERNELS_ARM_TRANSFORM_H
#define SONEL_KERNELS_ARM_TRANSFORM_H

#include <arm_neon.h>

#include <cstdint>
#include <type_traits>

#include "kernels/fft512.h"

namespace sonel::kernels::arm {
namespace {

using fft512::kLimit;
using fft512::kNaturalStages;
using fft512::kPoints;
using fft512::reverse_bits;

constexpr int kStages = 9;

// GCC's first scheduling pass, on AArch64, hoists the loads of a single
// stage or of a three-stage pass so far ahead that its register allocator
// copies the loaded pairs and the tied accumulators of the products and of
// vaba; without the pass GCC keeps them in place. The two-stage passes and armv7-a do better with
// it, and clang schedules otherwise.
#if defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__)
#define SONEL_ARM_NO_PRESCHEDULE __attribute__((optimize("no-schedule-insns")))
#else
#define SONEL_ARM_NO_PRESCHEDULE
#endif

// reverse_bits(g, bits) for every group of the natural-order stages and every
// column of the permutation.
struct ReverseTable {
    uint8_t v[kStages][1 << 5];
    constexpr ReverseTable() : v() {
        for (int bits = 0; bits <= 5; ++bits)
            for (int g = 0; g < (1 << bits); ++g)
                v[bits][g] = static_cast<uint8_t>(reverse_bits(g, bits));
    }
};
constexpr ReverseTable kReverse{};

struct Split {
    int16x8_t re, im;
};

inline Split load(const cplx16* p) {
    const int16x8x2_t v = vld2q_s16(reinterpret_cast<const int16_t*>(p));
    return {v.val[0], v.val[1]};
}

inline void store(cplx16* p, int16x8_t re, int16x8_t im) {
    const int16x8x2_t v = {{re, im}};
    vst2q_s16(reinterpret_cast<int16_t*>(p), v);
}

// The largest |q| + |t| of a stage, lane by lane (unsigned: at most 39554):
// |t| added to |q| by one vaba (|t - 0|).
struct Peak {
    uint16x8_t m = vdupq_n_u16(0);
    int16x8_t zero = vdupq_n_s16(0);
    void add(int16x8_t q, int16x8_t t) {
        m = vmaxq_u16(m, vreinterpretq_u16_s16(vabaq_s16(vabsq_s16(q), t, zero)));
    }
    void add(Split q, Split t) {
        add(q.re, t.re);
        add(q.im, t.im);
    }
};

// Twiddle products t = w p of eight bottom values, by the factor's form.
// The factor as (wr, -wi), the form of the pair tables: tr = wr pr + (-wi) pi,
// ti = wr pi - (-wi) pr.
template <class Ops>
struct General {
    int16x8_t wr, minus_wi;
    Split operator()(Split p) const {
        const int32x4_t r_lo = vqdmlal_s16(vqdmull_s16(vget_low_s16(wr), vget_low_s16(p.re)),
                                           vget_low_s16(minus_wi), vget_low_s16(p.im));
        const int32x4_t r_hi = Ops::dmlal_high(Ops::dmull_high(wr, p.re), minus_wi, p.im);
        const int32x4_t i_lo = vqdmlsl_s16(vqdmull_s16(vget_low_s16(wr), vget_low_s16(p.im)),
                                           vget_low_s16(minus_wi), vget_low_s16(p.re));
        const int32x4_t i_hi = Ops::dmlsl_high(Ops::dmull_high(wr, p.im), minus_wi, p.re);
        return {Ops::high16(r_lo, r_hi), Ops::high16(i_lo, i_hi)};
    }
};
// One factor for all eight lanes, held as (wr, -wi) in lanes 0 and 1 of w:
// the products by element (Ops), which leave the register allocator the
// bottom values in place.
template <class Ops>
struct GroupFactor {
    int16x8_t w;
    Split operator()(Split p) const {
        const int32x4_t r_lo = Ops::dmlal_lane1(Ops::dmull_lane0(p.re, w), p.im, w);
        const int32x4_t r_hi = Ops::dmlal_high_lane1(Ops::dmull_high_lane0(p.re, w), p.im, w);
        const int32x4_t i_lo = Ops::dmlsl_lane1(Ops::dmull_lane0(p.im, w), p.re, w);
        const int32x4_t i_hi = Ops::dmlsl_high_lane1(Ops::dmull_high_lane0(p.im, w), p.re, w);
        return {Ops::high16(r_lo, r_hi), Ops::high16(i_lo, i_hi)};
    }
};
// w = (k, 0).
struct RealFactor {
    int16x8_t k;
    Split operator()(Split p) const { return {vqdmulhq_s16(p.re, k), vqdmulhq_s16(p.im, k)}; }
};
// w = (0, k): tr = -k pi, ti = k pr.
struct ImaginaryFactor {
    int16x8_t k, minus_k;
    Split operator()(Split p) const { return {vqdmulhq_s16(p.im, minus_k), vqdmulhq_s16(p.re, k)}; }
};
// w = (c, -c): tr = c (pr + pi), ti = c (pi - pr). The part sums stay within
// 16 bits only when the stage does not halve (parts within kLimit).
struct OppositeParts {
    int16x8_t c;
    Split operator()(Split p) const {
        return {vqdmulhq_s16(vaddq_s16(p.re, p.im), c), vqdmulhq_s16(vsubq_s16(p.im, p.re), c)};
    }
};
// w = (c, c): tr = c (pr - pi), ti = c (pr + pi); the same condition.
struct EqualParts {
    int16x8_t c;
    Split operator()(Split p) const {
        return {vqdmulhq_s16(vsubq_s16(p.re, p.im), c), vqdmulhq_s16(vaddq_s16(p.re, p.im), c)};
    }
};

// The same forms with their factors in lanes of one register, which a pass of
// two stages shares among its three factors (fewer registers live).
template <class Ops, int L>
struct LaneReal {
    int16x8_t w;  // k in lane L
    Split operator()(Split p) const {
        return {Ops::template mulh_lane<L>(p.re, w), Ops::template mulh_lane<L>(p.im, w)};
    }
};
template <class Ops, int L>
struct LaneImaginary {
    int16x8_t w;  // k in lane L, -k in lane L + 1
    Split operator()(Split p) const {
        return {Ops::template mulh_lane<L + 1>(p.im, w), Ops::template mulh_lane<L>(p.re, w)};
    }
};
template <class Ops, int L>
struct LaneOpposite {
    int16x8_t w;  // c in lane L
    Split operator()(Split p) const {
        return {Ops::template mulh_lane<L>(vaddq_s16(p.re, p.im), w),
                Ops::template mulh_lane<L>(vsubq_s16(p.im, p.re), w)};
    }
};
template <class Ops, int L>
struct LaneEqual {
    int16x8_t w;  // c in lane L
    Split operator()(Split p) const {
        return {Ops::template mulh_lane<L>(vsubq_s16(p.re, p.im), w),
                Ops::template mulh_lane<L>(vaddq_s16(p.re, p.im), w)};
    }
};

// v >> 1, under clang as a value of its own: clang otherwise folds the
// shift into the butterfly's add (ssra, vsra), whose accumulator is tied,
// and copies t for it.
inline int16x8_t halved(int16x8_t v) {
    int16x8_t h = vshrq_n_s16(v, 1);
#if defined(__clang__)
    asm("" : "+w"(h));
#endif
    return h;
}

template <bool Halve, bool Scan, class Mul>
inline void butterflies(cplx16* top, cplx16* bot, const Mul& mul, Peak& peak) {
    const Split t = mul(load(bot));
    Split q = load(top);
    if (Halve) {
        q.re = halved(q.re);
        q.im = halved(q.im);
    }
    store(top, vaddq_s16(q.re, t.re), vaddq_s16(q.im, t.im));
    store(bot, vsubq_s16(q.re, t.re), vsubq_s16(q.im, t.im));
    if (Scan) {
        peak.add(q.re, t.re);
        peak.add(q.im, t.im);
    }
}

// The d butterflies of one group of a natural-order stage, one factor.
template <class Ops, bool Halve, bool Scan, class Mul>
inline void group(cplx16* top, int d, const Mul& mul, Peak& peak) {
    cplx16* bot = top + d;
    cplx16* const end = bot;
    for (; top != end; top = Ops::step(top, 8), bot = Ops::step(bot, 8))
        butterflies<Halve, Scan>(top, bot, mul, peak);
}

// Stage s (1..6) in natural order: group g pairs elements 2dg + t and
// 2dg + d + t with the factor of q = reverse_bits(g, s - 1). Where groups
// are long (s <= 4) each takes the cheapest form of its factor; the short
// groups of stages 5 and 6 (two and one step) all take the general form,
// loaded as (wr, -wi) from the table in group order.
template <class Ops, bool Halve, bool Scan>
SONEL_ARM_NO_PRESCHEDULE uint16x8_t natural_stage(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int l = 1 << (s - 1);
    const int d = kPoints >> s;
    Peak peak;
    if (s > 4) {
        // Groups of two steps (stage 5) or one (stage 6), each step written
        // out, so that a group costs its factor's load and no inner loop.
        const uint32_t* w = tw.natural_tr[Halve] + l;
        const auto groups = [&](auto steps) {
            constexpr int kD = 8 * decltype(steps)::value;
            for (cplx16* top = z; top != z + kPoints; top += 2 * kD, ++w) {
                const GroupFactor<Ops> mul{vreinterpretq_s16_u32(vld1q_dup_u32(w))};
                for (int i = 0; i < kD; i += 8)
                    butterflies<Halve, Scan>(top + i, top + kD + i, mul, peak);
            }
        };
        if (s == 5) {
            groups(std::integral_constant<int, 2>{});
        } else {
            groups(std::integral_constant<int, 1>{});
        }
        return peak.m;
    }
    for (int g = 0; g < l; ++g) {
        const int q = kReverse.v[s - 1][g];
        const int16_t wr = tw.wr[Halve][l + q];
        const int16_t wi = tw.wi[Halve][l + q];
        cplx16* top = z + 2 * d * g;
        if (wi == 0) {
            group<Ops, Halve, Scan>(top, d, RealFactor{vdupq_n_s16(wr)}, peak);
        } else if (wr == 0) {
            group<Ops, Halve, Scan>(
                top, d, ImaginaryFactor{vdupq_n_s16(wi), vdupq_n_s16(int16_t(-wi))}, peak);
        } else if (!Halve && wr == -wi) {
            group<Ops, Halve, Scan>(top, d, OppositeParts{vdupq_n_s16(wr)}, peak);
        } else if (!Halve && wr == wi) {
            group<Ops, Halve, Scan>(top, d, EqualParts{vdupq_n_s16(wr)}, peak);
        } else {
            group<Ops, Halve, Scan>(
                top, d,
                GroupFactor<Ops>{vreinterpretq_s16_u32(vdupq_n_u32(tw.pair_tr[Halve][l + q]))},
                peak);
        }
    }
    return peak.m;
}

// Stage s (7..9) in bit-reversed order: partners l apart, neighbouring
// butterflies on neighbouring factors.
template <class Ops, bool Halve, bool Scan>
SONEL_ARM_NO_PRESCHEDULE uint16x8_t reversed_stage(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int l = 1 << (s - 1);
    Peak peak;
    for (cplx16* base = z; base != z + kPoints; base += 2 * l) {
        // (wr, -wi) pairs, split by vld2q.
        const int16_t* w = reinterpret_cast<const int16_t*>(tw.pair_tr[Halve] + l);
        cplx16* top = base;
        cplx16* bot = base + l;
        for (cplx16* const end = bot; top != end;
             top = Ops::step(top, 8), bot = Ops::step(bot, 8), w = Ops::step(w, 16)) {
            const int16x8x2_t f = vld2q_s16(w);
            butterflies<Halve, Scan>(top, bot, General<Ops>{f.val[0], f.val[1]}, peak);
        }
    }
    return peak.m;
}

template <class Ops, bool Halve, bool Scan>
SONEL_ARM_NO_PRESCHEDULE uint16x8_t stage(cplx16* z, int s) {
    return s <= kNaturalStages ? natural_stage<Ops, Halve, Scan>(z, s)
                               : reversed_stage<Ops, Halve, Scan>(z, s);
}

// The four registers' places, p, p + o1, p + o2 and p + o1 + o2, moved on
// by eight values a step. clang addresses places that move together from
// one index, by an add per load and store; as four pointers of their own
// (Ops::step) they move by the post-index of their stores. GCC does better
// with one pointer and the offsets.
template <class Ops>
struct Places {
#if defined(__clang__)
    cplx16* r[4];
    Places(cplx16* p, int o1, int o2) : r{p, p + o1, p + o2, p + o1 + o2} {}
    cplx16* operator[](int k) const { return r[k]; }
    void next() {
        for (cplx16*& p : r) p = Ops::step(p, 8);
    }
#else
    cplx16* first;
    int o1, o2;
    Places(cplx16* p, int a, int b) : first(p), o1(a), o2(b) {}
    cplx16* operator[](int k) const { return first + (k & 1 ? o1 : 0) + (k & 2 ? o2 : 0); }
    void next() { first += 8; }
#endif
};

// Two stages in one pass, neither halving (the first is known to store no
// part above kLimit, so the second does not halve; the first does not, as a
// halving stage's outputs are bounded only by more than its input's bound,
// which is above the limit): four registers of eight values at p, p + o1,
// p + o2 and p + o1 + o2. The first stage pairs the first with the third and
// the second with the fourth (factor m1), the second stage pairs the first
// with the second (m2) and the third with the fourth (m3). With Scan the
// second stage's stores are measured.
template <class Ops, bool Scan, class M1, class M2, class M3>
inline void unit(const Places<Ops>& p, const M1& m1, const M2& m2, const M3& m3, Peak& peak) {
    const Split x0 = load(p[0]), x1 = load(p[1]);
    const Split t2 = m1(load(p[2])), t3 = m1(load(p[3]));
    const Split y0 = {vaddq_s16(x0.re, t2.re), vaddq_s16(x0.im, t2.im)};
    const Split y2 = {vsubq_s16(x0.re, t2.re), vsubq_s16(x0.im, t2.im)};
    const Split u1 = m2(Split{vaddq_s16(x1.re, t3.re), vaddq_s16(x1.im, t3.im)});
    const Split u3 = m3(Split{vsubq_s16(x1.re, t3.re), vsubq_s16(x1.im, t3.im)});
    store(p[0], vaddq_s16(y0.re, u1.re), vaddq_s16(y0.im, u1.im));
    store(p[1], vsubq_s16(y0.re, u1.re), vsubq_s16(y0.im, u1.im));
    store(p[2], vaddq_s16(y2.re, u3.re), vaddq_s16(y2.im, u3.im));
    store(p[3], vsubq_s16(y2.re, u3.re), vsubq_s16(y2.im, u3.im));
    if (Scan) {
        peak.add(y0, u1);
        peak.add(y2, u3);
    }
}

template <class Ops, bool Scan, class M1, class M2, class M3>
inline void natural_units(cplx16* base, int h, const M1& m1, const M2& m2, const M3& m3,
                          Peak& peak) {
    for (Places<Ops> p(base, h, 2 * h); p[0] != base + h; p.next())
        unit<Ops, Scan>(p, m1, m2, m3, peak);
}

// Stages s and s + 1 (s <= 5) in natural order: group g of stage s (2d
// elements, d = 512 >> s) holds groups 2g and 2g + 1 of stage s + 1, whose
// factors are those of q = reverse_bits(g, s - 1) and q + l in stage s + 1
// (l = 2^(s-1)). The three factors of a group come in five combinations,
// each with its cheapest forms (the parts stay within kLimit, as the
// opposite and equal forms need); any other (none occurs) takes the general
// form.
template <class Ops, bool Scan>
uint16x8_t natural_pair(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int16_t* wr = tw.wr[0];
    const int16_t* wi = tw.wi[0];
    const int l = 1 << (s - 1);
    const int h = kPoints >> (s + 1);
    const auto general = [&](int index) {
        return GroupFactor<Ops>{vreinterpretq_s16_u32(vdupq_n_u32(tw.pair_tr[0][index]))};
    };
    Peak peak;
    for (int g = 0; g < l; ++g) {
        const int q = kReverse.v[s - 1][g];
        const int i1 = l + q, i2 = 2 * l + q, i3 = 3 * l + q;
        cplx16* base = z + 4 * h * g;
        if (wi[i1] == 0 && wi[i2] == 0 && wr[i3] == 0) {
            const int16_t f[8] = {wr[i1], wr[i2], wi[i3], static_cast<int16_t>(-wi[i3])};
            const int16x8_t w = vld1q_s16(f);
            natural_units<Ops, Scan>(base, h, LaneReal<Ops, 0>{w}, LaneReal<Ops, 1>{w},
                                     LaneImaginary<Ops, 2>{w}, peak);
        } else if (wr[i1] == 0 && wr[i2] == -wi[i2] && wr[i3] == wi[i3]) {
            const int16_t f[8] = {wi[i1], static_cast<int16_t>(-wi[i1]), wr[i2], wr[i3]};
            const int16x8_t w = vld1q_s16(f);
            natural_units<Ops, Scan>(base, h, LaneImaginary<Ops, 0>{w}, LaneOpposite<Ops, 2>{w},
                                     LaneEqual<Ops, 3>{w}, peak);
        } else if (wr[i1] == -wi[i1]) {
            natural_units<Ops, Scan>(base, h, OppositeParts{vdupq_n_s16(wr[i1])}, general(i2),
                                     general(i3), peak);
        } else if (wr[i1] == wi[i1]) {
            natural_units<Ops, Scan>(base, h, EqualParts{vdupq_n_s16(wr[i1])}, general(i2),
                                     general(i3), peak);
        } else {
            natural_units<Ops, Scan>(base, h, general(i1), general(i2), general(i3), peak);
        }
    }
    return peak.m;
}

// Stages s and s + 1 (s = 7, 8) in bit-reversed order: in each block of 4l
// (l = 2^(s-1)) stage s pairs P with P + l and P + 2l with P + 3l on the
// factor of P, stage s + 1 pairs P with P + 2l (factor P) and P + l with P +
// 3l (factor P + l).
template <class Ops, bool Scan>
uint16x8_t reversed_pair(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int l = 1 << (s - 1);
    Peak peak;
    for (cplx16* base = z; base != z + kPoints; base += 4 * l) {
        const int16_t* w1 = reinterpret_cast<const int16_t*>(tw.pair_tr[0] + l);
        const int16_t* w2 = reinterpret_cast<const int16_t*>(tw.pair_tr[0] + 2 * l);
        const int16_t* w3 = reinterpret_cast<const int16_t*>(tw.pair_tr[0] + 3 * l);
        for (Places<Ops> p(base, 2 * l, l); p[0] != base + l;
             p.next(), w1 += 16, w2 += 16, w3 += 16) {
            const int16x8x2_t f1 = vld2q_s16(w1), f2 = vld2q_s16(w2), f3 = vld2q_s16(w3);
            unit<Ops, Scan>(p, General<Ops>{f1.val[0], f1.val[1]},
                            General<Ops>{f2.val[0], f2.val[1]}, General<Ops>{f3.val[0], f3.val[1]},
                            peak);
        }
    }
    return peak.m;
}

// Stages s and s + 1 in one pass, neither halving, the second measured with
// Scan (nothing is made where Ops has no pairs).
template <class Ops>
uint16x8_t pairs_of(bool scan, cplx16* z, int s) {
    if constexpr (Ops::kPairs) {
        using PairFn = uint16x8_t (*)(cplx16*, int);
        static constexpr PairFn kFns[2][2] = {
            {natural_pair<Ops, false>, natural_pair<Ops, true>},
            {reversed_pair<Ops, false>, reversed_pair<Ops, true>}};
        return kFns[s > kNaturalStages][scan](z, s);
    } else {
        return vdupq_n_u16(0);
    }
}

// Three stages in one pass, none halving (the first two are proven within
// kLimit): eight registers of eight values x[k] at p + k h. In natural order
// the first stage pairs k with k + 4, the second k with k + 2 and the third
// k with k + 1; in bit-reversed order the other way round. A factor serves
// the pairs whose lower index has the bits given.
inline Split add(Split a, Split b) { return {vaddq_s16(a.re, b.re), vaddq_s16(a.im, b.im)}; }
inline Split sub(Split a, Split b) { return {vsubq_s16(a.re, b.re), vsubq_s16(a.im, b.im)}; }

template <int D, bool Scan, class Mul>
inline void butterfly(Split* x, int k, const Mul& mul, Peak& peak) {
    const Split t = mul(x[k + D]);
    if (Scan) peak.add(x[k], t);
    x[k + D] = sub(x[k], t);
    x[k] = add(x[k], t);
}

// The first stage's butterfly from memory, each loaded pair used at once
// (loaded all first, GCC copies each pair out of the one register pair it
// loads them all into).
template <class Mul>
inline void loaded_butterfly(const cplx16* top, const cplx16* bot, const Mul& mul, Split& x_top,
                             Split& x_bot) {
    const Split t = mul(load(bot));
    const Split q = load(top);
    x_bot = sub(q, t);
    x_top = add(q, t);
}

// A general factor (wr, -wi) in lanes L and L + 1 of w.
template <class Ops, int L>
struct LaneGeneral {
    int16x8_t w;
    Split operator()(Split p) const {
        const int32x4_t r_lo =
            Ops::template dmlal_lane<L + 1>(Ops::template dmull_lane<L>(p.re, w), p.im, w);
        const int32x4_t r_hi = Ops::template dmlal_high_lane<L + 1>(
            Ops::template dmull_high_lane<L>(p.re, w), p.im, w);
        const int32x4_t i_lo =
            Ops::template dmlsl_lane<L + 1>(Ops::template dmull_lane<L>(p.im, w), p.re, w);
        const int32x4_t i_hi = Ops::template dmlsl_high_lane<L + 1>(
            Ops::template dmull_high_lane<L>(p.im, w), p.re, w);
        return {Ops::high16(r_lo, r_hi), Ops::high16(i_lo, i_hi)};
    }
};

// The eight registers' places p + k h, moved on by eight values a step: as
// for Places, under clang pointers of their own.
template <class Ops>
struct Rows {
#if defined(__clang__)
    cplx16* r[8];
    Rows(cplx16* p, int h)
        : r{p, p + h, p + 2 * h, p + 3 * h, p + 4 * h, p + 5 * h, p + 6 * h, p + 7 * h} {}
    cplx16* operator[](int k) const { return r[k]; }
    void next() {
#pragma GCC unroll 8
        for (cplx16*& p : r) p = Ops::step(p, 8);
    }
#else
    cplx16* first;
    int h;
    Rows(cplx16* p, int stride) : first(p), h(stride) {}
    cplx16* operator[](int k) const { return first + k * h; }
    void next() { first += 8; }
#endif
};

// The loops over k of a three-stage pass are unrolled by pragma: clang
// otherwise keeps some of them as loops, and x[] on the stack with them.
//
// Stages s, s + 1 and s + 2 in natural order (s = 1 or 4), h = 512 >> (s +
// 2): group g of stage s holds groups 2g, 2g + 1 of stage s + 1 and 4g ..
// 4g + 3 of stage s + 2; with q = reverse_bits(g, s - 1) and l = 2^(s-1)
// their factors are those at l + q; 2l + q, 3l + q; 4l + q, 6l + q, 5l + q,
// 7l + q (the natural order of the third stage's groups reverses its two
// lowest bits). Always inlined: clang would call it for each group of the
// general forms, with their factors in memory.
template <class Ops, bool Scan, class F1, class F2, class F3, class F4, class F5, class F6,
          class F7>
__attribute__((always_inline)) inline void natural_triple_units(cplx16* base, int h, const F1& f1,
                                                                const F2& f2a, const F3& f2b,
                                                                const F4& f3a, const F5& f3b,
                                                                const F6& f3c, const F7& f3d,
                                                                Peak& peak) {
    for (Rows<Ops> p(base, h); p[0] != base + h; p.next()) {
        Split x[8];
#pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) loaded_butterfly(p[k], p[k + 4], f1, x[k], x[k + 4]);
        butterfly<2, false>(x, 0, f2a, peak);
        butterfly<2, false>(x, 1, f2a, peak);
        butterfly<2, false>(x, 4, f2b, peak);
        butterfly<2, false>(x, 5, f2b, peak);
        butterfly<1, Scan>(x, 0, f3a, peak);
        butterfly<1, Scan>(x, 2, f3b, peak);
        butterfly<1, Scan>(x, 4, f3c, peak);
        butterfly<1, Scan>(x, 6, f3d, peak);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) store(p[k], x[k].re, x[k].im);
    }
}

// The seven factors of each group of a natural triple as (wr, -wi) lane
// pairs, two registers per group: the first stage's, the second's two, the
// third's first in the first register, the third's other three in the
// second.
constexpr int kTripleNatural[2] = {1, 4};
struct TripleFactors {
    alignas(16) int16_t w[1 + 8][16];  // s = 1: [0]; s = 4: [1 + g]
    TripleFactors() : w() {
        const fft512::Twiddles& tw = fft512::twiddles();
        int row = 0;
        for (const int s : kTripleNatural) {
            const int l = 1 << (s - 1);
            for (int g = 0; g < l; ++g, ++row) {
                const int q = reverse_bits(g, s - 1);
                const int index[7] = {l + q,     2 * l + q, 3 * l + q, 4 * l + q,
                                      6 * l + q, 5 * l + q, 7 * l + q};
                for (int f = 0; f < 7; ++f) {
                    w[row][2 * f] = tw.wr[0][index[f]];
                    w[row][2 * f + 1] = static_cast<int16_t>(-tw.wi[0][index[f]]);
                }
            }
        }
    }
};

inline const TripleFactors& triple_factors() {
    static const TripleFactors f;
    return f;
}

template <class Ops, bool Scan>
SONEL_ARM_NO_PRESCHEDULE uint16x8_t natural_triple(cplx16* z, int s) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int16_t* wr = tw.wr[0];
    const int16_t* wi = tw.wi[0];
    Peak peak;
    if (s == 1) {
        // One group, factors 1, 2, 3, 4, 6, 5, 7: real, real, imaginary,
        // real, imaginary, opposite and equal parts; otherwise (none such)
        // the general forms.
        if (wi[1] == 0 && wi[2] == 0 && wr[3] == 0 && wi[4] == 0 && wr[6] == 0 && wr[5] == -wi[5] &&
            wr[7] == wi[7]) {
            const int16_t f[8] = {wr[1],
                                  wr[2],
                                  wi[3],
                                  static_cast<int16_t>(-wi[3]),
                                  wr[4],
                                  wi[6],
                                  static_cast<int16_t>(-wi[6]),
                                  wr[5]};
            const int16x8_t w = vld1q_s16(f);
            natural_triple_units<Ops, Scan>(z, 64, LaneReal<Ops, 0>{w}, LaneReal<Ops, 1>{w},
                                            LaneImaginary<Ops, 2>{w}, LaneReal<Ops, 4>{w},
                                            LaneImaginary<Ops, 5>{w}, LaneOpposite<Ops, 7>{w},
                                            EqualParts{vdupq_n_s16(wr[7])}, peak);
            return peak.m;
        }
    }
    // The general forms, the stride h a constant (s = 4: one step per group,
    // its places at constant offsets of the group's).
    const auto general = [&](auto stride) {
        constexpr int h = decltype(stride)::value;
        const int16_t* f = triple_factors().w[h == (kPoints >> 3) ? 0 : 1];
        for (cplx16* base = z; base != z + kPoints; base += 8 * h, f += 16) {
            const int16x8_t a = vld1q_s16(f), b = vld1q_s16(f + 8);
            natural_triple_units<Ops, Scan>(base, h, LaneGeneral<Ops, 0>{a}, LaneGeneral<Ops, 2>{a},
                                            LaneGeneral<Ops, 4>{a}, LaneGeneral<Ops, 6>{a},
                                            LaneGeneral<Ops, 0>{b}, LaneGeneral<Ops, 2>{b},
                                            LaneGeneral<Ops, 4>{b}, peak);
        }
    };
    if (s == 1) {
        general(std::integral_constant<int, (kPoints >> 3)>{});
    } else {
        general(std::integral_constant<int, (kPoints >> 6)>{});
    }
    return peak.m;
}

// Stages 7, 8 and 9 in bit-reversed order: x[k] at P + 64 k for P in 0 ..
// 63. Stage 7 pairs k with k + 1 on the factor of P, stage 8 k with k + 2 on
// those of P (k even) and P + 64 (k odd), stage 9 k with k + 4 on that of P +
// 64 k. Stage 9 is the last, so nothing is measured.
template <class Ops>
SONEL_ARM_NO_PRESCHEDULE void reversed_triple(cplx16* z) {
    const fft512::Twiddles& tw = fft512::twiddles();
    const int16_t* w = reinterpret_cast<const int16_t*>(tw.pair_tr[0]);
    const auto factor = [&](int index) {
        const int16x8x2_t f = vld2q_s16(w + 2 * index);
        return General<Ops>{f.val[0], f.val[1]};
    };
    Peak peak;
    for (int p = 0; p < 64; p += 8) {
        Split x[8];
        const General<Ops> f7 = factor(64 + p);
#pragma GCC unroll 8
        for (int k = 0; k < 8; k += 2)
            loaded_butterfly(z + p + 64 * k, z + p + 64 * (k + 1), f7, x[k], x[k + 1]);
        const General<Ops> f8a = factor(128 + p), f8b = factor(192 + p);
        butterfly<2, false>(x, 0, f8a, peak);
        butterfly<2, false>(x, 1, f8b, peak);
        butterfly<2, false>(x, 4, f8a, peak);
        butterfly<2, false>(x, 5, f8b, peak);
#pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) butterfly<4, false>(x, k, factor(256 + p + 64 * k), peak);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) store(z + p + 64 * k, x[k].re, x[k].im);
    }
}

// Stages s to s + 2 in one pass (s = 1, 4, 7), none halving, the last
// measured with Scan (which stage 9 never is; nothing is made where Ops has no
// triples).
template <class Ops>
uint16x8_t triples_of(bool scan, cplx16* z, int s) {
    if constexpr (Ops::kTriples) {
        if (s > kNaturalStages) {
            reversed_triple<Ops>(z);
            return vdupq_n_u16(0);
        }
        return scan ? natural_triple<Ops, true>(z, s) : natural_triple<Ops, false>(z, s);
    } else {
        return vdupq_n_u16(0);
    }
}

// dst[reverse_bits(t, 9)] = src[t]: with t = 128 h + 4 m + l, reverse(t) =
// 128 reverse2(l) + 4 reverse5(m) + reverse2(h), so for each m the four rows
// h (four complex values each) become four columns. Where Ops says so, one
// vst4q_lane stores lane l of the four rows as one column, which is the
// whole transpose (armv7-a, where the rows' registers are free to name);
// otherwise 4 x 4 transposes of trn steps (AArch64, where GCC would first
// copy the rows into four consecutive registers), four m at a time: m, m +
// 1, m + 16 and m + 17 (m even), whose rows lie side by side for m and m + 1
// and whose columns do for m and m + 16 (reverse5(m + 16) = reverse5(m) +
// 1), so that loads and stores go in pairs (ldp, stp).
template <class Ops>
SONEL_ARM_NO_PRESCHEDULE void permute(const cplx16* src, cplx16* dst) {
    const int32_t* s = reinterpret_cast<const int32_t*>(src);
    int32_t* o = reinterpret_cast<int32_t*>(dst);
    // Rows j = 0..3 come from h = reverse2(j), columns likewise.
    constexpr int kOffsets[4] = {0, 256, 128, 384};
    if constexpr (Ops::kColumnStores) {
        // Unrolled fully GCC folds the columns' table into the stores'
        // offsets; clang does better unrolled by 16.
#if defined(__clang__)
#pragma GCC unroll 16
#else
#pragma GCC unroll 32
#endif
        for (int m = 0; m < 32; ++m, s += 4) {
            const int32x4x4_t rows = {
                {vld1q_s32(s), vld1q_s32(s + 256), vld1q_s32(s + 128), vld1q_s32(s + 384)}};
            int32_t* col = o + 4 * kReverse.v[5][m];
            vst4q_lane_s32(col, rows, 0);
            vst4q_lane_s32(col + 256, rows, 1);
            vst4q_lane_s32(col + 128, rows, 2);
            vst4q_lane_s32(col + 384, rows, 3);
        }
    } else {
        // The four columns of the rows of one m, in the order of kOffsets.
        const auto transpose = [](const int32x4_t* r, int32x4_t* c) {
            const int32x4x2_t a = vtrnq_s32(r[0], r[1]);
            const int32x4x2_t b = vtrnq_s32(r[2], r[3]);
            c[0] = Ops::low_halves(a.val[0], b.val[0]);
            c[1] = Ops::low_halves(a.val[1], b.val[1]);
            c[2] = Ops::high_halves(a.val[0], b.val[0]);
            c[3] = Ops::high_halves(a.val[1], b.val[1]);
        };
        // Rows and columns 0 and 2 (offsets 0, 128) from s and o, 1 and 3
        // (256, 384) from 256 further on, so that every offset fits a pair.
        const int32_t* const s_far = Ops::base(s + 256);
        int32_t* const o_far = Ops::base(o + 256);
#pragma GCC unroll 8
        for (int m = 0; m < 16; m += 2) {
            // r[i], c[i] for m, m + 1, m + 16, m + 17.
            int32x4_t r[4][4], c[4][4];
            for (int j = 0; j < 4; ++j) {
                const int32_t* row = (j & 1 ? s_far : s) + 4 * m + kOffsets[j & 2];
                Ops::load_pair(row, r[0][j], r[1][j]);
                Ops::load_pair(row + 64, r[2][j], r[3][j]);
            }
            for (int i = 0; i < 4; ++i) transpose(r[i], c[i]);
            for (int j = 0; j < 4; ++j) {
                int32_t* col = (j & 1 ? o_far : o) + 4 * kReverse.v[5][m] + kOffsets[j & 2];
                Ops::store_pair(col, c[0][j], c[2][j]);
                Ops::store_pair(col + 64, c[1][j], c[3][j]);
            }
        }
    }
}

// The largest |wr| + |wi| of each stage's factors, plain and halved.
struct StageWeights {
    uint32_t w[2][kStages + 1];
    StageWeights() : w() {
        const fft512::Twiddles& tw = fft512::twiddles();
        for (int h = 0; h < 2; ++h) {
            for (int s = 1; s <= kStages; ++s) {
                const int l = 1 << (s - 1);
                for (int q = 0; q < l; ++q) {
                    const int a = tw.wr[h][l + q], b = tw.wi[h][l + q];
                    const uint32_t sum = static_cast<uint32_t>((a < 0 ? -a : a) + (b < 0 ? -b : b));
                    if (sum > w[h][s]) w[h][s] = sum;
                }
            }
        }
    }
};

inline const StageWeights& stage_weights() {
    static const StageWeights w;
    return w;
}

// The nine stages and the permutation, from a bound on the parts of z.
// Where a stage's stores are proven within kLimit the next stage does not
// halve, and the two run as one pass when they lie on the same side of the
// permutation; where the second's are proven too, and the three stages are
// 1-3, 4-6 or 7-9, the three do (Ops::kTriples).
template <class Ops>
int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound) {
    using StageFn = uint16x8_t (*)(cplx16*, int);
    static constexpr StageFn kStageFns[2][2] = {{stage<Ops, false, false>, stage<Ops, false, true>},
                                                {stage<Ops, true, false>, stage<Ops, true, true>}};
    const StageWeights& weights = stage_weights();
    // A bound on the magnitude of the stage's input parts.
    uint32_t bound = input_bound < 32768 ? input_bound : 32768;
    bool halve = bound > static_cast<uint32_t>(kLimit);
    int32_t e = 0;
    cplx16* data = z;
    for (int s = 1; s <= kStages;) {
        if (s == kNaturalStages + 1) {
            permute<Ops>(z, out);
            data = out;
        }
        e += halve;
        const uint32_t top = halve ? (bound + 1) >> 1 : bound;
        uint32_t out_bound = top + ((weights.w[halve][s] * bound) >> 15) + 1;
        // A stage that halves has outputs bounded by more than its input's
        // bound (above the limit), so only stages that do not halve pair.
        const bool pairs = Ops::kPairs && !halve && out_bound <= static_cast<uint32_t>(kLimit) &&
                           s != kNaturalStages && s != kStages;
        bool triples = false;
        if (pairs) {
            // Stage s + 1 does not halve; it is measured only for its own bound.
            bound = out_bound;
            out_bound = bound + ((weights.w[0][s + 1] * bound) >> 15) + 1;
            // Where that bound is within the limit too, and stages s to s + 2
            // lie on one side of the permutation, the three share a pass.
            triples = Ops::kTriples && (s == 1 || s == 4 || s == 7) &&
                      out_bound <= static_cast<uint32_t>(kLimit);
            if (triples) {
                bound = out_bound;
                out_bound = bound + ((weights.w[0][s + 2] * bound) >> 15) + 1;
            }
        }
        const int last = triples ? s + 2 : pairs ? s + 1 : s;
        const bool scan = last < kStages && out_bound > static_cast<uint32_t>(kLimit);
        const uint16x8_t peak = triples ? triples_of<Ops>(scan, data, s)
                                : pairs ? pairs_of<Ops>(scan, data, s)
                                        : kStageFns[halve][scan](data, s);
        if (scan) {
            const uint32_t m = Ops::max_across(peak);
            halve = m > static_cast<uint32_t>(kLimit);
            bound = m < 32768 ? m : 32768;
        } else {
            halve = false;
            bound = out_bound;
        }
        s = last + 1;
    }
    return e;
}

// The largest magnitude of a part of z[0..n) (-32768 counts as 32768).
template <class Ops>
uint32_t input_bound(const cplx16* z, int n) {
    const int16_t* p = reinterpret_cast<const int16_t*>(z);
    uint16x8_t m = vdupq_n_u16(0);
    int i = 0;
    for (; i + 8 <= 2 * n; i += 8)
        m = vmaxq_u16(m, vreinterpretq_u16_s16(vabsq_s16(vld1q_s16(p + i))));
    uint32_t peak = Ops::max_across(m);
    for (; i < 2 * n; ++i) {
        const uint32_t a = static_cast<uint32_t>(p[i] < 0 ? -p[i] : p[i]);
        if (a > peak) peak = a;
    }
    return peak;
}

}  // namespace
}  // namespace sonel::kernels::arm

#endif
