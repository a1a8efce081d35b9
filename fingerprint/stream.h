// The two parts of a detection or generation call that keep its state
// between the stages: the input as the decimating filter sees it (Stream)
// and the history of sub-fingerprints while the call adds to it
// (CallHistory). Both live on the call's stack.
#ifndef SONEL_FINGERPRINT_STREAM_H
#define SONEL_FINGERPRINT_STREAM_H

#include <cstdint>
#include <cstring>

#include "fingerprint/fingerprint_fxp.h"
#include "kernels/kernels.h"

namespace sonel::fp {

// The input of a call as the filter sees it: the 36 samples of the delay
// line, oldest first, followed by the call's n samples (stream position v
// is line[v] for v < 36, samples[v - 36] after). The filter output of input
// sample i has the window v = i .. i + 36. Windows that reach into the
// line or past the last sample (the kernels read kReach samples) are read
// from small joined copies; every other window straight from the input.
class Stream {
  public:
    // The samples of the delay line that a new sample meets (the newest 36).
    static constexpr int kLine = SONELFP_LPF_TAPS - 1;
    // What the filter reads from the start of an output's window: its 37
    // taps and the overread of the kernels.
    static constexpr int kReach = SONELFP_LPF_TAPS + kernels::kFilterOverread;
    // How far the kernels read beyond the newest sample of a window.
    static constexpr uint32_t kBeyond = kReach - SONELFP_LPF_TAPS + 1;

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
    const int16_t* samples_;
    uint32_t n_;
    uint32_t tail_from_;
    int16_t head_[kLine + kHeadInput];
    int16_t tail_[kTail];
};

// The history while a call adds words to it. The first word moves the
// record's history into the call's own buffer; each further word moves it
// on by a pointer until the buffer's end, where it moves back to the start.
// store() gives the record its history back, oldest first.
class CallHistory {
  public:
    // History words the call's buffer holds.
    static constexpr int kRoom = SONELFP_HISTORY_LENGTH + 64;

    explicit CallHistory(SonelFp* fp) : fp_(fp), history_(fp->history) {}

    // Adds `word` as the newest; returns the history that ends with it.
    const uint32_t* push(uint32_t word) {
        if (history_ == fp_->history) {
            std::memcpy(words_, fp_->history + 1, (SONELFP_HISTORY_LENGTH - 1) * sizeof *words_);
            history_ = words_;
        } else if (history_ + SONELFP_HISTORY_LENGTH == words_ + kRoom) {
            std::memmove(words_, history_ + 1, (SONELFP_HISTORY_LENGTH - 1) * sizeof *words_);
            history_ = words_;
        } else {
            ++history_;
        }
        history_[SONELFP_HISTORY_LENGTH - 1] = word;
        return history_;
    }

    void store() const {
        if (history_ != fp_->history)
            std::memcpy(fp_->history, history_, SONELFP_HISTORY_LENGTH * sizeof *history_);
    }

  private:
    SonelFp* fp_;
    uint32_t* history_;
    uint32_t words_[kRoom];
};

}  // namespace sonel::fp

#endif
