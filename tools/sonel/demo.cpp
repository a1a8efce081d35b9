// sonel demo: a scene with both marks in it, written out and detected.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/safe_output.h"
#include "tools/common/stream_detector.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/scene.h"

namespace sonel::cli {
namespace {

constexpr char kHelp[] =
    "Usage: sonel demo [-o FILE] [--snr DB] [--seed N]\n"
    "\n"
    "Builds a scene of 30 s: four people talking, soft chords and room noise,\n"
    "with mark 0 played at 7.5 s and mark 1 at 17.4 s through a few room\n"
    "reflections. Writes it as a WAV file to listen to, reads it back, runs the\n"
    "streaming detector over it in buffers of 2048 samples as a phone would, and\n"
    "prints what was detected against where the marks were put.\n"
    "\n"
    "Options:\n"
    "  -o FILE     the scene's file (default demo.wav)\n"
    "  --snr DB    level of the marks over the background, by RMS (default 0)\n"
    "  --seed N    another background (default 1)\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 when each mark was detected where it was put and nothing\n"
    "else was reported; 1 otherwise or when the file could not be written; 2 on\n"
    "bad arguments.\n";

constexpr int32_t kBuffer = 2048;
// The history spans 186 frames, about 2.3 s, so a mark may still be reported
// for that long after its last sample.
constexpr double kHistorySeconds = (8185.0 + 512.0 * 185) / sonel::tools::kMarkRate;

double seconds(int64_t samples) { return static_cast<double>(samples) / sonel::tools::kMarkRate; }

}  // namespace

int cmd_demo(int argc, char** argv) {
    std::string output = "demo.wav";
    SceneOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (is_help(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (arg != "-o" && arg != "--snr" && arg != "--seed")
            return usage_error("demo", "unknown argument '" + arg + "'");
        if (i + 1 >= argc) return usage_error("demo", arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "-o") {
            output = value;
        } else if (arg == "--snr") {
            char* end = nullptr;
            options.mark_snr_db = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(options.mark_snr_db) ||
                std::abs(options.mark_snr_db) > 60)
                return usage_error("demo",
                                   "--snr takes decibels from -60 to 60, not '" + value + "'");
        } else {
            int64_t seed = 0;
            if (!parse_int(value, 0, INT64_MAX, &seed))
                return usage_error("demo", "--seed takes a whole number, not '" + value + "'");
            options.seed = static_cast<uint64_t>(seed);
        }
    }

    // The marks this build listens for: the built-in ones, or the files a
    // build for marks of one's own was made from.
    sonel::tools::MarkSet marks;
    if (!load_marks("demo", {}, &marks)) return kExitFailed;
    if (!marks.has_sound()) {
        std::fprintf(stderr,
                     "sonel demo: this build's references were given as a ready table "
                     "(SONEL_REF_HASH_SOURCE), without the sound of the marks\n");
        return kExitFailed;
    }
    const Scene scene = build_scene(options, marks.refs.sound[0], marks.refs.sound[1]);
    std::string error;
    sonel::tools::OutputFile file;
    if (!file.open(output, &error) ||
        !sonel::tools::write_wav(file.path(), scene.samples, &error)) {
        file_error(output, error);
        return kExitFailed;
    }
    // Detect on what was written, so what is heard is what was detected.
    sonel::tools::Audio audio;
    if (!sonel::tools::read_audio(file.path(), &audio, &error) || !file.commit(&error)) {
        file_error(output, error);
        return kExitFailed;
    }
    std::printf(
        "Scene of %.1f s written to %s: four talkers, soft chords and room noise,\n"
        "with the marks %+.0f dB over the background (seed %llu).\n\n",
        seconds(static_cast<int64_t>(audio.samples.size())), printable(output).c_str(),
        options.mark_snr_db, static_cast<unsigned long long>(options.seed));

    const std::vector<sonel::tools::Report> reports =
        sonel::tools::detect_reports(audio.samples, kBuffer);
    std::printf("Reports of the detector (buffers of %d samples):\n", kBuffer);
    if (reports.empty()) std::printf("  none\n");
    std::vector<int> found(scene.marks.size(), 0);
    int stray = 0;
    for (const sonel::tools::Report& r : reports) {
        const double t = sample_end_time(r.sample);
        std::string verdict = "not near a mark of that index";
        bool belongs = false;
        for (size_t m = 0; m < scene.marks.size(); ++m) {
            const PlacedMark& p = scene.marks[m];
            const double from = seconds(p.start),
                         to = seconds(p.start + p.length) + kHistorySeconds;
            if (r.reference == p.index && t >= from && t <= to) {
                ++found[m];
                belongs = true;
                verdict = "mark " + std::to_string(p.index) + ", " +
                          std::to_string(static_cast<int>(std::lround((t - from) * 1000))) +
                          " ms after its start";
            }
        }
        if (!belongs) ++stray;
        std::printf("  %7.3f s  mark %d  event %d  distance %4d   %s\n", t, r.reference,
                    sonel::tools::kEventBase + r.reference, r.distance, verdict.c_str());
    }

    std::printf("\nWhere the marks were put:\n");
    bool all_found = true;
    for (size_t m = 0; m < scene.marks.size(); ++m) {
        const PlacedMark& p = scene.marks[m];
        std::printf(
            "  mark %d  %7.3f s to %7.3f s   %s\n", p.index, seconds(p.start),
            seconds(p.start + p.length),
            found[m] ? (std::to_string(found[m]) + (found[m] == 1 ? " report" : " reports")).c_str()
                     : "MISSED");
        all_found = all_found && found[m] > 0;
    }
    const bool ok = all_found && stray == 0;
    std::printf("\n%s\n", ok ? "Both marks detected where they were put, nothing else reported."
                          : stray ? "Reports where no mark of that index was played."
                                  : "A mark was not detected.");
    if (!finish_stdout()) return kExitFailed;
    return ok ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
