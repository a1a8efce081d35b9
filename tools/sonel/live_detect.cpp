#include "tools/sonel/live_detect.h"

#include <algorithm>

#include "tools/common/audio_io.h"
#include "tools/sonel/stream_detect.h"

namespace sonel::cli {
namespace {

// Reports of one reference less than this apart belong to one occurrence.
constexpr int64_t kGap = sonel::tools::kMarkRate;

int64_t samples_to_next_frame(const SonelFp& fp) {
    const int64_t first_decimated = (SONELFP_DECIMATION - fp.decim_phase) % SONELFP_DECIMATION;
    const int64_t decimated_needed = SONELFP_FRAME_LENGTH - fp.frame_fill;
    return first_decimated + SONELFP_DECIMATION * (decimated_needed - 1) + 1;
}

}  // namespace

LiveDetector::LiveDetector() {
    SonelFp_open(&fp_);
    SonelFp_reset(&fp_);
}

LiveDetector::~LiveDetector() { SonelFp_close(&fp_); }

void LiveDetector::close_stale(std::vector<LiveEvent>* events, int64_t now) {
    for (int32_t r = 0; r < SONELFP_REFERENCES; ++r) {
        Open& o = open_[r];
        if (o.active && now - o.last >= kGap) {
            events->push_back({LiveEvent::Kind::kEnded, r, o.last, o.first, o.best, o.reports});
            o.active = false;
        }
    }
}

std::vector<LiveEvent> LiveDetector::feed(const int16_t* samples, int32_t n) {
    std::vector<LiveEvent> events;
    for (int32_t pos = 0; pos < n;) {
        const auto piece =
            static_cast<int32_t>(std::min<int64_t>(samples_to_next_frame(fp_), n - pos));
        const vec16 view{const_cast<int16_t*>(samples + pos), piece};
        const int32_t r = detectFingerPrint_fxp(&fp_, &view);
        pos += piece;
        if (r != 0 && r != 1) continue;
        const int32_t d = std::min(history_distance(fp_.history, refHash),
                                   history_distance(fp_.history, refHash + SONELFP_HISTORY_LENGTH));
        const int64_t at = position_ + pos - 1;
        close_stale(&events, at);
        Open& o = open_[r];
        if (!o.active) {
            o = {true, at, at, d, 1};
            events.push_back({LiveEvent::Kind::kHeard, r, at, at, d, 1});
        } else {
            o.last = at;
            o.best = std::min(o.best, d);
            ++o.reports;
        }
        break;  // the rest of the buffer is dropped, as the service drops it
    }
    position_ += n;
    close_stale(&events, position_);
    return events;
}

std::vector<LiveEvent> LiveDetector::finish() {
    std::vector<LiveEvent> events;
    close_stale(&events, INT64_MAX / 2);
    return events;
}

}  // namespace sonel::cli
