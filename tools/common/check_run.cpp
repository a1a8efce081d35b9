#include "tools/common/check_run.h"

#include <algorithm>
#include <cmath>

#include "tools/common/audio_io.h"
#include "tools/common/degrade.h"
#include "tools/common/occurrences.h"
#include "tools/common/scan.h"
#include "tools/common/stream_detector.h"

namespace sonel::tools {
namespace {

constexpr double kRate = kMarkRate;

// Seconds of sound kept before a mark starts (the detector's history fills
// with it first) and after its last possible report.
constexpr double kLead = 3.0, kTail = 1.5;

// One mark in its own stretch of the recording, under every condition.
bool check_one(const std::vector<int16_t>& samples, const ExpectedMark& mark, double level_from,
               double level_to, uint64_t seed, const uint32_t* references,
               std::vector<ConditionResult>* results, std::string* error) {
    const auto total = static_cast<int64_t>(samples.size());
    const int64_t from = std::clamp<int64_t>(std::llround((mark.at - kLead) * kRate), 0, total);
    const int64_t to = std::clamp<int64_t>(
        std::llround((mark.at + mark.seconds + kHistorySeconds + kTail) * kRate), from, total);
    const std::vector<int16_t> excerpt(samples.begin() + from, samples.begin() + to);
    const double reference = in_band_rms(samples, kRate, std::llround(level_from * kRate),
                                         std::llround(level_to * kRate));
    const ExpectedMark relative{mark.mark, mark.at - static_cast<double>(from) / kRate,
                                mark.seconds};
    results->clear();
    for (const auto& condition : all_conditions()) {
        std::vector<int16_t> heard;
        if (!degrade(excerpt, condition.id, reference, seed, &heard, error)) {
            *error = std::string(condition.name) + ": " + *error;
            return false;
        }
        const PlacementResult r = find_expected(heard, {relative}, references)[0];
        results->push_back({r.detected, r.best, r.closest, required_margin(condition.id)});
    }
    return true;
}

}  // namespace

int32_t required_margin(Condition c) {
    switch (c) {
        case Condition::kNoise10:
            return kNotCounted;
        case Condition::kNoise5:
            return 0;
        default:
            return kSafeMargin;
    }
}

bool check_expected(const std::vector<int16_t>& samples, const std::vector<ExpectedMark>& marks,
                    std::vector<std::vector<ConditionResult>>* results, std::string* error,
                    const uint32_t* references) {
    results->assign(marks.size(), {});
    for (size_t k = 0; k < marks.size(); ++k)
        if (!check_one(samples, marks[k], marks[k].at, marks[k].at + marks[k].seconds, k + 1,
                       references, &(*results)[k], error))
            return false;
    return true;
}

bool check_occurrences(const std::vector<int16_t>& samples, const MarkSet& marks,
                       std::vector<CheckedOccurrence>* out, std::string* error) {
    const std::vector<Occurrence> found = group_reports(
        scan_frames(samples, 2048, nullptr, marks.references()), mark_leads(marks.refs));
    out->clear();
    for (size_t k = 0; k < found.size(); ++k) {
        const Occurrence& o = found[k];
        CheckedOccurrence c;
        c.reference = o.reference;
        c.start_time = static_cast<double>(o.start_sample) / kRate;
        c.first_time = sample_end_time(o.first_sample);
        c.last_time = sample_end_time(o.last_sample);
        c.best = o.best_distance;
        // Where the mark must have begun for its history to be full at the
        // first report, a little earlier to be safe.
        const ExpectedMark mark{o.reference, c.first_time - kHistorySeconds - 0.5,
                                marks.seconds(o.reference)};
        const double best_time = sample_end_time(o.best_sample);
        if (!check_one(samples, mark, best_time - kHistorySeconds, best_time, k + 1,
                       marks.references(), &c.results, error))
            return false;
        c.worst_margin = kThreshold + 1;
        c.pass = true;
        for (size_t i = 0; i < c.results.size(); ++i) {
            c.passed += c.results[i].detected ? 1 : 0;
            c.pass = c.pass && (!c.results[i].counts() || c.results[i].meets());
            const int32_t margin = kThreshold - c.results[i].distance();
            if (margin < c.worst_margin) {
                c.worst_margin = margin;
                c.worst_condition = i;
            }
        }
        out->push_back(c);
    }
    return true;
}

}  // namespace sonel::tools
