// Small pieces shared by the subcommands of `sonel`.
#ifndef SONEL_TOOLS_SONEL_CLI_H
#define SONEL_TOOLS_SONEL_CLI_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/json_string.h"
#include "tools/common/mark_set.h"
#include "tools/common/occurrences.h"
#include "tools/common/printable.h"

namespace sonel::cli {

// Every command prints text from outside the program through it.
using sonel::tools::printable;

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;     // a file could not be read or written
inline constexpr int kExitUsage = 2;      // bad arguments
inline constexpr int kExitFailsRule = 3;  // sonel check: the marks do not pass its rule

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

// Writes a text file whole (through an OutputFile, safe_output.h); false
// with a reason.
bool write_text_file(const std::string& path, const std::string& text, std::string* error);

// "sonel CMD: message" on stderr (escaped), then a pointer to --help;
// returns kExitUsage.
int usage_error(const char* command, const std::string& message);

// "FILE: reason" on stderr, both escaped as printable() escapes them.
// Flushes stdout first so that the lines stay in order.
void file_error(const std::string& file, const std::string& reason);

bool is_help(std::string_view arg);

// The marks a command uses: those of `--marks M0 M1` when `files` holds the
// two, else the build's own (mark_set.h). Warns of a weak pair given with
// --marks; on failure prints why and returns false.
bool load_marks(const char* command, const std::vector<std::string>& files,
                sonel::tools::MarkSet* marks);

// Parses a decimal integer in [lo, hi]; false for anything else.
bool parse_int(std::string_view text, int64_t lo, int64_t hi, int64_t* value);

// The string as a JSON string literal (json_string.h).
using sonel::tools::json_string;

// Seconds of audio consumed at the end of 44.1 kHz sample `index`
// (occurrences.h).
using sonel::tools::sample_end_time;

// Seconds a recording must last before its progress is shown.
inline constexpr double kLongRecording = 60.0;

// Reports progress through a recording on stderr when stderr is a terminal,
// once the recording is known to last more than a minute; the line is erased
// when done. `total` is the length in seconds, negative when unknown (then
// the seconds read are shown).
class Progress {
  public:
    explicit Progress(std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void update(double done, double total);
    // Erases the line (before other output to the terminal); the next update redraws it.
    void clear();

  private:
    std::string label_;
    bool terminal_;
    int last_shown_ = -1;  // percent, or whole seconds when the length is unknown
};

// Flushes stdout and reports a failed write; true when everything was written.
bool finish_stdout();

}  // namespace sonel::cli

#endif
