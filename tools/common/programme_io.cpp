// The programme functions live in the FFmpeg module (ffmpeg_programme.cpp);
// these load it on first use, so that a command that never handles a
// programme (detect on a WAV, say) does not pay for loading FFmpeg.
#include "tools/common/programme_io.h"

#include "tools/common/audio_backends.h"

namespace sonel::tools {
namespace {

const detail::ProgrammeIo* module(std::string* error) {
    std::string failure;
    const detail::ProgrammeIo* io = detail::ffmpeg_programme_io(&failure);
    if (!io && error) *error = "cannot load the FFmpeg libraries (" + failure + ")";
    return io;
}

}  // namespace

bool decode_programme(const std::string& path, ProgrammeFormat* format, const PlaneBlockFn& block,
                      std::string* error) {
    const detail::ProgrammeIo* io = module(error);
    return io && io->decode(path, format, block, error);
}

bool transcode_programme(const std::string& in, const std::string& out, const std::string& write_to,
                         const EncodeOptions& options, const PlaneBlockFn& mix,
                         WrittenFormat* written, std::string* error) {
    const detail::ProgrammeIo* io = module(error);
    return io && io->transcode(in, out, write_to, options, mix, written, error);
}

std::vector<float> resample_mono(const std::vector<float>& in, int in_rate, int out_rate) {
    if (in_rate == out_rate || in.empty()) return in;
    const detail::ProgrammeIo* io = module(nullptr);
    return io ? io->resample(in, in_rate, out_rate) : std::vector<float>{};
}

}  // namespace sonel::tools
