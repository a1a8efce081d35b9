// sonel detect: the streaming detector over recordings, as a phone runs it.
// Each recording is decoded, converted and detected in blocks, so memory
// does not grow with its length and reports appear as they are found.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/common/audio_source.h"
#include "tools/common/mark_references.h"
#include "tools/common/mark_set.h"
#include "tools/common/mark_synth.h"
#include "tools/common/occurrences.h"
#include "tools/common/stream_detector.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

using sonel::tools::kEventBase;
using sonel::tools::kMarkRate;
using sonel::tools::kThreshold;

constexpr Command kDetect = {
    .name = "detect",
    .operands = "FILE...",
    .usage = "[OPTIONS] FILE...",
    .about =
        "Runs the streaming detector over each recording, fed in buffers of N\n"
        "samples (default 2048) as the service on a phone is fed. After a match the\n"
        "rest of that buffer is dropped and detection goes on with the next one,\n"
        "without a reset, so a mark that keeps matching is reported again.\n"
        "\n"
        "Input: any container and codec FFmpeg's libraries read (WAV, FLAC, MP3,\n"
        "AAC/M4A, Ogg Vorbis, Opus, WMA, the audio of MP4, MOV or MKV video, ...);\n"
        "the first audio stream is taken, its channels are averaged to mono and\n"
        "other rates converted to 44.1 kHz. FILE '-' is standard input. Recordings\n"
        "are decoded and detected block by block: memory does not grow with their\n"
        "length and reports are printed as they are found. FILE may be an http://\n"
        "or https:// URL, an Icecast stream too; see --follow.\n"
        "\n"
        "One line per report:\n"
        "  FILE TIME mark=M event=E distance=D\n"
        "TIME is the position in the file, in seconds, of the sample that completed\n"
        "the matching frame; M is the reference (0 or 1), E its event code (351 or\n"
        "352) and D the Hamming distance in bits of the detector's history to the\n"
        "closer reference (threshold 2600 of 5952). In text output a file name's\n"
        "backslashes, control characters and bytes that are not UTF-8 are escaped\n"
        "(\\\\, \\n, \\t, \\xNN), so that no name can break a line or forge one.\n",
    .notes =
        "Channels that cancel: a recording of several channels is measured, before\n"
        "they are mixed to mono, second by second: the in-band (300 Hz to 2 kHz)\n"
        "power of their sum against the sum of their powers, 0 dB for channels\n"
        "unrelated to each other, whatever their number, +3 dB for two alike.\n"
        "Where it is 10 dB or more lower (two channels of equal level correlated\n"
        "below -0.9, which ordinary stereo does not reach) the phone's mono mix\n"
        "loses most of the sound, a mark in anti-phase stereo with it, and\n"
        "standard error gets\n"
        "  FILE: warning: its channels cancel each other ... for S s between T1\n"
        "  and T2 s the mix loses 10 dB or more of the sound (at worst D dB) ...\n"
        "Seconds quieter than -60 dBFS in band are not judged. The exit status is\n"
        "not changed by it.\n"
        "\n"
        "Damaged input: everything that decodes is scanned. When decoding ends\n"
        "early (a cut file, a damaged stretch, a read error), standard error gets\n"
        "  FILE: truncated or damaged after T s (why)\n"
        "and when nothing decodes, 'FILE: reason'; the other files are still\n"
        "processed.\n"
        "\n"
        "With several workers each file is scanned by one worker with its own\n"
        "detector; each file's lines come together, in the order the files were\n"
        "given. On a terminal, a recording longer than a minute shows its progress\n"
        "on standard error.\n"
        "\n"
        "Exit status: 0 when every file was read to its end, whatever was found; 1\n"
        "when a file could not be read or ended early (the others are still\n"
        "processed); 2 on bad arguments.\n",
    .max_operands = -1,
};

constexpr int64_t kMaxJobs = 1024;
constexpr int32_t kDefaultBuffer = 2048;

enum class Listing { reports, occurrences };

