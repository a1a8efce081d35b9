// The per-sample and per-frame loops of the streaming detector that are worth
// an instruction-set-specific form: the decimating filter and the Hamming
// distances of matching. Every backend gives the same results as the literal
// arithmetic; the tests compare them all.
#ifndef SONEL_FINGERPRINT_STREAM_KERNELS_H
#define SONEL_FINGERPRINT_STREAM_KERNELS_H

#include <cstdint>

namespace sonel::fp::kernels {

// Samples the filter kernels may read beyond the 37 taps of the last output
// (the SIMD forms read whole registers; the taps there are zero).
constexpr int kFilterOverread = 11;

struct StreamKernels {
    const char* name;
    // out[m] = low 16 bits of (sum over j < 37 of fpLpfCoef_fxp[j] x[8m + j]) >> 15
    // for m < count, x holding 8 (count - 1) + 37 + kFilterOverread samples.
    // The taps are symmetric, so x may run oldest first.
    void (*decimate)(const int16_t* x, int32_t count, int16_t* out);
    // distance[r] = bits in which the 186 words of history and of reference r
    // (refs + 186 r) differ, r = 0, 1.
    void (*distances)(const uint32_t* history, const uint32_t* refs, int32_t* distance);
};

// Without SIMD the portable kernels; with it NEON on ARM, and on x86-64 AVX2
// where the processor has it, else SSE2 (the same choice as the transform).
const StreamKernels& selected_kernels();
// Every backend built into this binary that this processor can run.
int kernel_count();
const StreamKernels& kernels(int i);

// Filter taps padded with zeros to 48, for whole-register loads.
struct PaddedTaps {
    alignas(32) int16_t c[48];
};
const PaddedTaps& padded_taps();

}  // namespace sonel::fp::kernels

#endif
