// The streaming detector driven over a recording the way the service drives
// it on a phone: the stream cut into buffers of a fixed length, one detector
// call per buffer, the rest of a buffer dropped after a match, no reset.
//
// Use:
//   sonel::tools::StreamDetector detector(refHash, 2048);  // or references of one's own
//   struct Listener : sonel::tools::DetectionListener {
//       void report(const sonel::tools::Report& r) override { ... }
//       void frame(int64_t sample, const int32_t* distance) override { ... }  // if asked for
//   } listener;
//   for (each block of 44.1 kHz mono samples) detector.feed(block, listener);
//
// Blocks may be of any length; the buffers are counted from the stream's
// first sample whatever the blocks are, so the reports do not depend on how
// the stream arrives.
//
// Two clocks: the stream's (every sample passed) and the detector's own (the
// samples it heard: the stream without the rests of buffers dropped after
// matches). Reports carry both.
#ifndef SONEL_TOOLS_COMMON_STREAM_DETECTOR_H
#define SONEL_TOOLS_COMMON_STREAM_DETECTOR_H

#include <cstdint>
#include <span>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::tools {

inline constexpr int32_t kEventBase = 351;  // event code of reference 0; reference 1 is 352
inline constexpr int32_t kThreshold = SONELFP_MATCH_THRESHOLD;

// From the first sample the oldest frame of a history was taken from to the
// sample that completed its newest frame (102904 samples, 2.33 s).
inline constexpr int64_t kHistorySpan =
    int64_t{SONELFP_FRAME_LENGTH - 1} * SONELFP_DECIMATION +
    int64_t{SONELFP_HOP} * SONELFP_DECIMATION * (SONELFP_HISTORY_LENGTH - 1);

struct Report {
    int64_t sample;     // index (44.1 kHz) of the sample that completed the matching frame
    int32_t reference;  // 0 or 1
    int32_t distance;   // Hamming distance of the history, at the report, to the closer reference
    int64_t heard = 0;  // that sample's index in the detector's own time
};

class DetectionListener {
  public:
    virtual ~DetectionListener() = default;
    virtual void report(const Report&) {}
    // After every frame the detector saw, when asked for: the sample that
    // completed it and the history's distance to each reference.
    virtual void frame(int64_t /*sample*/, const int32_t* /*distance*/) {}
};

class StreamDetector {
  public:
    // `references`: two references of 186 words laid out as refHash; kept by
    // pointer. `every_frame`: call the listener's frame() after each frame.
    StreamDetector(const uint32_t* references, int32_t buffer, bool every_frame = false);
    ~StreamDetector();
    StreamDetector(const StreamDetector&) = delete;
    StreamDetector& operator=(const StreamDetector&) = delete;

    void feed(std::span<const int16_t> samples, DetectionListener& listener);
    // Samples of the stream passed so far, those dropped after matches included.
    int64_t position() const { return position_; }
    // Samples the detector heard so far: its own time.
    int64_t heard() const { return heard_; }

  private:
    SonelFp fp_{};  // zero-filled before opening
    const uint32_t* references_;
    int32_t buffer_;
    bool every_frame_;
    int64_t position_ = 0;
    int64_t heard_ = 0;
    int64_t in_buffer_ = 0;  // samples of the current buffer passed
    bool dropping_ = false;  // the current buffer matched; its rest is dropped
};

// Every report over samples held in memory, fed in buffers of `buffer`.
std::vector<Report> detect_reports(std::span<const int16_t> samples, int32_t buffer,
                                   const uint32_t* references = refHash);

// Hamming distance over the 186-word history to one 186-word reference.
int32_t history_distance(const uint32_t* history, const uint32_t* reference);

}  // namespace sonel::tools

#endif
