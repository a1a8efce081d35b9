// The checks made once at each exported entry point of the engine: a
// caller's null pointer, a vector whose length promises elements it lacks,
// or a record whose counters would index its arrays out of bounds gets the
// function's refusal instead of a write out of bounds.
#ifndef SONEL_FINGERPRINT_ENTRY_CHECKS_H
#define SONEL_FINGERPRINT_ENTRY_CHECKS_H

#include "containers/vector_ops.h"
#include "fingerprint/fingerprint_fxp.h"

namespace sonel::fp {

template <class Vector>
inline bool usable_vector(const Vector* v) {
    return vec::usable(v);
}

// The block exponents a 512-point transform can give (one per stage): the
// bits compare energies shifted by twice the difference of two of them, so
// a previous exponent outside 0..9 would shift by 32 bits or more.
constexpr int32_t kMaxBlockExponent = 9;

// A record whose previous frame can be compared with a new one.
inline bool usable_previous_frame(const SonelFp* fp) {
    return fp != nullptr && fp->prev_exponent >= 0 && fp->prev_exponent <= kMaxBlockExponent;
}

// `decim_phase` 0..7 and `frame_fill` 0..1024: the streaming code stores at
// frame[frame_fill] only below 1024 and fingerprints a full frame first.
inline bool usable_record(const SonelFp* fp) {
    return usable_previous_frame(fp) && fp->decim_phase >= 0 &&
           fp->decim_phase < SONELFP_DECIMATION && fp->frame_fill >= 0 &&
           fp->frame_fill <= SONELFP_FRAME_LENGTH;
}

}  // namespace sonel::fp

#endif
