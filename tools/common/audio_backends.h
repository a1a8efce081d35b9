// The two decoding paths behind open_audio_source() (audio_source.cpp): a
// libsndfile reader for plain 16-bit 44.1 kHz PCM files and the FFmpeg
// reader for everything else, which lives in the module libsonel_ffmpeg.so.
#ifndef SONEL_TOOLS_COMMON_AUDIO_BACKENDS_H
#define SONEL_TOOLS_COMMON_AUDIO_BACKENDS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/audio_source.h"
#include "tools/common/mono_resampler.h"
#include "tools/common/programme_io.h"
#include "tools/common/wav_layout.h"

namespace sonel::tools::detail {

// An input opened by open_audio_source(); the source made from it owns fd.
struct OpenedInput {
    int fd = -1;
    std::string name;      // as given, for format hints; "pipe:" for standard input
    std::string url;       // an http or https URL, read by FFmpeg itself (fd is -1)
    bool regular = false;  // a regular file: seekable, of known size
    int64_t size = -1;     // bytes, when regular
    // A WAV's chunks (wav_layout.h): FFmpeg's WAV reader tells of neither a
    // cut data chunk nor further ones.
    WavLayout wav;
};

// A 16-bit PCM WAV: the source (at another rate than 44.1 kHz, when the
// resampler module loads). Otherwise null, with the file rewound and still
// open, and input->wav set for any other WAV.
std::unique_ptr<AudioSource> open_pcm_file(OpenedInput* input);

// The converter of mono_resampler.h from libsonel_resample.so, loaded on the
// first call; null with *error when it cannot be loaded or made.
std::unique_ptr<MonoResampler> load_mono_resampler(int rate, std::string* error);

// Entry points of the FFmpeg module, looked up by these names.
inline constexpr char kFfmpegOpenSymbol[] = "sonel_ffmpeg_open";
inline constexpr char kFfmpegVersionsSymbol[] = "sonel_ffmpeg_versions";
// Takes ownership of input->fd in every case. Null with *error on failure.
using FfmpegOpenFn = AudioSource* (*)(const OpenedInput* input, const SourceOptions* options,
                                      std::string* error);
using FfmpegVersionsFn = void (*)(std::string* out);

// The module's programme functions (programme_io.h), which programme_io.cpp
// forwards to.
struct ProgrammeIo {
    bool (*decode)(const std::string& path, ProgrammeFormat* format, const PlaneBlockFn& block,
                   std::string* error);
    bool (*transcode)(const std::string& in, const std::string& out, const std::string& write_to,
                      const EncodeOptions& options, const PlaneBlockFn& mix, WrittenFormat* written,
                      std::string* error);
    std::vector<float> (*resample)(const std::vector<float>& in, int in_rate, int out_rate);
};
inline constexpr char kFfmpegProgrammeSymbol[] = "sonel_ffmpeg_programme_io";
using FfmpegProgrammeFn = const ProgrammeIo* (*)();

// The module's programme functions, the module loaded on the first call;
// null with *failure saying why when it cannot be loaded.
const ProgrammeIo* ffmpeg_programme_io(std::string* failure);

}  // namespace sonel::tools::detail

#endif
