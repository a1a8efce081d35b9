// The converters of mono_resampler.h: from just above 44.1 up to 48 kHz
// polyphase_converter.h on the channels rounded to 16 bits, from other rates
// libswresample, in float, rounded to 16 bits without dither (the same file
// gives the same samples on every run).
#include "tools/common/mono_resampler.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "tools/common/polyphase_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace sonel::tools::detail {
namespace {

constexpr int kOutputRate = 44100;
// The filter: its cutoff as a fraction of the lower Nyquist frequency
// (22.05 kHz), and its length relative to that cutoff (4 gives 5 taps from
// 48 kHz). Measured, not guessed: 8 and more taps, or a cutoff of 2.75 kHz,
// give the same detection at more CPU.
constexpr double kCutoff = 0.97;
constexpr int kFilterSize = 4;

class SwrMonoResampler final : public MonoResampler {
  public:
    ~SwrMonoResampler() override { swr_free(&swr_); }

    bool open(int rate, std::string* error) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int r = swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_S16, kOutputRate, &mono,
                                    AV_SAMPLE_FMT_FLT, rate, 0, nullptr);
        if (r >= 0) {
            if (rate > kOutputRate) {
                av_opt_set_int(swr_, "resampler", SWR_ENGINE_SWR, 0);
                av_opt_set_int(swr_, "filter_size", kFilterSize, 0);
                av_opt_set_double(swr_, "cutoff", kCutoff, 0);
            } else {
                // Made from a lower rate, the images of the input would lie
                // in the detector's band: soxr at 20 bits of precision
                // takes them out (and costs little at such rates).
                av_opt_set_int(swr_, "resampler", SWR_ENGINE_SOXR, 0);
                av_opt_set_double(swr_, "precision", 20, 0);
            }
            av_opt_set_sample_fmt(swr_, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
            r = swr_init(swr_);
        }
        if (r < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = "";
            av_strerror(r, text, sizeof text);
            *error = std::string("the audio cannot be converted to 44.1 kHz (") + text + ")";
            return false;
        }
        return true;
    }

    std::span<const int16_t> convert(const float* samples, int n) override {
        return run(reinterpret_cast<const uint8_t*>(samples), n);
    }
    std::span<const int16_t> drain() override { return run(nullptr, 0); }

  private:
    std::span<const int16_t> run(const uint8_t* in, int n) {
        const int room = swr_get_out_samples(swr_, n);
        if (room <= 0) return {};
        out_.resize(static_cast<size_t>(room));
        auto* out = reinterpret_cast<uint8_t*>(out_.data());
        const int made = swr_convert(swr_, &out, room, in ? &in : nullptr, n);
        return made > 0 ? std::span<const int16_t>(out_.data(), static_cast<size_t>(made))
                        : std::span<const int16_t>{};
    }

    SwrContext* swr_ = nullptr;
    std::vector<int16_t> out_;
};

// Full scale 1.0 to 16 bits, to nearest (ties to even), clipped: adding
// 1.5 * 2^23 leaves the rounded integer in the float's low mantissa bits,
// in a loop the compiler vectorises (lrintf would be a call a sample). A
// NaN stays one through the clipping and comes out as 0 (its bits, less
// the shift's, have no low 16 bits set).
inline int16_t to_16_bits(float x) {
    float scaled = x * 32768.0f;
    scaled = scaled < -32768.0f ? -32768.0f : scaled;
    scaled = scaled > 32767.0f ? 32767.0f : scaled;
    return static_cast<int16_t>(std::bit_cast<int32_t>(scaled + 12582912.0f) - 0x4B400000);
}

// The converter of polyphase_converter.h, whose stereo form mixes the two
// channels inside the filter: a pair goes to it as it is, rounded to 16
// bits, and a mono signal as the same sample twice (the mean of a sample
// with itself is that sample, exactly).
class ShortFilterResampler final : public MonoResampler {
  public:
    explicit ShortFilterResampler(std::unique_ptr<PolyphaseConverter> converter)
        : converter_(std::move(converter)) {}

    std::span<const int16_t> convert(const float* samples, int n) override {
        return convert_pair(samples, samples, n);
    }
    std::span<const int16_t> convert_pair(const float* left, const float* right, int n) override {
        frames_.resize(2 * static_cast<size_t>(std::max(n, 0)));
        int16_t* out = frames_.data();
        for (int i = 0; i < n; ++i) {
            out[2 * i] = to_16_bits(left[i]);
            out[2 * i + 1] = to_16_bits(right[i]);
        }
        return converter_->convert(frames_.data(), n);
    }
    std::span<const int16_t> drain() override { return converter_->drain(); }

  private:
    std::unique_ptr<PolyphaseConverter> converter_;
    std::vector<int16_t> frames_;
};

}  // namespace

std::unique_ptr<MonoResampler> make_mono_resampler(int rate, std::string* error) {
    if (auto converter = PolyphaseConverter::make(rate, 2))
        return std::make_unique<ShortFilterResampler>(std::move(converter));
    auto r = std::make_unique<SwrMonoResampler>();
    if (!r->open(rate, error)) return nullptr;
    return r;
}

}  // namespace sonel::tools::detail
