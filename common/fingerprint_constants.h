/* The fingerprint's sizes and its exported constant tables: what the tables,
 * the kernels and the engine share, each from its own layer. The detector's
 * record and operations are in fingerprint/fingerprint_fxp.h, the chief
 * header, which includes this one. */
#ifndef SONEL_COMMON_FINGERPRINT_CONSTANTS_H
#define SONEL_COMMON_FINGERPRINT_CONSTANTS_H

#include <stdint.h>

#include "common/sonel_api.h"

SONEL_EXTERN_C_BEGIN

#define SONELFP_FRAME_LENGTH 1024 /* decimated samples per analysis frame */
#define SONELFP_HOP 64            /* decimated samples between frames */
#define SONELFP_DECIMATION 8
#define SONELFP_LPF_TAPS 37
#define SONELFP_BANDS 33
#define SONELFP_HISTORY_LENGTH 186   /* sub-fingerprints compared per match */
#define SONELFP_REFERENCES 2         /* references stored in refHash */
#define SONELFP_MATCH_THRESHOLD 2600 /* largest Hamming distance reported as a match */

/* Hann window of length 1024 (denominator 1023), Q15 scaled to 32767. */
SONEL_API extern const int16_t fpWindow_fxp[SONELFP_FRAME_LENGTH];
/* FFT bins bounding the 33 bands: band b is [edge[b], edge[b + 1]). */
SONEL_API extern const int16_t fpBandEdges_fxp[SONELFP_BANDS + 1];
/* round(2560 / band width in bins). */
SONEL_API extern const int16_t fpBandScale_fxp[SONELFP_BANDS];

/* Low-pass taps of the decimating filter, Q15; tap 0 multiplies the newest
 * sample. */
SONEL_API extern const int16_t fpLpfCoef_fxp[SONELFP_LPF_TAPS];

/* The two stored references, 186 sub-fingerprints each, oldest first;
 * reference r occupies words 186 r .. 186 r + 185. */
SONEL_API extern const uint32_t refHash[SONELFP_REFERENCES * SONELFP_HISTORY_LENGTH];

SONEL_EXTERN_C_END

#endif
