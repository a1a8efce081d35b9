// sonel detect: the streaming detector over recordings, as a phone runs it.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/stream_detect.h"

namespace sonel::cli {
namespace {

constexpr char kHelp[] =
    "Usage: sonel detect [-j N] [--buffer N] [--json] FILE...\n"
    "\n"
    "Runs the streaming detector over each recording, fed in buffers of N\n"
    "samples (default 2048) as the service on a phone is fed. After a match the\n"
    "rest of that buffer is dropped and detection goes on with the next one,\n"
    "without a reset, so a mark that keeps matching is reported again.\n"
    "\n"
    "Any format libsndfile reads; several channels are mixed to mono and other\n"
    "rates converted to 44.1 kHz first.\n"
    "\n"
    "One line per report:\n"
    "  FILE TIME mark=M event=E distance=D\n"
    "TIME is the position in the file, in seconds, of the sample that completed\n"
    "the matching frame; M is the reference (0 or 1), E its event code (351 or\n"
    "352) and D the Hamming distance in bits of the detector's history to the\n"
    "closer reference (threshold 2600 of 5952).\n"
    "\n"
    "With several files, N workers read and scan them at once, each file by\n"
    "one worker with its own detector; the output is the same as with -j 1:\n"
    "each file's lines together, in the order the files were given, each\n"
    "file's written as soon as the files before it are done.\n"
    "\n"
    "Options:\n"
    "  -j, --jobs N  files scanned at once, 1 to 1024 (default: the number of\n"
    "                processors)\n"
    "  --buffer N    samples per buffer, 1 or more (default 2048)\n"
    "  --json        one JSON object per report instead, with the keys file,\n"
    "                time, reference, event, distance\n"
    "  -h, --help    this text\n"
    "\n"
    "On a terminal, a recording longer than a minute shows its progress on\n"
    "standard error; with several workers one line counts the files done and\n"
    "the progress through the ones being scanned.\n"
    "\n"
    "Exit status: 0 when every file was read, whatever was found; 1 when a file\n"
    "could not be read (the others are still processed); 2 on bad arguments.\n";

constexpr int64_t kMaxJobs = 1024;

// What scanning one recording gave.
struct Scan {
    bool read = false;
    std::string error;  // why it could not be read
    std::vector<Report> reports;
};

struct Options {
    int32_t buffer = 2048;
    bool json = false;
};

// Writes a scan's lines to stdout, or its error to stderr; true if it was read.
bool write_scan(const std::string& file, const Scan& scan, const Options& options) {
    if (!scan.read) {
        file_error(file, scan.error);
        return false;
    }
    for (const Report& r : scan.reports) {
        const double t = sample_end_time(r.sample);
        const int event = kEventBase + r.reference;
        if (options.json) {
            std::printf(
                "{\"file\":%s,\"time\":%.6f,\"reference\":%d,\"event\":%d,\"distance\":%d}\n",
                json_string(file).c_str(), t, r.reference, event, r.distance);
        } else {
            std::printf("%s %.3f mark=%d event=%d distance=%d\n", file.c_str(), t, r.reference,
                        event, r.distance);
        }
    }
    return true;
}

// One file after the other, each one's progress on its own line.
bool scan_in_turn(const std::vector<std::string>& files, const Options& options) {
    bool all_read = true;
    for (const std::string& file : files) {
        Scan scan;
        {
            sonel::tools::Audio audio;
            if (sonel::tools::read_audio(file, &audio, &scan.error)) {
                scan.read = true;
                Progress progress(file, static_cast<int64_t>(audio.samples.size()));
                scan.reports = detect_stream(audio.samples, options.buffer,
                                             [&](int64_t done) { progress.update(done); });
            }
        }
        all_read = write_scan(file, scan, options) && all_read;
    }
    return all_read;
}

// Several workers, each taking the next file not yet started; this thread
// writes the results in the order of the files and owns the terminal.
// A file may start only while fewer than kWindow * workers files are started
// and not yet written, so a slow file holds back at most that many results
// (and each worker holds one recording in memory at a time).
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
    static constexpr int64_t kLongRecording = int64_t{60} * sonel::tools::kMarkRate;

