// The portable kernels and the choice of backend.
#include "fingerprint/stream_kernels.h"

#include "fft/fft512.h"
#include "fingerprint/fingerprint_fxp.h"

namespace sonel::fp::kernels {

#if defined(__SSE2__)
extern const StreamKernels kSse2;
#endif
#if defined(__x86_64__)
extern const StreamKernels kAvx2;
#endif
#if defined(__ARM_NEON) && !defined(__aarch64__)
extern const StreamKernels kNeon;
#endif
#if defined(__aarch64__)
extern const StreamKernels kNeon64;
#endif

namespace {

// The taps are symmetric: fold the two halves before multiplying (the sum of
// two samples times a tap stays far inside 32 bits).
void decimate_portable(const int16_t* x, int32_t count, int16_t* out) {
    const int16_t* c = fpLpfCoef_fxp;
    for (int32_t m = 0; m < count; ++m, x += 8) {
        int32_t y = c[18] * int32_t{x[18]};
        for (int j = 0; j < 18; ++j) y += c[j] * (int32_t{x[j]} + x[36 - j]);
        out[m] = static_cast<int16_t>(y >> 15);
    }
}

// Population counts by the mask method on 64-bit words; the byte counts of up
// to 31 words are summed before they are folded.
uint64_t byte_counts(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    return (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

int32_t fold_bytes(uint64_t v) {
    v = (v & 0x00FF00FF00FF00FFull) + ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = v + (v >> 16);
    v = v + (v >> 32);
    return static_cast<int32_t>(v & 0xFFFF);
}

int32_t distance_portable(const uint32_t* a, const uint32_t* b) {
    int32_t total = 0;
    int j = 0;
    while (j + 2 <= SONELFP_HISTORY_LENGTH) {
        uint64_t bytes = 0;
        for (int w = 0; w < 30 && j + 2 <= SONELFP_HISTORY_LENGTH; ++w, j += 2) {
            const uint64_t x = (uint64_t{a[j]} | (uint64_t{a[j + 1]} << 32)) ^
                               (uint64_t{b[j]} | (uint64_t{b[j + 1]} << 32));
            bytes += byte_counts(x);
        }
        total += fold_bytes(bytes);
    }
    for (; j < SONELFP_HISTORY_LENGTH; ++j) total += fold_bytes(byte_counts(a[j] ^ b[j]));
    return total;
}

void distances_portable(const uint32_t* history, const uint32_t* refs, int32_t* distance) {
    distance[0] = distance_portable(history, refs);
    distance[1] = distance_portable(history, refs + SONELFP_HISTORY_LENGTH);
}

const StreamKernels kPortable = {"scalar", decimate_portable, distances_portable};

struct KernelList {
    const StreamKernels* list[5];
    int count = 0;
    KernelList() : list() {
        list[count++] = &kPortable;
#if defined(__SSE2__)
        list[count++] = &kSse2;
#endif
#if defined(__x86_64__)
        if (fft::fft512::have_avx2()) list[count++] = &kAvx2;
#endif
#if defined(__ARM_NEON) && !defined(__aarch64__)
        list[count++] = &kNeon;
#endif
#if defined(__aarch64__)
        list[count++] = &kNeon64;
#endif
    }
};

const KernelList& kernel_list() {
    static const KernelList k;
    return k;
}

}  // namespace

const PaddedTaps& padded_taps() {
    static const PaddedTaps t = [] {
        PaddedTaps p{};
        for (int j = 0; j < SONELFP_LPF_TAPS; ++j) p.c[j] = fpLpfCoef_fxp[j];
        return p;
    }();
    return t;
}

const StreamKernels& selected_kernels() {
#if SONEL_SIMD && defined(__x86_64__)
    static const StreamKernels& k = fft::fft512::have_avx2() ? kAvx2 : kSse2;
    return k;
#elif SONEL_SIMD && defined(__aarch64__)
    return kNeon64;
#elif SONEL_SIMD && defined(__ARM_NEON)
    return kNeon;
#else
    return kPortable;
#endif
}

int kernel_count() { return kernel_list().count; }
const StreamKernels& kernels(int i) { return *kernel_list().list[i]; }

}  // namespace sonel::fp::kernels
