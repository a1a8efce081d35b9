// sonel fingerprint: the sub-fingerprints of a recording (offline generation).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/audio_source.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

constexpr Command kFingerprint = {
    .name = "fingerprint",
    .operands = "FILE",
    .usage = "",
    .about =
        "Prints the sub-fingerprints of a recording, oldest first, as offline\n"
        "generation makes them: one 32-bit word for every frame, the first after\n"
        "8185 samples (44.1 kHz) and one more every 512 samples. These are the\n"
        "words the detector compares with its references.\n",
    .notes =
        "Input as for 'sonel detect' ('-' for standard input), read block by block.\n"
        "Output: one 8-digit hexadecimal word per line.\n"
        "Exit status: 0 when the file was read to its end; 1 when it could not be\n"
        "read, or ended early (the words of what decoded are printed, then\n"
        "'FILE: truncated or damaged after T s (why)'); 2 on bad arguments.\n",
    .max_operands = -1,
};

struct FingerprintOptions {
    bool json = false;
    std::string file;
};

std::optional<int> parse_fingerprint(int argc, char** argv, FingerprintOptions* o) {
    const Option options[] = {
        {"--json", 0, flag(&o->json), "",
         "one JSON object instead: {\"file\": ..., \"sub_fingerprints\":\n[\"hex word\", ...]}"},
    };
    std::vector<std::string> files;
    if (const auto stop = parse_command(kFingerprint, options, argc, argv, &files)) return stop;
    if (files.size() != 1) return usage_error("fingerprint", "give exactly one recording");
    o->file = files[0];
    return std::nullopt;
}

// The words of the whole source. Generation carries over from call to
// call, so blocks give the same words as one call over the whole recording.
std::vector<uint32_t> fingerprint_words(sonel::tools::AudioSource* source,
                                        const std::string& file) {
    std::vector<uint32_t> words;
    SonelFp fp{};
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    vec32 out;
    vec32_init(&out);
    Progress progress(file);
    for (auto block = source->next_block(); !block.empty(); block = source->next_block()) {
        const vec16 view{const_cast<int16_t*>(block.data()), static_cast<int32_t>(block.size())};
        const int32_t made = generateFingerPrint_fxp(&fp, &view, &out);
        for (int32_t i = 0; i < made; ++i) words.push_back(static_cast<uint32_t>(out.data[i]));
        progress.update(source->seconds(), source->format().duration);
    }
    vec32_free(&out);
    SonelFp_close(&fp);
    return words;
}

void print_words(const FingerprintOptions& o, const std::vector<uint32_t>& words) {
    if (!o.json) {
        for (const uint32_t w : words) std::printf("%08x\n", static_cast<unsigned>(w));
        return;
    }
    std::string line = "{\"file\":" + json_string(o.file) + ",\"sub_fingerprints\":[";
    char buf[16];
    for (size_t i = 0; i < words.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s\"%08x\"", i ? "," : "", static_cast<unsigned>(words[i]));
        line += buf;
    }
    line += "]}\n";
    std::fputs(line.c_str(), stdout);
}

int run_fingerprint(const FingerprintOptions& o) {
    std::string error;
    const auto source = sonel::tools::open_audio_source(o.file, {}, &error);
    if (!source) {
        file_error(o.file, error);
        return kExitFailed;
    }
    const std::vector<uint32_t> words = fingerprint_words(source.get(), o.file);
    const std::string problem = source->problem();
    print_words(o, words);
    if (!finish_stdout()) return kExitFailed;
    if (!problem.empty()) {
        file_error(o.file, problem);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int cmd_fingerprint(int argc, char** argv) {
    return parse_and_run(argc, argv, parse_fingerprint, run_fingerprint);
}

}  // namespace sonel::cli
