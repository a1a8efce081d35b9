// sonel marks: the two marks the library detects as WAV files.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/common/audio_io.h"
#include "tools/common/mark_set.h"
#include "tools/sonel/cli.h"

namespace sonel::cli {
namespace {

constexpr char kHelp[] =
    "Usage: sonel marks DIR\n"
    "\n"
    "Writes the two marks the library detects as DIR/mark0.wav and\n"
    "DIR/mark1.wav (44.1 kHz, mono, 16-bit), creating DIR when needed, and\n"
    "prints each file written with its length: the built-in marks, or in a\n"
    "build for marks of one's own the two it was made from (quiet ends\n"
    "trimmed).\n"
    "\n"
    "Options:\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 when both were written, 1 when not, 2 on bad arguments.\n";

}  // namespace

int cmd_marks(int argc, char** argv) {
    std::string dir;
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (is_help(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return usage_error("marks", "unknown option '" + arg + "'");
        dir = arg;
        ++given;
    }
    if (given != 1) return usage_error("marks", "give one directory");

    sonel::tools::MarkSet marks;
    if (!load_marks("marks", {}, &marks)) return kExitFailed;
    if (!marks.has_sound()) {
        std::fprintf(stderr,
                     "sonel marks: this build's references were given as a ready table "
                     "(SONEL_REF_HASH_SOURCE), without the sound of the marks\n");
        return kExitFailed;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        file_error(dir, "cannot create the directory (" + ec.message() + ")");
        return kExitFailed;
    }
    bool ok = true;
    for (int index = 0; index < 2; ++index) {
        const std::string path =
            (std::filesystem::path(dir) / ("mark" + std::to_string(index) + ".wav")).string();
        const std::vector<int16_t>& mark = marks.refs.sound[index];
        std::string error;
        if (!sonel::tools::write_wav(path, mark, &error)) {
            file_error(path, error);
            ok = false;
            continue;
        }
        std::printf("%s: mark %d, %.3f s\n", printable(path).c_str(), index,
                    static_cast<double>(mark.size()) / sonel::tools::kMarkRate);
    }
    if (!finish_stdout()) return kExitFailed;
    return ok ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
