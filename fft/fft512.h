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
    alignas(32) int16_t wr[2][kPoints];
    alignas(32) int16_t wi[2][kPoints];
    alignas(32) uint32_t pair_tr[2][kPoints];
    alignas(32) uint32_t pair_ti[2][kPoints];
};
const Twiddles& twiddles();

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
};

extern const Backend kScalar;
#if defined(__SSE2__)
extern const Backend kSse2;
#endif
#if defined(__ARM_NEON)
extern const Backend kNeon;
#endif

// The backend the library uses: SIMD when built with it, else scalar.
const Backend& selected_backend();
// Every backend built into this binary (scalar first), for tests.
int backend_count();
const Backend& backend(int i);

// Transforms z (natural order; its contents are destroyed) into out (natural
// order). `input_exceeds` is the scan of z's parts. Returns the block exponent.
int32_t forward(const Backend& b, cplx16* z, cplx16* out, bool input_exceeds);

}  // namespace sonel::fft::fft512

#endif
