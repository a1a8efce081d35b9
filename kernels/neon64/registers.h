// What the ARM kernels (kernels/arm/) need that differs between the two NEON
// instruction sets, for AArch64 (A64 Advanced SIMD, 32 registers): the
// second-half multiplies (sqdmull2), uzp2 and the across-vector maximum.
#ifndef SONEL_KERNELS_NEON64_REGISTERS_H
#define SONEL_KERNELS_NEON64_REGISTERS_H

#include <arm_neon.h>

namespace sonel::kernels::neon64 {
namespace {

struct Neon64 {
    // The permutation transposes by trn (transform.h).
    static constexpr bool kColumnStores = false;
    // Two stages in one pass where the first is proven within the limit
    // (transform.h).
    static constexpr bool kPairs = true;
    // Three stages in one pass where the first two are proven (transform.h):
    // eight register pairs of data and the factors of seven groups.
    static constexpr bool kTriples = true;
    // Loads and stores of 32 bytes with an offset (ldp, stp).
    static constexpr bool kOffsets = true;

    // 32 bytes as two registers, for work lane by lane. GCC: ld1 and st1 of
    // two consecutive registers, and for values computed in two registers of
    // the allocator's choice an stp (an st1 or st2 of them has GCC copy them
    // into consecutive registers first). clang: ldp and stp throughout, whose
    // offsets save it the address adds of ld1 and st1.
#if defined(__clang__)
    static int16x8x2_t load32(const int16_t* p) { return {{vld1q_s16(p), vld1q_s16(p + 8)}}; }
    static void store32(int16_t* p, int16x8x2_t v) { store32_any(p, v); }
#else
    static int16x8x2_t load32(const int16_t* p) { return vld1q_s16_x2(p); }
    static void store32(int16_t* p, int16x8x2_t v) { vst1q_s16_x2(p, v); }
#endif
    static void store32_any(int16_t* p, int16x8x2_t v) {
        vst1q_s16(p, v.val[0]);
        vst1q_s16(p + 8, v.val[1]);
    }

    // Two registers from (to) 32 consecutive bytes by one ldp (stp). GCC 12
    // pairs two such loads (stores) only where they end up next to each
    // other, and an ld1 (st1) of two registers has it copy them into
    // consecutive ones; clang pairs plain loads and stores itself. The
    // operands name the two halves apart: as one register each, the address
    // may take the offsets of a pair of quad registers.
    static void load_pair(const int32_t* p, int32x4_t& a, int32x4_t& b) {
#if defined(__clang__)
        a = vld1q_s32(p);
        b = vld1q_s32(p + 4);
#else
        asm("ldp %q0, %q1, %2"
            : "=w"(a), "=w"(b)
            : "Ump"(*reinterpret_cast<const int32x4_t*>(p)),
              "m"(*reinterpret_cast<const int32x4_t*>(p + 4)));
#endif
    }
    static void store_pair(int32_t* p, int32x4_t a, int32x4_t b) {
#if defined(__clang__)
        vst1q_s32(p, a);
        vst1q_s32(p + 4, b);
#else
        asm("stp %q2, %q3, %0"
            : "=Ump"(*reinterpret_cast<int32x4_t*>(p)), "=m"(*reinterpret_cast<int32x4_t*>(p + 4))
            : "w"(a), "w"(b));
#endif
    }

    // p, as a base the compiler cannot fold into another's offsets (GCC
    // folds q + 1024 + 512 back into an offset of q, which ldp and stp of
    // quad registers do not take beyond 1008, and adds it apart each time).
    template <class T>
    static T* base(T* p) {
        asm("" : "+r"(p));
        return p;
    }
    // p + n, a pointer of its own: clang otherwise addresses the pointers
    // of a loop that move together from one index, by an add each (loads
    // and stores of structures take no register offset), where a pointer
    // of its own moves by the post-index of its last access.
    template <class T>
    static T* step(T* p, int n) {
        return base(p + n);
    }