struct Options {
    int32_t buffer = kDefaultBuffer;
    bool json = false;
    bool closest = false;
    bool follow = false;  // lines stamped with the wall clock; every input read at once
    Listing listing = Listing::reports;
    sonel::tools::SourceOptions source;
    const uint32_t* references = refHash;
    sonel::tools::MarkLeads leads = sonel::tools::design_leads();
};

// Where one file's output goes: straight to the terminal or pipe, or into a
// worker's slot to be written in the order of the files.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void line(const std::string& text) = 0;        // one line of stdout, with its '\n'
    virtual void error(const std::string& text) = 0;       // one line of stderr
    virtual void progress(double done, double total) = 0;  // seconds
};

std::string fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

double end_time(int64_t sample) { return sample_end_time(sample); }

// The wall clock in UTC, ISO 8601 to the millisecond: 2027-01-02T21:04:05.123Z.
std::string utc_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(now.tv_nsec / 1'000'000));
    return text;
}

std::string report_line(const std::string& file, const sonel::tools::Report& r, bool json,
                        const std::string& utc = "") {
    const int event = kEventBase + r.reference;
    if (json)
        return "{\"file\":" + json_string(file) + ",\"time\":" + fixed(end_time(r.sample), 6) +
               (utc.empty() ? "" : ",\"utc\":\"" + utc + "\"") +
               ",\"reference\":" + std::to_string(r.reference) +
               ",\"event\":" + std::to_string(event) +
               ",\"distance\":" + std::to_string(r.distance) + "}\n";
    return printable(file) + " " + fixed(end_time(r.sample), 3) + (utc.empty() ? "" : " " + utc) +
           " mark=" + std::to_string(r.reference) + " event=" + std::to_string(event) +
           " distance=" + std::to_string(r.distance) + "\n";
}

std::string occurrence_line(const std::string& file, const sonel::tools::Occurrence& o, bool json,
                            const std::string& utc = "") {
    const std::string event = std::to_string(kEventBase + o.reference);
    const double start = static_cast<double>(o.start_sample) / kMarkRate;
    if (json)
        return "{\"file\":" + json_string(file) + ",\"reference\":" + std::to_string(o.reference) +
               ",\"event\":" + event + ",\"start\":" + fixed(start, 6) +
               (utc.empty() ? "" : ",\"utc\":\"" + utc + "\"") +
               ",\"first\":" + fixed(end_time(o.first_sample), 6) +
               ",\"last\":" + fixed(end_time(o.last_sample), 6) +
               ",\"reports\":" + std::to_string(o.reports) +
               ",\"best\":" + std::to_string(o.best_distance) +
               ",\"margin\":" + std::to_string(o.margin()) + "}\n";
    return printable(file) + " mark=" + std::to_string(o.reference) + " event=" + event +
           " start=" + fixed(start, 3) + (utc.empty() ? "" : " utc=" + utc) +
           " reports=" + std::to_string(o.reports) + " best=" + std::to_string(o.best_distance) +
           " margin=" + std::to_string(o.margin()) + "\n";
}

std::string closest_line(const std::string& file, int reference, const sonel::tools::Closest& c) {
    std::string line = printable(file) + " mark=" + std::to_string(reference);
    if (!c.found()) return line + " closest=none\n";
    return line + " closest=" + std::to_string(c.distance) + " at=" + fixed(end_time(c.sample), 3) +
           " margin=" + std::to_string(kThreshold - c.distance) + "\n";
}

// "" when the channels do not cancel in band.
std::string cancellation_warning(const std::string& file,
                                 const std::optional<sonel::tools::Cancellation>& c) {
    if (!c) return "";
    const std::string worst = std::isfinite(c->worst_db)
                                  ? "at worst " + fixed(-c->worst_db, 0) + " dB"
                                  : "at worst all of it";
    return printable(file) +
           ": warning: its channels cancel each other between 300 Hz and 2 kHz when mixed to "
           "mono, as a phone hears them: for " +
           fixed(c->seconds, 1) + " s between " + fixed(c->first, 1) + " and " + fixed(c->last, 1) +
           " s the mix loses 10 dB or more of the sound (" + worst +
           "), so a mark there may go unheard; is one channel inverted?";
}

