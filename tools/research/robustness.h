// Streams that carry the marks in other sound, and how well the detector
// finds them there. Shared by the robustness tool and the tests.
#ifndef SONEL_TOOLS_ROBUSTNESS_H
#define SONEL_TOOLS_ROBUSTNESS_H

#include <cstdint>
#include <string>
#include <vector>

namespace sonel::tools {

// Deterministic pseudo-random numbers for test material (SplitMix64).
class TestRandom {
  public:
    explicit TestRandom(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform();                         // [0, 1)
    int32_t between(int32_t lo, int32_t hi);  // [lo, hi]
    double gaussian();

  private:
    uint64_t state_;
};

// Music-like sound: a few voices of harmonic notes on a scale, each note with
// a soft attack and decay, 44.1 kHz, peak about 1.0.
std::vector<float> music_like(uint64_t seed, int64_t n);

// Mean power of x over 300 Hz to 2 kHz (a fourth-order band-pass at 44.1 kHz).
double in_band_power(const std::vector<float>& x);

struct Occurrence {
    int64_t start;   // first sample of the mark in the stream
    int64_t length;  // samples
    int mark;        // 0 or 1
};

struct MarkStream {
    std::vector<float> samples;  // 44.1 kHz, full scale 1.0
    std::vector<Occurrence> occurrences;
};

enum class Bed {
    Between,  // other sound between the marks, none under them
    Under,    // other sound continues under the marks at equal in-band level
};

// Occurrences of the two marks, alternating, each preceded by 1.5 to 2.5 s of
// bed sound; their starts run through the offsets within a hop (start mod
// 512). `marks[i]` are the two marks' samples.
MarkStream make_mark_stream(const std::vector<int16_t> marks[2], int occurrences, uint64_t seed,
                            Bed bed);

// Adds white noise at `snr_db` relative to the marks' in-band power, measured
// over the same band.
void add_band_noise(MarkStream* s, const std::vector<int16_t> marks[2], double snr_db,
                    uint64_t seed);

// The stream as 16-bit PCM after a gain, clipped to the 16-bit range.
std::vector<int16_t> to_pcm(const std::vector<float>& x, double gain);

struct OccurrenceResult {
    bool reported_right = false;  // reported with the right index in time
    bool reported_wrong = false;  // the other index reported in its window
    int best_right = 5952;        // smallest distance to the right reference
    int best_wrong = 5952;        // smallest distance to the other reference
};

struct StreamResult {
    std::vector<OccurrenceResult> occurrences;
    int false_reports = 0;  // reports outside every occurrence's window
    int detected() const;
    int wrong() const;
    int worst_best_right() const;  // largest per-occurrence smallest distance
};

// Feeds `pcm` to the detector against `refs` (2 x 186 words) in buffers of
// random sizes from 1 to 8192 samples and checks each occurrence: a report
// with the right index must come between the mark's start and 0.5 s after
// its end (its repeats may follow up to 1 s later; reports of the wrong
// index or outside every occurrence count as errors). Positions of `occurrences` are multiplied by
// `time_scale` and moved by `delay` samples first (for streams that were sped up or resampled).
// Distances are taken from the generated sub-fingerprints of the same stream over the same windows.
StreamResult evaluate_stream(const std::vector<int16_t>& pcm,
                             const std::vector<Occurrence>& occurrences, const uint32_t* refs,
                             uint64_t seed, double time_scale = 1.0, int64_t delay = 0);

// Writes and reads a list of occurrences, one "start length mark" a line.
bool write_occurrences(const std::string& path, const std::vector<Occurrence>& occurrences,
                       std::string* error);
bool read_occurrences(const std::string& path, std::vector<Occurrence>* occurrences,
                      std::string* error);

}  // namespace sonel::tools

#endif
