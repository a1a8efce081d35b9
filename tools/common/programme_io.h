// A producer's programme at its own rate and channels, through FFmpeg's
// libraries: decoded to float for measuring and mixing, and written again
// in its own container and codec with the rest of the file (video,
// subtitles, other audio tracks) copied as it is.
#ifndef SONEL_TOOLS_COMMON_PROGRAMME_IO_H
#define SONEL_TOOLS_COMMON_PROGRAMME_IO_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonel::tools {

struct ProgrammeFormat {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;     // samples per channel, as decoded
    std::string container;  // FFmpeg's name of the input format
    std::string codec;      // FFmpeg's name of the audio codec
};

// One block of the first audio stream: `planes[c][i]` is channel c's sample
// i (full scale 1.0), the first of them being sample `first` of the stream.
// The writer hands out its blocks to be changed in place.
using PlaneBlockFn =
    std::function<void(float* const* planes, int channels, int count, int64_t first)>;

// Decodes the first audio stream of `path`, block by block. On failure
// returns false with a reason meant to follow "FILE: ".
bool decode_programme(const std::string& path, ProgrammeFormat* format, const PlaneBlockFn& block,
                      std::string* error);

struct WrittenFormat {
    std::string container, codec;
    int rate = 0, channels = 0;
    std::vector<std::string> notes;  // where the result differs from the programme, and why
};

// Writes `in` again as `out`, each block of its first audio stream passed
// through `mix` first. The container is the one `out`'s name asks for
// (the programme's when the name says none); codec, rate, channels, sample
// format and bit rate are the programme's wherever the container and the
// encoder allow. Everything is written to a temporary file beside `out`,
// which replaces `out` only when complete; on failure nothing is left.
bool transcode_programme(const std::string& in, const std::string& out, const PlaneBlockFn& mix,
                         WrittenFormat* written, std::string* error);

// 44.1 kHz mono samples (full scale 1.0) at another rate, by libswresample.
std::vector<float> resample_mono(const std::vector<float>& in, int in_rate, int out_rate);

}  // namespace sonel::tools

#endif
