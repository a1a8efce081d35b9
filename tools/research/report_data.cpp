// The measurements behind docs/robustness.md and the default level of
// sonel embed, written as JSON for tools/research/robustness_report.py.
//
//   report_data OUT_DIR [CORPUS_DIR]
//
// All material is synthetic and seeded, so every run gives the same files:
//   levels.json     marks put into programmes (scenes of sonel demo without
//                   their marks, seeds 1 to 8) at levels from -12 to +6 dB,
//                   each placement checked under every condition of sonel check
//   snr.json        detection against in-band SNR, marks under white noise
//                   and under synthetic music, 0 to -20 dB
//   distances.json  the per-frame best distance over ordinary sound: the
//                   training corpus (raw 16-bit mono 44.1 kHz files of
//                   CORPUS_DIR, as tools/research/select_marks.sh builds it)
//                   when given, otherwise synthetic ordinary sound
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/check_run.h"
#include "tools/common/degrade.h"
#include "tools/common/embedding.h"
#include "tools/common/figure.h"
#include "tools/common/json_string.h"
#include "tools/common/mark_synth.h"
#include "tools/common/scan.h"
#include "tools/common/scene.h"
#include "tools/research/robustness.h"

namespace {

using sonel::tools::ExpectedMark;
constexpr int kRate = sonel::tools::kMarkRate;

const double kLevels[] = {-12, -9, -6, -3, 0, 3, 6};
const int kSeeds = 8;
// Four placements per programme, both marks, at offsets that run through
// the phases of the detector's frames.
const struct {
    int mark;
    double at;
} kPlacements[] = {{0, 2.0}, {1, 9.013}, {0, 16.029}, {1, 23.041}};

std::vector<int16_t> to_pcm(const std::vector<float>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] * 32768.0), -32768L, 32767L));
    return out;
}

std::vector<float> to_float(const std::vector<int16_t>& x) {
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i] / 32768.0);
    return out;
}

// The programme with marks put in as sonel embed puts them (one channel).
std::vector<int16_t> embed(const std::vector<float>& programme, double level_db,
                           std::vector<ExpectedMark>* marks, int count = 4) {
    std::vector<sonel::tools::PlacementPlan> plans;
    const double seconds = static_cast<double>(sonel::tools::synthesize_mark(0).size()) / kRate;
    for (int k = 0; k < count; ++k) {
        const auto& p = kPlacements[k];
        const std::vector<float> mark =
            sonel::tools::mark_at_rate(p.mark, kRate, sonel::tools::kDefaultFadeMs);
        const int64_t start = std::llround(p.at * kRate);
        plans.push_back(
            sonel::tools::plan_placement(p.mark, start, mark, kRate, {programme}, 0, level_db));
        marks->push_back({p.mark, p.at, seconds});
    }
    std::vector<float> mixed = programme;
    float* planes[] = {mixed.data()};
    sonel::tools::mix_block(plans, planes, 1, static_cast<int>(mixed.size()), 0);
    return to_pcm(mixed);
}

