// Robustness of the built-in marks against the compiled-in refHash.
//
//   mark_robustness stream OUT.wav OUT.occ [--occurrences N] [--seed S]
//                   [--silence] [--under [--music DB]] [--snr DB | --pnr DB]
//                   [--gain G] [--bed FILE.raw]
//       writes a stream that carries the marks in music-like sound (between
//       them; with --under also under them, at equal in-band level or DB
//       mark to music; with --silence nothing but the marks), optionally
//       with white noise at a mean-power ratio (--snr, noise in-band power
//       relative to the marks') or at a peak-to-noise ratio (--pnr, relative
//       to the square of the marks' peak), and the list of occurrences. The
//       bed is music-like sound made by the tool, or with --bed the sound of
//       a raw 16-bit mono 44.1 kHz file (repeated as needed). The
//       stream is scaled to 1 dB under the gain at which it would clip (at
//       most gain 1); --gain G sets the gain instead. The share of samples
//       clipped is printed.
//   mark_robustness eval STREAM OCC [--label NAME] [--scale X] [--delay N]
//                   [--buffer N] [--clipping] [--episodes]
//       feeds a (possibly processed) stream to the detector in buffers of
//       random sizes (--buffer N: of N samples) and prints, for the
//       occurrences of OCC (positions times X plus N samples): how many were
//       reported with the right index within 0.5 s after the mark's end,
//       wrong-index and false reports, the worst and mean per-occurrence
//       smallest distance to the right reference, and the share of samples
//       at full scale. A stream with more than 0.1 % of its samples at full
//       scale is refused (exit status 1) unless clipping is the condition
//       (--clipping). With --episodes it also prints how many reports the
//       episodes hold and how long they last, and for each strict mode the
//       occurrences confirmed and the false episodes.
//   mark_robustness corpus [--buffer N] [--threads T] FILE.raw...
//       the episodes of false reports over raw 16-bit mono 44.1 kHz files
//       (each fed from a reset record), per strict mode and per hour.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/audio_io.h"
#include "tools/common/mark_synth.h"
#include "tools/research/robustness.h"

