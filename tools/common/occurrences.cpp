#include "tools/common/occurrences.h"

#include <algorithm>

#include "tools/common/mark_references.h"
#include "tools/common/mark_synth.h"
#include "tools/common/reference_table.h"

namespace sonel::tools {

double sample_end_time(int64_t index) { return static_cast<double>(index + 1) / kMarkRate; }

MarkLeads design_leads() {
    static const int64_t lead = [] {
        const std::vector<int16_t> loud(
            static_cast<size_t>(mark_design().duration_ms) * kMarkRate / 1000, 1000);
        return std::max<int64_t>(reference_lead(loud), 0);
    }();
    return {lead, lead};
}

MarkLeads mark_leads(const MarkReferences& marks) {
    MarkLeads leads = design_leads();
    for (int r = 0; r < SONELFP_REFERENCES; ++r)
        if (!marks.sound[r].empty())
            leads[r] = std::max<int64_t>(reference_lead(marks.sound[r]), 0);
    return leads;
}

int64_t longest_grouping_buffer(int64_t shortest_mark) {
    const int64_t hop = int64_t{SONELFP_HOP} * SONELFP_DECIMATION;
    return std::clamp<int64_t>((shortest_mark - kHistorySpan - kSlackHops * hop) / 2, 1,
                               kOccurrenceGap - 1);
}

void OccurrenceGrouper::add(const Report& report, std::vector<Occurrence>* done) {
    std::optional<Occurrence>& open = open_[report.reference];
    if (open && report.heard - open->last_heard >= kOccurrenceGap) close(report.reference);
    if (!open) {
        open = Occurrence{};
        open->reference = report.reference;
        open->first_sample = report.sample;
        open->first_heard = report.heard;
        open->best_distance = INT32_MAX;
    }
    open->last_sample = report.sample;
    open->last_heard = report.heard;
    ++open->reports;
    if (report.distance < open->best_distance) {
        open->best_distance = report.distance;
        open->best_sample = report.sample;
        open->start_sample = report.heard - kHistorySpan - leads_[report.reference] +
                             (open->first_sample - open->first_heard);
    }
    advance(report.heard, done);
}

void OccurrenceGrouper::advance(int64_t heard, std::vector<Occurrence>* done) {
    for (int r = 0; r < SONELFP_REFERENCES; ++r)
        if (open_[r] && heard - open_[r]->last_heard >= kOccurrenceGap) close(r);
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
