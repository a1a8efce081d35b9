// Streaming audio input of the tools: a recording decoded block by block
// into the detector's form, 44100 Hz mono 16-bit, with memory that does not
// grow with the recording's length.
//
// Use:
//   sonel::tools::SourceOptions options;   // options.raw for headerless PCM
//   std::string error;
//   auto source = sonel::tools::open_audio_source(path, options, &error);
//   if (!source) report(path + ": " + error);          // nothing could be read
//   for (auto block = source->next_block(); !block.empty(); block = source->next_block())
//       consume(block);                                  // valid until the next call
//   if (const std::string problem = source->problem(); !problem.empty())
//       report(path + ": " + problem);  // "truncated or damaged after T s (why)" or a reason
//
// `path` is a file name, "-" for standard input, a FIFO or device, or an
// http:// or https:// URL (an Icecast stream too). Of a file only that one
// file is read: references inside it to other files or URLs are refused. A
// URL is read through FFmpeg's network protocols only, and a stream of no
// announced length is followed for ever: a dropped connection is opened
// again (options.notice hears of it) and its samples go on.
//
// Any container and codec FFmpeg's libraries decode is accepted, the first
// audio stream of a video file is taken, channels are averaged to mono and
// then other rates converted to 44100 Hz by a filter sized for the
// detector's band (mono_resampler.h). A 16-bit 44100 Hz PCM file (WAV,
// AIFF) is passed through sample for sample, never through floating point;
// a 16-bit WAV file is read through libsndfile without loading FFmpeg at
// all (which alone costs some 30 ms of CPU per process); see
// audio_source.cpp.
//
// An input of several channels is also measured, before they are mixed, for
// channels that cancel in band in the mono mix (channel_cancellation.h); a
// mono one costs nothing there.
//
// Everything that decodes is delivered. When decoding ends before the input
// does (cut off, a damaged stretch, a read error), problem() says so once the
// blocks have run out, and when nothing at all decoded, why.
// Each source is used by one thread at a time; sources on different threads
// are independent. (The members are inline: the FFmpeg side is a module of
// its own, loaded only when needed, and shares this class.)
#ifndef SONEL_TOOLS_COMMON_AUDIO_SOURCE_H
#define SONEL_TOOLS_COMMON_AUDIO_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tools/common/channel_cancellation.h"

namespace sonel::tools {

inline constexpr int kMarkRate = 44100;  // the rate of the marks and the detector

// Headerless PCM, as `--raw --rate R --channels C --format F` gives it.
struct RawPcm {
    enum class Format { s16le, f32le };
    int rate = kMarkRate;
    int channels = 1;
    Format format = Format::s16le;
};

struct SourceOptions {
    std::optional<RawPcm> raw;  // read the input as headerless PCM of this form
    int audio_track = 0;        // which of the input's audio streams, from 0
    // Told what happens to a stream while it is read (a dropped connection,
    // a reconnection), one line without the input's name; may be empty.
    std::function<void(const std::string&)> notice = nullptr;
    // A stream of no announced length is followed; otherwise it is refused,
    // for a reader that keeps the whole recording would grow without end.
    bool follow_streams = false;
};

// Whether `path` names a URL ("scheme://..."), rather than a file.
bool is_url(const std::string& path);

// What the input is, as far as its header tells.
struct InputFormat {
    int rate = 0;  // Hz
    int channels = 0;
    std::string codec;      // e.g. "pcm_s16le", "mp3", "aac"
    std::string container;  // e.g. "wav", "mp3", "mov,mp4,m4a,3gp,3g2,mj2", "s16le"
    double duration = -1;   // seconds the header announces; negative when unknown
    bool converted = true;  // false: the samples are the input's own, unchanged
};

class AudioSource {
  public:
    virtual ~AudioSource() = default;
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    const InputFormat& format() const { return format_; }

    // The next block of 44100 Hz mono samples; empty once the input is over.
    // The block stays valid until the next call.
    virtual std::span<const int16_t> next_block() = 0;

    // Samples delivered so far, and the same in seconds.
    int64_t samples() const { return delivered_; }
    double seconds() const { return static_cast<double>(delivered_) / kMarkRate; }

    // Once next_block() has returned empty: "" when the whole input decoded;
    // "truncated or damaged after T s (why)" when decoding ended early after
    // some audio, T in the input's time; "no audio decodes: why" when none
    // did.
    std::string problem() const {
        if (damage_.empty()) return delivered_ > 0 ? "" : "no audio samples in the file";
        if (delivered_ == 0) return "no audio decodes: " + damage_;
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", damage_time_);
        return std::string("truncated or damaged after ") + at + " s (" + damage_ + ")";
    }
    // Once next_block() has returned empty: where the channels cancel in band
    // when mixed to mono; empty when they do not, or there is one channel.
    const std::optional<Cancellation>& cancellation() const { return cancellation_; }

    // The first problem met and where (seconds of the input decoded by
    // then); empty when none.
    const std::string& damage() const { return damage_; }
    double damage_time() const { return damage_time_; }

  protected:
    AudioSource() = default;
    // Records the first problem only; later ones follow from it. `at` is
    // the input's own time, when it is not the time delivered (a decoder's
    // frames still in the resampler).
    void note_damage(const std::string& why) { note_damage(why, seconds()); }
    void note_damage(const std::string& why, double at) {
        if (!damage_.empty() || why.empty()) return;
        damage_ = why;
        damage_time_ = at;
    }
    std::span<const int16_t> deliver(const int16_t* samples, size_t n) {
        delivered_ += static_cast<int64_t>(n);
        return {samples, n};
    }
    // Sources of several channels feed it the channels before mixing them,
    // and call finish_channels() once the input is over.
    void finish_channels() { cancellation_ = channel_meter_.finish(); }
    InputFormat format_;
    CancellationMeter channel_meter_;

  private:
    std::optional<Cancellation> cancellation_;
    int64_t delivered_ = 0;
    std::string damage_;
    double damage_time_ = 0;
};

// Opens `path` (see above). On failure returns null and sets *error to a
// reason meant to follow "FILE: " (no file name in it).
std::unique_ptr<AudioSource> open_audio_source(const std::string& path,
                                               const SourceOptions& options, std::string* error);

// The versions of the decoding libraries, one "name version" per line; loads
// FFmpeg's libraries to ask them.
std::string decoder_versions();

}  // namespace sonel::tools

#endif
