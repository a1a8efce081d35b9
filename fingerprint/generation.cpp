#include <cstdint>

#include "fingerprint/detector.h"

namespace {

// Decimated samples that n input samples produce from phase p: those met at
// phase 0, the first being sample (8 - p) mod 8.
int64_t decimated_count(int32_t p, int32_t n) {
    const int64_t first = (SONELFP_DECIMATION - p) % SONELFP_DECIMATION;
    if (n <= first) return 0;
    return (n - first + SONELFP_DECIMATION - 1) / SONELFP_DECIMATION;
}

// Frames completed when `k` decimated samples join a frame holding `fill`.
int64_t frame_count(int32_t fill, int64_t k) {
    const int64_t beyond = fill + k - sonel::fp::kRetainedSamples;
    return beyond > 0 ? beyond / SONELFP_HOP : 0;
}

}  // namespace

extern "C" {

int32_t generateFingerPrint_fxp(SonelFp* fp, const vec16* input, vec32* output) {
    const int32_t n = input->length;
    const int64_t words = frame_count(fp->frame_fill, decimated_count(fp->decim_phase, n));
    fp->generated = 0;
    // Sized once, before any sample is processed (at most 2^31 / 512 words).
    vec32_set_length(output, static_cast<int32_t>(words));
    if (output->length != words) return -1;  // no storage: the record is untouched
    if (n <= 0) return 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!sonel::fp::push_sample(fp, input->data[i])) continue;
        sonel::fp::shift_history(fp);
        const uint32_t word = static_cast<uint32_t>(createFingerPrint_fxp(fp, fp->frame));
        fp->history[SONELFP_HISTORY_LENGTH - 1] = word;
        output->data[fp->generated++] = static_cast<int32_t>(word);
        sonel::fp::advance_frame(fp);
    }
    return fp->generated;
}

}  // extern "C"