std::string cancellation_json(const std::optional<sonel::tools::Cancellation>& c) {
    if (!c) return "null";
    return "{\"first\":" + fixed(c->first, 3) + ",\"last\":" + fixed(c->last, 3) +
           ",\"seconds\":" + fixed(c->seconds, 3) +
           ",\"worst_db\":" + (std::isfinite(c->worst_db) ? fixed(c->worst_db, 1) : "null") + "}";
}

std::string file_record(const std::string& file, const std::string& problem, double duration,
                        const sonel::tools::ClosestTracker& closest,
                        const std::optional<sonel::tools::Cancellation>& cancellation = {}) {
    std::string s = "{\"file\":" + json_string(file) +
                    ",\"status\":" + (problem.empty() ? "\"ok\"" : "\"error\"") +
                    ",\"reason\":" + (problem.empty() ? "null" : json_string(problem)) +
                    ",\"duration\":" + fixed(duration, 6) + ",\"closest\":[";
    for (int r = 0; r < SONELFP_REFERENCES; ++r) {
        const sonel::tools::Closest& c = closest.get(r);
        if (r > 0) s += ',';
        s += "{\"reference\":";
        s += std::to_string(r);
        if (c.found())
            s += ",\"distance\":" + std::to_string(c.distance) +
                 ",\"time\":" + fixed(end_time(c.sample), 6) +
                 ",\"margin\":" + std::to_string(kThreshold - c.distance) + "}";
        else
            s += ",\"distance\":null,\"time\":null,\"margin\":null}";
    }
    return s + "],\"cancellation\":" + cancellation_json(cancellation) + "}\n";
}

// Scans one recording; false if it could not be read to its end.
bool scan_file(const std::string& file, const Options& options, Sink& sink) {
    std::string error;
    sonel::tools::SourceOptions source_options = options.source;
    source_options.follow_streams = true;
    source_options.notice = [&](const std::string& text) {
        sink.error(printable(file) + ": " + printable(text));
    };
    const auto source = sonel::tools::open_audio_source(file, source_options, &error);
    sonel::tools::ClosestTracker closest;
    if (!source) {
        if (options.json) sink.line(file_record(file, error, 0, closest));
        sink.error(printable(file) + ": " + printable(error));
        return false;
    }
    struct Listener : sonel::tools::DetectionListener {
        const std::string& file;
        const Options& options;
        Sink& sink;
        sonel::tools::ClosestTracker& closest;
        sonel::tools::OccurrenceGrouper grouper;
        std::vector<sonel::tools::Occurrence> done;
        Listener(const std::string& f, const Options& o, Sink& s, sonel::tools::ClosestTracker& c)
            : file(f), options(o), sink(s), closest(c), grouper(o.leads) {}
        void report(const sonel::tools::Report& r) override {
            if (options.listing == Listing::reports) {
                sink.line(report_line(file, r, options.json, stamp()));
                return;
            }
            grouper.add(r, &done);
            flush();
        }
        void frame(int64_t sample, const int32_t* distance) override {
            closest.frame(sample, distance);
        }
        void flush() {
            for (const auto& o : done) sink.line(occurrence_line(file, o, options.json, stamp()));
            done.clear();
        }
        std::string stamp() const { return options.follow ? utc_now() : ""; }
    } listener(file, options, sink, closest);

    sonel::tools::StreamDetector detector(options.references, options.buffer,
                                          options.closest || options.json);
    const double total = source->format().duration;
    for (auto block = source->next_block(); !block.empty(); block = source->next_block()) {
        detector.feed(block, listener);
        if (options.listing == Listing::occurrences) {
            listener.grouper.advance(detector.heard(), &listener.done);
            listener.flush();
        }
        if (!options.follow) sink.progress(source->seconds(), total);
    }
    listener.grouper.finish(&listener.done);
    listener.flush();
    const std::string problem = source->problem();
    if (options.closest && !options.json && source->samples() > 0)
        for (int r = 0; r < SONELFP_REFERENCES; ++r)
            sink.line(closest_line(file, r, closest.get(r)));
    if (options.json)
        sink.line(file_record(file, problem, source->seconds(), closest, source->cancellation()));
    if (const std::string w = cancellation_warning(file, source->cancellation()); !w.empty())
        sink.error(w);
    if (!problem.empty()) sink.error(printable(file) + ": " + printable(problem));
    return problem.empty();
}

