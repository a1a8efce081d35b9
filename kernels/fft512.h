// The 512-point forward transform of the detector's 1024-sample real frames,
// arranged for speed and bit-exact with the radix-2 stages of fft/radix2.h
// (forward, halving above 14000): what every instruction set's form shares.
//
// Data are interleaved complex values (cplx16). The first six stages run on
// the samples in natural order, where a stage pairs elements 512 >> s apart
// and every pair of a run shares its twiddle factor; the bit-reversal
// permutation then moves the data into the order the last three stages need,
// where partners are 64 to 256 elements apart and the twiddle factors of
// neighbouring pairs are neighbours in a table. Every stage keeps the largest
// and smallest part it stores, which decides whether the next stage halves,
// so no stage rereads its data just to scan it.
#ifndef SONEL_KERNELS_FFT512_H
#define SONEL_KERNELS_FFT512_H

#include <cstdint>

#include "containers/complex16.h"

namespace sonel::kernels::fft512 {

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
// A namespace-scope constant computed from Sinewave during the library's
// static initialisation (kernels/tables.cpp), so reading it costs no guard
// check; it must not be read by other static initialisers, which may run
// first.
extern const Twiddles kTwiddles;
inline const Twiddles& twiddles() { return kTwiddles; }

// Twice the window fpWindow_fxp (0..65534), for unsigned high products; a
// constant of the same kind.
struct DoubledWindow {
    alignas(32) uint16_t w2[2 * kPoints];
};
extern const DoubledWindow kDoubledWindow;

constexpr int reverse_bits(int v, int bits) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

// The stage order for a form whose stages work in place on cplx16 (the SIMD
// forms; the portable one keeps a form of its own between stages). Stages
// provides
//   natural_stage(z, s, halve): stage s (1..6) in natural order, in place;
//       returns whether any stored part exceeds kLimit;
//   permute(src, dst): dst[reverse_bits(t, 9)] = src[t];
//   reversed_stage(z, s, halve, scan): stage s (7..9) in bit-reversed order,
//       in place; with `scan` the result tells whether any stored part
//       exceeds kLimit, without it the result means nothing (the last stage
//       has no successor).
template <class Stages>
inline int32_t run_stages(cplx16* z, cplx16* out, bool input_exceeds) {
    bool halve = input_exceeds;
    int32_t e = 0;
    for (int s = 1; s <= kNaturalStages; ++s) {
        e += halve;
        halve = Stages::natural_stage(z, s, halve);
    }
    Stages::permute(z, out);
    for (int s = kNaturalStages + 1; s <= 9; ++s) {
        e += halve;
        halve = Stages::reversed_stage(out, s, halve, s < 9);
    }
    return e;
}

}  // namespace sonel::kernels::fft512

#endif
