// The streaming detector over a stream that arrives buffer by buffer, its
// reports gathered into occurrences as they happen.
#ifndef SONEL_TOOLS_SONEL_LIVE_DETECT_H
#define SONEL_TOOLS_SONEL_LIVE_DETECT_H

#include <cstdint>
#include <vector>

#include "tools/common/occurrences.h"
#include "tools/common/stream_detector.h"

namespace sonel::cli {

using sonel::tools::kThreshold;

inline constexpr int32_t kBuffer = 2048;  // as the service on a phone is fed

struct LiveEvent {
    enum class Kind { kHeard, kEnded };
    Kind kind;
    int32_t reference;
    int64_t sample;        // heard: the first report's sample; ended: the last report's
    int64_t first_sample;  // the first report's sample
    int64_t start_sample;  // ended: where the mark started (OccurrenceGrouper)
    int32_t distance;      // heard: the first report's; ended: the best of the occurrence
    int32_t reports;       // ended: reports in the occurrence
};

// The detector and the grouping of its reports over a stream that arrives
// buffer by buffer.
class LiveDetector {
  public:
    // `references`: two references laid out as refHash; kept by pointer.
    // `leads` place each occurrence at its mark's start.
    explicit LiveDetector(const uint32_t* references = refHash,
                          const sonel::tools::MarkLeads& leads = sonel::tools::design_leads());

    // One buffer of up to kBuffer samples, as the service hands it over (the
    // rest of it is dropped after a match). Returns what it began or ended.
    std::vector<LiveEvent> feed(const int16_t* samples, int32_t n);
    // Ends the occurrences still open.
    std::vector<LiveEvent> finish();

  private:
    void ended(const std::vector<sonel::tools::Occurrence>& done, std::vector<LiveEvent>* events);
    sonel::tools::StreamDetector detector_;
    sonel::tools::OccurrenceGrouper grouper_;
    bool open_[2] = {false, false};
};

}  // namespace sonel::cli

#endif
