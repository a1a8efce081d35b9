// The short way for the commonest inputs, 16-bit PCM WAV files: libsndfile
// reads their samples as 16-bit integers. At 44.1 kHz they are the
// detector's input as they are (mono) or averaged (several channels). At
// 48 kHz, the broadcast standard (and other rates up to it), stereo frames
// go as they are to polyphase_converter.h, which averages and converts them
// in one pass (mono as the same sample twice, its vector form being the
// stereo one); at any other rate they are averaged to mono in
// float and converted by mono_resampler.h. Neither needs FFmpeg. Any other
// WAV has its chunks looked at (wav_layout.h) on its way to FFmpeg.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/audio_backends.h"
#include "tools/common/polyphase_converter.h"
#include "tools/common/wav_layout.h"

namespace sonel::tools::detail {
namespace {

// Frames a read: 256 KB of 16-bit stereo, still in the processor's cache
// for the passes over it, in a quarter of the reads of 64 KB blocks.
constexpr sf_count_t kBlockFrames = 65536;
constexpr int kMaximumChannels = 64;
constexpr int kMinimumRate = 1000;  // as the FFmpeg path takes them
constexpr int kMaximumRate = 1536000;

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string announced(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "the header announces %.3f s", seconds);
    return text;
}

int16_t mean(const int16_t* frame, int channels) {
    int32_t sum = 0;
    for (int c = 0; c < channels; ++c) sum += frame[c];
    // Rounded to nearest; floor division so that negative sums round alike.
    const int32_t twice = 2 * sum + channels, d = 2 * channels;
    return static_cast<int16_t>(twice >= 0 ? twice / d : -((-twice + d - 1) / d));
}

// The mean of the channels of `frames` interleaved frames, full scale 1.0.
void mix_to_float(const int16_t* in, size_t frames, int channels, float* out) {
    const float scale = 1.0f / (32768.0f * static_cast<float>(channels));
    if (channels == 2) {  // the common case, in a loop the compiler vectorises
        for (size_t i = 0; i < frames; ++i)
            out[i] = static_cast<float>(in[2 * i] + in[2 * i + 1]) * scale;
        return;
    }
    for (size_t i = 0; i < frames; ++i) {
        int32_t sum = 0;
        for (int c = 0; c < channels; ++c) sum += in[i * static_cast<size_t>(channels) + c];
        out[i] = static_cast<float>(sum) * scale;
    }
}

class PcmFileSource final : public AudioSource {
  public:
    PcmFileSource(int fd, SndfilePtr file, const SF_INFO& info, double declared,
                  std::unique_ptr<PolyphaseConverter> converter,
                  std::unique_ptr<MonoResampler> resampler)
        : fd_(fd),
          file_(std::move(file)),
          info_(info),
          converter_(std::move(converter)),
          resampler_(std::move(resampler)) {
        format_.rate = info.samplerate;
        format_.channels = info.channels;
        format_.codec = "pcm_s16le";
        format_.container = "wav";
        format_.duration =
            declared > 0 ? declared : static_cast<double>(info.frames) / info.samplerate;
        format_.converted = info.channels != 1 || converter_ || resampler_;
        frames_.resize(static_cast<size_t>(kBlockFrames * info.channels));
        if (converter_ && info.channels == 1)
            pairs_.resize(static_cast<size_t>(2 * kBlockFrames));
        else if (resampler_)
            mixed_.resize(static_cast<size_t>(kBlockFrames));
        else if (info.channels != 1)
            mono_.resize(static_cast<size_t>(kBlockFrames));
        if (info.channels != 1) channel_meter_.configure(info.samplerate, info.channels);
    }
    ~PcmFileSource() override {
        file_.reset();
        close(fd_);
    }

    std::span<const int16_t> next_block() override {
        for (;;) {
            if (done_) return {};
            const auto block = read_block();
            if (!block.empty() || done_) return block;
        }
    }

