#include "tools/common/placement_check.h"

#include "tools/common/audio_source.h"
#include "tools/common/occurrences.h"
#include "tools/common/stream_detector.h"

namespace sonel::tools {
namespace {

// The detector's reports grouped into occurrences and the closest distance
// to each expected mark while it could be heard, gathered as the samples
// stream past, so that nothing grows with the recording's length.
class PlacementScan : public DetectionListener {
  public:
    PlacementScan(const std::vector<ExpectedMark>& expected, const uint32_t* references)
        : expected_(expected), results_(expected.size()), detector_(references, 2048, true) {}

    void feed(std::span<const int16_t> samples) { detector_.feed(samples, *this); }

    std::vector<PlacementResult> finish() {
        grouper_.finish(&occurrences_);
        for (size_t k = 0; k < expected_.size(); ++k) {
            const ExpectedMark& e = expected_[k];
            PlacementResult& r = results_[k];
            for (const Occurrence& o : occurrences_) {
                const double t = sample_end_time(o.first_sample);
                if (o.reference != e.mark || !within(e, t)) continue;
                if (!r.detected || o.best_distance < r.best) {
                    r.detected = true;
                    r.best = o.best_distance;
                    r.best_time = sample_end_time(o.best_sample);
                    r.reports = o.reports;
                    r.first_time = t;
                    r.last_time = sample_end_time(o.last_sample);
                }
            }
        }
        return results_;
    }

    void report(const Report& r) override { grouper_.add(r, &occurrences_); }

    void frame(int64_t sample, const int32_t* distance) override {
        const double t = sample_end_time(sample);
        for (size_t k = 0; k < expected_.size(); ++k) {
            PlacementResult& r = results_[k];
            const int mark = expected_[k].mark;
            if (within(expected_[k], t) && distance[mark] < r.closest) {
                r.closest = distance[mark];
                r.closest_time = t;
            }
        }
    }

  private:
    // A mark can be reported from its start until the history has passed its end.
    static bool within(const ExpectedMark& e, double t) {
        return t >= e.at && t <= e.at + e.seconds + kHistorySeconds;
    }

    const std::vector<ExpectedMark>& expected_;
    std::vector<PlacementResult> results_;
    StreamDetector detector_;
    OccurrenceGrouper grouper_;
    std::vector<Occurrence> occurrences_;  // a few per mark heard
};

}  // namespace

std::vector<PlacementResult> find_expected(const std::vector<int16_t>& samples,
                                           const std::vector<ExpectedMark>& expected,
                                           const uint32_t* references) {
    PlacementScan scan(expected, references);
    scan.feed(samples);
    return scan.finish();
}

bool check_placements(const std::string& path, const std::vector<ExpectedMark>& expected,
                      const uint32_t* references, std::vector<PlacementResult>* results,
                      std::string* error, int audio_track, const ProgressFn& progress) {
    // Read block by block as sonel detect reads, so the distances are its own.
    SourceOptions options;
    options.audio_track = audio_track;
    const auto source = open_audio_source(path, options, error);
    if (!source) return false;
    PlacementScan scan(expected, references);
    const double total = source->format().duration;
    for (auto block = source->next_block(); !block.empty(); block = source->next_block()) {
        scan.feed(block);
        if (progress) progress(source->seconds(), total);
    }
    if (!source->problem().empty()) {
        *error = source->problem();
        return false;
    }
    *results = scan.finish();
    return true;
}

}  // namespace sonel::tools
