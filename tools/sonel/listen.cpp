// sonel listen: the streaming detector on a live microphone, fed as the
// service on a phone feeds it.
//
// Sound comes through PulseAudio's simple API: it names every source of a
// PulseAudio or PipeWire server (microphones and the monitors of outputs),
// and the server delivers the stream already as 44.1 kHz mono 16-bit,
// converting rate and channels from whatever the device gives.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/live_detect.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

constexpr Command kListen = {
    .name = "listen",
    .operands = "",
    .usage = "",
    .about =
        "Listens to a microphone and runs the streaming detector on it as the\n"
        "service on a phone does: 44.1 kHz mono 16-bit, in buffers of 2048 samples,\n"
        "the rest of a buffer dropped after a match. Prints each occurrence of a\n"
        "mark as it is heard, then once it has ended (no report for 1 s heard):\n"
        "  TIME s  mark M  heard, distance D\n"
        "  TIME s  mark M  started at S s; N reports from FIRST s, best distance B\n"
        "                  (margin 2600-B)\n"
        "(on one line). TIME counts seconds of sound since listening began; S is\n"
        "where the mark started, as 'sonel detect --occurrences' places it. On a\n"
        "terminal a level meter on standard error shows that the microphone works.\n"
        "\n"
        "The sound comes from the PulseAudio (or PipeWire) server of the session,\n"
        "or the one PULSE_SERVER names; the server converts the device's rate and\n"
        "channels to 44.1 kHz mono.\n",
    .notes =
        "Exit status: 0 when listening ended by Ctrl-C or after S seconds; 1 when\n"
        "the sound server or the device cannot be opened or fails; 2 on bad\n"
        "arguments.\n",
    .max_operands = 0,
};

volatile std::sig_atomic_t g_stop = 0;
void request_stop(int) { g_stop = 1; }

// A level meter redrawn in place on standard error, about ten times a second.
class LevelMeter {
  public:
    LevelMeter() : enabled_(isatty(STDERR_FILENO) != 0) {}
    ~LevelMeter() { clear(); }
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    void show(const int16_t* samples, int32_t n, double seconds) {
        if (!enabled_) return;
        double sum = 0;
        int peak = 0;
        for (int32_t i = 0; i < n; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
        const double rms = std::sqrt(sum / std::max(n, 1)) / 32768.0;
        const double db = rms > 0 ? 20.0 * std::log10(rms) : -120.0;
        if (++calls_ % 2 != 0) return;  // a buffer lasts 46 ms
        constexpr int kWidth = 30;      // one cell per 2 dB, -60 dBFS to 0
        const int cells = std::clamp(static_cast<int>((db + 60.0) / 2.0), 0, kWidth);
        std::string bar(static_cast<size_t>(cells), '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r\033[K  level %6.1f dBFS [%s]%s %8.1f s", db, bar.c_str(),
                     peak >= 32767 ? " CLIPPING" : "", seconds);
        std::fflush(stderr);
        drawn_ = true;
    }

    // Erases the meter so that a line can be printed in its place.
    void clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

  private:
    bool enabled_;
    bool drawn_ = false;
    long calls_ = 0;
};

struct ListenOptions {
    std::string device;              // empty: the server's default source
    double seconds = 0;              // 0: until stopped
    std::vector<std::string> marks;  // --marks M0 M1, else empty
};

std::optional<int> parse_listen(int argc, char** argv, ListenOptions* o) {
    const Option options[] = {
        {"--device", 0, text(&o->device), "NAME",
         "the source to record (default: the server's default source); 'pactl list short "
         "sources' lists them, and SINK.monitor records what a sink plays"},
        {"--seconds", 0, number_above(&o->seconds, 0, 1e7, "a number of seconds"), "S",
         "stop after S seconds of sound (default: until Ctrl-C)"},
        {"--marks", 0, path(&o->marks), "M0 M1",
         "listen for the marks recorded in M0 and M1 instead of the built-in marks (or, in a "
         "build for marks of one's own, those)"},
    };
    return parse_command(kListen, options, argc, argv, nullptr);
}

// The recording stream from `device` (the server's default source when
// empty), or null after saying why not; `source` names it in messages.
pa_simple* open_source(const std::string& device, const std::string& source) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, sonel::tools::kMarkRate, 1};
    // Fragments of one buffer, so that each read returns as soon as a buffer is there.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kBuffer * sizeof(int16_t);
    int pa_error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "sonel", PA_STREAM_RECORD, device.empty() ? nullptr : device.c_str(),
                      "sonel listen", &format, nullptr, &attr, &pa_error);
    if (stream) return stream;
    std::fflush(stdout);
    if (pa_error == PA_ERR_NOENTITY)
        std::fprintf(stderr, "sonel listen: no source '%s' on the sound server\n",
                     printable(source).c_str());
    else
        std::fprintf(stderr, "sonel listen: cannot record from %s: %s\n", printable(source).c_str(),
                     pa_strerror(pa_error));
    return nullptr;
}

