#include "tools/sonel/cli.h"

#include <unistd.h>

#include <charconv>

#include "tools/common/audio_io.h"

namespace sonel::cli {

int usage_error(const char* command, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "sonel %s: %s\nTry 'sonel %s --help'.\n", command, message.c_str(),
                 command);
    return kExitUsage;
}

void file_error(const std::string& file, const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.c_str());
}

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

bool parse_int(std::string_view text, int64_t lo, int64_t hi, int64_t* value) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || v < lo || v > hi) return false;
    *value = v;
    return true;
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

double sample_end_time(int64_t index) {
    return static_cast<double>(index + 1) / sonel::tools::kMarkRate;
}

Progress::Progress(std::string label, int64_t total_samples)
    : label_(std::move(label)),
      total_(total_samples),
      enabled_(total_samples > int64_t{60} * sonel::tools::kMarkRate && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
    if (enabled_ && last_percent_ >= 0) std::fputs("\r\033[K", stderr);
}

void Progress::update(int64_t done) {
    if (!enabled_ || total_ <= 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_percent_) return;
    last_percent_ = percent;
    std::fprintf(stderr, "\r%s: %d%% of %.0f s", label_.c_str(), percent,
                 static_cast<double>(total_) / sonel::tools::kMarkRate);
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
