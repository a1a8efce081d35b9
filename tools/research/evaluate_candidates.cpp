// Chooses the marks by measurement, on both axes: how well the detector
// hears a candidate in noise and music, and how seldom ordinary sound comes
// near it.
//
//   evaluate_candidates [--designs NAME,...] [--seeds N] [--first-seed S]
//                       [--occurrences N] [--pairs-per-design P] [--all-pairs]
//                       [--threads T] CORPUS.raw...
//
// Corpus files are raw 16-bit little-endian mono PCM at 44.1 kHz. Their
// sub-fingerprints are generated once, file by file, and joined into one
// stream that starts with a reset history.
//
// Every design of the table below (or those named) is synthesised with the
// seeds S to S + N - 1. Each mark must keep 49 to 53 % ones and lie at least
// 2830 bits from the reset words and from silence. It is scored in six
// conditions (MarkScorer, N occurrences each): white noise at -10 and -12 dB
// mean-power ratio, white noise at peak-to-noise ratios of 0 and -2 dB (equal
// peak level), music-like sound 10 and 15 dB over the mark. Its reference is
// slid over the corpus for the per-frame distance statistics.
//
// Pairs of one design whose references lie at least 2830 bits apart are
// ranked by their detection (the mean of their marks' six rates); the best
// P pairs of each design whose marks each pass the corpus limits (with
// --all-pairs, whether or not they pass) are then measured together over
// the corpus: the per-frame best distance to either
// reference, near misses (episodes, runs of consecutive frames counted once,
// at or below 2650) and false reports (episodes at or below the detector's
// threshold of 2600). A pair is eligible when its 0.1 % quantile is at least
// 2740 and it has no false report. The last line names the best eligible pair.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/mark_synth.h"
#include "tools/common/reference_table.h"
#include "tools/research/robustness.h"