std::vector<float> scene_programme(uint64_t seed) {
    sonel::tools::SceneOptions options;
    options.seed = seed;
    options.with_marks = false;
    const sonel::tools::Scene scene = sonel::tools::build_scene(options, {}, {});
    return to_float(scene.samples);
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string levels_json() {
    const auto& conditions = sonel::tools::all_conditions();
    std::string json =
        "{\"default_level\":" + std::to_string(sonel::tools::kDefaultLevelDb) +
        ",\"levels\":" + sonel::tools::json_numbers(std::begin(kLevels), std::end(kLevels), 1) +
        ",\"conditions\":[";
    for (size_t c = 0; c < conditions.size(); ++c)
        json += std::string(c ? "," : "") + "\"" + conditions[c].name + "\"";
    json += "],\"placements\":[";
    bool first = true;
    for (double level : kLevels) {
        for (int seed = 1; seed <= kSeeds; ++seed) {
            std::vector<ExpectedMark> marks;
            const std::vector<int16_t> pcm = embed(scene_programme(seed), level, &marks);
            std::vector<std::vector<sonel::tools::ConditionResult>> results;
            std::string error;
            if (!sonel::tools::check_expected(pcm, marks, &results, &error)) {
                std::fprintf(stderr, "report_data: %s\n", error.c_str());
                std::exit(1);
            }
            for (size_t k = 0; k < marks.size(); ++k) {
                std::vector<int> distance, detected, reports;
                for (const auto& r : results[k]) {
                    distance.push_back(r.distance());
                    detected.push_back(r.detected ? 1 : 0);
                }
                const sonel::tools::PlacementResult clean =
                    sonel::tools::find_expected(pcm, {marks[k]})[0];
                char head[160];
                std::snprintf(
                    head, sizeof head,
                    "%s{\"level\":%.1f,\"seed\":%d,\"mark\":%d,\"at\":%.3f,\"reports\":%d,",
                    first ? "" : ",\n", level, seed, marks[k].mark, marks[k].at,
                    clean.detected ? clean.reports : 0);
                json += head;
                json += "\"distance\":" +
                        sonel::tools::json_numbers(distance.begin(), distance.end(), 0) +
                        ",\"detected\":" +
                        sonel::tools::json_numbers(detected.begin(), detected.end(), 0) + "}";
                first = false;
            }
        }
        std::fprintf(stderr, "  levels: %+.0f dB done\n", level);
    }
    return json + "]}\n";
}

std::string snr_json() {
    std::vector<double> snrs;
    for (double s = 0; s >= -20.0; s -= 2.5) snrs.push_back(s);
    std::string json = "{\"placements_per_point\":" + std::to_string(4 * kSeeds) +
                       ",\"snr\":" + sonel::tools::json_numbers(snrs.begin(), snrs.end(), 1);
    for (const char* bed : {"white_noise", "music"}) {
        std::vector<double> rate, median;
        for (double snr : snrs) {
            int detected = 0, total = 0;
            std::vector<int> best;
            for (int seed = 1; seed <= kSeeds; ++seed) {
                const int64_t n = 30 * kRate;
                std::vector<float> programme =
                    std::string(bed) == "music"
                        ? sonel::tools::music_like(static_cast<uint64_t>(seed) + 100, n)
                        : sonel::tools::white_noise(n, static_cast<uint64_t>(seed) + 100);
                for (float& x : programme) x *= 0.3f;  // headroom for the marks
                std::vector<ExpectedMark> marks;
                const std::vector<int16_t> pcm = embed(programme, snr, &marks);
                for (const auto& r : sonel::tools::find_expected(pcm, marks)) {
                    ++total;
                    detected += r.detected ? 1 : 0;
                    best.push_back(r.detected ? r.best : r.closest);
                }
            }
            std::sort(best.begin(), best.end());
            rate.push_back(100.0 * detected / total);
            median.push_back(best[best.size() / 2]);
        }
        json +=
            std::string(",\"") + bed +
            "\":{\"detected_percent\":" + sonel::tools::json_numbers(rate.begin(), rate.end(), 1) +
            ",\"median_distance\":" + sonel::tools::json_numbers(median.begin(), median.end(), 0) +
            "}";
    }
    std::fprintf(stderr, "  in-band SNR done\n");
    return json + "}\n";
}

std::string distances_json(const std::string& corpus) {
    std::vector<long> counts(5952 / 50 + 1, 0);
    long frames = 0, below_threshold = 0, below_2650 = 0;
    double seconds = 0;
    auto add = [&](const std::vector<int16_t>& pcm) {
        std::vector<sonel::tools::FrameDistance> f;
        sonel::tools::scan_frames(pcm, 2048, &f);
        // The first 185 frames still hold reset words in the history.
        for (size_t i = std::min<size_t>(185, f.size()); i < f.size(); ++i) {
            const int d = std::min(f[i].distance[0], f[i].distance[1]);
            ++counts[static_cast<size_t>(d / 50)];
            ++frames;
            below_threshold += d <= 2600;
            below_2650 += d < 2650;
        }
        seconds += static_cast<double>(pcm.size()) / kRate;
    };
    std::string source;
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (!corpus.empty() && std::filesystem::is_directory(corpus, ec))
        for (const auto& e : std::filesystem::directory_iterator(corpus, ec))
            if (e.path().extension() == ".raw") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (!files.empty()) {
        source = "the training corpus of tools/research/select_marks.sh (" +
                 std::to_string(files.size()) + " files in " + corpus + ")";
        for (const auto& path : files) {
            std::ifstream in(path, std::ios::binary);
            std::vector<int16_t> pcm;
            int16_t block[65536];
            while (in.read(reinterpret_cast<char*>(block), sizeof block) || in.gcount() > 0) {
                pcm.insert(pcm.end(), block, block + in.gcount() / 2);
                if (!in) break;
            }
            add(pcm);
        }
    } else {
        source =
            "synthetic ordinary sound (the training corpus was not built): 40 scenes of sonel "
            "demo without marks, 20 min of synthetic music and 5 min of white noise";
        for (int seed = 1; seed <= 40; ++seed) add(to_pcm(scene_programme(1000 + seed)));
        for (int seed = 1; seed <= 10; ++seed) {
            std::vector<float> music = sonel::tools::music_like(2000 + seed, 120 * kRate);
            for (float& x : music) x *= 0.5f;
            add(to_pcm(music));
        }
        std::vector<float> noise = sonel::tools::white_noise(300 * kRate, 3000);
        for (float& x : noise) x *= 0.3f;
        add(to_pcm(noise));
    }
    std::vector<int> edges;
    for (size_t i = 0; i <= counts.size(); ++i) edges.push_back(static_cast<int>(i * 50));
    std::fprintf(stderr, "  per-frame distances done (%.0f s)\n", seconds);
    char head[200];
    std::snprintf(head, sizeof head,
                  "{\"frames\":%ld,\"seconds\":%.1f,\"at_or_below_threshold\":%ld,"
                  "\"below_2650\":%ld,\"source\":",
                  frames, seconds, below_threshold, below_2650);
    return head + sonel::tools::json_string(source) +
           ",\"edges\":" + sonel::tools::json_numbers(edges.begin(), edges.end(), 0) +
           ",\"counts\":" + sonel::tools::json_numbers(counts.begin(), counts.end(), 0) + "}\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: report_data OUT_DIR [CORPUS_DIR]\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    const bool ok = write(dir + "/snr.json", snr_json()) &&
                    write(dir + "/distances.json", distances_json(argc == 3 ? argv[2] : "")) &&
                    write(dir + "/levels.json", levels_json());
    if (!ok) {
        std::fprintf(stderr, "report_data: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
