// The literal implementation of the signal path, kept beside the tests: what
// the library's fast forms (kernels/) and its shipped literal stages (fft/,
// fingerprint/) are checked against, bit for bit. Nothing here is shipped.
//
// It is written apart from the library's own literal code on purpose, and in
// another shape. Each routine here follows the documented steps one by one
// on plain 32-bit integers with an explicit cut to the low 16 bits: the
// bit reversal by the running counter, a scan of both arrays before every
// stage that also yields the stage's peak, the split and merge steps of the
// real transforms as written formulas, the detector one input sample at a
// time with the whole delay line moved on every sample. The shipped literal
// code is shaped for reuse and speed instead (fft/radix2.cpp reverses the
// bits of each index and scans through the shared helpers, fft/real_split.h
// is one split function for three callers, the detector filters a linear
// buffer). A misreading of the arithmetic in one writing therefore shows up
// as a mismatch instead of being repeated in what it is checked against.
// Keep the two apart: nothing here calls library code beyond the tables and
// the record type.
#ifndef SONEL_TESTS_REFERENCE_REFERENCE_H
#define SONEL_TESTS_REFERENCE_REFERENCE_H

#include <cstdint>

#include "containers/complex16.h"
#include "fingerprint/fingerprint_fxp.h"

namespace sonel::reference {

// Halving limits: fix_fft in either direction and the 8192-sample pair halve
// a stage above 14000, fix_ifft (and the 1024-sample inverses) above 16383.
constexpr int32_t kForwardLimit = 14000;
constexpr int32_t kInverseLimit = 16383;

// In-place radix-2 transform of 2^m points (0 <= m <= 13): bit reversal by
// the running counter, a full scan before every stage, one butterfly at a
// time; a stage halves when a part's magnitude (-32768 counting as 32768)
// exceeds `limit`. `inverse` selects e^(+2 pi i kt/n). Returns the block
// exponent. With `peak`, peak[s] receives the largest magnitude of a part
// seen by the scan before stage s + 1 (s = 0 .. m - 1).
int32_t radix2(int16_t* re, int16_t* im, int m, bool inverse, int32_t limit,
               int32_t* peak = nullptr);

// fix_fft: radix2 with the forward limit in either direction.
inline int32_t fix_fft(int16_t* re, int16_t* im, int m, int inverse, int32_t* peak = nullptr) {
    return radix2(re, im, m, inverse != 0, kForwardLimit, peak);
}

// LumoFft_fft_fxp_new on 1024 samples: one 512-point transform and the split
// step, y[k] = conj(X[k]) 2^-e. Returns e.
int32_t real_fft_1024(const int16_t* x, cplx16* y);

// The split step of real_fft_1024 alone, from the 512-point transform z.
void split_1024(const cplx16* z, cplx16* y);

// LumoFft_ifft_fxp (saturate false) and Psycho_ifft_fxp (true) on bins
// 0..511: the 1024 samples. Returns the final shift |e - 2|.
int32_t inverse_fft_1024(const cplx16* y, int16_t* out, bool saturate);

// LumoFft_fftSync_fxp on 8192 samples: 4096 bins X[k] 2^-e. Returns e.
int32_t long_fft_8192(const int16_t* x, cplx16* y);

// LumoFft_ifftSync_fxp on 4096 bins: 8192 samples. Returns the inner
// transform's block exponent.
int32_t long_ifft_8192(const cplx16* y, int16_t* x);

// x[i] * window[i] >> 15 for the 1024 samples of a frame.
void apply_window(const int16_t* x, int16_t* windowed);

// The 33 band energies of a 512-bin spectrum.
void band_energies(const cplx16* spectrum, int32_t* energy);

// Window, transform, band energies and bits of one frame; replaces the
// previous-frame pair in `fp`.
uint32_t sub_fingerprint(SonelFp* fp, const int16_t* samples);

// Bits in which the 186-word windows a and b differ, by the mask-method
// population count.
int32_t hamming_distance(const uint32_t* a, const uint32_t* b);

// The literal streaming detector: every sample moves the whole delay line,
// the filter runs on phase 0, one literal sub-fingerprint per frame, the
// history and the frame moved by block moves, matching by the mask-method
// population count. Same results and record as detectFingerPrint_fxp.
int32_t detect(SonelFp* fp, const int16_t* samples, int32_t n, const uint32_t* refs);

// The literal offline generation (without the output vector): the words the
// buffer completes are appended to `out`; returns their number.
int32_t generate(SonelFp* fp, const int16_t* samples, int32_t n, uint32_t* out);

}  // namespace sonel::reference

#endif
