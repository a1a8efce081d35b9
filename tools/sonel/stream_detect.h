// The streaming detector driven over a whole recording the way the service
// drives it on a phone: one call per buffer, no reset after a match.
#ifndef SONEL_TOOLS_SONEL_STREAM_DETECT_H
#define SONEL_TOOLS_SONEL_STREAM_DETECT_H

#include <cstdint>
#include <functional>
#include <vector>

namespace sonel::cli {

struct Report {
    int64_t sample;     // index (44.1 kHz) of the sample that completed the matching frame
    int32_t reference;  // 0 or 1
    int32_t distance;  // Hamming distance of the history, after the report, to the closer reference
};

// Called now and then with the number of samples handed over so far.
using ProgressFn = std::function<void(int64_t done)>;

// Runs detectFingerPrint_fxp with the built-in references over `samples` in
// buffers of `buffer` samples (the last one may be shorter). A match ends a
// buffer early, as in the service; the next buffer carries on.
std::vector<Report> detect_stream(const std::vector<int16_t>& samples, int32_t buffer,
                                  const ProgressFn& progress = {});

// Hamming distance over the 186-word history to one 186-word reference.
int32_t history_distance(const uint32_t* history, const uint32_t* reference);

inline constexpr int32_t kEventBase = 351;  // event code of reference 0; reference 1 is 352

}  // namespace sonel::cli

#endif
