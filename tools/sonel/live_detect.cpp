#include "tools/sonel/live_detect.h"

namespace sonel::cli {
namespace {

class Collect : public sonel::tools::DetectionListener {
  public:
    void report(const sonel::tools::Report& r) override { reports.push_back(r); }
    std::vector<sonel::tools::Report> reports;
};

}  // namespace

LiveDetector::LiveDetector(const uint32_t* references, const sonel::tools::MarkLeads& leads)
    : detector_(references, kBuffer), grouper_(leads) {}

void LiveDetector::ended(const std::vector<sonel::tools::Occurrence>& done,
                         std::vector<LiveEvent>* events) {
    for (const auto& o : done) {
        events->push_back({LiveEvent::Kind::kEnded, o.reference, o.last_sample, o.first_sample,
                           o.start_sample, o.best_distance, o.reports});
        open_[o.reference] = false;
    }
}

std::vector<LiveEvent> LiveDetector::feed(const int16_t* samples, int32_t n) {
    std::vector<LiveEvent> events;
    Collect collect;
    detector_.feed({samples, static_cast<size_t>(n)}, collect);
    std::vector<sonel::tools::Occurrence> done;
    for (const auto& r : collect.reports) {
        grouper_.advance(r.heard, &done);
        ended(done, &events);
        done.clear();
        if (!open_[r.reference])
            events.push_back(
                {LiveEvent::Kind::kHeard, r.reference, r.sample, r.sample, 0, r.distance, 1});
        open_[r.reference] = true;
        grouper_.add(r, &done);
        ended(done, &events);
        done.clear();
    }
    grouper_.advance(detector_.heard(), &done);
    ended(done, &events);
    return events;
}

std::vector<LiveEvent> LiveDetector::finish() {
    std::vector<LiveEvent> events;
    std::vector<sonel::tools::Occurrence> done;
    grouper_.finish(&done);
    ended(done, &events);
    return events;
}

}  // namespace sonel::cli