namespace {

using namespace sonel::tools;

constexpr int kWords = SONELFP_HISTORY_LENGTH;
constexpr int kBits = kWords * 32;
constexpr int kNearMiss = 2650;
constexpr int kThreshold = SONELFP_MATCH_THRESHOLD;
constexpr int kMinOnes = (kBits * 49 + 99) / 100;  // 49 % of 5952, rounded up
constexpr int kMaxOnes = kBits * 53 / 100;
constexpr int kMinApart = 2830;
constexpr int kMinQuantile = 2740;

MarkDesign events(int tones, int min_ms, int max_ms, int ramp_ms, int floor_level,
                  bool event_peak) {
    MarkDesign d;
    d.family = MarkFamily::ToneEvents;
    d.tones = tones;
    d.min_event_ms = min_ms;
    d.max_event_ms = max_ms;
    d.ramp_ms = ramp_ms;
    d.floor_level = floor_level;
    d.event_peak = event_peak;
    return d;
}

MarkDesign tries(MarkDesign d, int phase_tries) {
    d.phase_tries = phase_tries;
    return d;
}

MarkDesign crossfaded(int tones, int min_ms, int max_ms, int ramp_ms) {
    MarkDesign d = events(tones, min_ms, max_ms, ramp_ms, 1036, false);
    d.overlap = true;
    return d;
}

// Floor levels: 1036 is -30 dB of a tone.
const std::vector<std::pair<std::string, MarkDesign>>& designs() {
    static const std::vector<std::pair<std::string, MarkDesign>> table = {
        {"voices6", MarkDesign{}},
        {"ev2-45-hard", events(2, 40, 50, 2, 1036, true)},
        {"ev2-60-hard", events(2, 50, 70, 2, 1036, true)},
        {"ev3-45-hard", events(3, 40, 50, 2, 1036, true)},
        {"ev3-60-hard", events(3, 50, 70, 2, 1036, true)},
        {"ev3-80-soft", events(3, 70, 90, 10, 1036, true)},
        {"ev4-60-hard", events(4, 50, 70, 2, 1036, true)},
        {"ev4-80-hard", events(4, 70, 90, 3, 1036, true)},
        {"ev4-80-soft", events(4, 70, 90, 10, 1036, true)},
        {"ev5-80-soft", events(5, 80, 80, 10, 1036, false)},
        {"ev5-80-rc", events(5, 80, 80, 40, 1036, false)},
        {"ev5-80-soft-pk", events(5, 80, 80, 10, 1036, true)},
        {"ev5-60-hard-pk", events(5, 50, 70, 3, 1036, true)},
        {"ev6-80-soft-pk", events(6, 70, 90, 10, 1036, true)},
        {"ev4-100-soft-pk", events(4, 90, 110, 10, 1036, true)},
        {"rc3-80-pk", events(3, 80, 80, 40, 1036, true)},
        {"rc4-80", events(4, 80, 80, 40, 1036, false)},
        {"rc4-80-pk", events(4, 80, 80, 40, 1036, true)},
        {"rc5-80-pk", events(5, 80, 80, 40, 1036, true)},
        {"rc5-70-90-pk", events(5, 70, 90, 40, 1036, true)},
        {"rc5-100-pk", events(5, 100, 100, 50, 1036, true)},
        {"rc5-60-pk", events(5, 60, 60, 30, 1036, true)},
        {"rc6-80-pk", events(6, 80, 80, 40, 1036, true)},
        {"rc7-80-pk", events(7, 80, 80, 40, 1036, true)},
        {"rc5-80-r25-pk", events(5, 80, 80, 25, 1036, true)},
        {"rc4-80-r25-pk", events(4, 80, 80, 25, 1036, true)},
        {"rc5-80-r25-pk-ph4", tries(events(5, 80, 80, 25, 1036, true), 4)},
        {"rc5-80-pk-ph4", tries(events(5, 80, 80, 40, 1036, true), 4)},
        {"rc4-80-r25-pk-ph4", tries(events(4, 80, 80, 25, 1036, true), 4)},
        {"ev3-60-hard-ph4", tries(events(3, 50, 70, 2, 1036, true), 4)},
        {"ev2-45-hard-ph4", tries(events(2, 40, 50, 2, 1036, true), 4)},
        {"xf2-60", crossfaded(2, 50, 70, 25)},
        {"xf3-60", crossfaded(3, 50, 70, 25)},
        {"xf3-80", crossfaded(3, 70, 90, 35)},
        {"xf4-80", crossfaded(4, 70, 90, 35)},
        {"xf3-80-short", crossfaded(3, 70, 90, 15)},
        {"xf3-100", crossfaded(3, 90, 110, 45)},
        {"xf4-100", crossfaded(4, 90, 110, 45)},
        {"xf5-80", crossfaded(5, 70, 90, 35)},
    };
    return table;
}

const std::vector<ScoreCondition>& conditions() {
    static const std::vector<ScoreCondition> c = {
        {"noise-10", Interference::WhiteNoise, -10}, {"noise-12", Interference::WhiteNoise, -12},
        {"peak0", Interference::WhiteNoisePeak, 0},  {"peak-2", Interference::WhiteNoisePeak, -2},
        {"music-10", Interference::MusicUnder, -10}, {"music-15", Interference::MusicUnder, -15},
    };
    return c;
}

struct CorpusStats {
    int64_t near_misses = 0, false_reports = 0;
    int smallest = kBits, quantile = 0;
    double mean = 0, sd = 0;
};

struct Mark {
    std::string design;
    uint64_t seed = 0;
    std::vector<uint32_t> ref;
    int ones = 0, from_reset = 0;
    bool valid = false;
    std::vector<ScoreResult> scores;
    double detection = 0;  // mean rate over the conditions
    CorpusStats corpus;
};

struct Pair {
    const Mark* marks[2] = {nullptr, nullptr};
    int apart = 0;
    double detection = 0;
    CorpusStats corpus;
    bool measured = false;
};

int distance(const uint32_t* a, const uint32_t* b) {
    int d = 0;
    for (int j = 0; j < kWords; ++j) d += std::popcount(a[j] ^ b[j]);
    return d;
}

// Per-frame best distance over the stream to the references given (one or two).
CorpusStats corpus_stats(const std::vector<uint32_t>& stream,
                         const std::vector<const uint32_t*>& refs) {
    const size_t frames = stream.size() - kWords + 1;
    std::vector<int64_t> histogram(kBits + 1, 0);
    CorpusStats c;
    bool in_near = false, in_report = false;
    double sum = 0, sum2 = 0;
    for (size_t t = 0; t < frames; ++t) {
        int d = kBits;
        for (const uint32_t* r : refs) d = std::min(d, distance(stream.data() + t, r));
        ++histogram[static_cast<size_t>(d)];
        if (d <= kNearMiss && !in_near) ++c.near_misses;
        if (d <= kThreshold && !in_report) ++c.false_reports;
        in_near = d <= kNearMiss;
        in_report = d <= kThreshold;
        sum += d;
        sum2 += static_cast<double>(d) * d;
        c.smallest = std::min(c.smallest, d);
    }
    const int64_t q = static_cast<int64_t>(frames / 1000);
    int64_t below = 0;
    for (int d = 0; d <= kBits; ++d) {
        below += histogram[static_cast<size_t>(d)];
        if (below > q) {
            c.quantile = d;
            break;
        }
    }
    c.mean = sum / static_cast<double>(frames);
    c.sd = std::sqrt(std::max(0.0, sum2 / static_cast<double>(frames) - c.mean * c.mean));
    return c;
}

bool corpus_ok(const CorpusStats& c) { return c.quantile >= kMinQuantile && c.false_reports == 0; }

template <typename F>
void parallel_for(size_t count, int threads, F f) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            for (size_t k; (k = next++) < count;) f(k);
        });
    for (std::thread& t : pool) t.join();
}

