// sonel detect: the streaming detector over recordings, as a phone runs it.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/audio_io.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/stream_detect.h"

namespace sonel::cli {
namespace {

constexpr char kHelp[] =
    "Usage: sonel detect [--buffer N] [--json] FILE...\n"
    "\n"
    "Runs the streaming detector over each recording, fed in buffers of N\n"
    "samples (default 2048) as the service on a phone is fed. After a match the\n"
    "rest of that buffer is dropped and detection goes on with the next one,\n"
    "without a reset, so a mark that keeps matching is reported again.\n"
    "\n"
    "Any format libsndfile reads; several channels are mixed to mono and other\n"
    "rates converted to 44.1 kHz first.\n"
    "\n"
    "One line per report:\n"
    "  FILE TIME mark=M event=E distance=D\n"
    "TIME is the position in the file, in seconds, of the sample that completed\n"
    "the matching frame; M is the reference (0 or 1), E its event code (351 or\n"
    "352) and D the Hamming distance in bits of the detector's history to the\n"
    "closer reference (threshold 2600 of 5952).\n"
    "\n"
    "Options:\n"
    "  --buffer N  samples per buffer, 1 or more (default 2048)\n"
    "  --json      one JSON object per report instead, with the keys file, time,\n"
    "              reference, event, distance\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 when every file was read, whatever was found; 1 when a file\n"
    "could not be read (the others are still processed); 2 on bad arguments.\n";

}  // namespace

int cmd_detect(int argc, char** argv) {
    int64_t buffer = 2048;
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
        } else if (arg == "--buffer" || arg.rfind("--buffer=", 0) == 0) {
            std::string value;
            if (arg == "--buffer") {
                if (i + 1 >= argc) return usage_error("detect", "--buffer needs a number of samples");
                value = argv[++i];
            } else {
                value = arg.substr(9);
            }
            if (!parse_int(value, 1, INT32_MAX, &buffer))
                return usage_error("detect", "--buffer takes a whole number of samples from 1 to 2147483647, not '" +
                                                 value + "'");
        } else {
            return usage_error("detect", "unknown option '" + arg + "'");
        }
    }
    if (files.empty()) return usage_error("detect", "no recording given");

    bool all_read = true;
    for (const std::string& file : files) {
        sonel::tools::Audio audio;
        std::string error;
        if (!sonel::tools::read_audio(file, &audio, &error)) {
            file_error(file, error);
            all_read = false;
            continue;
        }
        std::vector<Report> reports;
        {
            Progress progress(file, static_cast<int64_t>(audio.samples.size()));
            reports = detect_stream(audio.samples, static_cast<int32_t>(buffer),
                                    [&](int64_t done) { progress.update(done); });
        }
        for (const Report& r : reports) {
            const double t = sample_end_time(r.sample);
            const int event = kEventBase + r.reference;
            if (json) {
                std::printf("{\"file\":%s,\"time\":%.6f,\"reference\":%d,\"event\":%d,\"distance\":%d}\n",
                            json_string(file).c_str(), t, r.reference, event, r.distance);
            } else {
                std::printf("%s %.3f mark=%d event=%d distance=%d\n", file.c_str(), t, r.reference, event,
                            r.distance);
            }
        }
    }
    if (!finish_stdout()) return kExitFailed;
    return all_read ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
