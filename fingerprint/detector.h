// Stages of the streaming detector shared by detection and offline
// generation: decimating filter, framing and history.
#ifndef SONEL_FINGERPRINT_DETECTOR_H
#define SONEL_FINGERPRINT_DETECTOR_H

#include <cstdint>

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::fp {

// Value of every history word after a reset: alternating bits, 16 of 32 set.
constexpr uint32_t kResetHistoryWord = 0x55555555u;

// Frame samples kept when the frame advances by one hop.
constexpr int kRetainedSamples = SONELFP_FRAME_LENGTH - SONELFP_HOP;

// One input sample through the delay line and, on decimation phase 0, the
// filter into `frame`. True when that completed the frame.
bool push_sample(SonelFp* fp, int16_t x);

// Moves history[1..185] to history[0..184]; the oldest word drops out and
// history[185] awaits the new word.
void shift_history(SonelFp* fp);

// Moves the frame on by one hop, keeping its newest 960 samples.
void advance_frame(SonelFp* fp);

// Streaming detection of n samples against `refs` (two references laid out
// as refHash): the reference's index at the first match, the rest of the
// samples dropped; -1 when n <= 0 (nothing changes) or nothing matched.
int32_t detect(SonelFp* fp, const int16_t* samples, int32_t n, const uint32_t* refs);

}  // namespace sonel::fp

#endif
