// Chooses the pair of marks by measurement: runs candidate pairs over a
// corpus of ordinary sound and counts how often the corpus comes near them.
//
//   evaluate_candidates [--pairs N] [--first-seed S] [--threads T] CORPUS.raw...
//
// Corpus files are raw 16-bit little-endian mono PCM at 44.1 kHz. Their
// sub-fingerprints are generated once, file by file, and joined into one
// stream that starts with a reset history; every candidate's two references
// are then slid over it. Candidate pair i is the marks of seeds S + 2i and
// S + 2i + 1. A near miss is an episode (a run of consecutive frames counted
// once) whose best distance to either reference is at most 2650; a false
// report is such an episode at or below the detector's threshold of 2600.
// Pairs are ranked by near misses per hour, then by the largest smallest
// distance; the last line names the winner.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/mark_synth.h"
#include "tools/common/reference_table.h"

namespace {

using sonel::tools::mark_reference;
using sonel::tools::mark_words;
using sonel::tools::synthesize_mark_candidate;

constexpr int kWords = SONELFP_HISTORY_LENGTH;
constexpr int kBits = kWords * 32;
constexpr int kNearMiss = 2650;
constexpr int kThreshold = 2600;
constexpr int kMinOnes = (kBits * 49 + 99) / 100;  // 49 % of 5952, rounded up
constexpr int kMaxOnes = kBits * 53 / 100;
constexpr int kMinApart = 2830;

struct Candidate {
    uint64_t seeds[2];
    std::vector<uint32_t> refs;  // 2 x 186
    bool valid = false;
    std::string why_invalid;
    int ones[2] = {0, 0};
    int apart = 0, from_reset = 0;
    // Over the corpus:
    int64_t near_misses = 0, false_reports = 0;
    std::vector<size_t> near_miss_frames;  // newest stream word of each near miss's first frame
    int smallest = kBits, quantile = 0;
    double mean = 0, sd = 0;
};

bool read_raw(const std::string& path, std::vector<int16_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out->resize(static_cast<size_t>(bytes / 2));
    const size_t got = std::fread(out->data(), 2, out->size(), f);
    std::fclose(f);
    return got == out->size();
}

int distance(const uint32_t* a, const uint32_t* b) {
    int d = 0;
    for (int j = 0; j < kWords; ++j) d += std::popcount(a[j] ^ b[j]);
    return d;
}

void check_constraints(Candidate* c) {
    const std::vector<uint32_t> reset(kWords, 0x55555555u), zero(kWords, 0u);
    c->valid = true;
    c->from_reset = kBits;
    for (int r = 0; r < 2; ++r) {
        const uint32_t* ref = c->refs.data() + r * kWords;
        c->ones[r] = distance(ref, zero.data());
        c->from_reset = std::min(c->from_reset, distance(ref, reset.data()));
        if (c->ones[r] < kMinOnes || c->ones[r] > kMaxOnes) {
            c->valid = false;
            c->why_invalid += " ones" + std::to_string(r) + "=" + std::to_string(c->ones[r]);
        }
    }
    c->apart = distance(c->refs.data(), c->refs.data() + kWords);
    if (c->apart < kMinApart) {
        c->valid = false;
        c->why_invalid += " apart=" + std::to_string(c->apart);
    }
    if (c->from_reset < kMinApart) {
        c->valid = false;
        c->why_invalid += " from_reset=" + std::to_string(c->from_reset);
    }
    // Distance from silence is the number of ones, checked above (>= 2917).
}

void measure(Candidate* c, const std::vector<uint32_t>& stream) {
    const size_t frames = stream.size() - kWords + 1;
    std::vector<uint16_t> best(frames);
    int64_t near_misses = 0, false_reports = 0;
    bool in_near = false, in_report = false;
    double sum = 0, sum2 = 0;
    int smallest = kBits;
    for (size_t t = 0; t < frames; ++t) {
        const int d = std::min(distance(stream.data() + t, c->refs.data()),
                               distance(stream.data() + t, c->refs.data() + kWords));
        best[t] = static_cast<uint16_t>(d);
        if (d <= kNearMiss && !in_near) {
            ++near_misses;
            c->near_miss_frames.push_back(t + kWords - 1);
        }
        if (d <= kThreshold && !in_report) ++false_reports;
        in_near = d <= kNearMiss;
        in_report = d <= kThreshold;
        sum += d;
        sum2 += static_cast<double>(d) * d;
        smallest = std::min(smallest, d);
    }
    const size_t q = frames / 1000;
    std::nth_element(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(q), best.end());
    c->quantile = best[q];
    c->near_misses = near_misses;
    c->false_reports = false_reports;
    c->smallest = smallest;
    c->mean = sum / static_cast<double>(frames);
    c->sd = std::sqrt(std::max(0.0, sum2 / static_cast<double>(frames) - c->mean * c->mean));
}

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

void print_candidate(const char* label, const Candidate& c, double hours) {
    std::printf(
        "%-8s seeds %llu %llu  near misses %lld (%.2f/h)  false reports %lld  "
        "smallest %d  0.1%% quantile %d  mean %.1f sd %.1f  ones %d %d  apart %d  "
        "from reset %d\n",
        label, static_cast<unsigned long long>(c.seeds[0]),
        static_cast<unsigned long long>(c.seeds[1]), static_cast<long long>(c.near_misses),
        static_cast<double>(c.near_misses) / hours, static_cast<long long>(c.false_reports),
        c.smallest, c.quantile, c.mean, c.sd, c.ones[0], c.ones[1], c.apart, c.from_reset);
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 48;
    uint64_t first_seed = 1;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--pairs" || a == "--first-seed" || a == "--threads") && i + 1 < argc) {
            const char* v = argv[++i];
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v, &end, 10);
            if (!*v || *end || n == 0) {
                std::fprintf(stderr, "evaluate_candidates: %s needs a positive number, got '%s'\n",
                             a.c_str(), v);
                return 2;
            }
            if (a == "--pairs")
                pairs = static_cast<int>(n);
            else if (a == "--first-seed")
                first_seed = n;
            else
                threads = static_cast<int>(n);
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr,
                         "usage: evaluate_candidates [--pairs N] [--first-seed S] [--threads T] "
                         "CORPUS.raw...\n");
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "evaluate_candidates: no corpus files given\n");
        return 2;
    }

    // Sub-fingerprints of every corpus file, in parallel.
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
    if (failed) return 1;
    std::vector<uint32_t> stream(kWords - 1, 0x55555555u);  // the history after a reset
    std::vector<size_t> file_end(files.size());             // stream index past each file's words
    int64_t total_samples = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        stream.insert(stream.end(), words[k].begin(), words[k].end());
        file_end[k] = stream.size();
        total_samples += samples[k];
    }
    const double hours = static_cast<double>(total_samples) / 44100.0 / 3600.0;
    std::printf("corpus: %zu files, %.2f hours, %zu frames\n", files.size(), hours,
                stream.size() - kWords + 1);

    std::vector<Candidate> candidates(static_cast<size_t>(pairs));
    parallel_for(candidates.size(), threads, [&](size_t i) {
        Candidate& c = candidates[i];
        for (int r = 0; r < 2; ++r) {
            c.seeds[r] = first_seed + 2 * i + static_cast<uint64_t>(r);
            const std::vector<uint32_t> ref = mark_reference(synthesize_mark_candidate(c.seeds[r]));
            c.refs.insert(c.refs.end(), ref.begin(), ref.end());
        }
        check_constraints(&c);
        if (c.valid) measure(&c, stream);
    });

    std::vector<const Candidate*> ranked;
    for (const Candidate& c : candidates) {
        if (c.valid)
            ranked.push_back(&c);
        else
            std::printf("invalid  seeds %llu %llu:%s\n",
                        static_cast<unsigned long long>(c.seeds[0]),
                        static_cast<unsigned long long>(c.seeds[1]), c.why_invalid.c_str());
    }
    if (ranked.empty()) {
        std::fprintf(stderr, "evaluate_candidates: no candidate pair meets the constraints\n");
        return 1;
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate* a, const Candidate* b) {
        if (a->near_misses != b->near_misses) return a->near_misses < b->near_misses;
        return a->smallest > b->smallest;
    });
    std::printf("%zu valid candidate pairs of %d, best first:\n", ranked.size(), pairs);
    for (size_t i = 0; i < ranked.size(); ++i)
        print_candidate(("#" + std::to_string(i + 1)).c_str(), *ranked[i], hours);
    print_candidate("median", *ranked[ranked.size() / 2], hours);
    // Where the winner's near misses came from.
    for (size_t f : ranked.front()->near_miss_frames) {
        const size_t k = static_cast<size_t>(std::upper_bound(file_end.begin(), file_end.end(), f) -
                                             file_end.begin());
        if (k < files.size()) std::printf("near miss of the chosen pair in %s\n", files[k].c_str());
    }
    print_candidate("chosen", *ranked.front(), hours);
    return 0;
}
