// sonel reference: the source of a refHash table from two mark recordings.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/mark_references.h"
#include "tools/common/reference_table.h"
#include "tools/common/safe_output.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

constexpr Command kReference = {
    .name = "reference",
    .operands = "MARK0 MARK1",
    .usage = "MARK0 MARK1 -o FILE",
    .about =
        "Writes the C++ source of a refHash table whose reference 0 is taken from\n"
        "the recording MARK0 and reference 1 from MARK1: 186 sub-fingerprints of\n"
        "each, chosen as the build does it for its own marks. Build the library with\n"
        "that source in place of tables/ref_hash.cpp to detect other marks.\n",
    .notes =
        "Exit status: 0 when the source was written, 1 when a recording could not be\n"
        "read or is too short, or the output could not be written; 2 on bad\n"
        "arguments.\n",
    .max_operands = -1,
};

struct ReferenceOptions {
    std::string mark0, mark1;
    std::string output;
};

std::optional<int> parse_reference(int argc, char** argv, ReferenceOptions* o) {
    const Option options[] = {
        {"--output", 'o', path(&o->output), "FILE",
         "where to write the source ('-' for standard output), put in place only when complete "
         "(OUTPUT FILES in sonel(1))"},
    };
    std::vector<std::string> marks;
    if (const auto stop = parse_command(kReference, options, argc, argv, &marks)) return stop;
    if (marks.size() != 2)
        return usage_error("reference", "give two recordings, mark 0 and mark 1");
    if (o->output.empty())
        return usage_error("reference", "say where the source goes with -o FILE");
    o->mark0 = marks[0];
    o->mark1 = marks[1];
    return std::nullopt;
}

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

int run_reference(const ReferenceOptions& o) {
    sonel::tools::MarkReferences refs;
    std::string error;
    if (!sonel::tools::load_mark_references(o.mark0, o.mark1, &refs, &error)) {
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
        ref0, ref1, "sonel reference from " + o.mark0 + " and " + o.mark1);
    return write_text(o.output, source) ? kExitOk : kExitFailed;
}

}  // namespace

int cmd_reference(int argc, char** argv) {
    return parse_and_run(argc, argv, parse_reference, run_reference);
}

}  // namespace sonel::cli
