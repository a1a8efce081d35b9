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

struct PlacedMark {
    int64_t start;   // first sample of the mark in the stream
    int64_t length;  // samples
    int mark;        // 0 or 1
};

struct MarkStream {
    std::vector<float> samples;  // 44.1 kHz, full scale 1.0
    std::vector<PlacedMark> occurrences;
};

enum class Bed {
    Between,  // music-like sound between the marks, none under them
    Under,    // music-like sound continues under the marks
    Silence,  // nothing but the marks (and any noise added later)
};

// Occurrences of the two marks, alternating, each preceded by 1.5 to 2.5 s of
// bed sound; their starts run through the offsets within a hop (start mod
// 512). `marks[i]` are the two marks' samples. Under the marks, the bed's
// in-band power is `under_db` above the marks' (0: equal level). The bed is
// music_like() sound, or `bed_sound` (repeated as needed) when given.
MarkStream make_mark_stream(const std::vector<int16_t> marks[2], int occurrences, uint64_t seed,
                            Bed bed, double under_db = 0,
                            const std::vector<float>* bed_sound = nullptr);

// Mean in-band power of the two marks, and the larger of their peaks (full
// scale 1.0).
double marks_in_band_power(const std::vector<int16_t> marks[2]);
double marks_peak(const std::vector<int16_t> marks[2]);

// In-band power of white noise of unit variance (the band's share of it).
double unit_noise_in_band_power();

// Adds white noise whose in-band power lies `snr_db` under the marks' mean
// in-band power (the mean-power ratio).
void add_band_noise(MarkStream* s, const std::vector<int16_t> marks[2], double snr_db,
                    uint64_t seed);

// Adds white noise whose in-band power lies `pnr_db` under the square of the
// marks' peak: the ratio that counts where playback is limited by peak level.
void add_peak_noise(MarkStream* s, const std::vector<int16_t> marks[2], double pnr_db,
                    uint64_t seed);

// The largest gain, at most 1, at which to_pcm(x, gain) clips nothing.
double unclipped_gain(const std::vector<float>& x);

// The stream as 16-bit PCM after a gain, clipped to the 16-bit range;
// `clipped` (if given) receives the number of samples that had to be clipped.
std::vector<int16_t> to_pcm(const std::vector<float>& x, double gain, int64_t* clipped = nullptr);

// Samples at either end of the 16-bit range (-32768 or 32767): in a stream
// that was never louder, those that a gain or a program clipped.
int64_t full_scale_samples(const std::vector<int16_t>& pcm);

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
// With `buffer` > 0 the buffers are all of that size instead.
StreamResult evaluate_stream(const std::vector<int16_t>& pcm,
                             const std::vector<PlacedMark>& occurrences, const uint32_t* refs,
                             uint64_t seed, double time_scale = 1.0, int64_t delay = 0,
                             int buffer = 0);

// One report of the detector: where the buffer that reported it ended, the
// reference and the distance of the history from it.
struct BufferReport {
    int64_t end;  // sample after the reporting buffer
    int reference;
    int distance;
};

// How the detector is fed: buffers of `buffer` samples, or of random sizes
// (log-uniform over 1..8192, drawn from `seed`) when `buffer` is 0.
struct Feeding {
    int buffer = 0;
    uint64_t seed = 1;
};

// Every report of the detector over `pcm`, from a reset record.
std::vector<BufferReport> detector_reports(const std::vector<int16_t>& pcm, const uint32_t* refs,
                                           const Feeding& feeding);

// A chain of reports of one reference, each less than `gap` samples after
// the one before: what an app hears as one occurrence.
struct Episode {
    int64_t first, last;  // ends of the first and last reporting buffers
    int reference;
    int reports;
    int best;  // smallest distance
};
std::vector<Episode> episodes_of(const std::vector<BufferReport>& reports, int64_t gap = 44100);

// A stricter confirmation of episodes: at least `min_reports` reports, or
// (with max_distance below the threshold) a best distance at or below it.
struct StrictMode {
    const char* name;
    int min_reports;   // K; 1 confirms every episode
    int max_distance;  // D; 2600 confirms every episode
    bool confirms(const Episode& e) const {
        return e.reports >= min_reports && e.best <= max_distance;
    }
};
// K = 1 (what the detector reports), K = 3, D = 2550, D = 2500.
const std::vector<StrictMode>& strict_modes();

// Per occurrence of `occurrences` (positions as in evaluate_stream), whether
// an episode of its reference confirmed by `mode` starts in its window; and
// the confirmed episodes that start in no occurrence's window.
struct EpisodeResult {
    int detected = 0;
    int false_episodes = 0;
};
EpisodeResult evaluate_episodes(const std::vector<Episode>& episodes,
                                const std::vector<PlacedMark>& occurrences, const StrictMode& mode,
                                double time_scale = 1.0, int64_t delay = 0);

// Fast scoring of a candidate mark: how often its reference is met (best
// distance within the detector's threshold) when the mark is heard in
// interference, at `occurrences` positions that run through the offsets
// within a hop. Each position is a separate stretch: 0.5 s of interference,
// the mark, 0.6 s more, scaled so that nothing clips. The interference comes
// from pools made once, so that every candidate meets the same sound.
enum class Interference {
    WhiteNoise,      // white noise at a mean-power ratio (add_band_noise)
    WhiteNoisePeak,  // white noise at a peak-to-noise ratio (add_peak_noise)
    MusicUnder,      // music-like sound under the mark, `db` mark to music in-band
};
struct ScoreCondition {
    const char* name;
    Interference kind;
    double db;
};
struct ScoreResult {
    int met = 0;  // occurrences whose best distance is within 2600
    int occurrences = 0;
    int worst = 0;    // largest per-occurrence best distance
    double mean = 0;  // mean per-occurrence best distance
};
class MarkScorer {
  public:
    explicit MarkScorer(uint64_t seed);
    ScoreResult score(const std::vector<int16_t>& mark, const uint32_t* reference,
                      const ScoreCondition& condition, int occurrences) const;

  private:
    std::vector<float> noise_, music_;
    double noise_in_band_, music_in_band_;
    uint64_t seed_;
};

// A headerless file of 16-bit native-endian samples, read whole; false when
// it cannot be opened or read, or holds an odd number of bytes.
bool read_raw(const std::string& path, std::vector<int16_t>* out);

// Writes and reads a list of occurrences, one "start length mark" a line.
bool write_occurrences(const std::string& path, const std::vector<PlacedMark>& occurrences,
                       std::string* error);
bool read_occurrences(const std::string& path, std::vector<PlacedMark>* occurrences,
                      std::string* error);

}  // namespace sonel::tools

#endif