// Prints the detector's events as they come, the meter erased first;
// returns how many of them are newly heard occurrences.
int print_events(const std::vector<LiveEvent>& events, LevelMeter* meter) {
    int heard = 0;
    for (const LiveEvent& e : events) {
        meter->clear();
        const double t = sample_end_time(e.sample);
        if (e.kind == LiveEvent::Kind::kHeard) {
            std::printf("  %8.3f s  mark %d  heard, distance %d\n", t, e.reference, e.distance);
            ++heard;
        } else {
            std::printf(
                "  %8.3f s  mark %d  started at %.3f s; %d report%s from %.3f s, best distance %d "
                "(margin %d)\n",
                t, e.reference, static_cast<double>(e.start_sample) / sonel::tools::kMarkRate,
                e.reports, e.reports == 1 ? "" : "s", sample_end_time(e.first_sample), e.distance,
                kThreshold - e.distance);
        }
        std::fflush(stdout);
    }
    return heard;
}

// What listening has come to.
struct Heard {
    int64_t consumed = 0;  // samples read
    int occurrences = 0;
    bool failed = false;  // a read failed (and that was said)
};

// Feeds the detector buffer by buffer until stopped, after `limit` samples
// (0: no limit) or a failed read.
Heard record(pa_simple* stream, const std::string& source, int64_t limit, LiveDetector* detector,
             LevelMeter* meter) {
    Heard heard;
    std::vector<int16_t> buffer(kBuffer);
    int pa_error = 0;
    while (!g_stop && (limit == 0 || heard.consumed < limit)) {
        const int32_t n =
            limit == 0 ? kBuffer
                       : static_cast<int32_t>(std::min<int64_t>(kBuffer, limit - heard.consumed));
        if (pa_simple_read(stream, buffer.data(), static_cast<size_t>(n) * sizeof(int16_t),
                           &pa_error) < 0) {
            if (g_stop) break;  // interrupted while waiting
            meter->clear();
            std::fflush(stdout);
            std::fprintf(stderr, "sonel listen: recording from %s failed: %s\n",
                         printable(source).c_str(), pa_strerror(pa_error));
            heard.failed = true;
            break;
        }
        heard.occurrences += print_events(detector->feed(buffer.data(), n), meter);
        heard.consumed += n;
        meter->show(buffer.data(), n,
                    static_cast<double>(heard.consumed) / sonel::tools::kMarkRate);
    }
    return heard;
}

int run_listen(const ListenOptions& options) {
    // The marks are read before the sound server is asked for anything.
    sonel::tools::MarkSet marks;
    if (!load_marks("listen", options.marks, &marks)) return kExitFailed;
    const std::string source = options.device.empty() ? "the default source" : options.device;
    pa_simple* stream = open_source(options.device, source);
    if (!stream) return kExitFailed;

    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::printf("Listening to %s: 44.1 kHz mono, buffers of %d samples%s.\n",
                printable(source).c_str(), kBuffer, options.seconds > 0 ? "" : "; Ctrl-C stops");
    std::fflush(stdout);

    LevelMeter meter;
    LiveDetector detector(marks.references(), sonel::tools::mark_leads(marks.refs));
    const auto limit =
        static_cast<int64_t>(std::llround(options.seconds * sonel::tools::kMarkRate));
    Heard heard = record(stream, source, limit, &detector, &meter);
    pa_simple_free(stream);
    heard.occurrences += print_events(detector.finish(), &meter);
    meter.clear();
    std::printf("Listened for %.1f s: %d occurrence%s.\n",
                static_cast<double>(heard.consumed) / sonel::tools::kMarkRate, heard.occurrences,
                heard.occurrences == 1 ? "" : "s");
    if (!finish_stdout()) return kExitFailed;
    return heard.failed ? kExitFailed : kExitOk;
}

}  // namespace

int cmd_listen(int argc, char** argv) {
    return parse_and_run(argc, argv, parse_listen, run_listen);
}

}  // namespace sonel::cli
