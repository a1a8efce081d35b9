#include "tools/sonel/stream_detect.h"

#include <algorithm>

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::cli {
namespace {

// Owns one detector record, opened and reset as the service does it.
class Detector {
  public:
    Detector() {
        SonelFp_open(&fp_);
        SonelFp_reset(&fp_);
    }
    ~Detector() { SonelFp_close(&fp_); }
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;
    SonelFp* get() { return &fp_; }

  private:
    SonelFp fp_{};  // zero-filled before opening
};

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

std::vector<Report> detect_stream(const std::vector<int16_t>& samples, int32_t buffer,
                                  const ProgressFn& progress) {
    std::vector<Report> reports;
    Detector detector;
    SonelFp* fp = detector.get();
    const auto total = static_cast<int64_t>(samples.size());
    int64_t next_progress = 0;
    for (int64_t start = 0; start < total; start += buffer) {
        const int64_t end = std::min<int64_t>(start + buffer, total);
        // The buffer goes to the detector in pieces that each end on a frame
        // boundary: the record evolves exactly as with one call (detection
        // carries over any cut), but a match then tells its sample.
        for (int64_t pos = start; pos < end;) {
            const int64_t piece = std::min(samples_to_next_frame(*fp), end - pos);
            // The detector only reads the vector; it borrows the samples.
            const vec16 view{const_cast<int16_t*>(samples.data() + pos),
                             static_cast<int32_t>(piece)};
            const int32_t r = detectFingerPrint_fxp(fp, &view);
            pos += piece;
            if (r == 0 || r == 1) {
                // The matcher reports the closer reference, so its distance is the smaller one.
                const int32_t d =
                    std::min(history_distance(fp->history, refHash),
                             history_distance(fp->history, refHash + SONELFP_HISTORY_LENGTH));
                reports.push_back({pos - 1, r, d});
                break;  // the rest of the buffer is dropped, as the service drops it
            }
        }
        if (progress && end >= next_progress) {
            progress(end);
            next_progress = end + total / 200 + 1;
        }
    }
    if (progress) progress(total);
    return reports;
}

}  // namespace sonel::cli
