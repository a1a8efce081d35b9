#include <cstring>

#include "fingerprint/detector.h"

extern "C" {

void SonelFp_open(SonelFp* fp) {
    if (fp == nullptr) return;
    vec16_init(&fp->scratch);
}

void SonelFp_reset(SonelFp* fp) {
    if (fp == nullptr) return;
    vec16_set_length(&fp->scratch, 0);
    for (uint32_t& word : fp->history) word = sonel::fp::kResetHistoryWord;
    std::memset(fp->lpf_delay, 0, sizeof fp->lpf_delay);
    std::memset(fp->prev_band_energy, 0, sizeof fp->prev_band_energy);
    fp->decim_phase = 0;
    fp->frame_fill = 0;
    // `frame` is overwritten before it is read. `prev_exponent` is kept: the
    // first frame after the reset is scaled against the last one fingerprinted.
}

void SonelFp_close(SonelFp* fp) {
    if (fp == nullptr) return;
    vec16_free(&fp->scratch);
}

}  // extern "C"
