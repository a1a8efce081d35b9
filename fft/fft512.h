// The 512-point forward transform of the 1024-sample real frame, arranged for
// speed and bit-exact with the radix-2 stages of radix2.h (forward, halving
// above 14000).
//
// Data are interleaved complex values (cplx16). The first six stages run on
// the samples in natural order, where a stage pairs elements 512 >> s apart
// and every pair of a run shares its twiddle factor; the bit-reversal
// permutation then moves the data into the order the last three stages need,
// where partners are 64 to 256 elements apart and the twiddle factors of
// neighbouring pairs are neighbours in a table. Every stage keeps the largest
// and smallest part it stores, which decides whether the next stage halves,
// so no stage rereads its data just to scan it.
#ifndef SONEL_FFT_FFT512_H
#define SONEL_FFT_FFT512_H

#include <cstdint>

#include "containers/complex16.h"

namespace sonel::fft::fft512 {

constexpr int kPoints = 512;
constexpr int kNaturalStages = 6;  // stages 1..6 before the permutation

// A stage halves when a part of its input has a magnitude above this.
constexpr int16_t kLimit = 14000;

// Twiddle factors of stage s (half-span l = 2^(s-1)), group q at index l + q,
// plain and halved (index [1]). wr = cos, wi = -sin of 2 pi q / 2l. The pair
// forms serve multiply-add instructions on interleaved (re, im) lanes:
// pair_tr = (wr, -wi), pair_ti = (wi, wr), low half first.
struct Twiddles {
    // Split step of the 1024-point real transform, bin k: (cos, 0) and
    // (sin, 0) of 2 pi k / 1024 as 32-bit lanes, and the plain values.
    alignas(32) uint32_t split_co[kPoints];
    alignas(32) uint32_t split_si[kPoints];
    alignas(32) int16_t co[kPoints];
    alignas(32) int16_t si[kPoints];
    alignas(32) int16_t wr[2][kPoints];
    alignas(32) int16_t wi[2][kPoints];
    alignas(32) uint32_t pair_tr[2][kPoints];
    alignas(32) uint32_t pair_ti[2][kPoints];
    // The pair forms in the order of the natural-order stages 1..6: group g
    // of stage s (l = 2^(s-1)) at index l + g holds the factor of group
    // reverse_bits(g, s - 1).
    alignas(32) uint32_t natural_tr[2][1 << kNaturalStages];
    alignas(32) uint32_t natural_ti[2][1 << kNaturalStages];
};
// Filled when the library loads; read through twiddles() (no guard check on
// every stage, as a function-local static would need).
extern const Twiddles kTwiddles;
inline const Twiddles& twiddles() { return kTwiddles; }

constexpr int reverse_bits(int v, int bits) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

// One implementation of the stage loops for one instruction set.
struct Backend {
    const char* name;
    // Whether any real or imaginary part of z[0..n) exceeds kLimit in magnitude.
    bool (*exceeds)(const cplx16* z, int n);
    // Stage s (1..6) in natural order, in place. Returns whether any stored
    // part exceeds kLimit.
    bool (*natural_stage)(cplx16* z, int s, bool halve);
    // dst[reverse_bits(t, 9)] = src[t].
    void (*permute)(const cplx16* src, cplx16* dst);
    // Stage s (7..9) in bit-reversed order, in place. With `scan` the result
    // tells whether any stored part exceeds kLimit; without it the result
    // means nothing (the last stage has no successor).
    bool (*reversed_stage)(cplx16* z, int s, bool halve, bool scan);
    // z[t] = (x[2t] * w[2t] >> 15, x[2t+1] * w[2t+1] >> 15) for t < 512, given
    // w2 = 2 w (0 <= w <= 32767) as unsigned 16-bit values; returns whether
    // any part exceeds kLimit.
    bool (*weighted_input)(const int16_t* x, const uint16_t* w2, cplx16* z);
    // Running sums of the bins' powers through the split step, z being the
    // transform with z[512] = z[0]. The power of bin k is (re^2 + im^2
    // wrapped to 32 bits) >> 2 (arithmetic); sums[0] = 0 and sums[i] = the
    // powers of bins first .. first + i - 1 added modulo 2^32, for i <= count
    // (count a multiple of 8, first + count <= 512). A band's sum is then the
    // difference of two entries, exact modulo 2^32 like the direct sum.
    void (*power_sums)(const cplx16* z, int first, int count, uint32_t* sums);
    // The whole transform in one call, for a backend whose stages keep the
    // data in a form of their own between stages (null for the others, whose
    // stage functions forward() runs; the stage functions of a backend that
    // has this are null).
    int32_t (*transform)(cplx16* z, cplx16* out, bool input_exceeds);
};

extern const Backend kScalar;
#if defined(__SSE2__)
extern const Backend kSse2;
#endif
#if defined(__x86_64__)
// Built with AVX2 code generation; usable only where the processor has it.
extern const Backend kAvx2;
bool have_avx2();
#endif
#if defined(__ARM_NEON) && !defined(__aarch64__)
extern const Backend kNeon;
#endif
#if defined(__aarch64__)
extern const Backend kNeon64;
#endif

// The backend the library uses: without SIMD the scalar one; with SIMD NEON
// on ARM, and on x86-64 AVX2 where the processor has it, else SSE2.
const Backend& selected_backend();
// Every backend built into this binary that this processor can run (scalar
// first), for tests.
int backend_count();
const Backend& backend(int i);

// Transforms z (natural order; its contents are destroyed) into out (natural
// order). `input_exceeds` is the scan of z's parts. Returns the block exponent.
int32_t forward(const Backend& b, cplx16* z, cplx16* out, bool input_exceeds);

}  // namespace sonel::fft::fft512

#endif
