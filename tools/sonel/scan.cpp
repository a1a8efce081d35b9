#include "tools/sonel/scan.h"

#include <algorithm>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/audio_io.h"

namespace sonel::cli {
namespace {

constexpr int64_t kGap = sonel::tools::kMarkRate;

int64_t samples_to_next_frame(const SonelFp& fp) {
    const int64_t first_decimated = (SONELFP_DECIMATION - fp.decim_phase) % SONELFP_DECIMATION;
    const int64_t decimated_needed = SONELFP_FRAME_LENGTH - fp.frame_fill;
    return first_decimated + SONELFP_DECIMATION * (decimated_needed - 1) + 1;
}

}  // namespace

std::vector<Occurrence> group_reports(const std::vector<Report>& reports) {
    std::vector<Occurrence> done;
    int open[2] = {-1, -1};  // index in `done` of each reference's open occurrence
    for (const Report& r : reports) {
        int& o = open[r.reference];
        if (o >= 0 && r.sample - done[o].last_sample < kGap) {
            Occurrence& occ = done[o];
            occ.last_sample = r.sample;
            ++occ.reports;
            if (r.distance < occ.best) {
                occ.best = r.distance;
                occ.best_sample = r.sample;
            }
        } else {
            o = static_cast<int>(done.size());
            done.push_back({r.reference, r.sample, r.sample, 1, r.distance, r.sample});
        }
    }
    return done;
}

std::vector<Report> scan_frames(const std::vector<int16_t>& samples, int32_t buffer,
                                std::vector<FrameDistance>* frames) {
    std::vector<Report> reports;
    SonelFp fp{};
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    const auto total = static_cast<int64_t>(samples.size());
    for (int64_t start = 0; start < total; start += buffer) {
        const int64_t end = std::min<int64_t>(start + buffer, total);
        for (int64_t pos = start; pos < end;) {
            const int64_t to_frame = samples_to_next_frame(fp);
            const int64_t piece = std::min(to_frame, end - pos);
            const vec16 view{const_cast<int16_t*>(samples.data() + pos),
                             static_cast<int32_t>(piece)};
            const int32_t r = detectFingerPrint_fxp(&fp, &view);
            pos += piece;
            if (piece != to_frame) continue;  // the buffer ended inside a frame
            const int32_t d0 = history_distance(fp.history, refHash);
            const int32_t d1 = history_distance(fp.history, refHash + SONELFP_HISTORY_LENGTH);
            if (frames) frames->push_back({pos - 1, {d0, d1}});
            if (r == 0 || r == 1) {
                reports.push_back({pos - 1, r, std::min(d0, d1)});
                break;
            }
        }
    }
    SonelFp_close(&fp);
    return reports;
}

}  // namespace sonel::cli
