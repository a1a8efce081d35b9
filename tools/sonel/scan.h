// A recording scanned as the phone scans it, with what a producer wants to
// know beyond the reports: the distance to each reference at every frame,
// and the reports gathered into occurrences.
#ifndef SONEL_TOOLS_SONEL_SCAN_H
#define SONEL_TOOLS_SONEL_SCAN_H

#include <cstdint>
#include <vector>

#include "tools/sonel/stream_detect.h"

namespace sonel::cli {

// After each frame: the sample (44.1 kHz) that completed it and the
// distance of the history to each reference.
struct FrameDistance {
    int64_t sample;
    int32_t distance[2];
};

struct Occurrence {
    int32_t reference;
    int64_t first_sample, last_sample;  // of its first and last report
    int32_t reports;
    int32_t best;         // smallest distance among its reports
    int64_t best_sample;  // where
};

// Reports of one reference less than a second apart are one occurrence.
std::vector<Occurrence> group_reports(const std::vector<Report>& reports);

// detect_stream's reports, and the distances after every frame.
std::vector<Report> scan_frames(const std::vector<int16_t>& samples, int32_t buffer,
                                std::vector<FrameDistance>* frames);

}  // namespace sonel::cli

#endif
