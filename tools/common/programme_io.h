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
    int track = 0;         // set by the caller: the audio track to decode, from 0
    int audio_tracks = 0;  // audio streams in the file
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;     // samples per channel, as decoded
    std::string container;  // FFmpeg's name of the input format
    std::string codec;      // FFmpeg's name of the audio codec
};

// One block of the audio track decoded: `planes[c][i]` is channel c's sample
// i (full scale 1.0), the first of them being sample `first` of the stream.
// The writer hands out its blocks to be changed in place.
using PlaneBlockFn =
    std::function<void(float* const* planes, int channels, int count, int64_t first)>;

// Decodes audio track format->track of `path`, block by block. On failure
// returns false with a reason meant to follow "FILE: ".
bool decode_programme(const std::string& path, ProgrammeFormat* format, const PlaneBlockFn& block,
                      std::string* error);

struct WrittenFormat {
    std::string container, codec;
    int rate = 0, channels = 0;
    int track = 0;         // the marked audio track's place among the result's audio streams
    int audio_tracks = 0;  // audio streams in the result
    std::vector<std::string> notes;  // where the result differs from the programme, and why
};

// What the caller asks of the audio encoder.
struct EncodeOptions {
    std::string codec;     // an FFmpeg encoder or codec name; empty: chosen by `out`'s name
    int64_t bit_rate = 0;  // bits per second; 0: the programme's when the codec stays the same
    int track = 0;         // the audio track that is mixed and encoded, from 0
};

// Writes `in` again into the file `write_to`, in the container that `out`'s
// name asks for (the programme's when the name says none), each block of
// audio track options.track passed through `mix` first; every other stream
// the container can hold is copied packet for packet, and the file's
// metadata (tags, a WAV's broadcast extension) with them. The audio codec is
// options.codec, else the usual one of that name (.wav PCM of the
// programme's bit depth, .ogg Vorbis, .opus Opus, .m4a AAC, .mp3 MP3, .flac
// FLAC), except that a codec the name also allows (Opus or FLAC in .ogg,
// ALAC in .m4a, any PCM in .wav) and any codec of a name that asks for none
// (.mkv, .mka, ...) is kept. Rate, channels, sample format and bit rate are
// the programme's wherever the codec allows. `write_to` is what
// OutputFile::path() gives (safe_output.h): its placement is the caller's.
bool transcode_programme(const std::string& in, const std::string& out, const std::string& write_to,
                         const EncodeOptions& options, const PlaneBlockFn& mix,
                         WrittenFormat* written, std::string* error);

// 44.1 kHz mono samples (full scale 1.0) at another rate, by libswresample.
std::vector<float> resample_mono(const std::vector<float>& in, int in_rate, int out_rate);

}  // namespace sonel::tools

#endif