    // 2 a b for the upper four lanes, exact (neither factor is -32768).
    static int32x4_t dmull_high(int16x8_t a, int16x8_t b) { return vqdmull_high_s16(a, b); }
    static int32x4_t dmlal_high(int32x4_t acc, int16x8_t a, int16x8_t b) {
        return vqdmlal_high_s16(acc, a, b);
    }
    static int32x4_t dmlsl_high(int32x4_t acc, int16x8_t a, int16x8_t b) {
        return vqdmlsl_high_s16(acc, a, b);
    }
    // a * w[L] >> 15 by element.
    template <int L>
    static int16x8_t mulh_lane(int16x8_t a, int16x8_t w) {
        return vqdmulhq_laneq_s16(a, w, L);
    }
    // 2 a w[0] and 2 a w[1] for the lower and the upper four lanes of a.
    static int32x4_t dmull_lane0(int16x8_t a, int16x8_t w) {
        return vqdmull_laneq_s16(vget_low_s16(a), w, 0);
    }
    static int32x4_t dmull_high_lane0(int16x8_t a, int16x8_t w) {
        return vqdmull_high_laneq_s16(a, w, 0);
    }
    static int32x4_t dmlal_lane1(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlal_laneq_s16(acc, vget_low_s16(a), w, 1);
    }
    static int32x4_t dmlal_high_lane1(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlal_high_laneq_s16(acc, a, w, 1);
    }
    static int32x4_t dmlsl_lane1(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlsl_laneq_s16(acc, vget_low_s16(a), w, 1);
    }
    static int32x4_t dmlsl_high_lane1(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlsl_high_laneq_s16(acc, a, w, 1);
    }
    // The same by any lane L of w.
    template <int L>
    static int32x4_t dmull_lane(int16x8_t a, int16x8_t w) {
        return vqdmull_laneq_s16(vget_low_s16(a), w, L);
    }
    template <int L>
    static int32x4_t dmull_high_lane(int16x8_t a, int16x8_t w) {
        return vqdmull_high_laneq_s16(a, w, L);
    }
    template <int L>
    static int32x4_t dmlal_lane(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlal_laneq_s16(acc, vget_low_s16(a), w, L);
    }
    template <int L>
    static int32x4_t dmlal_high_lane(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlal_high_laneq_s16(acc, a, w, L);
    }
    template <int L>
    static int32x4_t dmlsl_lane(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlsl_laneq_s16(acc, vget_low_s16(a), w, L);
    }
    template <int L>
    static int32x4_t dmlsl_high_lane(int32x4_t acc, int16x8_t a, int16x8_t w) {
        return vqdmlsl_high_laneq_s16(acc, a, w, L);
    }
    // Bits 16..31 of eight 32-bit lanes, lanes 0..3 from lo: one uzp2.
    static int16x8_t high16(int32x4_t lo, int32x4_t hi) {
        return vuzp2q_s16(vreinterpretq_s16_s32(lo), vreinterpretq_s16_s32(hi));
    }
    static int32x4_t mull_high(int16x8_t a, int16x8_t b) { return vmull_high_s16(a, b); }
    static int32x4_t mlal_high(int32x4_t acc, int16x8_t a, int16x8_t b) {
        return vmlal_high_s16(acc, a, b);
    }
    // The eight lanes in reverse order: one table lookup.
    static int16x8_t reverse(int16x8_t v) {
        static constexpr uint8_t kOrder[16] = {14, 15, 12, 13, 10, 11, 8, 9,
                                               6,  7,  4,  5,  2,  3,  0, 1};
        return vreinterpretq_s16_u8(vqtbl1q_u8(vreinterpretq_u8_s16(v), vld1q_u8(kOrder)));
    }
    // Lane 3 in every lane.
    static uint32x4_t last_lane(uint32x4_t v) { return vdupq_laneq_u32(v, 3); }
    // The low (high) 64 bits of a, then those of b: one trn1 (trn2).
    static int32x4_t low_halves(int32x4_t a, int32x4_t b) {
        return vreinterpretq_s32_s64(
            vtrn1q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
    }
    static int32x4_t high_halves(int32x4_t a, int32x4_t b) {
        return vreinterpretq_s32_s64(
            vtrn2q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
    }
    // The four lane sums of a, b, c, d, in that order: three addp.
    static int32x4_t sums4(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d) {
        return vpaddq_s32(vpaddq_s32(a, b), vpaddq_s32(c, d));
    }
    static int32_t sum_across(int32x4_t v) { return vaddvq_s32(v); }
    static uint32_t sum_across_u16(uint16x8_t v) { return vaddlvq_u16(v); }
    static uint16_t max_across(uint16x8_t v) { return vmaxvq_u16(v); }
    // Eight words summed pairwise into four lanes (which pairs does not
    // matter to their total): an ldp of two registers at a fixed offset.
    static uint32x4_t pairs8(const uint32_t* p) {
        return vaddq_u32(vld1q_u32(p), vld1q_u32(p + 4));
    }
};

}  // namespace
}  // namespace sonel::kernels::neon64

#endif
