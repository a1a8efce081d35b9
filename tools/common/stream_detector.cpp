#include "tools/common/stream_detector.h"

#include <algorithm>

#include "fingerprint/detector.h"
#include "kernels/registry.h"

namespace sonel::tools {
namespace {

// Samples from the current position up to and including the one that
// completes the next frame, from the record's decimation phase and frame fill.
int64_t samples_to_next_frame(const SonelFp& fp) {
    const int64_t first_decimated = (SONELFP_DECIMATION - fp.decim_phase) % SONELFP_DECIMATION;
    const int64_t decimated_needed = SONELFP_FRAME_LENGTH - fp.frame_fill;
    return first_decimated + SONELFP_DECIMATION * (decimated_needed - 1) + 1;
}

}  // namespace

int32_t history_distance(const uint32_t* history, const uint32_t* reference) {
    int32_t d = 0;
    for (int j = 0; j < SONELFP_HISTORY_LENGTH; ++j) d += countOnes(history[j] ^ reference[j]);
    return d;
}

std::vector<Report> detect_reports(std::span<const int16_t> samples, int32_t buffer,
                                   const uint32_t* references) {
    struct Collect : DetectionListener {
        std::vector<Report> reports;
        void report(const Report& r) override { reports.push_back(r); }
    } collect;
    StreamDetector detector(references, buffer);
    detector.feed(samples, collect);
    return std::move(collect.reports);
}

StreamDetector::StreamDetector(const uint32_t* references, int32_t buffer, bool every_frame)
    : references_(references), buffer_(buffer), every_frame_(every_frame) {
    SonelFp_open(&fp_);
    SonelFp_reset(&fp_);
}

StreamDetector::~StreamDetector() { SonelFp_close(&fp_); }

void StreamDetector::feed(std::span<const int16_t> samples, DetectionListener& listener) {
    const auto& kernels = sonel::kernels::selected();
    const auto n = static_cast<int64_t>(samples.size());
    for (int64_t pos = 0; pos < n;) {
        const int64_t rest_of_buffer = std::min(buffer_ - in_buffer_, n - pos);
        int64_t step = rest_of_buffer;
        if (!dropping_) {
            // The buffer goes to the detector in pieces that each end on a
            // frame boundary: the record evolves exactly as with one call
            // (detection carries over any cut), but a match then tells its
            // sample.
            const int64_t to_frame = samples_to_next_frame(fp_);
            step = std::min(to_frame, rest_of_buffer);
            const int32_t r = sonel::fp::detect(&fp_, samples.data() + pos,
                                                static_cast<int32_t>(step), references_);
            const int64_t last = position_ + step - 1, last_heard = heard_ + step - 1;
            if (step == to_frame && (every_frame_ || r >= 0)) {
                int32_t distance[SONELFP_REFERENCES];
                kernels.distances(fp_.history, references_, distance);
                if (every_frame_) listener.frame(last, distance);
                // The matcher reports the closer reference, so its distance is the smaller one.
                if (r >= 0)
                    listener.report({last, r, std::min(distance[0], distance[1]), last_heard});
            }
            heard_ += step;
            dropping_ = r >= 0;  // the rest of the buffer is dropped, as the service drops it
        }
        pos += step;
        position_ += step;
        in_buffer_ += step;
        if (in_buffer_ == buffer_) {
            in_buffer_ = 0;
            dropping_ = false;
        }
    }
}

}  // namespace sonel::tools
