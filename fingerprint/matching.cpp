#include "fingerprint/matching.h"

namespace sonel::fp {

int32_t count_ones(uint32_t v) {
    const uint32_t t = v - ((v >> 1) & 0x55555555u);
    const uint32_t u = (t & 0x33333333u) + ((t >> 2) & 0x33333333u);
    uint32_t w = (u + (u >> 4)) & 0x0F0F0F0Fu;
    w = w + (w >> 8);
    w = w + (w >> 16);
    return static_cast<int32_t>(w & 0x3Fu);
}

int32_t hamming_distance(const uint32_t* a, const uint32_t* b) {
    int32_t distance = 0;
    for (int j = 0; j < SONELFP_HISTORY_LENGTH; ++j) distance += count_ones(a[j] ^ b[j]);
    return distance;
}

int32_t check_hash_match(const uint32_t* history, const uint32_t* refs, int32_t count,
                         int32_t threshold) {
    // Starting at the largest distance with a strict comparison: ties go to
    // the lower index, and a reference that differs in every bit is never
    // chosen.
    int32_t best = kMaxDistance;
    int32_t index = -1;
    for (int32_t r = 0; r < count; ++r) {
        const int32_t distance = hamming_distance(history, refs + r * SONELFP_HISTORY_LENGTH);
        if (distance < best) {
            best = distance;
            index = r;
        }
    }
    return best <= threshold ? index : -1;
}

}  // namespace sonel::fp

extern "C" {

int32_t countOnes(uint32_t v) { return sonel::fp::count_ones(v); }

int32_t checkHashMatch(const uint32_t* history, const uint32_t* refs, int32_t count,
                       int32_t threshold) {
    if (history == nullptr || refs == nullptr) return -1;
    return sonel::fp::check_hash_match(history, refs, count, threshold);
}

}  // extern "C"