std::string rates(const std::vector<ScoreResult>& scores) {
    std::string s;
    char buf[32];
    for (const ScoreResult& r : scores) {
        std::snprintf(buf, sizeof buf, " %5.1f", 100.0 * r.met / std::max(1, r.occurrences));
        s += buf;
    }
    return s;
}

void print_corpus(const CorpusStats& c, double hours) {
    std::printf("  near %lld (%.2f/h) false %lld  min %d q0.1%% %d  mean %.1f sd %.1f",
                static_cast<long long>(c.near_misses), static_cast<double>(c.near_misses) / hours,
                static_cast<long long>(c.false_reports), c.smallest, c.quantile, c.mean, c.sd);
}

void print_pair(const char* label, const Pair& p, double hours) {
    std::printf("%-8s %-16s seeds %llu %llu  detection %5.1f  per condition", label,
                p.marks[0]->design.c_str(), static_cast<unsigned long long>(p.marks[0]->seed),
                static_cast<unsigned long long>(p.marks[1]->seed), 100 * p.detection);
    for (size_t k = 0; k < conditions().size(); ++k) {
        const ScoreResult& a = p.marks[0]->scores[k];
        const ScoreResult& b = p.marks[1]->scores[k];
        std::printf(" %5.1f", 100.0 * (a.met + b.met) / std::max(1, a.occurrences + b.occurrences));
    }
    std::printf("  apart %d ones %d %d from reset %d %d", p.apart, p.marks[0]->ones,
                p.marks[1]->ones, p.marks[0]->from_reset, p.marks[1]->from_reset);
    if (p.measured) print_corpus(p.corpus, hours);
    std::printf("\n");
}

int usage() {
    std::fprintf(stderr,
                 "usage: evaluate_candidates [--designs NAME,...] [--seeds N] [--first-seed S] "
                 "[--occurrences N] [--pairs-per-design P] [--all-pairs] [--threads T] "
                 "CORPUS.raw...\n");
    return 2;
}

// What the command line asks for.
struct Settings {
    int seeds = 16, occurrences = 100, pairs_per_design = 4;
    uint64_t first_seed = 1;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool all_pairs = false;
    std::vector<std::string> wanted, files;
};

// Reads the command line into `s`; the exit status when it is refused.
std::optional<int> parse_arguments(int argc, char** argv, Settings* s) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--designs" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');) s->wanted.push_back(name);
        } else if ((a == "--seeds" || a == "--first-seed" || a == "--threads" ||
                    a == "--occurrences" || a == "--pairs-per-design") &&
                   i + 1 < argc) {
            const char* v = argv[++i];
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v, &end, 10);
            if (!*v || *end || n == 0 || n > 1000000) {
                std::fprintf(stderr, "evaluate_candidates: %s needs a positive number, got '%s'\n",
                             a.c_str(), v);
                return 2;
            }
            if (a == "--seeds")
                s->seeds = static_cast<int>(n);
            else if (a == "--first-seed")
                s->first_seed = n;
            else if (a == "--occurrences")
                s->occurrences = static_cast<int>(n);
            else if (a == "--pairs-per-design")
                s->pairs_per_design = static_cast<int>(n);
            else
                s->threads = static_cast<int>(n);
        } else if (a == "--all-pairs") {
            s->all_pairs = true;
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            s->files.push_back(a);
        }
    }
    if (s->files.empty()) {
        std::fprintf(stderr, "evaluate_candidates: no corpus files given\n");
        return 2;
    }
    return std::nullopt;
}

using Designs = std::vector<std::pair<std::string, MarkDesign>>;

