// Stages of one sub-fingerprint, exposed for the detector's fast paths and
// for tests.
#ifndef SONEL_FINGERPRINT_SUB_FINGERPRINT_H
#define SONEL_FINGERPRINT_SUB_FINGERPRINT_H

#include <cstdint>

#include "containers/complex16.h"
#include "fingerprint/fingerprint_fxp.h"
#include "kernels/kernels.h"

namespace sonel::fp {

// Aligns the two frames' scales, derives the 32 bits (Kernels::word) and
// stores the current energies and exponent in `fp` as the previous frame's.
uint32_t derive_bits(const kernels::Kernels& k, SonelFp* fp, const int32_t* energy,
                     int32_t exponent);

// The whole operation behind calculateFingerPrint_fxp.
uint32_t sub_fingerprint(SonelFp* fp, const int16_t* samples);
// The same through a given table of kernels; where `advanced` is not null it
// also gets the samples moved on by one hop (Kernels::weighted_input).
uint32_t sub_fingerprint(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples,
                         int16_t* advanced);

}  // namespace sonel::fp

#endif
