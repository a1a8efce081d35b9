// Stages of one sub-fingerprint, exposed for the detector's fast paths and
// for tests.
#ifndef SONEL_FINGERPRINT_SUB_FINGERPRINT_H
#define SONEL_FINGERPRINT_SUB_FINGERPRINT_H

#include <cstdint>

#include "containers/complex16.h"
#include "fft/fft512.h"
#include "fingerprint/fingerprint_fxp.h"

namespace sonel::fp {

// x[i] * window[i] >> 15 for the 1024 samples of a frame.
void apply_window(const int16_t* x, int16_t* windowed);

// The 33 band energies of a 512-bin spectrum.
void band_energies(const cplx16* spectrum, int32_t* energy);
// The same from running sums of the bins' powers (re^2 + im^2) >> 2:
// sums[i] holds the powers of bins first_bin .. first_bin + i - 1 added
// modulo 2^32.
void band_energies_from_sums(const uint32_t* sums, int first_bin, int32_t* energy);

// Aligns the two frames' scales, derives the 32 bits and stores the current
// energies and exponent in `fp` as the previous frame's.
uint32_t derive_bits(SonelFp* fp, const int32_t* energy, int32_t exponent);

// The whole operation behind calculateFingerPrint_fxp.
uint32_t sub_fingerprint(SonelFp* fp, const int16_t* samples);
// The same through a given backend of the transform.
uint32_t sub_fingerprint(const fft::fft512::Backend& backend, SonelFp* fp, const int16_t* samples);

}  // namespace sonel::fp

#endif
