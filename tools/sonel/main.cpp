// sonel: the desktop tool for preparing and checking marks. It links the same
// library objects that ship to the phone, so it reports what a phone reports.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/common/audio_source.h"
#include "tools/sonel/cli.h"

namespace {

constexpr char kUsage[] =
    "Usage: sonel COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "Commands:\n"
    "  detect FILE...              run the streaming detector over recordings\n"
    "  fingerprint FILE            print the sub-fingerprints of a recording\n"
    "  reference MARK0 MARK1 -o F  write the source of a reference table\n"
    "  marks DIR                   write the two built-in marks as WAV files\n"
    "  demo                        build a scene with both marks and detect them\n"
    "  embed PROGRAMME OUT ...     mix marks into a programme, then check them\n"
    "  check FILE                  how each occurrence fares under a phone's conditions\n"
    "  plot FILE -o PICTURE        draw the detector's distances over a recording\n"
    "  listen                      detect the marks from a microphone, live\n"
    "\n"
    "'sonel COMMAND --help' describes a command, 'sonel --version' the versions\n"
    "of the tool and of the libraries it decodes with; 'man sonel' has it all.\n";

struct Command {
    const char* name;
    int (*run)(int, char**);
};

constexpr Command kCommands[] = {
    {"detect", sonel::cli::cmd_detect},       {"fingerprint", sonel::cli::cmd_fingerprint},
    {"reference", sonel::cli::cmd_reference}, {"marks", sonel::cli::cmd_marks},
    {"demo", sonel::cli::cmd_demo},           {"listen", sonel::cli::cmd_listen},
    {"embed", sonel::cli::cmd_embed},         {"check", sonel::cli::cmd_check},
    {"plot", sonel::cli::cmd_plot},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return sonel::cli::kExitUsage;
    }
    const std::string_view name = argv[1];
    if (sonel::cli::is_help(name) || name == "help") {
        std::fputs(kUsage, stdout);
        return sonel::cli::kExitOk;
    }
    if (name == "--version" || name == "-V") {
        std::printf("sonel %s\n%s", SONEL_VERSION, sonel::tools::decoder_versions().c_str());
        return sonel::cli::finish_stdout() ? sonel::cli::kExitOk : sonel::cli::kExitFailed;
    }
    for (const Command& c : kCommands)
        if (name == c.name) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "sonel: unknown command '%s'\n\n%s", argv[1], kUsage);
    return sonel::cli::kExitUsage;
}
