// Hamming-distance matching of the sub-fingerprint history against stored
// references.
#ifndef SONEL_FINGERPRINT_MATCHING_H
#define SONEL_FINGERPRINT_MATCHING_H

#include <cstdint>

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::fp {

// Largest possible distance between two 186-word windows.
constexpr int32_t kMaxDistance = SONELFP_HISTORY_LENGTH * 32;

// Set bits of v by the parallel mask method.
int32_t count_ones(uint32_t v);

// Bits in which 186-word windows a and b differ.
int32_t hamming_distance(const uint32_t* a, const uint32_t* b);

// Index of the closest of `count` references within `threshold`, else -1.
int32_t check_hash_match(const uint32_t* history, const uint32_t* refs, int32_t count,
                         int32_t threshold);

}  // namespace sonel::fp

#endif
