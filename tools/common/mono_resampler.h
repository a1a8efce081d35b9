// Rate conversion of one channel to the detector's 44.1 kHz, sized for what
// the detector keeps: it low-passes to 2 kHz and decimates by 8 right away,
// so only the converted sound's low band is heard, and images of the input
// need rejecting only where they fold into that band (near 44.1 kHz and its
// multiples, far above anything the input holds). A short polyphase filter
// does that: from 48 kHz (and rates between 44.1 and 48) the one of
// polyphase_converter.h, on the mix rounded to 16 bits; from higher rates
// libswresample's own, 5 taps per phase. Both give the reports of a 20-bit
// conversion (the same reports, the same times, distances within a few bits
// on the bench's files) for a fraction of the CPU (docs/performance.md,
// "sonel detect as a whole process").
// From a lower rate (8, 16, 22.05 kHz), whose images would fall in the
// band, a 20-bit conversion (soxr) is kept. Channels are mixed to mono
// before, never converted one by one.
//
// Built into the FFmpeg module and into the small module
// libsonel_resample.so (libswresample alone), which the WAV reader loads
// for a WAV at another rate without loading the rest of FFmpeg.
#ifndef SONEL_TOOLS_COMMON_MONO_RESAMPLER_H
#define SONEL_TOOLS_COMMON_MONO_RESAMPLER_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sonel::tools::detail {

class MonoResampler {
  public:
    virtual ~MonoResampler() = default;
    // Converts `n` mono samples (full scale 1.0) at the input rate; the
    // 16-bit 44.1 kHz samples made, valid until the next call.
    virtual std::span<const int16_t> convert(const float* samples, int n) = 0;
    // The same for a stereo pair given as two planes, which the converter
    // mixes itself; by default they are averaged first. Defined here, as
    // every member is: the class then has no key function, and each user
    // of it, the WAV reader outside the modules too, has its type.
    virtual std::span<const int16_t> convert_pair(const float* left, const float* right, int n) {
        mixed_.resize(static_cast<size_t>(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i) mixed_[static_cast<size_t>(i)] = 0.5f * (left[i] + right[i]);
        return convert(mixed_.data(), n);
    }
    // The samples still in the filter, once the input is over.
    virtual std::span<const int16_t> drain() = 0;

  private:
    std::vector<float> mixed_;
};

// Null with *error when `rate` cannot be converted.
std::unique_ptr<MonoResampler> make_mono_resampler(int rate, std::string* error);

// The entry point of libsonel_resample.so, looked up by this name; the
// caller owns the result.
inline constexpr char kResampleModuleSymbol[] = "sonel_make_mono_resampler";
using MakeMonoResamplerFn = MonoResampler* (*)(int rate, std::string* error);

}  // namespace sonel::tools::detail

#endif
