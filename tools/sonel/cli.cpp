#include "tools/sonel/cli.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "tools/common/audio_io.h"

namespace sonel::cli {

int usage_error(const char* command, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "sonel %s: %s\nTry 'sonel %s --help'.\n", command,
                 printable(message).c_str(), command);
    return kExitUsage;
}

void file_error(const std::string& file, const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", printable(file).c_str(), printable(reason).c_str());
}

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

bool load_marks(const char* command, const std::vector<std::string>& files,
                sonel::tools::MarkSet* marks) {
    std::string error;
    if (!sonel::tools::load_mark_set(files, marks, &error)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    if (!files.empty())
        for (const std::string& w : sonel::tools::weak_pair_warnings(marks->refs))
            std::fprintf(stderr, "sonel %s: warning: %s\n", command, w.c_str());
    return true;
}

bool parse_int(std::string_view text, int64_t lo, int64_t hi, int64_t* value) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || v < lo || v > hi) return false;
    *value = v;
    return true;
}

Progress::Progress(std::string label)
    : label_(printable(label)), terminal_(isatty(STDERR_FILENO) != 0) {}

Progress::~Progress() { clear(); }

void Progress::clear() {
    if (last_shown_ < 0) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    last_shown_ = -1;
}

void Progress::update(double done, double total) {
    if (!terminal_) return;
    const bool known = total > 0;
    if (known ? total <= kLongRecording : done <= kLongRecording) return;
    const int shown = static_cast<int>(known ? std::min(100.0, done * 100 / total) : done);
    if (shown == last_shown_) return;
    last_shown_ = shown;
    if (known)
        std::fprintf(stderr, "\r\033[K%s: %d%% of %.0f s", label_.c_str(), shown, total);
    else
        std::fprintf(stderr, "\r\033[K%s: %d s", label_.c_str(), shown);
    std::fflush(stderr);
}

bool finish_stdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "sonel: writing the output failed\n");
        return false;
    }
    return true;
}

}  // namespace sonel::cli