// The designs named (all when none is), in the table's order; empty, with
// the names listed, when none of those named exists.
Designs chosen_designs(const std::vector<std::string>& wanted) {
    Designs chosen;
    for (const auto& d : designs())
        if (wanted.empty() || std::find(wanted.begin(), wanted.end(), d.first) != wanted.end())
            chosen.push_back(d);
    if (chosen.empty()) {
        std::fprintf(stderr, "evaluate_candidates: no such design; the designs are:");
        for (const auto& d : designs()) std::fprintf(stderr, " %s", d.first.c_str());
        std::fprintf(stderr, "\n");
    }
    return chosen;
}

// The corpus as one stream of sub-fingerprints after a reset history.
struct Corpus {
    std::vector<uint32_t> stream;
    double hours = 0;
};

// Reads every corpus file and makes its sub-fingerprints, in parallel (they
// are the slow part), then joins them in the order given. False when a file
// cannot be read.
bool read_corpus(const std::vector<std::string>& files, int threads, Corpus* corpus) {
    std::vector<std::vector<uint32_t>> words(files.size());
    std::vector<int64_t> samples(files.size(), 0);
    std::atomic<bool> failed{false};
    parallel_for(files.size(), threads, [&](size_t k) {
        std::vector<int16_t> pcm;
        if (!read_raw(files[k], &pcm)) {
            std::fprintf(stderr, "evaluate_candidates: %s: cannot read\n", files[k].c_str());
            failed = true;
            return;
        }
        samples[k] = static_cast<int64_t>(pcm.size());
        words[k] = mark_words(pcm);
    });
    if (failed) return false;
    corpus->stream.assign(kWords - 1, 0x55555555u);  // the history after a reset
    int64_t total_samples = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        corpus->stream.insert(corpus->stream.end(), words[k].begin(), words[k].end());
        total_samples += samples[k];
    }
    corpus->hours = static_cast<double>(total_samples) / 44100.0 / 3600.0;
    return true;
}

// One mark: its reference, the constraints, and for a mark that keeps
// them its rates in every condition and its corpus statistics.
void evaluate_mark(Mark& m, const MarkDesign& design, const MarkScorer& scorer, int occurrences,
                   const std::vector<uint32_t>& stream) {
    const std::vector<int16_t> audio = synthesize_mark_candidate(m.seed, design);
    m.ref = mark_reference(audio);
    if (m.ref.size() != static_cast<size_t>(kWords)) return;
    const std::vector<uint32_t> reset(kWords, 0x55555555u), zero(kWords, 0u);
    m.ones = distance(m.ref.data(), zero.data());  // also the distance from silence
    m.from_reset = distance(m.ref.data(), reset.data());
    m.valid = m.ones >= kMinOnes && m.ones <= kMaxOnes && m.from_reset >= kMinApart;
    if (!m.valid) return;
    double sum = 0;
    for (const ScoreCondition& c : conditions()) {
        m.scores.push_back(scorer.score(audio, m.ref.data(), c, occurrences));
        sum += static_cast<double>(m.scores.back().met) / occurrences;
    }
    m.detection = sum / static_cast<double>(conditions().size());
    m.corpus = corpus_stats(stream, {m.ref.data()});
}

// Every seed of every design chosen, evaluated in parallel.
std::vector<Mark> evaluate_marks(const Designs& chosen, const Settings& s,
                                 const std::vector<uint32_t>& stream) {
    const MarkScorer scorer(20240615);
    std::vector<Mark> marks;
    for (const auto& d : chosen)
        for (int k = 0; k < s.seeds; ++k) {
            Mark m;
            m.design = d.first;
            m.seed = s.first_seed + static_cast<uint64_t>(k);
            marks.push_back(m);
        }
    std::map<std::string, MarkDesign> by_name(chosen.begin(), chosen.end());
    parallel_for(marks.size(), s.threads, [&](size_t i) {
        evaluate_mark(marks[i], by_name[marks[i].design], scorer, s.occurrences, stream);
    });
    return marks;
}

void print_marks(const std::vector<Mark>& marks, double hours) {
    std::printf("\nmarks (design seed: rates per condition; corpus)\n");
    for (const Mark& m : marks) {
        std::printf("%-16s %3llu ones %4d reset %4d", m.design.c_str(),
                    static_cast<unsigned long long>(m.seed), m.ones, m.from_reset);
        if (m.valid) {
            std::printf(" detection %5.1f:%s", 100 * m.detection, rates(m.scores).c_str());
            print_corpus(m.corpus, hours);
        } else {
            std::printf(" fails the constraints");
        }
        std::printf("\n");
    }
}

