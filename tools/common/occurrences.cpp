#include "tools/common/occurrences.h"

#include <algorithm>

namespace sonel::tools {

void OccurrenceGrouper::add(const Report& report, std::vector<Occurrence>* done) {
    std::optional<Occurrence>& open = open_[report.reference];
    if (open && report.sample - open->last_sample >= gap_) close(report.reference);
    if (!open) {
        open = Occurrence{report.reference, report.sample, report.sample, 0,
                          report.distance,  report.sample};
    }
    open->last_sample = report.sample;
    ++open->reports;
    if (report.distance < open->best_distance) {
        open->best_distance = report.distance;
        open->best_sample = report.sample;
    }
    advance(report.sample, done);
}

void OccurrenceGrouper::advance(int64_t position, std::vector<Occurrence>* done) {
    for (int r = 0; r < SONELFP_REFERENCES; ++r)
        if (open_[r] && position - open_[r]->last_sample >= gap_) close(r);
    release(done);
}

void OccurrenceGrouper::finish(std::vector<Occurrence>* done) {
    for (int r = 0; r < SONELFP_REFERENCES; ++r)
        if (open_[r]) close(r);
    release(done);
}

void OccurrenceGrouper::close(int reference) {
    closed_.push_back(*open_[reference]);
    open_[reference].reset();
}

// Hands on the closed occurrences that began before every open one.
void OccurrenceGrouper::release(std::vector<Occurrence>* done) {
    if (closed_.empty()) return;
    std::sort(closed_.begin(), closed_.end(), [](const Occurrence& a, const Occurrence& b) {
        return a.first_sample != b.first_sample ? a.first_sample < b.first_sample
                                                : a.reference < b.reference;
    });
    int64_t first_open = INT64_MAX;
    for (const auto& o : open_)
        if (o) first_open = std::min(first_open, o->first_sample);
    size_t n = 0;
    while (n < closed_.size() && closed_[n].first_sample < first_open)
        done->push_back(closed_[n++]);
    closed_.erase(closed_.begin(), closed_.begin() + static_cast<std::ptrdiff_t>(n));
}

void ClosestTracker::frame(int64_t sample, const int32_t* distance) {
    for (int r = 0; r < SONELFP_REFERENCES; ++r) {
        Closest& c = closest_[r];
        if (!c.found() || distance[r] < c.distance) c = {distance[r], sample};
    }
}

}  // namespace sonel::tools
