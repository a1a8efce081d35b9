// What a producer asks of the detector's reports: was each placement of a
// mark heard, and by how much.
//
// OccurrenceGrouper joins the reports of one reference into one occurrence
// while the detector hears less than a second between them. The gap is
// measured in the detector's own time (Report::heard): after each report the
// rest of its buffer is dropped unheard, so in the stream's time the reports
// of one occurrence may lie up to a buffer's span plus a second apart,
// whatever the buffer.
//   sonel::tools::OccurrenceGrouper grouper(sonel::tools::mark_leads(marks.refs));
//   std::vector<sonel::tools::Occurrence> done;
//   grouper.add(report, &done);             // in stream order; may complete earlier ones
//   grouper.advance(detector.heard(), &done);  // optional: completes those left behind
//   grouper.finish(&done);                  // at the end of the stream
// Completed occurrences come out in the order of their first reports.
//
// An occurrence is placed by the mark's start, the time a producer puts it
// at (`sonel embed --at`): where the history of its best report began, less
// the mark's lead (reference_lead). That is counted back in the detector's
// time from the best report, and taken to the stream's as at the first
// report, so that the rests of buffers dropped after the occurrence's own
// reports do not move it.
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

struct MarkReferences;

// Seconds of audio consumed at the end of 44.1 kHz sample `index`: the time
// a report, an occurrence's first or last report, or a frame is shown at.
double sample_end_time(int64_t index);

// Heard samples without a report of a mark that end its occurrence.
inline constexpr int64_t kOccurrenceGap = 44100;

// Per reference, samples from the mark's first sample to the sound its
// reference was taken from.
using MarkLeads = std::array<int64_t, SONELFP_REFERENCES>;
// Those of marks of the built-in design's length: for a table whose sound
// is unknown.
MarkLeads design_leads();
// Those of the marks' sound as it is put into programmes; of the design's
// length where the sound is unknown.
MarkLeads mark_leads(const MarkReferences& marks);

// The longest buffer with which a mark placed right after another (as close
// as embed allows) is still heard as an occurrence of its own, for marks of
// at least `shortest_mark` samples; never more than a second less a sample.
// After a mark's report the rest of its buffer is dropped, and the next
// buffer, whose first frame still matches, is cut short the same way: the
// detector hears almost nothing for two buffers. The best report comes
// shortest_mark - kHistorySpan before the sound the next mark's reference
// was taken from begins; from buffers of half that time the next mark is
// not heard from its start, and the first one's reports run on into it or
// it is lost. Where the buffers fall against the marks moves that point by
// a few hops, so kSlackHops hops are kept in hand.
inline constexpr int64_t kSlackHops = 4;
int64_t longest_grouping_buffer(int64_t shortest_mark);

struct Occurrence {
    int32_t reference = 0;
    int64_t start_sample = 0;                   // where the mark began (may be < 0)
    int64_t first_sample = 0, last_sample = 0;  // of its first and last report
    int64_t first_heard = 0, last_heard = 0;    // the same in the detector's time
    int32_t reports = 0;
    int32_t best_distance = 0;  // the smallest distance among its reports
    int64_t best_sample = 0;    // where that was
    int32_t margin() const { return kThreshold - best_distance; }
};

class OccurrenceGrouper {
  public:
    explicit OccurrenceGrouper(const MarkLeads& leads = design_leads()) : leads_(leads) {}
    void add(const Report& report, std::vector<Occurrence>* done);
    // Completes every occurrence whose last report lies kOccurrenceGap or
    // more heard samples before `heard`.
    void advance(int64_t heard, std::vector<Occurrence>* done);
    void finish(std::vector<Occurrence>* done);

  private:
    void close(int reference);
    void release(std::vector<Occurrence>* done);

    MarkLeads leads_;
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
