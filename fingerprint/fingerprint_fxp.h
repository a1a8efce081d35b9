/* Fixed-point audio fingerprint: the detector context, sub-fingerprint
 * extraction and its tables. */
#ifndef SONEL_FINGERPRINT_FINGERPRINT_FXP_H
#define SONEL_FINGERPRINT_FINGERPRINT_FXP_H

#include <stdint.h>

#include "containers/sonel_api.h"
#include "containers/vector.h"

SONEL_EXTERN_C_BEGIN

#define SONELFP_FRAME_LENGTH 1024   /* decimated samples per analysis frame */
#define SONELFP_HOP 64              /* decimated samples between frames */
#define SONELFP_DECIMATION 8
#define SONELFP_LPF_TAPS 37
#define SONELFP_BANDS 33
#define SONELFP_HISTORY_LENGTH 186  /* sub-fingerprints compared per match */

/* Detector context. The owner zero-fills it, then opens and resets it; it
 * holds no pointers except inside `scratch`. */
typedef struct SonelFp {
    vec16 scratch;
    int16_t frame[SONELFP_FRAME_LENGTH];          /* oldest at index 0 */
    int16_t lpf_delay[SONELFP_LPF_TAPS];          /* index 0 is the newest sample */
    int32_t prev_band_energy[SONELFP_BANDS];      /* unshifted energies of the last frame */
    int32_t prev_exponent;                        /* its block exponent */
    uint32_t history[SONELFP_HISTORY_LENGTH];     /* oldest at index 0 */
    int32_t generated;                            /* words written by the running generation */
    int32_t decim_phase;                          /* 0: next sample produces a decimated one */
    int32_t frame_fill;                           /* decimated samples in `frame` */
} SonelFp;

/* Hann window of length 1024 (denominator 1023), Q15 scaled to 32767. */
SONEL_API extern const int16_t fpWindow_fxp[SONELFP_FRAME_LENGTH];
/* FFT bins bounding the 33 bands: band b is [edge[b], edge[b + 1]). */
SONEL_API extern const int16_t fpBandEdges_fxp[SONELFP_BANDS + 1];
/* round(2560 / band width in bins). */
SONEL_API extern const int16_t fpBandScale_fxp[SONELFP_BANDS];

/* Sub-fingerprint of 1024 samples against the previous frame's band energies
 * in `fp`; replaces `prev_band_energy` and `prev_exponent`. Bit i compares
 * bands i and i + 1. The two names are one operation. */
SONEL_API int32_t calculateFingerPrint_fxp(SonelFp* fp, const int16_t* samples);
SONEL_API int32_t createFingerPrint_fxp(SonelFp* fp, const int16_t* samples);

SONEL_EXTERN_C_END

#endif