namespace {

using namespace sonel::tools;

constexpr double kMaxClipped = 0.001;  // share of samples

bool number(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return *text && !*end;
}

int usage() {
    std::cerr << "usage: mark_robustness stream OUT.wav OUT.occ [--occurrences N] [--seed S]"
                 " [--silence] [--under [--music DB]] [--snr DB | --pnr DB] [--gain G]"
                 " [--bed FILE.raw]\n"
                 "       mark_robustness eval STREAM OCC [--label NAME] [--scale X] [--delay N]"
                 " [--buffer N] [--clipping] [--episodes]\n"
                 "       mark_robustness corpus [--buffer N] [--threads T] FILE.raw...\n";
    return 2;
}

int make_stream(int argc, char** argv) {
    if (argc < 4) return usage();
    double occurrences = 200, seed = 1, snr = 1000, pnr = 1000, gain = 0, music = 0;
    bool under = false, silence = false;
    std::string bed_file;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bed" && i + 1 < argc) {
            bed_file = argv[++i];
            continue;
        }
        double* target = a == "--occurrences" ? &occurrences
                         : a == "--seed"      ? &seed
                         : a == "--snr"       ? &snr
                         : a == "--pnr"       ? &pnr
                         : a == "--gain"      ? &gain
                         : a == "--music"     ? &music
                                              : nullptr;
        if (a == "--under")
            under = true;
        else if (a == "--silence")
            silence = true;
        else if (!target || i + 1 >= argc || !number(argv[++i], target))
            return usage();
    }
    if (occurrences < 1 || gain < 0 || (under && silence) || (snr < 1000 && pnr < 1000)) {
        std::cerr << "mark_robustness: need at least one occurrence, a positive gain, one bed and"
                     " one kind of noise\n";
        return 2;
    }
    std::vector<float> bed;
    if (!bed_file.empty()) {
        std::vector<int16_t> raw;
        if (!read_raw(bed_file, &raw) || raw.empty()) {
            std::cerr << "mark_robustness: " << bed_file << ": cannot read\n";
            return 1;
        }
        bed.resize(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) bed[i] = raw[i] / 32768.0f;
    }
    const std::vector<int16_t> marks[2] = {synthesize_mark(0), synthesize_mark(1)};
    MarkStream s =
        make_mark_stream(marks, static_cast<int>(occurrences), static_cast<uint64_t>(seed),
                         silence ? Bed::Silence
                         : under ? Bed::Under
                                 : Bed::Between,
                         -music, bed.empty() ? nullptr : &bed);
    if (snr < 1000) add_band_noise(&s, marks, snr, static_cast<uint64_t>(seed) + 1);
    if (pnr < 1000) add_peak_noise(&s, marks, pnr, static_cast<uint64_t>(seed) + 1);
    // 1 dB of headroom for the processing that may follow.
    if (gain == 0) {
        float peak = 0;
        for (float v : s.samples) peak = std::max(peak, std::fabs(v));
        gain = peak > 0 ? std::min(1.0, 0.891 * 32767.0 / (32768.0 * peak)) : 1.0;
    }
    int64_t clipped = 0;
    const std::vector<int16_t> pcm = to_pcm(s.samples, gain, &clipped);
    std::string error;
    if (!write_wav(argv[2], pcm, &error)) {
        std::cerr << "mark_robustness: " << argv[2] << ": " << error << "\n";
        return 1;
    }
    if (!write_occurrences(argv[3], s.occurrences, &error)) {
        std::cerr << "mark_robustness: " << error << "\n";
        return 1;
    }
    std::printf("%s: gain %.5f, %.4f %% of samples clipped\n", argv[2], gain,
                100.0 * static_cast<double>(clipped) / static_cast<double>(pcm.size()));
    return 0;
}

int evaluate(int argc, char** argv) {
    if (argc < 4) return usage();
    std::string label = argv[2];
    double scale = 1, delay = 0, buffer = 0;
    bool clipping = false, episodes = false;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--label" && i + 1 < argc)
            label = argv[++i];
        else if (a == "--scale" && i + 1 < argc && number(argv[i + 1], &scale))
            ++i;
        else if (a == "--delay" && i + 1 < argc && number(argv[i + 1], &delay))
            ++i;
        else if (a == "--buffer" && i + 1 < argc && number(argv[i + 1], &buffer) && buffer >= 0)
            ++i;
        else if (a == "--clipping")
            clipping = true;
        else if (a == "--episodes")
            episodes = true;
        else
            return usage();
    }
    Audio audio;
    std::string error;
    if (!read_audio(argv[2], &audio, &error)) {
        std::cerr << "mark_robustness: " << argv[2] << ": " << error << "\n";
        return 1;
    }
    std::vector<PlacedMark> occurrences;
    if (!read_occurrences(argv[3], &occurrences, &error)) {
        std::cerr << "mark_robustness: " << error << "\n";
        return 1;
    }
    const double clipped = audio.samples.empty()
                               ? 0.0
                               : static_cast<double>(full_scale_samples(audio.samples)) /
                                     static_cast<double>(audio.samples.size());
    if (clipped > kMaxClipped && !clipping) {
        std::printf("%-14s refused: %.3f %% of the samples are at full scale (clipped)\n",
                    label.c_str(), 100 * clipped);
        return 1;
    }
    const StreamResult r = evaluate_stream(audio.samples, occurrences, refHash, 12345, scale,
                                           static_cast<int64_t>(delay), static_cast<int>(buffer));
    long sum = 0;
    for (const OccurrenceResult& o : r.occurrences) sum += o.best_right;
    const size_t n = r.occurrences.size();
    std::printf(
        "%-14s occurrences %4zu  reported %5.1f %%  wrong index %d  false reports %d  "
        "worst smallest distance %4d  mean %4ld  clipped %.3f %%\n",
        label.c_str(), n, n ? 100.0 * r.detected() / static_cast<double>(n) : 0.0, r.wrong(),
        r.false_reports, r.worst_best_right(), n ? sum / static_cast<long>(n) : 0L, 100 * clipped);
    if (episodes) {
        const std::vector<Episode> e = episodes_of(
            detector_reports(audio.samples, refHash, {static_cast<int>(buffer), 12345}));
        if (!e.empty()) {
            std::vector<int> reports;
            int64_t span = 0;
            for (const Episode& x : e) {
                reports.push_back(x.reports);
                span = std::max(span, x.last - x.first);
            }
            std::sort(reports.begin(), reports.end());
            std::printf(
                "%-14s episodes %zu  reports per episode %d to %d (median %d)  longest %.2f s\n",
                label.c_str(), e.size(), reports.front(), reports.back(),
                reports[reports.size() / 2], static_cast<double>(span) / 44100.0);
        }
        for (const StrictMode& mode : strict_modes()) {
            const EpisodeResult er =
                evaluate_episodes(e, occurrences, mode, scale, static_cast<int64_t>(delay));
            std::printf("%-14s %-7s buffer %4d  confirmed %5.1f %%  false episodes %d\n",
                        label.c_str(), mode.name, static_cast<int>(buffer),
                        n ? 100.0 * er.detected / static_cast<double>(n) : 0.0, er.false_episodes);
        }
    }
    return 0;
}

