// The streaming detector over a stream that arrives buffer by buffer, its
// reports gathered into occurrences as they happen.
#ifndef SONEL_TOOLS_SONEL_LIVE_DETECT_H
#define SONEL_TOOLS_SONEL_LIVE_DETECT_H

#include <cstdint>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::cli {

inline constexpr int32_t kThreshold = SONELFP_MATCH_THRESHOLD;

struct LiveEvent {
    enum class Kind { kHeard, kEnded };
    Kind kind;
    int32_t reference;
    int64_t sample;        // heard: the first report's sample; ended: the last report's
    int64_t first_sample;  // the first report's sample
    int32_t distance;      // heard: the first report's; ended: the best of the occurrence
    int32_t reports;       // ended: reports in the occurrence
};

class LiveDetector {
  public:
    LiveDetector();
    ~LiveDetector();
    LiveDetector(const LiveDetector&) = delete;
    LiveDetector& operator=(const LiveDetector&) = delete;

    // One buffer, as the service hands it over; the rest of it is dropped
    // after a match. Returns what it started or ended.
    std::vector<LiveEvent> feed(const int16_t* samples, int32_t n);
    // Ends the occurrences still open.
    std::vector<LiveEvent> finish();

  private:
    struct Open {
        bool active = false;
        int64_t first = 0, last = 0;
        int32_t best = 0, reports = 0;
    };
    void close_stale(std::vector<LiveEvent>* events, int64_t now);
    SonelFp fp_{};
    int64_t position_ = 0;  // samples handed over so far
    Open open_[SONELFP_REFERENCES];
};

}  // namespace sonel::cli

#endif
