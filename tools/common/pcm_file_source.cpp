// The short way for the commonest input, a 16-bit 44.1 kHz PCM WAV file:
// libsndfile reads its samples as 16-bit integers, which are the detector's
// input as they are (mono) or averaged (several channels). Any other WAV
// has its chunks looked at (wav_layout.h) on its way to FFmpeg.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/audio_backends.h"
#include "tools/common/wav_layout.h"

namespace sonel::tools::detail {
namespace {

constexpr sf_count_t kBlockFrames = 16384;
constexpr int kMaximumChannels = 64;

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

class PcmFileSource final : public AudioSource {
  public:
    PcmFileSource(int fd, SndfilePtr file, const SF_INFO& info, double declared)
        : fd_(fd), file_(std::move(file)), info_(info) {
        format_.rate = info.samplerate;
        format_.channels = info.channels;
        format_.codec = "pcm_s16le";
        format_.container = "wav";
        format_.duration =
            declared > 0 ? declared : static_cast<double>(info.frames) / info.samplerate;
        format_.converted = info.channels != 1;
        frames_.resize(static_cast<size_t>(kBlockFrames * info.channels));
        if (info.channels != 1) {
            mono_.resize(static_cast<size_t>(kBlockFrames));
            channel_meter_.configure(info.samplerate, info.channels);
        }
    }
    ~PcmFileSource() override {
        file_.reset();
        close(fd_);
    }

    std::span<const int16_t> next_block() override {
        if (done_) return {};
        const sf_count_t got = sf_readf_short(file_.get(), frames_.data(), kBlockFrames);
        if (got <= 0) {
            done_ = true;
            finish_channels();
            if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
                note_damage("read error: " + std::string(sf_strerror(file_.get())));
            else if (read_ < info_.frames)
                note_damage("the file ends at frame " + std::to_string(read_) + " of " +
                            std::to_string(info_.frames));
            else if (format_.duration > seconds() + 0.5 / kMarkRate)
                note_damage(announced(format_.duration));
            return {};
        }
        read_ += got;
        const auto n = static_cast<size_t>(got);
        if (info_.channels == 1) return deliver(frames_.data(), n);
        channel_meter_.add_interleaved(frames_.data(), static_cast<int>(got));
        for (size_t i = 0; i < n; ++i)
            mono_[i] =
                mean(frames_.data() + i * static_cast<size_t>(info_.channels), info_.channels);
        return deliver(mono_.data(), n);
    }

  private:
    int fd_;
    SndfilePtr file_;
    SF_INFO info_;
    std::vector<int16_t> frames_, mono_;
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
        info.samplerate == kMarkRate && info.channels >= 1 && info.channels <= kMaximumChannels &&
        info.frames > 0 && layout.data_chunks <= 1;
    if (!fits) {
        file.reset();
        lseek(input->fd, 0, SEEK_SET);
        return nullptr;
    }
    return std::make_unique<PcmFileSource>(input->fd, std::move(file), info, layout.cut_declared);
}

}  // namespace sonel::tools::detail
