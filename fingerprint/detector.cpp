#include "fingerprint/detector.h"

#include <cstring>

#include "fft/fixed_point.h"
#include "fingerprint/matching.h"

namespace sonel::fp {

bool push_sample(SonelFp* fp, int16_t x) {
    int16_t* delay = fp->lpf_delay;
    delay[0] = x;
    if (fp->decim_phase != 0) {
        // Only every 8th sample is filtered; the others just enter the line.
        std::memmove(delay + 1, delay, (SONELFP_LPF_TAPS - 1) * sizeof *delay);
        if (++fp->decim_phase > SONELFP_DECIMATION - 1) fp->decim_phase = 0;
        return false;
    }
    // The taps' magnitudes sum to just over 1.0 in Q15: no overflow.
    int32_t y = 0;
    for (int k = 0; k < SONELFP_LPF_TAPS; ++k) y += fxp::mul16(fpLpfCoef_fxp[k], delay[k]);
    std::memmove(delay + 1, delay, (SONELFP_LPF_TAPS - 1) * sizeof *delay);
    fp->frame[fp->frame_fill++] = fxp::wrap16(y >> 15);
    fp->decim_phase = 1;
    return fp->frame_fill >= SONELFP_FRAME_LENGTH;
}

void shift_history(SonelFp* fp) {
    std::memmove(fp->history, fp->history + 1,
                 (SONELFP_HISTORY_LENGTH - 1) * sizeof *fp->history);
}

void advance_frame(SonelFp* fp) {
    std::memmove(fp->frame, fp->frame + SONELFP_HOP, kRetainedSamples * sizeof *fp->frame);
    fp->frame_fill = kRetainedSamples;
}

int32_t detect(SonelFp* fp, const int16_t* samples, int32_t n, const uint32_t* refs) {
    for (int32_t i = 0; i < n; ++i) {
        if (!push_sample(fp, samples[i])) continue;
        shift_history(fp);
        fp->history[SONELFP_HISTORY_LENGTH - 1] =
            static_cast<uint32_t>(calculateFingerPrint_fxp(fp, fp->frame));
        const int32_t r =
            check_hash_match(fp->history, refs, SONELFP_REFERENCES, SONELFP_MATCH_THRESHOLD);
        advance_frame(fp);
        if (r != -1) return r;  // the rest of the buffer is dropped
    }
    return -1;
}

}  // namespace sonel::fp

extern "C" {

int32_t detectFingerPrint_fxp(SonelFp* fp, const vec16* input) {
    return sonel::fp::detect(fp, input->data, input->length, refHash);
}

}  // extern "C"
