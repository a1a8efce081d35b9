#include "tools/common/scan.h"

namespace sonel::tools {
namespace {

class Collect : public DetectionListener {
  public:
    explicit Collect(std::vector<FrameDistance>* frames) : frames_(frames) {}
    void report(const Report& r) override { reports.push_back(r); }
    void frame(int64_t sample, const int32_t* distance) override {
        frames_->push_back({sample, {distance[0], distance[1]}});
    }
    std::vector<Report> reports;

  private:
    std::vector<FrameDistance>* frames_;
};

}  // namespace

std::vector<Occurrence> group_reports(const std::vector<Report>& reports, const MarkLeads& leads) {
    OccurrenceGrouper grouper(leads);
    std::vector<Occurrence> done;
    for (const Report& r : reports) grouper.add(r, &done);
    grouper.finish(&done);
    return done;
}

std::vector<Report> scan_frames(const std::vector<int16_t>& samples, int32_t buffer,
                                std::vector<FrameDistance>* frames, const uint32_t* references) {
    StreamDetector detector(references, buffer, frames != nullptr);
    Collect collect(frames);
    detector.feed(samples, collect);
    return collect.reports;
}

}  // namespace sonel::tools
