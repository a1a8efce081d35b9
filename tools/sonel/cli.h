// Small pieces shared by the subcommands of `sonel`.
#ifndef SONEL_TOOLS_SONEL_CLI_H
#define SONEL_TOOLS_SONEL_CLI_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sonel::cli {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a file could not be read or written
inline constexpr int kExitUsage = 2;   // bad arguments

int cmd_detect(int argc, char** argv);
int cmd_fingerprint(int argc, char** argv);
int cmd_reference(int argc, char** argv);
int cmd_marks(int argc, char** argv);
int cmd_demo(int argc, char** argv);
int cmd_listen(int argc, char** argv);
int cmd_embed(int argc, char** argv);
int cmd_plot(int argc, char** argv);
int cmd_check(int argc, char** argv);

// "WxH" in pixels, each 100 to 10000.
bool parse_size(const std::string& text, int* width, int* height);

// Writes a text file whole (through a temporary file); false with a reason.
bool write_text_file(const std::string& path, const std::string& text, std::string* error);

// "sonel CMD: message" on stderr, then a pointer to --help; returns kExitUsage.
int usage_error(const char* command, const std::string& message);

// "FILE: reason" on stderr. Flushes stdout first so that the lines stay in order.
void file_error(const std::string& file, const std::string& reason);

bool is_help(std::string_view arg);

// Parses a decimal integer in [lo, hi]; false for anything else.
bool parse_int(std::string_view text, int64_t lo, int64_t hi, int64_t* value);

// The string as a JSON string literal (quotes included).
std::string json_string(std::string_view s);

// Seconds of audio consumed at the end of 44.1 kHz sample `index`.
double sample_end_time(int64_t index);

// Reports progress through a recording on stderr, only for recordings longer
// than a minute and only when stderr is a terminal; the line is erased when done.
class Progress {
  public:
    Progress(std::string label, int64_t total_samples);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    bool enabled() const { return enabled_; }
    void update(int64_t done);

  private:
    std::string label_;
    int64_t total_;
    bool enabled_;
    int last_percent_ = -1;
};

// Flushes stdout and reports a failed write; true when everything was written.
bool finish_stdout();

}  // namespace sonel::cli

#endif
