// sonel reference: the source of a refHash table from two mark recordings.
#include <cstdio>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/mark_references.h"
#include "tools/common/reference_table.h"
#include "tools/common/safe_output.h"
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
    "  -o FILE     where to write the source ('-' for standard output), put\n"
    "              in place only when complete (OUTPUT FILES in sonel(1))\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 when the source was written, 1 when a recording could not be\n"
    "read or is too short, or the output could not be written; 2 on bad\n"
    "arguments.\n";

bool write_text(const std::string& path, const std::string& text) {
    if (path == "-") {
        std::fputs(text.c_str(), stdout);
        return finish_stdout();
    }
    std::string error;
    if (sonel::tools::write_output(path, text, &error)) return true;
    file_error(path, error);
    return false;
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

    sonel::tools::MarkReferences refs;
    std::string error;
    if (!sonel::tools::load_mark_references(marks[0], marks[1], &refs, &error)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailed;
    }
    for (const std::string& w : sonel::tools::weak_pair_warnings(refs))
        std::fprintf(stderr, "sonel reference: warning: %s\n", w.c_str());
    const auto* table = refs.table.data();
    const std::vector<uint32_t> ref0(table, table + SONELFP_HISTORY_LENGTH);
    const std::vector<uint32_t> ref1(table + SONELFP_HISTORY_LENGTH,
                                     table + 2 * SONELFP_HISTORY_LENGTH);
    const std::string source = sonel::tools::reference_table_source(
        ref0, ref1, "sonel reference from " + marks[0] + " and " + marks[1]);
    return write_text(output, source) ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
