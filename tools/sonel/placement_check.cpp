#include "tools/sonel/placement_check.h"

#include "tools/common/audio_source.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/scan.h"

namespace sonel::cli {

std::vector<PlacementResult> find_expected(const std::vector<int16_t>& samples,
                                           const std::vector<ExpectedMark>& expected,
                                           const uint32_t* references) {
    std::vector<FrameDistance> frames;
    const std::vector<Occurrence> occurrences =
        group_reports(scan_frames(samples, 2048, &frames, references));
    std::vector<PlacementResult> results;
    for (const ExpectedMark& e : expected) {
        PlacementResult r;
        const double from = e.at, to = e.at + e.seconds + kHistorySeconds;
        for (const Occurrence& o : occurrences) {
            const double t = sample_end_time(o.first_sample);
            if (o.reference != e.mark || t < from || t > to) continue;
            if (!r.detected || o.best_distance < r.best) {
                r.detected = true;
                r.best = o.best_distance;
                r.best_time = sample_end_time(o.best_sample);
                r.reports = o.reports;
                r.first_time = t;
                r.last_time = sample_end_time(o.last_sample);
            }
        }
        for (const FrameDistance& f : frames) {
            const double t = sample_end_time(f.sample);
            if (t >= from && t <= to && f.distance[e.mark] < r.closest) {
                r.closest = f.distance[e.mark];
                r.closest_time = t;
            }
        }
        results.push_back(r);
    }
    return results;
}

bool check_placements(const std::string& path, const std::vector<ExpectedMark>& expected,
                      const uint32_t* references, std::vector<PlacementResult>* results,
                      std::string* error, int audio_track) {
    // Read block by block as sonel detect reads, so the distances are its own.
    sonel::tools::SourceOptions options;
    options.audio_track = audio_track;
    const auto source = sonel::tools::open_audio_source(path, options, error);
    if (!source) return false;
    std::vector<int16_t> samples;
    for (auto block = source->next_block(); !block.empty(); block = source->next_block())
        samples.insert(samples.end(), block.begin(), block.end());
    if (!source->problem().empty()) {
        *error = source->problem();
        return false;
    }
    *results = find_expected(samples, expected, references);
    return true;
}

}  // namespace sonel::cli