// One file after the other, each line written as it comes.
class DirectSink final : public Sink {
  public:
    explicit DirectSink(const std::string& file) : progress_(file) {}
    void line(const std::string& text) override {
        progress_.clear();
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    void error(const std::string& text) override {
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void progress(double done, double total) override { progress_.update(done, total); }

  private:
    Progress progress_;
};

bool scan_in_turn(const std::vector<std::string>& files, const Options& options) {
    bool all_read = true;
    for (const std::string& file : files) {
        DirectSink sink(file);
        all_read = scan_file(file, options, sink) && all_read;
    }
    return all_read;
}

// Every input at once, each line written whole as it comes: inputs that
// have no end cannot wait for each other.
bool scan_at_once(const std::vector<std::string>& files, const Options& options) {
    class LiveSink final : public Sink {
      public:
        explicit LiveSink(std::mutex& mutex) : mutex_(mutex) {}
        void line(const std::string& text) override {
            std::lock_guard<std::mutex> lock(mutex_);
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        }
        void error(const std::string& text) override {
            std::lock_guard<std::mutex> lock(mutex_);
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        void progress(double, double) override {}

      private:
        std::mutex& mutex_;
    };
    std::mutex mutex;
    std::vector<char> read(files.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i) {
        auto scan = [&, i] {
            LiveSink sink(mutex);
            read[i] = scan_file(files[i], options, sink) ? 1 : 0;
        };
        try {
            threads.emplace_back(scan);
        } catch (const std::system_error&) {
            scan();  // no thread to spare: this input here, before the next
        }
    }
    for (std::thread& t : threads) t.join();
    return std::count(read.begin(), read.end(), 0) == 0;
}

// Several workers, each taking the next file not yet started; this thread
// writes the results in the order of the files and owns the terminal. The
// first file not yet written is written as its lines come. A file may start
// only while fewer than kWindow * workers files are started and not yet
// written, so a slow file holds back at most that many files' lines.
class ParallelScan {
  public:
    ParallelScan(const std::vector<std::string>& files, const Options& options)
        : files_(files),
          options_(options),
          slots_(new Slot[files.size()]),
          watch_(isatty(STDERR_FILENO) != 0) {}

    // False if any file could not be read. `workers` threads are asked for;
    // if none can be started the files are scanned in turn.
    bool run(size_t workers) {
        window_ = kWindow * workers;
        std::vector<std::thread> threads;
        for (size_t i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // go on with the workers there are
            }
        }
        if (threads.empty()) return scan_in_turn(files_, options_);
        const bool all_read = write_in_order();
        for (std::thread& t : threads) t.join();
        return all_read;
    }

  private:
    static constexpr size_t kWindow = 2;

    struct Slot {
        bool finished = false, read = false;
        std::string out, err;  // not yet written
        double length = -1;    // seconds, when known
        double done = 0;
    };

    class SlotSink final : public Sink {
      public:
        SlotSink(ParallelScan& scan, size_t index) : scan_(scan), index_(index) {}
        void line(const std::string& text) override {
            {
                std::lock_guard<std::mutex> lock(scan_.mutex_);
                scan_.slots_[index_].out += text;
                if (index_ != scan_.next_write_) return;
            }
            scan_.can_write_.notify_one();
        }
        void error(const std::string& text) override {
            std::lock_guard<std::mutex> lock(scan_.mutex_);
            scan_.slots_[index_].err += text + "\n";
        }
        void progress(double done, double total) override {
            scan_.set_progress(index_, done, total);
        }

      private:
        ParallelScan& scan_;
        size_t index_;
    };

    void work() {
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                can_start_.wait(lock, [this] {
                    return next_start_ >= files_.size() || next_start_ < next_write_ + window_;
                });
                if (next_start_ >= files_.size()) return;
                index = next_start_++;
            }
            SlotSink sink(*this, index);
            const bool read = scan_file(files_[index], options_, sink);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slots_[index].read = read;
                slots_[index].finished = true;
                ++finished_;
                redraw_ = watch_;
            }
            can_write_.notify_one();
        }
    }

    void set_progress(size_t index, double done, double total) {
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& slot = slots_[index];
            const auto shown = [total](double d) {
                return total > 0 ? static_cast<int>(d * 100 / total) : static_cast<int>(d);
            };
            changed = slot.length != total || shown(slot.done) != shown(done);
            slot.length = total;
            slot.done = done;
            if (watch_ && changed) redraw_ = true;
        }
        if (watch_ && changed) can_write_.notify_one();
    }

    bool write_in_order() {
        bool all_read = true;
        std::unique_lock<std::mutex> lock(mutex_);
        while (next_write_ < files_.size()) {
            can_write_.wait(lock, [this] {
                const Slot& s = slots_[next_write_];
                return s.finished || !s.out.empty() || redraw_;
            });
            Slot& slot = slots_[next_write_];
            if (!slot.out.empty() || slot.finished) {
                const std::string out = std::move(slot.out), err = std::move(slot.err);
                slot.out.clear();
                const bool finished = slot.finished;
                if (finished) {
                    slot.err.clear();
                    all_read = slot.read && all_read;
                    ++next_write_;
                }
                lock.unlock();
                if (finished) can_start_.notify_all();
                erase_line();
                std::fputs(out.c_str(), stdout);
                std::fflush(stdout);
                if (!err.empty()) std::fputs(err.c_str(), stderr);
                lock.lock();
                redraw_ = watch_;  // the line was erased for the output
                continue;
            }
            redraw_ = false;
            if (!watch_) continue;
            // Progress over the files started and not yet finished.
            double length = 0, done = 0;
            bool long_one = false, unknown = false;
            for (size_t i = next_write_; i < next_start_; ++i) {
                const Slot& s = slots_[i];
                if (s.finished) continue;
                unknown = unknown || s.length <= 0;
                length += std::max(s.length, 0.0);
                done += s.done;
                long_one = long_one || s.length > kLongRecording || s.done > kLongRecording;
            }
            const size_t finished = finished_;
            lock.unlock();
            if (long_one || shown_) draw_line(finished, unknown ? -1 : length, done);
            lock.lock();
        }
        lock.unlock();
        erase_line();
        return all_read;
    }

    void draw_line(size_t finished, double length, double done) {
        if (length > 0)
            std::fprintf(stderr, "\r\033[K%zu of %zu files done, %d%% of %.0f s being scanned",
                         finished, files_.size(),
                         static_cast<int>(std::min(100.0, done * 100 / length)), length);
        else
            std::fprintf(stderr, "\r\033[K%zu of %zu files done, %.0f s scanned of those running",
                         finished, files_.size(), done);
        std::fflush(stderr);
        shown_ = true;
    }

    void erase_line() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

    const std::vector<std::string>& files_;
    const Options options_;
    const std::unique_ptr<Slot[]> slots_;
    const bool watch_;    // stderr is a terminal
    bool shown_ = false;  // the progress line is on the terminal (writer thread only)

    std::mutex mutex_;
    std::condition_variable can_start_, can_write_;
    size_t window_ = 0;  // set before the workers start
    size_t next_start_ = 0, next_write_ = 0, finished_ = 0;
    bool redraw_ = false;
};

