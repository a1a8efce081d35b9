#include "tools/common/mark_synth.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fft/fft_fxp.h"
#include "fingerprint/fingerprint_fxp.h"

namespace sonel::tools {
namespace {

// SplitMix64: small, well mixed, and defined entirely by integer arithmetic.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
    // Uniform in [lo, hi].
    int32_t between(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(below(static_cast<uint32_t>(hi - lo + 1)));
    }

  private:
    uint64_t state_;
};

// Sine of a 32-bit phase (a full turn is 2^32), Q15, from the library's
// 8192-point table with linear interpolation between entries.
int32_t sine(uint32_t phase) {
    auto entry = [](uint32_t i) -> int32_t {
        i &= 8191;
        // The table holds three quarters of a turn; sin(x + pi) = -sin(x).
        return i < SONEL_SINEWAVE_LENGTH ? Sinewave[i] : -Sinewave[i - 4096];
    };
    const uint32_t index = phase >> 19;
    const int32_t frac = static_cast<int32_t>((phase >> 3) & 0xFFFF);
    const int32_t a = entry(index);
    const int32_t b = entry(index + 1);
    return a + static_cast<int32_t>((static_cast<int64_t>(b - a) * frac) >> 16);
}

// A frequency expressed as a phase increment: bin k of the fingerprint's
// transform (k * rate / 8192) advances the phase by k * 2^19 per sample.
// Positions are in 1/1024 of a bin.
uint32_t increment_of(int32_t bin_1024) { return static_cast<uint32_t>(bin_1024) << 9; }

// A frequency inside `band`, kept 1.5 bins away from its edges so that the
// note's energy stays in one band.
uint32_t note_in_band(Random& rng, int band) {
    const int32_t lo = fpBandEdges_fxp[band] * 1024 + 1536;
    const int32_t hi = fpBandEdges_fxp[band + 1] * 1024 - 1536;
    return increment_of(rng.between(lo, hi));
}

// A random note: a band chosen uniformly, and a frequency inside it.
uint32_t random_note(Random& rng) {
    const int band = static_cast<int>(rng.below(SONELFP_BANDS));
    return note_in_band(rng, band);
}

struct Voice {
    uint32_t phase = 0;
    uint32_t from_inc = 0, to_inc = 0;  // glide from one increment to another
    int32_t from_amp = 0, to_amp = 0;   // Q15 levels
    int32_t glide_pos = 0;              // samples into the glide
    int32_t remaining = 0;              // samples left in the current note
};

// Hopping voices, with the fades applied; `peak` receives the largest magnitude.
std::vector<int32_t> hopping_voices(Random& rng, const MarkDesign& design, int32_t n,
                                    int32_t* peak) {
    const int32_t glide = design.glide_ms * kMarkRate / 1000;
    const int32_t fade = design.fade_ms * kMarkRate / 1000;
    const int32_t min_note = design.min_note_ms * kMarkRate / 1000;
    const int32_t max_note = design.max_note_ms * kMarkRate / 1000;

    std::vector<Voice> voices(static_cast<size_t>(design.voices));
    for (Voice& v : voices) {
        v.phase = static_cast<uint32_t>(rng.next() >> 32);
        v.from_inc = v.to_inc = random_note(rng);
        v.from_amp = v.to_amp = rng.between(12000, 32767);
        v.glide_pos = glide;
        // Voices start part-way into a note so that they do not hop together.
        v.remaining = rng.between(1, max_note);
    }

    std::vector<int32_t> mix(static_cast<size_t>(n));
    *peak = 1;
    for (int32_t t = 0; t < n; ++t) {
        int32_t sum = 0;
        for (Voice& v : voices) {
            if (v.remaining == 0) {
                v.from_inc = v.to_inc;
                v.from_amp = v.to_amp;
                v.to_inc = random_note(rng);
                v.to_amp = rng.between(12000, 32767);
                v.glide_pos = 0;
                v.remaining = rng.between(min_note, max_note);
            }
            --v.remaining;
            uint32_t inc = v.to_inc;
            int32_t amp = v.to_amp;
            if (v.glide_pos < glide) {
                const int64_t g = v.glide_pos++;
                inc = static_cast<uint32_t>(static_cast<int64_t>(v.from_inc) +
                                            (static_cast<int64_t>(v.to_inc) - v.from_inc) * g /
                                                glide);
                amp = static_cast<int32_t>(
                    v.from_amp + (static_cast<int64_t>(v.to_amp) - v.from_amp) * g / glide);
            }
            v.phase += inc;
            sum += static_cast<int32_t>((static_cast<int64_t>(amp) * sine(v.phase)) >> 15);
        }
        const int32_t edge = t < n - 1 - t ? t : n - 1 - t;
        if (edge < fade) sum = static_cast<int32_t>(static_cast<int64_t>(sum) * edge / fade);
        mix[static_cast<size_t>(t)] = sum;
        if (std::abs(sum) > *peak) *peak = std::abs(sum);
    }
    return mix;
}

// `count` bands of which no two are neighbours, chosen at random; with
// `fresh`, bands not in `previous` first.
std::vector<int> pick_bands(Random& rng, int count, const std::vector<bool>& previous, bool fresh) {
    std::vector<int> chosen;
    std::vector<bool> blocked(SONELFP_BANDS, false);
    std::vector<int> open;
    for (int pass = fresh ? 0 : 1; pass < 2; ++pass) {
        while (static_cast<int>(chosen.size()) < count) {
            open.clear();
            for (int b = 0; b < SONELFP_BANDS; ++b)
                if (!blocked[static_cast<size_t>(b)] &&
                    (pass == 1 || !previous[static_cast<size_t>(b)]))
                    open.push_back(b);
            if (open.empty()) break;
            const int b = open[rng.below(static_cast<uint32_t>(open.size()))];
            chosen.push_back(b);
            for (int k = b - 1; k <= b + 1; ++k)
                if (k >= 0 && k < SONELFP_BANDS) blocked[static_cast<size_t>(k)] = true;
        }
    }
    return chosen;
}

// sin^2 of a quarter turn times (i + 1/2) / r, Q15: a raised-cosine ramp of r samples.
int32_t raised_cosine(int32_t i, int32_t r) {
    const uint32_t phase =
        static_cast<uint32_t>((static_cast<uint64_t>(2 * i + 1) << 29) / static_cast<uint64_t>(r));
    const int32_t s = sine(phase);
    return (s * s) >> 15;
}

struct Tone {
    uint32_t phase, inc;
    int32_t amp;
};

// Advances every tone by one sample; their sum, Q0.
int64_t next_sum(std::vector<Tone>& tones) {
    int64_t s = 0;
    for (Tone& tone : tones) {
        tone.phase += tone.inc;
        s += (static_cast<int64_t>(tone.amp) * sine(tone.phase)) >> 15;
    }
    return s;
}

// What one event sounds: its tones, the floor in the bands without one,
// and which bands have a tone (the next event avoids them when it can).
struct EventTones {
    std::vector<Tone> tones, floor;
    std::vector<bool> used;
};

// The event's tones, then its floor, drawn in that order: the order of the
// draws is what fixes the committed marks.
EventTones draw_event_tones(Random& rng, const MarkDesign& design,
                            const std::vector<bool>& previous) {
    constexpr int32_t kToneAmp = 8192;  // Q15 amplitude of one tone
    EventTones event;
    event.used.assign(SONELFP_BANDS, false);
    for (int b : pick_bands(rng, design.tones, previous, design.fresh_bands)) {
        event.used[static_cast<size_t>(b)] = true;
        const uint32_t phase = static_cast<uint32_t>(rng.next() >> 32);
        event.tones.push_back({phase, note_in_band(rng, b), kToneAmp});
    }
    if (design.floor_level > 0)
        for (int b = 0; b < SONELFP_BANDS; ++b) {
            if (event.used[static_cast<size_t>(b)]) continue;
            const uint32_t phase = static_cast<uint32_t>(rng.next() >> 32);
            event.floor.push_back(
                {phase, note_in_band(rng, b), (kToneAmp * design.floor_level) >> 15});
        }
    return event;
}

// Adds an event of `len` samples at `start` whose tones sound from r before
// it to r after it, rising and falling over 2r, so that neighbouring events
// cross-fade; the floor sounds within the event only.
void add_crossfaded_event(std::vector<int32_t>& mix, EventTones& event, int32_t start, int32_t len,
                          int32_t r) {
    const int32_t n = static_cast<int32_t>(mix.size());
    const int32_t span = len + 2 * r;
    for (int32_t u = 0; u < span; ++u) {
        int64_t s = next_sum(event.tones);
        const int32_t edge = std::min(u, span - 1 - u);
        if (edge < 2 * r) s = (s * raised_cosine(edge, 2 * r)) >> 15;
        const int32_t t = start - r + u;
        if (t >= 0 && t < n) mix[static_cast<size_t>(t)] += static_cast<int32_t>(s);
    }
    for (int32_t t = start; t < start + len; ++t)
        mix[static_cast<size_t>(t)] += static_cast<int32_t>(next_sum(event.floor));
}

// `first` with the starting phases, out of `tries` draws (the first being
// its own), whose peak over an event of `len` samples with raised-cosine
// edges of r is lowest: the lower the crest, the louder the mark can be.
std::vector<Tone> lowest_peak_phases(Random& rng, const std::vector<Tone>& first, int tries,
                                     int32_t len, int32_t r) {
    std::vector<Tone> tones = first;
    int64_t lowest = INT64_MAX;
    for (int k = 0; k < std::max(1, tries); ++k) {
        std::vector<Tone> trial = first;
        if (k > 0)
            for (Tone& tone : trial) tone.phase = static_cast<uint32_t>(rng.next() >> 32);
        int64_t trial_peak = 0;
        for (int32_t t = 0; t < len; ++t) {
            int64_t s = next_sum(trial);
            const int32_t edge = std::min(t, len - 1 - t);
            if (edge < r) s = (s * raised_cosine(edge, r)) >> 15;
            trial_peak = std::max(trial_peak, s < 0 ? -s : s);
        }
        if (trial_peak < lowest) {
            lowest = trial_peak;
            tones = first;
            for (size_t i = 0; i < tones.size(); ++i) {
                // The phases this try started from.
                tones[i].phase = trial[i].phase - static_cast<uint32_t>(len) * trial[i].inc;
            }
        }
    }
    return tones;
}

// Writes an event of `len` samples at `start` that stands alone: its tones
// with raised-cosine edges of r, the floor under them at full level, the
// whole scaled to one peak for every event when `same_peak`.
void write_event(std::vector<int32_t>& mix, std::vector<Tone>& tones, std::vector<Tone>& floor,
                 int32_t start, int32_t len, int32_t r, bool same_peak) {
    constexpr int32_t kEventPeak = 65536;  // every event's peak, with same_peak
    std::vector<int64_t> event(static_cast<size_t>(len), 0);
    int64_t event_peak = 1;
    for (int32_t t = 0; t < len; ++t) {
        int64_t s = next_sum(tones);
        const int32_t edge = std::min(t, len - 1 - t);
        if (edge < r) s = (s * raised_cosine(edge, r)) >> 15;
        s += next_sum(floor);
        event[static_cast<size_t>(t)] = s;
        event_peak = std::max(event_peak, s < 0 ? -s : s);
    }
    for (int32_t t = 0; t < len; ++t) {
        int64_t s = event[static_cast<size_t>(t)];
        if (same_peak) s = s * kEventPeak / event_peak;
        mix[static_cast<size_t>(start + t)] = static_cast<int32_t>(s);
    }
}

// Fades the first and last `fade` samples in and out linearly; returns the
// largest magnitude left (at least 1).
int32_t fade_ends(std::vector<int32_t>& mix, int32_t fade) {
    const int32_t n = static_cast<int32_t>(mix.size());
    int32_t peak = 1;
    for (int32_t t = 0; t < n; ++t) {
        int32_t& sum = mix[static_cast<size_t>(t)];
        const int32_t edge = t < n - 1 - t ? t : n - 1 - t;
        if (edge < fade) sum = static_cast<int32_t>(static_cast<int64_t>(sum) * edge / fade);
        if (std::abs(sum) > peak) peak = std::abs(sum);
    }
    return peak;
}

// Tone events, with the fades applied; `peak` receives the largest magnitude.
std::vector<int32_t> tone_events(Random& rng, const MarkDesign& design, int32_t n, int32_t* peak) {
    const int32_t min_event = design.min_event_ms * kMarkRate / 1000;
    const int32_t max_event = design.max_event_ms * kMarkRate / 1000;
    const int32_t ramp = design.ramp_ms * kMarkRate / 1000;
    const int32_t fade = design.fade_ms * kMarkRate / 1000;

    std::vector<int32_t> mix(static_cast<size_t>(n));
    std::vector<bool> previous(SONELFP_BANDS, false);
    for (int32_t start = 0; start < n;) {
        const int32_t len = std::min(rng.between(min_event, max_event), n - start);
        EventTones event = draw_event_tones(rng, design, previous);
        if (design.overlap) {
            // One ramp for all events, at most half the shortest, so that
            // the cross-fades keep the level sums constant.
            add_crossfaded_event(mix, event, start, len, std::min(ramp, min_event / 2));
        } else {
            const int32_t r = std::min(ramp, len / 2);
            std::vector<Tone> tones =
                lowest_peak_phases(rng, event.tones, design.phase_tries, len, r);
            write_event(mix, tones, event.floor, start, len, r, design.event_peak);
        }
        previous = event.used;
        start += len;
    }
    *peak = fade_ends(mix, fade);
    return mix;
}

}  // namespace

