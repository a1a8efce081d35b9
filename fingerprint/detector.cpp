#include "fingerprint/detector.h"

#include <cstring>

#include "fingerprint/entry_checks.h"
#include "fingerprint/matching.h"
#include "fingerprint/sub_fingerprint.h"
#include "kernels/registry.h"

namespace sonel::fp {

void shift_history(SonelFp* fp) {
    std::memmove(fp->history, fp->history + 1, (SONELFP_HISTORY_LENGTH - 1) * sizeof *fp->history);
}

void advance_frame(SonelFp* fp) {
    std::memmove(fp->frame, fp->frame + SONELFP_HOP, kRetainedSamples * sizeof *fp->frame);
    fp->frame_fill = kRetainedSamples;
}

int32_t match(const kernels::Kernels& k, const uint32_t* history, const uint32_t* refs) {
    int32_t distance[SONELFP_REFERENCES];
    k.distances(history, refs, distance);
    int32_t best = kMaxDistance;
    int32_t index = -1;
    for (int32_t r = 0; r < SONELFP_REFERENCES; ++r) {
        if (distance[r] < best) {
            best = distance[r];
            index = r;
        }
    }
    return best <= SONELFP_MATCH_THRESHOLD ? index : -1;
}

namespace {

// The samples of the delay line that a new sample meets (the newest 36).
constexpr int kLine = SONELFP_LPF_TAPS - 1;
// Input samples per pass through the linear buffer.
constexpr int kChunk = 2048;

// The delay line as the oldest-first start of a linear buffer, and back.
// After a sample x the line holds x in elements 0 and 1 (it was stored
// before the move) and the 35 samples before x in elements 2..36.
void load_line(const SonelFp* fp, int16_t* line) {
    for (int j = 0; j < kLine; ++j) line[j] = fp->lpf_delay[kLine - j];
}
void store_line(SonelFp* fp, const int16_t* line) {
    for (int j = 0; j < kLine; ++j) fp->lpf_delay[kLine - j] = line[j];
    fp->lpf_delay[0] = line[kLine - 1];
}

}  // namespace

// Instead of moving the delay line at every sample, each chunk of input is
// placed after the 36 samples of the line in one linear buffer; the filter
// reads every 8th window of it straight into the frame, and the line is
// written back when the call ends (or a match ends it). `on_word` sees each
// new sub-fingerprint once it is in history[185]; a result other than -1
// ends the call after the frame has advanced.
template <class OnWord>
int32_t run(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
            OnWord&& on_word) {
    alignas(32) int16_t buf[kLine + kChunk + kernels::kFilterOverread];
    load_line(fp, buf);
    int32_t phase = fp->decim_phase;
    for (int32_t pos = 0; pos < n;) {
        const int32_t len = n - pos < kChunk ? n - pos : kChunk;
        std::memcpy(buf + kLine, samples + pos, len * sizeof *buf);
        std::memset(buf + kLine + len, 0, kernels::kFilterOverread * sizeof *buf);
        // Chunk sample i yields a decimated sample when (phase + i) % 8 == 0;
        // its filter window is buf[i .. i + 36].
        for (int32_t i = (SONELFP_DECIMATION - phase) % SONELFP_DECIMATION; i < len;) {
            const int32_t available = (len - 1 - i) / SONELFP_DECIMATION + 1;
            const int32_t room = SONELFP_FRAME_LENGTH - fp->frame_fill;
            const int32_t count = available < room ? available : room;
            k.decimate(buf + i, count, fp->frame + fp->frame_fill);
            fp->frame_fill += count;
            i += SONELFP_DECIMATION * count;
            if (fp->frame_fill < SONELFP_FRAME_LENGTH) continue;
            shift_history(fp);
            const uint32_t word = sub_fingerprint(k, fp, fp->frame);
            fp->history[SONELFP_HISTORY_LENGTH - 1] = word;
            const int32_t r = on_word(word);
            advance_frame(fp);
            if (r != -1) {
                // The call ends with the sample that completed the frame.
                const int32_t last = i - SONELFP_DECIMATION;
                store_line(fp, buf + last + 1);
                fp->decim_phase = 1;
                return r;
            }
        }
        phase = (phase + len) % SONELFP_DECIMATION;
        std::memmove(buf, buf + len, kLine * sizeof *buf);
        pos += len;
    }
    store_line(fp, buf);
    fp->decim_phase = phase;
    return -1;
}

int32_t detect(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
               const uint32_t* refs) {
    if (n <= 0) return -1;
    return run(k, fp, samples, n, [&](uint32_t) { return match(k, fp->history, refs); });
}

int32_t generate(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
                 int32_t* out) {
    fp->generated = 0;
    if (n <= 0) return 0;
    run(k, fp, samples, n, [&](uint32_t word) {
        out[fp->generated++] = static_cast<int32_t>(word);
        return -1;
    });
    return fp->generated;
}

int32_t detect(SonelFp* fp, const int16_t* samples, int32_t n, const uint32_t* refs) {
    return detect(kernels::selected(), fp, samples, n, refs);
}

int32_t generate(SonelFp* fp, const int16_t* samples, int32_t n, int32_t* out) {
    return generate(kernels::selected(), fp, samples, n, out);
}

}  // namespace sonel::fp

extern "C" {

int32_t detectFingerPrint_fxp(SonelFp* fp, const vec16* input) {
    if (!sonel::fp::usable_record(fp) || !sonel::fp::usable_vector(input)) return -1;
    return sonel::fp::detect(fp, input->data, input->length, refHash);
}

}  // extern "C"
