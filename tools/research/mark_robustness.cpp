// Robustness of the built-in marks against the compiled-in refHash.
//
//   mark_robustness stream OUT.wav OUT.occ [--occurrences N] [--seed S]
//                   [--under] [--snr DB] [--gain G]
//       writes a stream that carries the marks in music-like sound (between
//       them, or under them at equal in-band level with --under), optionally
//       with white noise at DB over the marks' band and a gain with clipping,
//       and the list of occurrences.
//   mark_robustness eval STREAM OCC [--label NAME] [--scale X] [--delay N]
//       feeds a (possibly processed) stream to the detector in buffers of
//       random sizes and prints, for the occurrences of OCC (positions times
//       X plus N samples): how many were reported with the right index within
//       0.5 s after the mark's end, wrong-index and false reports, and the
//       worst and mean per-occurrence smallest distance to the right reference.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/audio_io.h"
#include "tools/common/mark_synth.h"
#include "tools/research/robustness.h"

namespace {

using namespace sonel::tools;

bool number(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return *text && !*end;
}

int usage() {
    std::cerr
        << "usage: mark_robustness stream OUT.wav OUT.occ [--occurrences N] [--seed S] [--under]"
           " [--snr DB] [--gain G]\n"
           "       mark_robustness eval STREAM OCC [--label NAME] [--scale X] [--delay N]\n";
    return 2;
}

int make_stream(int argc, char** argv) {
    if (argc < 4) return usage();
    double occurrences = 200, seed = 1, snr = 1000, gain = 1;
    bool under = false;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        double* target = a == "--occurrences" ? &occurrences
                         : a == "--seed"      ? &seed
                         : a == "--snr"       ? &snr
                         : a == "--gain"      ? &gain
                                              : nullptr;
        if (a == "--under")
            under = true;
        else if (!target || i + 1 >= argc || !number(argv[++i], target))
            return usage();
    }
    if (occurrences < 1 || gain <= 0) {
        std::cerr << "mark_robustness: need at least one occurrence and a positive gain\n";
        return 2;
    }
    const std::vector<int16_t> marks[2] = {synthesize_mark(0), synthesize_mark(1)};
    MarkStream s = make_mark_stream(marks, static_cast<int>(occurrences),
                                    static_cast<uint64_t>(seed), under ? Bed::Under : Bed::Between);
    if (snr < 1000) add_band_noise(&s, marks, snr, static_cast<uint64_t>(seed) + 1);
    std::string error;
    if (!write_wav(argv[2], to_pcm(s.samples, gain), &error)) {
        std::cerr << "mark_robustness: " << argv[2] << ": " << error << "\n";
        return 1;
    }
    if (!write_occurrences(argv[3], s.occurrences, &error)) {
        std::cerr << "mark_robustness: " << error << "\n";
        return 1;
    }
    return 0;
}

int evaluate(int argc, char** argv) {
    if (argc < 4) return usage();
    std::string label = argv[2];
    double scale = 1, delay = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--label" && i + 1 < argc)
            label = argv[++i];
        else if (a == "--scale" && i + 1 < argc && number(argv[i + 1], &scale))
            ++i;
        else if (a == "--delay" && i + 1 < argc && number(argv[i + 1], &delay))
            ++i;
        else
            return usage();
    }
    Audio audio;
    std::string error;
    if (!read_audio(argv[2], &audio, &error)) {
        std::cerr << "mark_robustness: " << argv[2] << ": " << error << "\n";
        return 1;
    }
    std::vector<Occurrence> occurrences;
    if (!read_occurrences(argv[3], &occurrences, &error)) {
        std::cerr << "mark_robustness: " << error << "\n";
        return 1;
    }
    const StreamResult r = evaluate_stream(audio.samples, occurrences, refHash, 12345, scale,
                                           static_cast<int64_t>(delay));
    long sum = 0;
    for (const OccurrenceResult& o : r.occurrences) sum += o.best_right;
    const size_t n = r.occurrences.size();
    std::printf(
        "%-14s occurrences %4zu  reported %5.1f %%  wrong index %d  false reports %d  "
        "worst smallest distance %4d  mean %4ld\n",
        label.c_str(), n, n ? 100.0 * r.detected() / static_cast<double>(n) : 0.0, r.wrong(),
        r.false_reports, r.worst_best_right(), n ? sum / static_cast<long>(n) : 0L);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "stream") return make_stream(argc, argv);
    if (mode == "eval") return evaluate(argc, argv);
    return usage();
}
