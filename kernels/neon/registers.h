// What the ARM kernels (kernels/arm/) need that differs between the two NEON
// instruction sets, for armv7-a (A32/T32 Advanced SIMD, 16 quad registers):
// the upper halves of a quad register are free to name (d registers), and
// across-vector operations are pairwise steps.
#ifndef SONEL_KERNELS_NEON_REGISTERS_H
#define SONEL_KERNELS_NEON_REGISTERS_H

#include <arm_neon.h>

namespace sonel::kernels::neon {
namespace {

struct Neon32 {
    // The permutation stores columns by vst4q_lane (transform.h).
    static constexpr bool kColumnStores = true;
    // Two stages in one pass (transform.h) only under clang: GCC spills the
    // four stored register pairs of a pass to the stack, which costs more
    // than the pass saves; clang keeps them in registers (the clang builds'
    // tests check its code against the literal implementation too).
#if defined(__clang__)
    static constexpr bool kPairs = true;
#else
    static constexpr bool kPairs = false;
#endif
    // Nor three (transform.h).
    static constexpr bool kTriples = false;
    // No loads or stores of 32 bytes with an offset: vld1 and vst1 take a
    // post-index only.
    static constexpr bool kOffsets = false;

    // 32 bytes as two registers, for work lane by lane: one vld2q (vst2q),
    // whose split of the lanes does not matter then.
    static int16x8x2_t load32(const int16_t* p) { return vld2q_s16(p); }
    static void store32(int16_t* p, int16x8x2_t v) { vst2q_s16(p, v); }
    static void store32_any(int16_t* p, int16x8x2_t v) { vst2q_s16(p, v); }

    // p, as a base the compiler cannot fold into another's offsets.
    template <class T>
    static T* base(T* p) {
        asm("" : "+r"(p));
        return p;
    }
    // p + n, under clang a pointer of its own: clang otherwise addresses
    // the pointers of a loop that move together from one index, by an add
    // each (loads and stores of structures take no register offset), where
    // a pointer of its own moves by the post-index of its last access. GCC
    // moves them apart itself, and the natural stages cost it more so.
    template <class T>
    static T* step(T* p, int n) {
#if defined(__clang__)
        return base(p + n);
#else
        return p + n;
#endif
    }

    // 2 a b for the upper four lanes, exact (neither factor is -32768).
    static int32x4_t dmull_high(int16x8_t a, int16x8_t b) {
        return vqdmull_s16(vget_high_s16(a), vget_high_s16(b));
    }
    static int32x4_t dmlal_high(int32x4_t acc, int16x8_t a, int16x8_t b) {
        return vqdmlal_s16(acc, vget_high_s16(a), vget_high_s16(b));
    }
    static int32x4_t dmlsl_high(int32x4_t acc, int16x8_t a, int16x8_t b) {
        return vqdmlsl_s16(acc, vget_high_s16(a), vget_high_s16(b));
    }
    // a * w[L] >> 15 by element (the d register that holds lane L).
    template <int L>
    static int16x8_t mulh_lane(int16x8_t a, int16x8_t w) {
        if constexpr (L < 4) {
            return vqdmulhq_lane_s16(a, vget_low_s16(w), L);
        } else {
            return vqdmulhq_lane_s16(a, vget_high_s16(w), L - 4);
        }
    }
    // 2 a w[0] and 2 a w[1] for the lower and the upper four lanes of a.
    static int32x4_t dmull_lane0(int16x8_t a, int16x8_t w) {
        return vqdmull_lane_s16(vget_low_s16(a), vget_low_s16(w), 0);
    }
    static int32x4_t dmull_high_lane0(int16x8_t a, int16x8_t w) {
        return vqdmull_lane_s16(vget_high_s16(a), vget_low_s16(w), 0);
    }
    static int32x4_t dmlal_lane1(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlal_lane_s16(acc, vget_low_s16(a), vget_low_s16(w), 1);
    }
    static int32x4_t dmlal_high_lane1(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlal_lane_s16(acc, vget_high_s16(a), vget_low_s16(w), 1);
    }
    static int32x4_t dmlsl_lane1(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlsl_lane_s16(acc, vget_low_s16(a), vget_low_s16(w), 1);
    }
    static int32x4_t dmlsl_high_lane1(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlsl_lane_s16(acc, vget_high_s16(a), vget_low_s16(w), 1);
    }
    // Bits 16..31 of eight 32-bit lanes, lanes 0..3 from lo: one vuzp.
    static int16x8_t high16(int32x4_t lo, int32x4_t hi) {
        return vuzpq_s16(vreinterpretq_s16_s32(lo), vreinterpretq_s16_s32(hi)).val[1];
    }
    static int32x4_t mull_high(int16x8_t a, int16x8_t b) {
        return vmull_s16(vget_high_s16(a), vget_high_s16(b));
    }
    static int32x4_t mlal_high(int32x4_t acc, int16x8_t a, int16x8_t b) {
        return vmlal_s16(acc, vget_high_s16(a), vget_high_s16(b));
    }
    // The eight lanes in reverse order.
    static int16x8_t reverse(int16x8_t v) {
        const int16x8_t r = vrev64q_s16(v);
        return vcombine_s16(vget_high_s16(r), vget_low_s16(r));
    }
    // Lane 3 in every lane.
    static uint32x4_t last_lane(uint32x4_t v) { return vdupq_lane_u32(vget_high_u32(v), 1); }
    // The low (high) 64 bits of a, then those of b.
    static int32x4_t low_halves(int32x4_t a, int32x4_t b) {
        return vcombine_s32(vget_low_s32(a), vget_low_s32(b));
    }
    static int32x4_t high_halves(int32x4_t a, int32x4_t b) {
        return vcombine_s32(vget_high_s32(a), vget_high_s32(b));
    }
    // The four lane sums of a, b, c, d, in that order.
    static int32x4_t sums4(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d) {
        const int32x2_t ab = vpadd_s32(vpadd_s32(vget_low_s32(a), vget_high_s32(a)),
                                       vpadd_s32(vget_low_s32(b), vget_high_s32(b)));
        const int32x2_t cd = vpadd_s32(vpadd_s32(vget_low_s32(c), vget_high_s32(c)),
                                       vpadd_s32(vget_low_s32(d), vget_high_s32(d)));
        return vcombine_s32(ab, cd);
    }
    static int32_t sum_across(int32x4_t v) {
        const int32x2_t s = vpadd_s32(vget_low_s32(v), vget_high_s32(v));
        return vget_lane_s32(vpadd_s32(s, s), 0);
    }
    static uint32_t sum_across_u16(uint16x8_t v) {
        const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(v));
        return static_cast<uint32_t>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
    }
    // Eight words summed pairwise into four lanes (which pairs does not
    // matter to their total): one vld2q, which loads 32 bytes.
    static uint32x4_t pairs8(const uint32_t* p) {
        const uint32x4x2_t v = vld2q_u32(p);
        return vaddq_u32(v.val[0], v.val[1]);
    }
    static uint16_t max_across(uint16x8_t v) {
        uint16x4_t m = vpmax_u16(vget_low_u16(v), vget_high_u16(v));
        m = vpmax_u16(m, m);
        return vget_lane_u16(vpmax_u16(m, m), 0);
    }
};

}  // namespace
}  // namespace sonel::kernels::neon

#endif