std::vector<int16_t> synthesize_mark_candidate(uint64_t seed, const MarkDesign& design) {
    Random rng(seed);
    const int32_t n =
        static_cast<int32_t>(static_cast<int64_t>(design.duration_ms) * kMarkRate / 1000);
    int32_t peak = 1;
    const std::vector<int32_t> mix = design.family == MarkFamily::ToneEvents
                                         ? tone_events(rng, design, n, &peak)
                                         : hopping_voices(rng, design, n, &peak);

    // Scale to the requested peak, rounding half away from zero.
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int32_t t = 0; t < n; ++t) {
        const int64_t num = static_cast<int64_t>(mix[static_cast<size_t>(t)]) * design.peak;
        const int64_t q = (num >= 0 ? num + peak / 2 : num - peak / 2) / peak;
        out[static_cast<size_t>(t)] = static_cast<int16_t>(q);
    }
    return out;
}

const MarkDesign& mark_design() {
    // Chosen by tools/research/select_marks.sh (design "ev3-60-hard-ph4" of
    // tools/research/evaluate_candidates.cpp): three tones per event of 50 to
    // 70 ms in bands that are not neighbours, switched with 2 ms ramps, each
    // event at the same peak with the lowest-peak of four phase draws, and an
    // in-band floor 30 dB under a tone.
    static const MarkDesign kDesign = [] {
        MarkDesign d;
        d.family = MarkFamily::ToneEvents;
        d.tones = 3;
        d.min_event_ms = 50;
        d.max_event_ms = 70;
        d.ramp_ms = 2;
        d.fresh_bands = true;
        d.event_peak = true;
        d.phase_tries = 4;
        d.floor_level = 1036;
        return d;
    }();
    return kDesign;
}

uint64_t mark_seed(int index) {
    static const uint64_t kSeeds[2] = {29, 42};
    return kSeeds[index & 1];
}

std::vector<int16_t> synthesize_mark(int index) {
    return synthesize_mark_candidate(mark_seed(index), mark_design());
}

}  // namespace sonel::tools
