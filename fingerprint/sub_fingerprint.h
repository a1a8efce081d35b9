// Stages of one sub-fingerprint, exposed for the detector's fast paths and
// for tests.
#ifndef SONEL_FINGERPRINT_SUB_FINGERPRINT_H
#define SONEL_FINGERPRINT_SUB_FINGERPRINT_H

#include <cstdint>

#include "containers/complex16.h"
#include "fingerprint/fingerprint_fxp.h"
#include "kernels/kernels.h"

namespace sonel::fp {

// The 33 band energies of a frame from running sums of the bins' powers (re^2 + im^2) >> 2:
// sums[i] holds the powers of bins first_bin .. first_bin + i - 1 added
// modulo 2^32.
void band_energies_from_sums(const uint32_t* sums, int first_bin, int32_t* energy);

// Aligns the two frames' scales, derives the 32 bits and stores the current
// energies and exponent in `fp` as the previous frame's.
uint32_t derive_bits(SonelFp* fp, const int32_t* energy, int32_t exponent);

// The whole operation behind calculateFingerPrint_fxp.
uint32_t sub_fingerprint(SonelFp* fp, const int16_t* samples);
// The same through a given table of kernels; where `advanced` is not null it
// also gets the samples moved on by one hop (Kernels::weighted_input).
uint32_t sub_fingerprint(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples,
                         int16_t* advanced);

}  // namespace sonel::fp

#endif
