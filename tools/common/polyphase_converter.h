// Rate conversion of 16-bit PCM from 44.1 < rate <= 48 kHz to the
// detector's 44.1 kHz mono, in exact integer arithmetic: every form and
// every machine gives the same samples. Sized for what the detector keeps
// (see mono_resampler.h): a short polyphase filter, 8 taps per phase, flat
// to 2.5 kHz and rejecting the input's images that would fold into the
// detector's band. Stereo is mixed inside the filter (the taps weigh
// L + R), so it costs nothing apart.
//
// Output sample k stands at input time k * rate / 44100 (in input frames),
// the filter centred there: input frames floor(t) - 3 .. floor(t) + 4,
// zeros before the first frame and after the last.
//
// Plain C++ and one AVX2 file, no other library: usable from the WAV
// reader and the FFmpeg module alike.
#ifndef SONEL_TOOLS_COMMON_POLYPHASE_CONVERTER_H
#define SONEL_TOOLS_COMMON_POLYPHASE_CONVERTER_H

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonel::tools::detail {

// The filter, fixed at construction; shared by both forms of the kernel.
struct PolyphaseFilter {
    static constexpr int kTaps = 8;
    static constexpr int kOutputRate = 44100;
    // Q14 taps, each phase summing to exactly 1 << 14.
    static constexpr int kFracBits = 14;
    // The continuous filter the taps sample (why these, in the .cpp): a sinc
    // cut off at kCutoff cycles per input frame under a Kaiser window of
    // kBeta spanning the kTaps frames.
    static constexpr double kCutoff = 0.42;
    static constexpr double kBeta = 10.0;

    // `phases` outputs take `step` input frames (rate / 44100 in lowest terms).
    int phases = 0;
    int step = 0;
    int channels = 0;
    // Phase p (output at fraction p / phases past a frame): kTaps taps for
    // frames floor(t) - 3 .. floor(t) + 4.
    std::vector<int16_t> phase_taps;
    // The AVX2 form's layout, stereo only: outputs in groups of 8, over a
    // stretch of 16 * phases outputs (which take 16 * step frames; an even
    // number of groups, taken in pairs): group g holds outputs 8g .. 8g + 7
    // of the stretch, with their rows of taps, so that the kernel walks one
    // table.
    struct Group {
        // Each output's taps twice (c0, c0, c1, c1, ...), to weigh L and R
        // of interleaved frames.
        alignas(32) int16_t rows[8][2 * kTaps];
        // From the group before's first frame (the last group's of the
        // stretch before, for group 0) to this one's, in bytes: the kernel
        // steps an address.
        int64_t frame_step;
        int32_t first_frame;  // window start of output 8g, from the stretch's
        int32_t skip;         // outputs i >= skip start one frame later than
                              // output 8g's start + i (0: none does)
    };
    std::vector<Group> groups;

    // Window start of output k, in frames of the padded stream (3 zero frames
    // before the first input frame).
    int64_t window_start(int64_t k) const { return k * step / phases; }
};

// Computes outputs k0 .. k0 + count - 1 from interleaved frames whose first
// is frame `first_frame` of the padded stream; every window lies inside.
using PolyphaseKernel = void (*)(const PolyphaseFilter& filter, const int16_t* frames,
                                 int64_t first_frame, int64_t k0, int64_t count, int16_t* out);
void polyphase_kernel_portable(const PolyphaseFilter& filter, const int16_t* frames,
                               int64_t first_frame, int64_t k0, int64_t count, int16_t* out);
// Null where the machine, or the build, has no AVX2.
PolyphaseKernel polyphase_kernel_avx2();

class PolyphaseConverter {
  public:
    enum class Form { kBest, kPortable };

    // Null when `rate` is not one it converts: 44100 < rate <= 48000 with at
    // most kMaxPhases phases (48000 has 147), channels 1 or 2. kBest takes
    // the AVX2 form where the processor has it.
    static constexpr int kMaxPhases = 4096;
    static std::unique_ptr<PolyphaseConverter> make(int rate, int channels,
                                                    Form form = Form::kBest);

    // `n` interleaved 16-bit frames; the 44.1 kHz mono samples made (the
    // mean of the channels), valid until the next call. Any split of the
    // input into blocks gives the same samples. They come in whole groups
    // of 8: a call holds back up to 7 samples (and 8 frames) more than
    // the filter itself would, which the next call or drain() gives.
    std::span<const int16_t> convert(const int16_t* frames, int n);
    // After the last frames: the rest, so that the stream gives
    // ceil(frames * 44100 / rate) samples in all. The converter then starts
    // a new stream.
    std::span<const int16_t> drain();

    const PolyphaseFilter& filter() const { return filter_; }

  private:
    PolyphaseConverter(PolyphaseFilter filter, PolyphaseKernel kernel);
    void reset();
    // Outputs whose window ends by frame `end` of the padded stream.
    int64_t outputs_before(int64_t end) const;
    void run(const int16_t* frames, int64_t first_frame, int64_t end, int16_t* out);

    PolyphaseFilter filter_;
    PolyphaseKernel kernel_;
    // The frames from the next output's window start to the end of the
    // input so far (at most a group's windows), and their join with the
    // start of the next block.
    std::vector<int16_t> carry_;
    int64_t carry_first_ = 0;  // padded-stream frame of carry_'s first
    int64_t end_ = 0;          // padded-stream frames so far
    int64_t next_ = 0;         // next output
    bool draining_ = false;    // (else outputs are made in whole groups)
    std::vector<int16_t> join_;
    std::vector<int16_t> out_;
    int64_t out_count_ = 0;
};

}  // namespace sonel::tools::detail

#endif
