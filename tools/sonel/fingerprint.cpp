// sonel fingerprint: the sub-fingerprints of a recording (offline generation).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/audio_source.h"
#include "tools/sonel/cli.h"

namespace sonel::cli {
namespace {

constexpr char kHelp[] =
    "Usage: sonel fingerprint [--json] FILE\n"
    "\n"
    "Prints the sub-fingerprints of a recording, oldest first, as offline\n"
    "generation makes them: one 32-bit word for every frame, the first after\n"
    "8185 samples (44.1 kHz) and one more every 512 samples. These are the\n"
    "words the detector compares with its references.\n"
    "\n"
    "Options:\n"
    "  --json      one JSON object instead: {\"file\": ..., \"sub_fingerprints\":\n"
    "              [\"hex word\", ...]}\n"
    "  -h, --help  this text\n"
    "\n"
    "Input as for 'sonel detect' ('-' for standard input), read block by block.\n"
    "Output: one 8-digit hexadecimal word per line.\n"
    "Exit status: 0 when the file was read to its end; 1 when it could not be\n"
    "read, or ended early (the words of what decoded are printed, then\n"
    "'FILE: truncated or damaged after T s (why)'); 2 on bad arguments.\n";

}  // namespace

int cmd_fingerprint(int argc, char** argv) {
    bool json = false;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (is_help(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--json") {
            json = true;
        } else {
            return usage_error("fingerprint", "unknown option '" + arg + "'");
        }
    }
    if (files.size() != 1) return usage_error("fingerprint", "give exactly one recording");
    const std::string& file = files[0];

    std::string error;
    const auto source = sonel::tools::open_audio_source(file, {}, &error);
    if (!source) {
        file_error(file, error);
        return kExitFailed;
    }
    // Generation carries over from call to call, so blocks give the same
    // words as one call over the whole recording.
    std::vector<uint32_t> words;
    {
        SonelFp fp{};
        SonelFp_open(&fp);
        SonelFp_reset(&fp);
        vec32 out;
        vec32_init(&out);
        Progress progress(file);
        for (auto block = source->next_block(); !block.empty(); block = source->next_block()) {
            const vec16 view{const_cast<int16_t*>(block.data()),
                             static_cast<int32_t>(block.size())};
            const int32_t made = generateFingerPrint_fxp(&fp, &view, &out);
            for (int32_t i = 0; i < made; ++i) words.push_back(static_cast<uint32_t>(out.data[i]));
            progress.update(source->seconds(), source->format().duration);
        }
        vec32_free(&out);
        SonelFp_close(&fp);
    }
    const std::string problem = source->problem();
    if (json) {
        std::string line = "{\"file\":" + json_string(file) + ",\"sub_fingerprints\":[";
        char buf[16];
        for (size_t i = 0; i < words.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s\"%08x\"", i ? "," : "",
                          static_cast<unsigned>(words[i]));
            line += buf;
        }
        line += "]}\n";
        std::fputs(line.c_str(), stdout);
    } else {
        for (const uint32_t w : words) std::printf("%08x\n", static_cast<unsigned>(w));
    }
    if (!finish_stdout()) return kExitFailed;
    if (!problem.empty()) {
        file_error(file, problem);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace sonel::cli
