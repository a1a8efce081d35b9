// A recording scanned as the phone scans it, with what a producer wants to
// know beyond the reports: the distance to each reference at every frame,
// and the reports gathered into occurrences.
#ifndef SONEL_TOOLS_COMMON_SCAN_H
#define SONEL_TOOLS_COMMON_SCAN_H

#include <cstdint>
#include <vector>

#include "tools/common/occurrences.h"
#include "tools/common/stream_detector.h"

namespace sonel::tools {

// After each frame: the sample (44.1 kHz) that completed it and the
// distance of the history to each reference.
struct FrameDistance {
    int64_t sample;
    int32_t distance[2];
};

// The occurrences of the reports (OccurrenceGrouper), in time order, placed
// by the starts of marks with those leads.
std::vector<Occurrence> group_reports(const std::vector<Report>& reports,
                                      const MarkLeads& leads = design_leads());

// The reports over `samples` fed in buffers of `buffer`, and, when `frames`
// is given, the distances after every frame. `references` as refHash.
std::vector<Report> scan_frames(const std::vector<int16_t>& samples, int32_t buffer,
                                std::vector<FrameDistance>* frames,
                                const uint32_t* references = refHash);

}  // namespace sonel::tools

#endif