size_t default_jobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<size_t>(std::min<int64_t>(n, kMaxJobs));
}

struct DetectOptions {
    Options scan;
    int64_t jobs = 1;
    std::vector<std::string> files, marks;
};

// The raw-input options as given, before they are checked against each other.
struct RawOptions {
    bool raw = false;
    int64_t rate = 0, channels = 0;
    std::string format;
};

// The raw-input options, which describe --raw input together or not at all;
// 0 when they do, else kExitUsage after saying why.
int take_raw(const RawOptions& r, sonel::tools::SourceOptions* source) {
    const bool described = r.rate != 0 || r.channels != 0 || !r.format.empty();
    if (r.raw && (r.rate == 0 || r.channels == 0 || r.format.empty()))
        return usage_error("detect", "--raw needs --rate, --channels and --format");
    if (!r.raw && described)
        return usage_error("detect", "--rate, --channels and --format describe --raw input");
    if (r.raw)
        source->raw =
            sonel::tools::RawPcm{static_cast<int>(r.rate), static_cast<int>(r.channels),
                                 r.format == "s16le" ? sonel::tools::RawPcm::Format::s16le
                                                     : sonel::tools::RawPcm::Format::f32le};
    return 0;
}

std::optional<int> parse_detect(int argc, char** argv, DetectOptions* o) {
    o->jobs = static_cast<int64_t>(default_jobs());
    int64_t buffer = kDefaultBuffer;
    bool occurrences = false;
    RawOptions raw;
    const Option options[] = {
        {"--jobs", 'j', integer(&o->jobs, 1, kMaxJobs, "a whole number of workers"), "N",
         "files scanned at once, 1 to 1024 (default: the number of processors); the output is "
         "the same as with -j 1"},
        {"--buffer", 0, integer(&buffer, 1, INT32_MAX, "a whole number of samples"), "N",
         "samples per buffer, 1 or more (default 2048); as each report stops detection for the "
         "rest of its buffer, a buffer too long for a mark placed right after another to be heard "
         "from its start (more than 9264 samples with the built-in marks) is warned about"},
        {"--occurrences", 0, flag(&occurrences), "",
         "one line per occurrence instead of per report: the reports of one mark between which "
         "the detector heard less than 1 s of sound are one occurrence\n"
         "  FILE mark=M event=E start=S reports=N best=D margin=G\n"
         "(S where the mark starts, as 'sonel embed --at' puts it, reckoned from its best "
         "report; D the smallest distance, G = 2600 - D)"},
        {"--closest", 0, flag(&o->scan.closest), "",
         "after each file, per mark, the closest the history came to its reference, reported or "
         "not:\n"
         "  FILE mark=M closest=D at=T margin=G\n"
         "('closest=none' when the file is shorter than a frame)"},
        {"--json", 0, flag(&o->scan.json), "",
         "JSON objects, one per line: each report (keys file, time, reference, event, distance) "
         "or occurrence (file, reference, event, start, first, last, reports, best, margin; "
         "first and last the times of its first and last report), then one record per file: "
         "file, status (\"ok\" or \"error\"), reason (null when ok), duration (seconds scanned) "
         "and closest (per reference: reference, distance, time, margin; null values when no "
         "frame) and cancellation (null, or first, last, seconds and worst_db of the warning "
         "below; worst_db null when the mix is silent).\n"
         "File name bytes that are not UTF-8 appear as \\udcXX."},
        {"--marks", 0, path(&o->marks), "M0 M1",
         "detect the marks in the recordings M0 and M1 instead of the built-in ones; their "
         "references are taken as 'sonel reference' takes them, and a weak pair is warned about"},
        {"--follow", 0, flag(&o->scan.follow), "",
         "for inputs that have no end (a stream, a pipe from a sound card), the way every URL is "
         "read: all inputs are read at once, each line is printed as it happens with the "
         "wall-clock time in UTC beside the input's time,\n"
         "  FILE TIME UTC mark=M event=E distance=D\n"
         "(UTC as 2027-01-02T21:04:05.123Z; in --occurrences lines utc=UTC after start=, in "
         "JSON the key utc). A stream's dropped connection is opened again after 0.5, 1, 2 ... "
         "up to 30 s, said on standard error, and its time goes on; after 10 failures in a row "
         "it is given up (exit status 1)"},
        {"--raw", 0, flag(&raw.raw), "",
         "the input is headerless PCM; needs all of --rate, --channels and --format"},
        {"--rate", 0, integer(&raw.rate, 1000, 1536000), "R",
         "with --raw: its sample rate, 1000 to 1536000 Hz"},
        {"--channels", 0, integer(&raw.channels, 1, 64), "C",
         "with --raw: its channels, interleaved, 1 to 64"},
        {"--format", 0, choice(&raw.format, {"s16le", "f32le"}), "F", "with --raw: s16le or f32le"},
    };
    if (const auto stop = parse_command(kDetect, options, argc, argv, &o->files)) return stop;
    if (o->files.empty()) return usage_error("detect", "no recording given");
    if (std::count(o->files.begin(), o->files.end(), "-") > 1)
        return usage_error("detect", "standard input ('-') can be given only once");
    if (const int status = take_raw(raw, &o->scan.source)) return status;
    o->scan.buffer = static_cast<int32_t>(buffer);
    if (occurrences) o->scan.listing = Listing::occurrences;
    return std::nullopt;
}