  private:
    // Empty when the resampler kept everything back, or at the end.
    std::span<const int16_t> read_block() {
        const sf_count_t got = sf_readf_short(file_.get(), frames_.data(), kBlockFrames);
        if (got <= 0) {
            done_ = true;
            finish_channels();
            // Times in the input's own, whatever the rate.
            const double at = static_cast<double>(read_) / info_.samplerate;
            if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
                note_damage("read error: " + std::string(sf_strerror(file_.get())), at);
            else if (read_ < info_.frames)
                note_damage("the file ends at frame " + std::to_string(read_) + " of " +
                                std::to_string(info_.frames),
                            at);
            else if (format_.duration > at + 0.5 / info_.samplerate)
                note_damage(announced(format_.duration), at);
            std::span<const int16_t> rest;
            if (converter_) rest = converter_->drain();
            if (resampler_) rest = resampler_->drain();
            return rest.empty() ? rest : deliver(rest.data(), rest.size());
        }
        read_ += got;
        const auto n = static_cast<size_t>(got);
        if (info_.channels != 1)
            channel_meter_.add_interleaved(frames_.data(), static_cast<int>(got));
        if (converter_) {
            const int16_t* frames = frames_.data();
            if (info_.channels == 1) {
                for (size_t i = 0; i < n; ++i) pairs_[2 * i] = pairs_[2 * i + 1] = frames_[i];
                frames = pairs_.data();
            }
            const auto made = converter_->convert(frames, static_cast<int>(got));
            return made.empty() ? made : deliver(made.data(), made.size());
        }
        if (resampler_) {
            mix_to_float(frames_.data(), n, info_.channels, mixed_.data());
            const auto made = resampler_->convert(mixed_.data(), static_cast<int>(got));
            return made.empty() ? made : deliver(made.data(), made.size());
        }
        if (info_.channels == 1) return deliver(frames_.data(), n);
        for (size_t i = 0; i < n; ++i)
            mono_[i] =
                mean(frames_.data() + i * static_cast<size_t>(info_.channels), info_.channels);
        return deliver(mono_.data(), n);
    }

    int fd_;
    SndfilePtr file_;
    SF_INFO info_;
    std::unique_ptr<PolyphaseConverter> converter_;  // from just above 44.1 up to 48 kHz
    std::unique_ptr<MonoResampler> resampler_;       // from other rates
    std::vector<int16_t> frames_, mono_, pairs_;
    std::vector<float> mixed_;
    sf_count_t read_ = 0;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<AudioSource> open_pcm_file(OpenedInput* input) {
    if (!input->regular || !riff_wave(input->fd)) return nullptr;
    const WavLayout layout = wav_layout(input->fd, input->size);
    input->wav = layout;
    // libsndfile closes the descriptor of a file it fails to open, whatever
    // it is told, so it gets a duplicate of its own (same file position).
    const int own = fcntl(input->fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    SF_INFO info{};
    SndfilePtr file(sf_open_fd(own, SFM_READ, &info, SF_TRUE));
    if (!file) {
        lseek(input->fd, 0, SEEK_SET);
        return nullptr;
    }
    const int major = info.format & SF_FORMAT_TYPEMASK, subtype = info.format & SF_FORMAT_SUBMASK;
    // A file of several data chunks goes to FFmpeg, which tells of the rest.
    const bool fits =
        subtype == SF_FORMAT_PCM_16 && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) &&
        info.samplerate >= kMinimumRate && info.samplerate <= kMaximumRate && info.channels >= 1 &&
        info.channels <= kMaximumChannels && info.frames > 0 && layout.data_chunks <= 1;
    std::unique_ptr<PolyphaseConverter> converter;
    std::unique_ptr<MonoResampler> resampler;
    std::string unused;  // FFmpeg's path tells why, if the module cannot be loaded
    if (fits && info.samplerate != kMarkRate) {
        if (info.channels <= 2) converter = PolyphaseConverter::make(info.samplerate, 2);
        if (!converter) resampler = load_mono_resampler(info.samplerate, &unused);
    }
    if (!fits || (info.samplerate != kMarkRate && !converter && !resampler)) {
        file.reset();
        lseek(input->fd, 0, SEEK_SET);
        return nullptr;
    }
    // Read front to back: the kernel may read further ahead.
    posix_fadvise(input->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PcmFileSource>(input->fd, std::move(file), info, layout.cut_declared,
                                           std::move(converter), std::move(resampler));
}

}  // namespace sonel::tools::detail
