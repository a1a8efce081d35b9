// When an input decoded through FFmpeg has ended early: the one rule of the
// detector's input and of the programme decoder. A file's length is the
// chosen audio stream's own, as its header gives it; decoding may end short
// of it by the codec's delay and padding and a frame or two, never more.
// The container's length (that of its longest stream) counts only when the
// audio is its one stream. Where the format keeps a length that FFmpeg does
// not pass on (a cut WAV, a cut ASF file) it is read here.
#ifndef SONEL_TOOLS_COMMON_TRUNCATION_RULE_H
#define SONEL_TOOLS_COMMON_TRUNCATION_RULE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/wav_layout.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace sonel::tools::detail {

// Probing limits of every input: a damaged file can make the demuxer read
// and buffer no more than this to find its format and then to describe its
// streams (FFmpeg's own limits are 1 MiB, 5 MB and 5 s, or more for some
// formats; an audio stream needs far less).
inline constexpr int64_t kFormatProbeBytes = 1 << 20;
inline constexpr int64_t kProbeBytes = 1 << 21;
inline constexpr int64_t kAnalyseMicroseconds = 5 * int64_t{AV_TIME_BASE};
void bound_probing(AVFormatContext* container);

struct AnnouncedLength {
    double seconds = -1;   // negative when the file gives none to check
    double allowance = 0;  // the codec's delay and padding, seconds
};

// Right after avformat_open_input(), before any probing of the streams
// (whose estimates from the bit rate are no announcement). `fd` and `size`
// (-1 when not a regular file) are for formats whose header FFmpeg does not
// pass on; `wav` as wav_layout_of() gives it.
AnnouncedLength announced_length(const AVFormatContext* container, int stream, int fd, int64_t size,
                                 const WavLayout& wav);

// Audio decoded so far, in the input's own time.
struct DecodedLength {
    double seconds = 0;
    double longest_frame = 0;  // seconds
    void add(int samples, int rate) {
        if (samples <= 0 || rate <= 0) return;
        const double s = static_cast<double>(samples) / rate;
        seconds += s;
        if (s > longest_frame) longest_frame = s;
    }
};

// "" when `decoded` reaches what was announced, else why not ("the header
// announces 60.000 s").
std::string length_problem(const AnnouncedLength& announced, const DecodedLength& decoded);

// "" when the Ogg stream whose last bytes are `tail` ends properly: its last
// page whole and marked as the end of its stream. A cut file loses that mark
// or ends in a partial page, and the demuxer reports neither.
std::string ogg_ending_problem(const std::vector<uint8_t>& tail);
// The last bytes of a regular file, as many as ogg_ending_problem() needs.
inline constexpr size_t kTailBytes = 1 << 17;  // an Ogg page is at most 65307 bytes
std::vector<uint8_t> file_tail(int fd, int64_t size);

// What an FFmpeg error code means for the user, `detail` being what FFmpeg
// logged about it. A failed read of the file is said by the caller, which
// knows; EIO and invalid data otherwise mean damaged data, not a disk fault.
std::string damage_reason(int code, const std::string& detail);
// The same when the header does not open: not a format FFmpeg knows, or a
// damaged header of one it does.
std::string open_failure_reason(int code, bool format_known, const std::string& detail);

// FFmpeg's error messages on this thread go to the innermost target in
// scope, and nowhere when there is none (they would only clutter standard
// error, where the tools say what failed themselves).
class LogTarget {
  public:
    virtual void logged(std::string message) = 0;

  protected:
    ~LogTarget() = default;
};
class LogScope {
  public:
    explicit LogScope(LogTarget* target);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

  private:
    LogTarget* previous_;
};
// Installs that routing; once per process, before the first FFmpeg call.
void route_ffmpeg_log();
// A target that keeps the first message.
struct FirstLogged final : LogTarget {
    std::string text;
    void logged(std::string message) override {
        if (text.empty()) text = std::move(message);
    }
};

// FFmpeg's message for `code`, in the tools' style (lower case, no stop).
std::string av_reason(int code);
std::string tidy(std::string s);

}  // namespace sonel::tools::detail

#endif
