#include "tools/common/audio_io.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace sonel::tools {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};
using SoxrPtr = std::unique_ptr<soxr, SoxrDeleter>;

// libsndfile's normalised floats are value / 32768 for 16-bit sources, so
// scaling by 32768 restores them exactly.
int16_t to_int16(float v) {
    const float scaled = std::nearbyint(v * 32768.0f);
    if (!(scaled >= -32768.0f)) return scaled != scaled ? 0 : -32768;  // NaN reads as 0
    if (scaled > 32767.0f) return 32767;
    return static_cast<int16_t>(scaled);
}

void append_int16(const float* v, size_t n, std::vector<int16_t>* dst) {
    for (size_t i = 0; i < n; ++i) dst->push_back(to_int16(v[i]));
}

std::string lower_first(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    while (!s.empty() && (s.back() == '.' || s.back() == '\n')) s.pop_back();
    return s;
}

constexpr int kMinimumRate = 1000;

// libsndfile's own code for a header whose rate or channel count is missing
// or invalid; it has no public name.
constexpr int kSndfileBadInfo = 24;

std::string open_failure_reason() {
    const std::string detail = lower_first(sf_strerror(nullptr));
    const int code = sf_error(nullptr);
    if (code == kSndfileBadInfo)
        return "unreadable header (sample rate or channel count missing or invalid)";
    switch (code) {
        case SF_ERR_UNRECOGNISED_FORMAT:
            return "not an audio file, or a format that cannot be read";
        case SF_ERR_MALFORMED_FILE:
            return "damaged audio file (" + detail + ")";
        case SF_ERR_UNSUPPORTED_ENCODING:
            return "unsupported audio encoding (" + detail + ")";
        default:
            return "cannot be read as audio (" + detail + ")";
    }
}

// libsndfile keeps the error of a failed open in one process-wide slot, read
// back through sf_error(nullptr) and sf_strerror(nullptr). Opens are taken one
// at a time so that, with files read on several threads, each failure reads
// its own reason.
std::mutex& open_mutex() {
    static std::mutex m;
    return m;
}

bool fail(std::string reason, Audio* out, std::string* error) {
    out->samples.clear();
    out->samples.shrink_to_fit();
    out->source_rate = 0;
    out->source_channels = 0;
    if (error) *error = std::move(reason);
    return false;
}

}  // namespace

bool read_audio(const std::string& path, Audio* out, std::string* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return fail(lower_first(std::strerror(errno)), out, error);
    if (S_ISDIR(st.st_mode)) return fail("is a directory", out, error);
    if (S_ISREG(st.st_mode) && st.st_size == 0) return fail("empty file", out, error);

    SF_INFO info{};
    SndfilePtr file;
    std::string open_error;
    {
        const std::lock_guard<std::mutex> lock(open_mutex());
        file.reset(sf_open(path.c_str(), SFM_READ, &info));
        if (!file) open_error = open_failure_reason();
    }
    if (!file) return fail(std::move(open_error), out, error);
    if (info.samplerate <= 0) return fail("unreadable sample rate", out, error);
    // Below this no sound the marks are made of survives, and a damaged header
    // claiming a rate of a few hertz would blow a small file up to hours.
    if (info.samplerate < kMinimumRate)
        return fail(
            "sample rate of " + std::to_string(info.samplerate) + " Hz is too low for a recording",
            out, error);
    if (info.channels <= 0) return fail("no audio channels", out, error);
    if (info.frames <= 0) return fail("no audio samples in the file", out, error);

    const auto channels = static_cast<size_t>(info.channels);
    const bool resample = info.samplerate != kMarkRate;
    SoxrPtr resampler;
    if (resample) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler.reset(soxr_create(info.samplerate, kMarkRate, 1, &err, &io, &quality, nullptr));
        if (!resampler || err)
            return fail(std::string("sample rate cannot be converted (") + soxr_strerror(err) + ")",
                        out, error);
    }

    constexpr size_t kChunk = 8192;  // frames read per call
    const double ratio = static_cast<double>(kMarkRate) / info.samplerate;
    std::vector<float> interleaved(kChunk * channels);
    std::vector<float> mono(kChunk);
    // The resampler fills this in as many rounds as it needs.
    std::vector<float> converted(
        std::min<size_t>(static_cast<size_t>(std::ceil(kChunk * ratio)) + 64, 1 << 16));

    std::vector<int16_t> samples;
    const bool length_known = info.frames != SF_COUNT_MAX;
    if (length_known && info.frames < (sf_count_t{1} << 30))
        samples.reserve(static_cast<size_t>(static_cast<double>(info.frames) * ratio) + 64);
    // Pushes `n` mono samples (nullptr: end of input) through the resampler.
    auto convert = [&](const float* in, size_t n) -> bool {
        size_t offset = 0;
        do {
            size_t used = 0;
            size_t made = 0;
            soxr_error_t err = soxr_process(resampler.get(), in ? in + offset : nullptr, n - offset,
                                            &used, converted.data(), converted.size(), &made);
            if (err) return false;
            append_int16(converted.data(), made, &samples);
            offset += used;
            if (!in && made == 0) break;  // flushed
        } while (in ? offset < n : true);
        return true;
    };

    sf_count_t total = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), kChunk);
        if (got <= 0) break;
        const auto frames = static_cast<size_t>(got);
        for (size_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
            mono[i] = channels == 1 ? sum : sum / static_cast<float>(channels);
        }
        if (resample) {
            if (!convert(mono.data(), frames))
                return fail("sample rate conversion failed", out, error);
        } else {
            append_int16(mono.data(), frames, &samples);
        }
        total += got;
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        return fail("damaged audio file (" + lower_first(sf_strerror(file.get())) + ")", out,
                    error);
    if (total == 0) return fail("no audio samples could be decoded", out, error);
    // A decoder that stops early (a corrupt FLAC or Ogg stream) reports no
    // error, only fewer frames than the header announced.
    if (length_known && total < info.frames)
        return fail("damaged audio file (decoding stopped after " + std::to_string(total) + " of " +
                        std::to_string(info.frames) + " frames)",
                    out, error);
    if (resample && !convert(nullptr, 0)) return fail("sample rate conversion failed", out, error);

    out->samples = std::move(samples);
    out->source_rate = info.samplerate;
    out->source_channels = info.channels;
    if (error) error->clear();
    return true;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples_44k_mono,
               std::string* error) {
    SF_INFO info{};
    info.samplerate = kMarkRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SndfilePtr file;
    std::string open_error;
    {
        const std::lock_guard<std::mutex> lock(open_mutex());
        file.reset(sf_open(path.c_str(), SFM_WRITE, &info));
        if (!file) open_error = lower_first(sf_strerror(nullptr));
    }
    if (!file) {
        if (error) *error = "cannot be written (" + open_error + ")";
        return false;
    }
    const auto n = static_cast<sf_count_t>(samples_44k_mono.size());
    if (sf_write_short(file.get(), samples_44k_mono.data(), n) != n) {
        if (error) *error = "write failed (" + lower_first(sf_strerror(file.get())) + ")";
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
