// The work of sonel check: occurrences of the marks put through each
// condition and detected again.
#ifndef SONEL_TOOLS_COMMON_CHECK_RUN_H
#define SONEL_TOOLS_COMMON_CHECK_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/degrade.h"
#include "tools/common/mark_set.h"
#include "tools/common/placement_check.h"

namespace sonel::tools {

// The rule an occurrence passes: under each condition that counts, it is
// detected and keeps at least the margin (2600 - distance) that condition
// asks for. The figures are those embed's default level was chosen by: 400
// bits under the clean file, a room, a phone's band, the codecs, speed, a
// low level and resampling; detected at all (0) under noise 5 dB above the
// sound. Noise 10 dB above it is shown but does not count: it is missed at
// most levels, as that noise is scaled to the sound, mark included.
inline constexpr int32_t kSafeMargin = 400;
inline constexpr int32_t kNotCounted = -1;
int32_t required_margin(Condition c);  // kNotCounted, 0 or kSafeMargin

struct ConditionResult {
    bool detected = false;
    int32_t best = 0;                // best distance of the occurrence found, when detected
    int32_t closest = 0;             // smallest distance to the reference in its time
    int32_t required = kNotCounted;  // the margin the rule asks for under it
    int32_t distance() const { return detected ? best : closest; }
    int32_t margin() const { return SONELFP_MATCH_THRESHOLD - distance(); }
    bool counts() const { return required != kNotCounted; }
    bool meets() const { return detected && margin() >= required; }  // what the rule asks
};

struct CheckedOccurrence {
    int32_t reference = 0;
    double start_time = 0;                 // where the mark starts, as embed --at puts it
    double first_time = 0, last_time = 0;  // of its first and last report, clean
    int32_t best = 0;                      // clean
    std::vector<ConditionResult> results;  // in the order of all_conditions()
    size_t passed = 0;                     // conditions under which it was detected
    int32_t worst_margin = 0;              // 2600 - the largest distance over the conditions
    size_t worst_condition = 0;
    bool pass = false;  // every condition that counts meets the rule
};

// Finds the occurrences of `marks` in 44.1 kHz mono samples and checks each.
bool check_occurrences(const std::vector<int16_t>& samples, const MarkSet& marks,
                       std::vector<CheckedOccurrence>* out, std::string* error);

// Checks marks put at known places: results[k][c] for mark k under condition c.
bool check_expected(const std::vector<int16_t>& samples, const std::vector<ExpectedMark>& marks,
                    std::vector<std::vector<ConditionResult>>* results, std::string* error,
                    const uint32_t* references = refHash);

}  // namespace sonel::tools

#endif
