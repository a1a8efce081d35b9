#include "tools/sonel/cli.h"

#include <unistd.h>

#include <algorithm>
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

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 (overlong forms,
// surrogates and code points past U+10FFFF are not valid).
size_t utf8_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(s, i);
        if (n == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\udc%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        const char c = s[i++];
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

Progress::Progress(std::string label)
    : label_(std::move(label)), terminal_(isatty(STDERR_FILENO) != 0) {}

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
