#include "tools/common/audio_io.h"

#include <sndfile.h>

#include <memory>

namespace sonel::tools {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

bool fail(std::string reason, Audio* out, std::string* error) {
    *out = Audio{};
    if (error) *error = std::move(reason);
    return false;
}

}  // namespace

bool read_audio(const std::string& path, Audio* out, std::string* error,
                const SourceOptions& options) {
    std::string reason;
    const auto source = open_audio_source(path, options, &reason);
    if (!source) return fail(std::move(reason), out, error);
    std::vector<int16_t> samples;
    if (source->format().duration > 0)
        samples.reserve(static_cast<size_t>(source->format().duration * kMarkRate) + 64);
    for (auto block = source->next_block(); !block.empty(); block = source->next_block())
        samples.insert(samples.end(), block.begin(), block.end());
    if (std::string problem = source->problem(); !problem.empty())
        return fail(std::move(problem), out, error);
    out->samples = std::move(samples);
    out->source_rate = source->format().rate;
    out->source_channels = source->format().channels;
    if (error) error->clear();
    return true;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples_44k_mono,
               std::string* error) {
    SF_INFO info{};
    info.samplerate = kMarkRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SndfilePtr file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) {
        std::string why = sf_strerror(nullptr);
        if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] + 32);
        if (error) *error = "cannot be written (" + why + ")";
        return false;
    }
    const auto n = static_cast<sf_count_t>(samples_44k_mono.size());
    if (sf_write_short(file.get(), samples_44k_mono.data(), n) != n) {
        if (error) *error = std::string("write failed (") + sf_strerror(file.get()) + ")";
        return false;
    }
    if (sf_close(file.release()) != 0) {
        if (error) *error = "write failed while closing";
        return false;
    }
    if (error) error->clear();
    return true;
}

}  // namespace sonel::tools
