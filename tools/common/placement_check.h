// Whether marks put at known places in a recording are detected there, and
// how closely: what embed reports on its result and check under each condition.
#ifndef SONEL_TOOLS_COMMON_PLACEMENT_CHECK_H
#define SONEL_TOOLS_COMMON_PLACEMENT_CHECK_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::tools {

struct ExpectedMark {
    int mark;
    double at;       // where it starts, seconds
    double seconds;  // how long it lasts
};

struct PlacementResult {
    bool detected = false;  // an occurrence of its reference began while it could be heard
    int32_t best = 0;       // that occurrence's best distance
    double best_time = 0;
    int32_t reports = 0;
    double first_time = 0, last_time = 0;
    int32_t closest = 5952;  // smallest distance to its reference while it could be heard
    double closest_time = 0;
};

// The detector's history spans this long, so a mark can be reported until
// this long after its end.
inline constexpr double kHistorySeconds = (8185.0 + 512.0 * 185) / 44100.0;

// Scans 44.1 kHz mono samples as a phone does (buffers of 2048) and looks
// up each expected mark. `references` as refHash.
std::vector<PlacementResult> find_expected(const std::vector<int16_t>& samples,
                                           const std::vector<ExpectedMark>& expected,
                                           const uint32_t* references = refHash);

// Seconds read and seconds the file announces (negative when unknown).
using ProgressFn = std::function<void(double done, double total)>;

// The same for audio track `audio_track` of a file, read as it streams
// past (memory does not grow with its length); false with a reason if it
// cannot be read.
bool check_placements(const std::string& path, const std::vector<ExpectedMark>& expected,
                      const uint32_t* references, std::vector<PlacementResult>* results,
                      std::string* error, int audio_track = 0, const ProgressFn& progress = {});

}  // namespace sonel::tools

#endif