    struct Slot {
        bool finished = false;
        int64_t length = 0;  // samples, once read
        int64_t done = 0;    // samples scanned
        Scan scan;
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
            Slot& slot = slots_[index];
            Scan scan;
            {
                sonel::tools::Audio audio;
                if (sonel::tools::read_audio(files_[index], &audio, &scan.error)) {
                    scan.read = true;
                    const auto length = static_cast<int64_t>(audio.samples.size());
                    set_progress(slot, length, 0);
                    scan.reports = detect_stream(audio.samples, options_.buffer, [&](int64_t done) {
                        set_progress(slot, length, done);
                    });
                }
            }  // the recording is freed before its result waits for its turn
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.scan = std::move(scan);
                slot.finished = true;
                ++finished_;
                redraw_ = watch_;
            }
            can_write_.notify_one();
        }
    }

    void set_progress(Slot& slot, int64_t length, int64_t done) {
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto percent = [length](int64_t d) {
                return length > 0 ? d * 100 / length : 100;
            };
            changed = slot.length != length || percent(slot.done) != percent(done);
            slot.length = length;
            slot.done = done;
            if (watch_ && changed) redraw_ = true;
        }
        if (watch_ && changed) can_write_.notify_one();
    }

    bool write_in_order() {
        bool all_read = true;
        std::unique_lock<std::mutex> lock(mutex_);
        while (next_write_ < files_.size()) {
            can_write_.wait(lock, [this] { return slots_[next_write_].finished || redraw_; });
            Slot& slot = slots_[next_write_];
            if (slot.finished) {
                const Scan scan = std::move(slot.scan);
                slot.scan = Scan{};
                const size_t index = next_write_++;
                lock.unlock();
                can_start_.notify_all();
                erase_line();
                all_read = write_scan(files_[index], scan, options_) && all_read;
                std::fflush(stdout);
                lock.lock();
                redraw_ = watch_;  // the line was erased for the output
                continue;
            }
            redraw_ = false;
            if (!watch_) continue;
            // Progress over the files started and not yet finished.
            int64_t length = 0, done = 0;
            bool long_one = false;
            for (size_t i = next_write_; i < next_start_; ++i) {
                if (slots_[i].finished) continue;
                length += slots_[i].length;
                done += slots_[i].done;
                long_one = long_one || slots_[i].length > kLongRecording;
            }
            const size_t finished = finished_;
            lock.unlock();
            if (long_one || shown_) draw_line(finished, length, done);
            lock.lock();
        }
        lock.unlock();
        erase_line();
        return all_read;
    }

    void draw_line(size_t finished, int64_t length, int64_t done) {
        const int percent = length > 0 ? static_cast<int>(done * 100 / length) : 100;
        std::fprintf(stderr, "\r\033[K%zu of %zu files done, %d%% of %.0f s being scanned",
                     finished, files_.size(), percent,
                     static_cast<double>(length) / sonel::tools::kMarkRate);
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

// The value of an option given as "--opt V", "--opt=V" or, for a short one,
// "-o V" or "-oV"; false when it is missing.
bool option_value(int argc, char** argv, int* i, const std::string& arg, const std::string& name,
                  std::string* value) {
    if (arg == name) {
        if (*i + 1 >= argc) return false;
        *value = argv[++*i];
    } else if (name.size() == 2) {
        *value = arg.substr(2);
    } else {
        *value = arg.substr(name.size() + 1);
    }
    return true;
}

bool is_option(const std::string& arg, const std::string& name) {
    if (arg == name) return true;
    if (name.size() == 2) return arg.rfind(name, 0) == 0;  // -jN
    return arg.rfind(name + "=", 0) == 0;
}

}  // namespace

int cmd_detect(int argc, char** argv) {
    Options options;
    int64_t jobs = static_cast<int64_t>(default_jobs());
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (is_help(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--json") {
            options.json = true;
        } else if (is_option(arg, "--buffer")) {
            if (!option_value(argc, argv, &i, arg, "--buffer", &value))
                return usage_error("detect", "--buffer needs a number of samples");
            int64_t buffer = 0;
            if (!parse_int(value, 1, INT32_MAX, &buffer))
                return usage_error(
                    "detect",
                    "--buffer takes a whole number of samples from 1 to 2147483647, not '" + value +
                        "'");
            options.buffer = static_cast<int32_t>(buffer);
        } else if (is_option(arg, "-j") || is_option(arg, "--jobs")) {
            const std::string name = arg.rfind("--", 0) == 0 ? "--jobs" : "-j";
            if (!option_value(argc, argv, &i, arg, name, &value))
                return usage_error("detect", name + " needs a number of workers");
            if (!parse_int(value, 1, kMaxJobs, &jobs))
                return usage_error("detect", name + " takes a whole number of workers from 1 to " +
                                                 std::to_string(kMaxJobs) + ", not '" + value +
                                                 "'");
        } else {
            return usage_error("detect", "unknown option '" + arg + "'");
        }
    }
    if (files.empty()) return usage_error("detect", "no recording given");

    const size_t workers = std::min(static_cast<size_t>(jobs), files.size());
    const bool all_read =
        workers <= 1 ? scan_in_turn(files, options) : ParallelScan(files, options).run(workers);
    if (!finish_stdout()) return kExitFailed;
    return all_read ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
