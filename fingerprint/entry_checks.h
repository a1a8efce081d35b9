// The checks made once at each exported entry point of the engine: a
// caller's null pointer, a vector whose length promises elements it lacks,
// or a record whose counters would index its arrays out of bounds gets the
// function's refusal instead of a write out of bounds.
#ifndef SONEL_FINGERPRINT_ENTRY_CHECKS_H
#define SONEL_FINGERPRINT_ENTRY_CHECKS_H

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::fp {

template <class Vector>
inline bool usable_vector(const Vector* v) {
    return v != nullptr && (v->length <= 0 || v->data != nullptr);
}

// `decim_phase` 0..7 and `frame_fill` 0..1024: the streaming code stores at
// frame[frame_fill] only below 1024 and fingerprints a full frame first.
inline bool usable_record(const SonelFp* fp) {
    return fp != nullptr && fp->decim_phase >= 0 && fp->decim_phase < SONELFP_DECIMATION &&
           fp->frame_fill >= 0 && fp->frame_fill <= SONELFP_FRAME_LENGTH;
}

}  // namespace sonel::fp

#endif
