/* Fixed-point audio fingerprint: the detector context, sub-fingerprint
 * extraction, detection, generation and matching. The sizes and the
 * constant tables are in common/fingerprint_constants.h, included here. */
#ifndef SONEL_FINGERPRINT_FINGERPRINT_FXP_H
#define SONEL_FINGERPRINT_FINGERPRINT_FXP_H

#include <stdint.h>

#include "common/fingerprint_constants.h"
#include "common/sonel_api.h"
#include "containers/vector.h"

SONEL_EXTERN_C_BEGIN

/* Detector context. The owner zero-fills it, then opens and resets it; it
 * holds no pointers except inside `scratch`. */
typedef struct SonelFp {
    vec16 scratch;
    int16_t frame[SONELFP_FRAME_LENGTH];      /* oldest at index 0 */
    int16_t lpf_delay[SONELFP_LPF_TAPS];      /* index 0 is the newest sample */
    int32_t prev_band_energy[SONELFP_BANDS];  /* unshifted energies of the last frame */
    int32_t prev_exponent;                    /* its block exponent */
    uint32_t history[SONELFP_HISTORY_LENGTH]; /* oldest at index 0 */
    int32_t generated;                        /* words written by the running generation */
    int32_t decim_phase;                      /* 0: next sample produces a decimated one */
    int32_t frame_fill;                       /* decimated samples in `frame` */
} SonelFp;

/* Sub-fingerprint of 1024 samples against the previous frame's band energies
 * in `fp`; replaces `prev_band_energy` and `prev_exponent`. Bit i compares
 * bands i and i + 1. The two names are one operation. A null record or
 * samples, or a record whose prev_exponent is outside 0..9 (the transform's
 * block exponents), gives 0 with nothing written. */
SONEL_API int32_t calculateFingerPrint_fxp(SonelFp* fp, const int16_t* samples);
SONEL_API int32_t createFingerPrint_fxp(SonelFp* fp, const int16_t* samples);

/* Life cycle of a zero-filled record: open once, reset whenever the stream
 * (re)starts, close once at the end. A null record is ignored.
 *
 * Detection and generation refuse (-1, nothing written) a null record or
 * vector, a vector with null data and a positive length, and a record whose
 * decim_phase is outside 0..7, frame_fill outside 0..1024 or prev_exponent
 * outside 0..9. */
SONEL_API void SonelFp_open(SonelFp* fp);
SONEL_API void SonelFp_reset(SonelFp* fp);
SONEL_API void SonelFp_close(SonelFp* fp);

/* Feeds a buffer of PCM to the detector. Returns 0 or 1 as soon as reference
 * 0 or 1 matches (the rest of the buffer is dropped), -1 when the buffer is
 * empty (nothing changes) or nothing matched. */
SONEL_API int32_t detectFingerPrint_fxp(SonelFp* fp, const vec16* input);

/* Turns a buffer of PCM into the sub-fingerprints it completes, oldest first;
 * continues from call to call like detection. `output` is given exactly as
 * many elements as the result. If `output` cannot be given storage the
 * result is -1, `output` is empty and the record is left as it was (apart
 * from `generated`), so the call can be repeated. `input` may be `output`
 * itself (or share its buffer): the samples are read before that buffer is
 * released, and kept in `output` if the new storage cannot be had. */
SONEL_API int32_t generateFingerPrint_fxp(SonelFp* fp, const vec16* input, vec32* output);

/* Number of set bits of v. */
SONEL_API int32_t countOnes(uint32_t v);

/* Index of the reference closest to `history` in Hamming distance over 186
 * words (ties go to the lower index) if that distance is at most
 * `threshold`, otherwise -1 (also for a null `history` or `refs`). `refs`
 * holds `count` references laid out as refHash. */
SONEL_API int32_t checkHashMatch(const uint32_t* history, const uint32_t* refs, int32_t count,
                                 int32_t threshold);

SONEL_EXTERN_C_END

#endif
