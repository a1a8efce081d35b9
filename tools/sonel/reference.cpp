// sonel reference: the source of a refHash table from two mark recordings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/mark_references.h"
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

bool write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_text(const std::string& path, const std::string& text) {
    if (path == "-") {
        std::fputs(text.c_str(), stdout);
        return finish_stdout();
    }
    // Something other than a file (a device, a FIFO) is written to as it is:
    // renaming a file over it would replace it.
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        const bool ok = fd >= 0 && write_all(fd, text);
        if (fd >= 0 && close(fd) != 0) return false;
        if (!ok) file_error(path, "cannot be written (" + std::string(std::strerror(errno)) + ")");
        return ok;
    }
    // A file is written beside the target under a fresh name and renamed, so
    // a failure leaves no half file and no other file is touched.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        file_error(path, "cannot be written (" + std::string(std::strerror(errno)) + ")");
        return false;
    }
    // The mode an existing file has, else what a new one would get.
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const bool written = write_all(fd, text) && fchmod(fd, mode) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(temp.c_str());
        file_error(path, "cannot be written (" + why + ")");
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