// Each design's mean over its valid marks.
void print_design_means(const Designs& chosen, const std::vector<Mark>& marks) {
    std::printf("\ndesigns (mean over the marks that keep the constraints):\n%-16s %5s", "design",
                "valid");
    for (const ScoreCondition& c : conditions()) std::printf(" %8s", c.name);
    std::printf(" %8s %8s %8s\n", "false", "min", "q0.1%");
    for (const auto& d : chosen) {
        int valid = 0;
        std::vector<double> sums(conditions().size() + 3, 0.0);
        for (const Mark& m : marks) {
            if (m.design != d.first || !m.valid) continue;
            ++valid;
            for (size_t k = 0; k < m.scores.size(); ++k)
                sums[k] += 100.0 * m.scores[k].met / std::max(1, m.scores[k].occurrences);
            sums[conditions().size()] += static_cast<double>(m.corpus.false_reports);
            sums[conditions().size() + 1] += m.corpus.smallest;
            sums[conditions().size() + 2] += m.corpus.quantile;
        }
        std::printf("%-16s %5d", d.first.c_str(), valid);
        for (double v : sums) std::printf(" %8.1f", valid ? v / valid : 0.0);
        std::printf("\n");
    }
}

// Pairs of valid marks of one design far enough apart, best detection
// first (ties in the order of the marks). They point into `marks`.
std::vector<Pair> ranked_pairs(const std::vector<Mark>& marks) {
    std::vector<Pair> pairs;
    for (size_t i = 0; i < marks.size(); ++i)
        for (size_t j = i + 1; j < marks.size(); ++j) {
            const Mark &a = marks[i], &b = marks[j];
            if (!a.valid || !b.valid || a.design != b.design) continue;
            Pair p;
            p.marks[0] = &a;
            p.marks[1] = &b;
            p.apart = distance(a.ref.data(), b.ref.data());
            if (p.apart < kMinApart) continue;
            p.detection = (a.detection + b.detection) / 2;
            pairs.push_back(p);
        }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.detection > b.detection; });
    return pairs;
}

// Measures together over the corpus the best pairs_per_design pairs of each
// design (whose marks each pass the corpus limits, unless all_pairs): the
// pair is what the detector must tell from ordinary sound.
void measure_pairs(std::vector<Pair>& pairs, const Settings& s,
                   const std::vector<uint32_t>& stream) {
    std::vector<size_t> to_measure;
    std::map<std::string, int> taken;
    for (size_t k = 0; k < pairs.size(); ++k) {
        const Pair& p = pairs[k];
        if (!s.all_pairs && (!corpus_ok(p.marks[0]->corpus) || !corpus_ok(p.marks[1]->corpus)))
            continue;
        if (taken[p.marks[0]->design]++ >= s.pairs_per_design) continue;
        to_measure.push_back(k);
    }
    parallel_for(to_measure.size(), s.threads, [&](size_t k) {
        Pair& p = pairs[to_measure[k]];
        p.corpus = corpus_stats(stream, {p.marks[0]->ref.data(), p.marks[1]->ref.data()});
        p.measured = true;
    });
}

// Prints the measured pairs and the best eligible one; the exit status.
int report_pairs(const std::vector<Pair>& pairs, double hours) {
    std::printf("\npairs measured over the corpus, best detection first:\n");
    const Pair* best = nullptr;
    int rank = 0;
    for (const Pair& p : pairs) {
        if (!p.measured) continue;
        char label[16];
        std::snprintf(label, sizeof label, "#%d", ++rank);
        print_pair(label, p, hours);
        if (!best && corpus_ok(p.corpus)) best = &p;
    }
    if (!best) {
        std::fprintf(stderr, "evaluate_candidates: no pair meets the constraints\n");
        return 1;
    }
    print_pair("chosen", *best, hours);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (const auto stop = parse_arguments(argc, argv, &settings)) return *stop;
    const Designs chosen = chosen_designs(settings.wanted);
    if (chosen.empty()) return 2;
    Corpus corpus;
    if (!read_corpus(settings.files, settings.threads, &corpus)) return 1;
    std::printf("corpus: %zu files, %.2f hours, %zu frames\n", settings.files.size(), corpus.hours,
                corpus.stream.size() - kWords + 1);
    std::printf("conditions (rates in %% of %d occurrences per mark):", settings.occurrences);
    for (const ScoreCondition& c : conditions()) std::printf(" %s", c.name);
    std::printf("\n");

    const std::vector<Mark> marks = evaluate_marks(chosen, settings, corpus.stream);
    print_marks(marks, corpus.hours);
    print_design_means(chosen, marks);
    std::vector<Pair> pairs = ranked_pairs(marks);
    measure_pairs(pairs, settings, corpus.stream);
    return report_pairs(pairs, corpus.hours);
}
