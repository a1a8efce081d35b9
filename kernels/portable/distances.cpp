// Hamming distances in plain integer code.
#include "common/fingerprint_constants.h"
#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {
namespace {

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

int32_t distance(const uint32_t* a, const uint32_t* b) {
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

}  // namespace

void distances(const uint32_t* history, const uint32_t* refs, int32_t* d) {
    d[0] = distance(history, refs);
    d[1] = distance(history, refs + SONELFP_HISTORY_LENGTH);
}

}  // namespace sonel::kernels::portable
