// What a producer asks of the detector's reports: was each placement of a
// mark heard, and by how much.
//
// OccurrenceGrouper joins the reports of one reference that follow each
// other at less than `gap` (1 s) into one occurrence:
//   sonel::tools::OccurrenceGrouper grouper;
//   std::vector<sonel::tools::Occurrence> done;
//   grouper.add(report, &done);         // in stream order; may complete earlier ones
//   grouper.advance(position, &done);   // optional: completes those the stream has passed
//   grouper.finish(&done);              // at the end of the stream
// Completed occurrences come out in the order of their first reports.
//
// ClosestTracker keeps, per reference, the smallest distance the history
// came to and where, whether or not it was reported:
//   sonel::tools::ClosestTracker closest;
//   closest.frame(sample, distance);    // from DetectionListener::frame
//   closest.get(r).found(), .distance, .sample
#ifndef SONEL_TOOLS_COMMON_OCCURRENCES_H
#define SONEL_TOOLS_COMMON_OCCURRENCES_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/common/stream_detector.h"

namespace sonel::tools {

struct Occurrence {
    int32_t reference = 0;
    int64_t first_sample = 0, last_sample = 0;  // of its first and last report
    int32_t reports = 0;
    int32_t best_distance = 0;  // the smallest distance among its reports
    int64_t best_sample = 0;    // where that was
    int32_t margin() const { return kThreshold - best_distance; }
};

class OccurrenceGrouper {
  public:
    explicit OccurrenceGrouper(int64_t gap_samples = 44100) : gap_(gap_samples) {}
    void add(const Report& report, std::vector<Occurrence>* done);
    // Completes every occurrence whose last report lies `gap` or more before `position`.
    void advance(int64_t position, std::vector<Occurrence>* done);
    void finish(std::vector<Occurrence>* done);

  private:
    void close(int reference);
    void release(std::vector<Occurrence>* done);

    int64_t gap_;
    std::array<std::optional<Occurrence>, SONELFP_REFERENCES> open_;
    std::vector<Occurrence> closed_;  // waiting for an earlier open one
};

struct Closest {
    int32_t distance = -1;  // -1: no frame seen
    int64_t sample = 0;     // the sample that completed the closest frame (the first such)
    bool found() const { return distance >= 0; }
};

class ClosestTracker {
  public:
    void frame(int64_t sample, const int32_t* distance);
    const Closest& get(int reference) const { return closest_[reference]; }

  private:
    std::array<Closest, SONELFP_REFERENCES> closest_;
};

}  // namespace sonel::tools

#endif
