// The literal implementation of the signal path, stage for stage as the
// arithmetic is defined, kept beside the tests so that the fast paths of the
// library can be checked against it bit for bit. Nothing here is shipped.
#ifndef SONEL_TESTS_REFERENCE_REFERENCE_H
#define SONEL_TESTS_REFERENCE_REFERENCE_H

#include <cstdint>

#include "containers/complex16.h"
#include "fingerprint/fingerprint_fxp.h"

namespace sonel::reference {

// In-place radix-2 transform of 2^m points: bit reversal by the running
// counter, a full scan before every stage, one butterfly at a time.
// inverse != 0 selects e^(+2 pi i kt/n). Returns the block exponent. With
// `peak`, peak[s] receives the largest magnitude of a part seen by the scan
// before stage s + 1 (s = 0 .. m - 1).
int32_t fix_fft(int16_t* re, int16_t* im, int m, int inverse, int32_t* peak = nullptr);

// 1024 real samples to 512 bins through one 512-point transform and the
// split step. Returns the block exponent.
int32_t real_fft_1024(const int16_t* x, cplx16* y);

// Window, transform, band energies and bits of one frame; replaces the
// previous-frame pair in `fp`.
uint32_t sub_fingerprint(SonelFp* fp, const int16_t* samples);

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
