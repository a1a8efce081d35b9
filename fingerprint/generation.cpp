#include <cstdint>

#include "fingerprint/detector.h"
#include "fingerprint/entry_checks.h"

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

// True when the output's buffer holds any of the input's samples: the same
// record passed as both, or fields copied from one to the other. Sizing the
// output would then release the samples before they are read.
bool output_holds_input(const vec16* input, const vec32* output) {
    if (input->length <= 0 || output->length <= 0 || output->data == nullptr) return false;
    const auto in = reinterpret_cast<uintptr_t>(input->data);
    const auto out = reinterpret_cast<uintptr_t>(output->data);
    return in < out + 4 * static_cast<uintptr_t>(output->length) &&
           out < in + 2 * static_cast<uintptr_t>(input->length);
}

}  // namespace

extern "C" {

int32_t generateFingerPrint_fxp(SonelFp* fp, const vec16* input, vec32* output) {
    if (!sonel::fp::usable_record(fp) || !sonel::fp::usable_vector(input) ||
        !sonel::fp::usable_vector(output))
        return -1;
    const int32_t n = input->length;
    const int16_t* samples = input->data;
    // Without a decimated sample nothing completes a frame, even one that
    // is already full.
    const int64_t decimated = decimated_count(fp->decim_phase, n);
    const int64_t words = decimated > 0 ? frame_count(fp->frame_fill, decimated) : 0;
    // Output storage that holds the samples is taken out of the output and
    // released only once they are read.
    vec32 held{nullptr, 0};
    if (output_holds_input(input, output)) {
        held = *output;
        vec32_init(output);
    }
    fp->generated = 0;
    // Sized once, before any sample is processed (at most 2^31 / 512 words).
    vec32_set_length(output, static_cast<int32_t>(words));
    if (output->length != words) {
        // No storage: the record is untouched, and held samples go back.
        if (held.data != nullptr) *output = held;
        return -1;
    }
    const int32_t produced = sonel::fp::generate(fp, samples, n, output->data);
    vec32_free(&held);
    return produced;
}

}  // extern "C"
