// sonel fingerprint: the sub-fingerprints of a recording (offline generation).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/audio_io.h"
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
    "Output: one 8-digit hexadecimal word per line.\n"
    "Exit status: 0 when the file was read, 1 when it could not be, 2 on bad\n"
    "arguments.\n";

std::vector<uint32_t> generate(const std::vector<int16_t>& samples, Progress* progress) {
    SonelFp fp{};
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    vec32 out;
    vec32_init(&out);
    std::vector<uint32_t> words;
    // Generation carries over from call to call, so pieces give the same words
    // as one call; pieces let progress be shown.
    constexpr size_t kPiece = 10 * 44100;
    for (size_t pos = 0; pos < samples.size(); pos += kPiece) {
        const size_t n = std::min(kPiece, samples.size() - pos);
        const vec16 view{const_cast<int16_t*>(samples.data() + pos), static_cast<int32_t>(n)};
        const int32_t made = generateFingerPrint_fxp(&fp, &view, &out);
        for (int32_t i = 0; i < made; ++i) words.push_back(static_cast<uint32_t>(out.data[i]));
        progress->update(static_cast<int64_t>(pos + n));
    }
    vec32_free(&out);
    SonelFp_close(&fp);
    return words;
}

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

    sonel::tools::Audio audio;
    std::string error;
    if (!sonel::tools::read_audio(file, &audio, &error)) {
        file_error(file, error);
        return kExitFailed;
    }
    std::vector<uint32_t> words;
    {
        Progress progress(file, static_cast<int64_t>(audio.samples.size()));
        words = generate(audio.samples, &progress);
    }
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
    return finish_stdout() ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