// What detect needs of the marks beyond their references: where each
// begins before its reference, to place occurrences by the marks' starts,
// and how long the shorter lasts, to warn of buffers too long for them.
// A mark whose sound is unknown counts as one of the built-in design.
struct MarkFacts {
    sonel::tools::MarkLeads leads = sonel::tools::design_leads();
    int64_t shortest = int64_t{sonel::tools::mark_design().duration_ms} * kMarkRate / 1000;
};

MarkFacts facts_of(const sonel::tools::MarkReferences& refs) {
    MarkFacts facts;
    facts.leads = sonel::tools::mark_leads(refs);
    int64_t shortest = INT64_MAX;
    for (const auto& sound : refs.sound)
        shortest =
            std::min(shortest, sound.empty() ? facts.shortest : static_cast<int64_t>(sound.size()));
    facts.shortest = shortest;
    return facts;
}

// The build's marks; as the built-in design when their files cannot be read.
MarkFacts build_facts() {
    sonel::tools::MarkSet set;
    std::string error;
    if (sonel::tools::load_mark_set({}, &set, &error)) return facts_of(set.refs);
    std::fflush(stdout);
    std::fprintf(stderr, "sonel detect: warning: %s; the marks are taken to last %.1f s\n",
                 error.c_str(), sonel::tools::mark_design().duration_ms / 1000.0);
    return {};
}

