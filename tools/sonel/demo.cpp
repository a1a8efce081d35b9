// sonel demo: a scene with both marks in it, written out and detected.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/safe_output.h"
#include "tools/common/scene.h"
#include "tools/common/stream_detector.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

using sonel::tools::build_scene;
using sonel::tools::Scene;
using sonel::tools::SceneMark;
using sonel::tools::SceneOptions;

constexpr Command kDemo = {
    .name = "demo",
    .operands = "",
    .usage = "",
    .about =
        "Builds a scene of 30 s: four people talking, soft chords and room noise,\n"
        "with mark 0 played at 7.5 s and mark 1 at 17.4 s through a few room\n"
        "reflections. Writes it as a WAV file to listen to, reads it back, runs the\n"
        "streaming detector over it in buffers of 2048 samples as a phone would, and\n"
        "prints what was detected against where the marks were put.\n",
    .notes =
        "Exit status: 0 when each mark was detected where it was put and nothing\n"
        "else was reported; 1 otherwise or when the file could not be written; 2 on\n"
        "bad arguments.\n",
    .max_operands = 0,
};

struct DemoOptions {
    std::string output = "demo.wav";
    double snr_db = SceneOptions{}.mark_snr_db;
    int64_t seed = static_cast<int64_t>(SceneOptions{}.seed);
};

std::optional<int> parse_demo(int argc, char** argv, DemoOptions* o) {
    const Option options[] = {
        {"", 'o', path(&o->output), "FILE", "the scene's file (default demo.wav)"},
        {"--snr", 0, number(&o->snr_db, -60, 60, "decibels"), "DB",
         "level of the marks over the background, by RMS (default 0)"},
        {"--seed", 0, integer(&o->seed, 0, INT64_MAX), "N", "another background (default 1)"},
    };
    return parse_command(kDemo, options, argc, argv, nullptr);
}

constexpr int32_t kBuffer = 2048;
// The history spans 186 frames, about 2.3 s, so a mark may still be reported
// for that long after its last sample.
constexpr double kHistorySeconds = (8185.0 + 512.0 * 185) / sonel::tools::kMarkRate;

double seconds(int64_t samples) { return static_cast<double>(samples) / sonel::tools::kMarkRate; }

// The scene written to `output` and read back, so that what is heard is
// what is detected; false after saying why not.
bool make_scene(const DemoOptions& o, Scene* scene, sonel::tools::Audio* audio) {
    // The marks this build listens for: the built-in ones, or the files a
    // build for marks of one's own was made from.
    sonel::tools::MarkSet marks;
    if (!load_marks("demo", {}, &marks)) return false;
    if (!marks.has_sound()) {
        std::fprintf(stderr,
                     "sonel demo: this build's references were given as a ready table "
                     "(SONEL_REF_HASH_SOURCE), without the sound of the marks\n");
        return false;
    }
    SceneOptions options;
    options.mark_snr_db = o.snr_db;
    options.seed = static_cast<uint64_t>(o.seed);
    *scene = build_scene(options, marks.refs.sound[0], marks.refs.sound[1]);
    std::string error;
    sonel::tools::OutputFile file;
    if (!file.open(o.output, &error) ||
        !sonel::tools::write_wav(file.path(), scene->samples, &error) ||
        !sonel::tools::read_audio(file.path(), audio, &error) || !file.commit(&error)) {
        file_error(o.output, error);
        return false;
    }
    return true;
}

// Prints each report against the marks placed; counts in `found` those
// that belong to each mark, and returns how many belong to none.
int print_reports(const std::vector<sonel::tools::Report>& reports,
                  const std::vector<SceneMark>& placed, std::vector<int>* found) {
    std::printf("Reports of the detector (buffers of %d samples):\n", kBuffer);
    if (reports.empty()) std::printf("  none\n");
    int stray = 0;
    for (const sonel::tools::Report& r : reports) {
        const double t = sample_end_time(r.sample);
        std::string verdict = "not near a mark of that index";
        bool belongs = false;
        for (size_t m = 0; m < placed.size(); ++m) {
            const SceneMark& p = placed[m];
            const double from = seconds(p.start),
                         to = seconds(p.start + p.length) + kHistorySeconds;
            if (r.reference == p.index && t >= from && t <= to) {
                ++(*found)[m];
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
    return stray;
}

// Prints where the marks were put and how often each was reported; true
// when each was.
bool print_placements(const std::vector<SceneMark>& placed, const std::vector<int>& found) {
    std::printf("\nWhere the marks were put:\n");
    bool all_found = true;
    for (size_t m = 0; m < placed.size(); ++m) {
        const SceneMark& p = placed[m];
        std::printf(
            "  mark %d  %7.3f s to %7.3f s   %s\n", p.index, seconds(p.start),
            seconds(p.start + p.length),
            found[m] ? (std::to_string(found[m]) + (found[m] == 1 ? " report" : " reports")).c_str()
                     : "MISSED");
        all_found = all_found && found[m] > 0;
    }
    return all_found;
}

int run_demo(const DemoOptions& o) {
    Scene scene;
    sonel::tools::Audio audio;
    if (!make_scene(o, &scene, &audio)) return kExitFailed;
    std::printf(
        "Scene of %.1f s written to %s: four talkers, soft chords and room noise,\n"
        "with the marks %+.0f dB over the background (seed %llu).\n\n",
        seconds(static_cast<int64_t>(audio.samples.size())), printable(o.output).c_str(), o.snr_db,
        static_cast<unsigned long long>(o.seed));

    std::vector<int> found(scene.marks.size(), 0);
    const int stray =
        print_reports(sonel::tools::detect_reports(audio.samples, kBuffer), scene.marks, &found);
    const bool ok = print_placements(scene.marks, found) && stray == 0;
    std::printf("\n%s\n", ok ? "Both marks detected where they were put, nothing else reported."
                          : stray ? "Reports where no mark of that index was played."
                                  : "A mark was not detected.");
    if (!finish_stdout()) return kExitFailed;
    return ok ? kExitOk : kExitFailed;
}

}  // namespace

int cmd_demo(int argc, char** argv) { return parse_and_run(argc, argv, parse_demo, run_demo); }

}  // namespace sonel::cli
