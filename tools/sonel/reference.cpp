// sonel reference: the source of a refHash table from two mark recordings.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/audio_io.h"
#include "tools/common/reference_table.h"
#include "tools/sonel/cli.h"

namespace sonel::cli {
namespace {

constexpr char kHelp[] =
    "Usage: sonel reference MARK0 MARK1 -o FILE\n"
    "\n"
    "Writes the C++ source of a refHash table whose reference 0 is taken from\n"
    "the recording MARK0 and reference 1 from MARK1: 186 sub-fingerprints of\n"
    "each, chosen as the build does it for its own marks. Build the library with\n"
    "that source in place of tables/ref_hash.cpp to detect other marks.\n"
    "\n"
    "Options:\n"
    "  -o FILE     where to write the source ('-' for standard output); an\n"
    "              existing file is replaced only when everything succeeded\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 when the source was written, 1 when a recording could not be\n"
    "read or is too short, or the output could not be written; 2 on bad\n"
    "arguments.\n";

bool reference_from(const std::string& file, std::vector<uint32_t>* words) {
    sonel::tools::Audio audio;
    std::string error;
    if (!sonel::tools::read_audio(file, &audio, &error)) {
        file_error(file, error);
        return false;
    }
    *words = sonel::tools::mark_reference(audio.samples);
    if (words->size() != SONELFP_HISTORY_LENGTH) {
        char reason[128];
        std::snprintf(
            reason, sizeof reason,
            "too short for a reference (%.3f s of sound; at least %.3f s are needed)",
            static_cast<double>(audio.samples.size()) / sonel::tools::kMarkRate,
            static_cast<double>(sonel::tools::minimum_mark_samples()) / sonel::tools::kMarkRate);
        file_error(file, reason);
        return false;
    }
    return true;
}

bool write_text(const std::string& path, const std::string& text) {
    if (path == "-") {
        std::fputs(text.c_str(), stdout);
        return finish_stdout();
    }
    // Written beside the target and renamed, so a failure leaves no half file.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            file_error(path, "cannot be written");
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        file_error(path, "cannot be written (" + ec.message() + ")");
        return false;
    }
    return true;
}

}  // namespace

int cmd_reference(int argc, char** argv) {
    std::vector<std::string> marks;
    std::string output;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            marks.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (is_help(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) return usage_error("reference", "-o needs a file name");
            output = argv[++i];
        } else {
            return usage_error("reference", "unknown option '" + arg + "'");
        }
    }
    if (marks.size() != 2)
        return usage_error("reference", "give two recordings, mark 0 and mark 1");
    if (output.empty()) return usage_error("reference", "say where the source goes with -o FILE");

    std::vector<uint32_t> ref0, ref1;
    const bool ok0 = reference_from(marks[0], &ref0);
    const bool ok1 = reference_from(marks[1], &ref1);
    if (!ok0 || !ok1) return kExitFailed;
    const std::string source = sonel::tools::reference_table_source(
        ref0, ref1, "sonel reference from " + marks[0] + " and " + marks[1]);
    return write_text(output, source) ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