int corpus(int argc, char** argv) {
    double buffer = 8192, threads = 4;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--buffer" && i + 1 < argc && number(argv[i + 1], &buffer) && buffer >= 0)
            ++i;
        else if (a == "--threads" && i + 1 < argc && number(argv[i + 1], &threads) && threads >= 1)
            ++i;
        else if (a.rfind("--", 0) == 0)
            return usage();
        else
            files.push_back(a);
    }
    if (files.empty()) return usage();
    std::vector<std::vector<Episode>> found(files.size());
    std::vector<int64_t> samples(files.size(), 0);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < static_cast<int>(threads); ++t)
        pool.emplace_back([&] {
            for (size_t k; (k = next++) < files.size();) {
                std::vector<int16_t> pcm;
                if (!read_raw(files[k], &pcm)) {
                    std::fprintf(stderr, "mark_robustness: %s: cannot read\n", files[k].c_str());
                    failed = true;
                    continue;
                }
                samples[k] = static_cast<int64_t>(pcm.size());
                found[k] = episodes_of(
                    detector_reports(pcm, refHash, {static_cast<int>(buffer), 12345 + k}));
            }
        });
    for (std::thread& t : pool) t.join();
    if (failed) return 1;
    int64_t total = 0;
    for (int64_t s : samples) total += s;
    const double hours = static_cast<double>(total) / 44100.0 / 3600.0;
    std::printf("corpus: %zu files, %.2f hours, buffers of %d samples\n", files.size(), hours,
                static_cast<int>(buffer));
    for (const StrictMode& mode : strict_modes()) {
        int count = 0;
        for (const std::vector<Episode>& episodes : found)
            for (const Episode& e : episodes) count += mode.confirms(e);
        std::printf("%-7s false episodes %d  per hour %.4f\n", mode.name, count,
                    static_cast<double>(count) / hours);
    }
    for (size_t k = 0; k < files.size(); ++k)
        for (const Episode& e : found[k])
            std::printf("episode in %s at %.3f s: reference %d, %d reports, best %d\n",
                        files[k].c_str(), static_cast<double>(e.first) / 44100.0, e.reference,
                        e.reports, e.best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "stream") return make_stream(argc, argv);
    if (mode == "eval") return evaluate(argc, argv);
    if (mode == "corpus") return corpus(argc, argv);
    return usage();
}
