// The work of sonel check: occurrences of the marks put through each
// condition and detected again.
#ifndef SONEL_TOOLS_SONEL_CHECK_RUN_H
#define SONEL_TOOLS_SONEL_CHECK_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/mark_set.h"
#include "tools/sonel/placement_check.h"

namespace sonel::cli {

struct ConditionResult {
    bool detected = false;
    int32_t best = 0;     // best distance of the occurrence found, when detected
    int32_t closest = 0;  // smallest distance to the reference in its time
    int32_t distance() const { return detected ? best : closest; }
};

struct CheckedOccurrence {
    int32_t reference = 0;
    double first_time = 0, last_time = 0;  // of its first and last report, clean
    int32_t best = 0;                      // clean
    std::vector<ConditionResult> results;  // in the order of all_conditions()
    size_t passed = 0;                     // conditions under which it was detected
    int32_t worst_margin = 0;              // 2600 - the largest distance over the conditions
    size_t worst_condition = 0;
};

// Finds the occurrences of `marks` in 44.1 kHz mono samples and checks each.
bool check_occurrences(const std::vector<int16_t>& samples, const sonel::tools::MarkSet& marks,
                       std::vector<CheckedOccurrence>* out, std::string* error);

// Checks marks put at known places: results[k][c] for mark k under condition c.
bool check_expected(const std::vector<int16_t>& samples, const std::vector<ExpectedMark>& marks,
                    std::vector<std::vector<ConditionResult>>* results, std::string* error,
                    const uint32_t* references = refHash);

}  // namespace sonel::cli

#endif
