// sonel marks: the two marks the library detects as WAV files.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/mark_set.h"
#include "tools/common/safe_output.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

constexpr Command kMarks = {
    .name = "marks",
    .operands = "DIR",
    .usage = "",
    .about =
        "Writes the two marks the library detects as DIR/mark0.wav and\n"
        "DIR/mark1.wav (44.1 kHz, mono, 16-bit), creating DIR when needed, and\n"
        "prints each file written with its length: the built-in marks, or in a\n"
        "build for marks of one's own the two it was made from (quiet ends\n"
        "trimmed).\n"
        "\n"
        "Both are written whole before either is put in place, so a failure (a\n"
        "full disk) leaves DIR as it was (OUTPUT FILES in sonel(1)).\n",
    .notes = "Exit status: 0 when both were written, 1 when not, 2 on bad arguments.\n",
    .max_operands = -1,
};

struct MarksOptions {
    std::string dir;
};

std::optional<int> parse_marks(int argc, char** argv, MarksOptions* o) {
    std::vector<std::string> dirs;
    if (const auto stop = parse_command(kMarks, {}, argc, argv, &dirs)) return stop;
    if (dirs.size() != 1) return usage_error("marks", "give one directory");
    o->dir = dirs[0];
    return std::nullopt;
}

int run_marks(const MarksOptions& o) {
    const std::string& dir = o.dir;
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
    // Both written whole before either is put in place: a failure (a full
    // disk) leaves the directory as it was.
    sonel::tools::OutputFile files[2];
    std::string paths[2];
    for (int index = 0; index < 2; ++index) {
        paths[index] =
            (std::filesystem::path(dir) / ("mark" + std::to_string(index) + ".wav")).string();
        std::string error;
        if (!files[index].open(paths[index], &error) ||
            !sonel::tools::write_wav(files[index].path(), marks.refs.sound[index], &error)) {
            file_error(paths[index], error);
            return kExitFailed;
        }
    }
    for (int index = 0; index < 2; ++index) {
        std::string error;
        if (!files[index].commit(&error)) {
            file_error(paths[index], error);
            return kExitFailed;
        }
        std::printf("%s: mark %d, %.3f s\n", printable(paths[index]).c_str(), index,
                    static_cast<double>(marks.refs.sound[index].size()) / sonel::tools::kMarkRate);
    }
    if (!finish_stdout()) return kExitFailed;
    return kExitOk;
}

}  // namespace

int cmd_marks(int argc, char** argv) { return parse_and_run(argc, argv, parse_marks, run_marks); }

}  // namespace sonel::cli