// The references and the facts of the marks detected: those of --marks
// (read into `own`, which must outlive `scan`), else the build's. Warns of
// a weak pair and of a buffer too long for the marks; false after saying
// why the marks could not be read.
bool use_marks(const DetectOptions& o, sonel::tools::MarkReferences* own, Options* scan) {
    if (!o.marks.empty()) {
        std::string error;
        if (!sonel::tools::load_mark_references(o.marks[0], o.marks[1], own, &error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        for (const std::string& w : sonel::tools::weak_pair_warnings(*own))
            std::fprintf(stderr, "sonel detect: warning: %s\n", w.c_str());
        scan->references = own->table.data();
    }
    MarkFacts facts;
    if (!o.marks.empty())
        facts = facts_of(*own);
    else if (scan->listing == Listing::occurrences || scan->buffer > kDefaultBuffer)
        facts = build_facts();
    scan->leads = facts.leads;
    const int64_t longest = sonel::tools::longest_grouping_buffer(facts.shortest);
    if (scan->buffer > longest)
        std::fprintf(stderr,
                     "sonel detect: warning: a buffer of %d samples is %.2f s of audio; after each "
                     "report the rest of its buffer is dropped, so detection stops for up to that "
                     "long, and with buffers of more than %lld samples a mark placed right after "
                     "another may go unheard\n",
                     scan->buffer, static_cast<double>(scan->buffer) / kMarkRate,
                     static_cast<long long>(longest));
    return true;
}

int run_detect(const DetectOptions& o) {
    Options options = o.scan;
    sonel::tools::MarkReferences own;
    if (!use_marks(o, &own, &options)) return kExitFailed;
    const std::vector<std::string>& files = o.files;
    const size_t workers = std::min(static_cast<size_t>(o.jobs), files.size());
    options.follow = options.follow || std::any_of(files.begin(), files.end(), [](const auto& f) {
                         return sonel::tools::is_url(f);
                     });
    const bool all_read = options.follow ? scan_at_once(files, options)
                          : workers <= 1 ? scan_in_turn(files, options)
                                         : ParallelScan(files, options).run(workers);
    if (!finish_stdout()) return kExitFailed;
    return all_read ? kExitOk : kExitFailed;
}

}  // namespace

int cmd_detect(int argc, char** argv) {
    return parse_and_run(argc, argv, parse_detect, run_detect);
}

}  // namespace sonel::cli
