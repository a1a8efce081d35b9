#include "fingerprint/detector.h"

#include <cstring>

#include "fingerprint/entry_checks.h"
#include "fingerprint/matching.h"
#include "fingerprint/sub_fingerprint.h"
#include "kernels/registry.h"

namespace sonel::fp {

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
// What the filter reads from the start of an output's window: its 37 taps
// and the overread of the kernels.
constexpr int kReach = SONELFP_LPF_TAPS + kernels::kFilterOverread;
// History words a call keeps in its own buffer before it moves the history
// back to the start.
constexpr int kHistoryRoom = SONELFP_HISTORY_LENGTH + 64;

// The input of a call as the filter sees it: the 36 samples of the delay
// line, oldest first, followed by the call's n samples (stream position v
// is line[v] for v < 36, samples[v - 36] after). The filter output of input
// sample i has the window v = i .. i + 36. Windows that reach into the
// line or past the last sample (the kernels read kReach samples) are read
// from small joined copies; every other window straight from the input.
class Stream {
  public:
    Stream(const SonelFp* fp, const int16_t* samples, int32_t n)
        : samples_(samples), n_(static_cast<uint32_t>(n)) {
        // After a sample x the line holds x in elements 0 and 1 (it was
        // stored before the move) and the 35 samples before x in 2..36.
        for (int j = 0; j < kLine; ++j) head_[j] = fp->lpf_delay[kLine - j];
        const int32_t from_input = n < kHeadInput ? n : kHeadInput;
        std::memcpy(head_ + kLine, samples, from_input * sizeof *samples);
        std::memset(head_ + kLine + from_input, 0, (kHeadInput - from_input) * sizeof *samples);
        // The tail: the last kReach input samples (or fewer), then zeros.
        tail_from_ = n > kReach ? static_cast<uint32_t>(n - kReach) : 0;
        const uint32_t tail_input = n_ - tail_from_;
        std::memcpy(tail_, samples + tail_from_, tail_input * sizeof *samples);
        std::memset(tail_ + tail_input, 0, (kTail - tail_input) * sizeof *samples);
    }

    // Filter outputs of input samples i, i + 8, ... (count of them) into out.
    void decimate(const kernels::Kernels& k, uint32_t i, int32_t count, int16_t* out) const {
        int32_t m = 0;
        if (i < kLine) {
            // Windows that start in the line.
            const int32_t fit = static_cast<int32_t>(kLine + 7 - i) / 8;
            m = count < fit ? count : fit;
            k.decimate(head_ + i, m, out);
            i += 8 * m;
        }
        // Windows whose reach stays inside the input: those of samples i up
        // to n - 1 - kBeyond (the window starts at input index i - 36).
        if (m < count && n_ > kBeyond && i <= n_ - kBeyond) {
            const uint32_t fit = (n_ - kBeyond - i) / 8 + 1;
            const int32_t c =
                static_cast<uint32_t>(count - m) < fit ? count - m : static_cast<int32_t>(fit);
            k.decimate(samples_ + (i - kLine), c, out + m);
            m += c;
            i += 8 * c;
        }
        if (m < count) k.decimate(tail_ + (i - kLine - tail_from_), count - m, out + m);
    }

    // Writes the delay line as it is after input sample `last`: stream
    // positions last + 1 .. last + 36, which lie either in the head or in the
    // input.
    void store_line(SonelFp* fp, uint32_t last) const {
        const int16_t* line =
            last + kLine < kLine + kHeadInput ? head_ + last + 1 : samples_ + (last + 1 - kLine);
        for (int j = 0; j < kLine; ++j) fp->lpf_delay[kLine - j] = line[j];
        fp->lpf_delay[0] = line[kLine - 1];
    }

  private:
    // Input samples in the joined head: enough for every window that starts
    // in the line.
    static constexpr int kHeadInput = kReach;
    static constexpr int kTail = kReach + kReach;
    // How far the kernels read beyond the newest sample of a window.
    static constexpr uint32_t kBeyond = kReach - SONELFP_LPF_TAPS + 1;
    const int16_t* samples_;
    uint32_t n_;
    uint32_t tail_from_;
    int16_t head_[kLine + kHeadInput];
    int16_t tail_[kTail];
};

}  // namespace

// The filter reads every 8th window of the stream straight into the frame,
// and writes the delay line back when the call ends (or a match ends it).
// The window moves the frame on by a hop as it reads it. Once a call has
// completed a frame, the history lives in the call's own buffer, where a new
// word moves it on by a pointer, and returns to the record, oldest first,
// when the call ends. `on_word` sees each new sub-fingerprint with the
// history that ends with it; a result other than -1 ends the call after the
// frame has advanced.
template <class OnWord>
int32_t run(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
            OnWord&& on_word) {
    const Stream stream(fp, samples, n);
    uint32_t words[kHistoryRoom];
    uint32_t* history = fp->history;
    int32_t fill = fp->frame_fill;
    int32_t result = -1;
    // Positions are unsigned: the last one passes n by up to 7.
    const uint32_t end = static_cast<uint32_t>(n);
    uint32_t i = static_cast<uint32_t>(SONELFP_DECIMATION - fp->decim_phase) % SONELFP_DECIMATION;
    while (i < end) {
        const int32_t available = static_cast<int32_t>((end - 1 - i) / SONELFP_DECIMATION + 1);
        const int32_t room = SONELFP_FRAME_LENGTH - fill;
        const int32_t count = available < room ? available : room;
        stream.decimate(k, i, count, fp->frame + fill);
        fill += count;
        i += SONELFP_DECIMATION * count;
        if (fill < SONELFP_FRAME_LENGTH) continue;
        const uint32_t word = sub_fingerprint(k, fp, fp->frame, fp->frame);
        fill = kRetainedSamples;
        if (history == fp->history) {
            std::memcpy(words, fp->history + 1, (SONELFP_HISTORY_LENGTH - 1) * sizeof *words);
            history = words;
        } else if (history + SONELFP_HISTORY_LENGTH == words + kHistoryRoom) {
            std::memmove(words, history + 1, (SONELFP_HISTORY_LENGTH - 1) * sizeof *words);
            history = words;
        } else {
            ++history;
        }
        history[SONELFP_HISTORY_LENGTH - 1] = word;
        result = on_word(word, history);
        if (result != -1) break;
    }
    if (result != -1) {
        // The call ends with the sample that completed the frame.
        stream.store_line(fp, i - SONELFP_DECIMATION);
        fp->decim_phase = 1;
    } else {
        stream.store_line(fp, end - 1);
        fp->decim_phase = (fp->decim_phase + n % SONELFP_DECIMATION) % SONELFP_DECIMATION;
    }
    if (history != fp->history)
        std::memcpy(fp->history, history, SONELFP_HISTORY_LENGTH * sizeof *history);
    fp->frame_fill = fill;
    return result;
}

int32_t detect(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
               const uint32_t* refs) {
    if (n <= 0) return -1;
    return run(k, fp, samples, n,
               [&](uint32_t, const uint32_t* history) { return match(k, history, refs); });
}

int32_t generate(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
                 int32_t* out) {
    fp->generated = 0;
    if (n <= 0) return 0;
    run(k, fp, samples, n, [&](uint32_t word, const uint32_t*) {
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
