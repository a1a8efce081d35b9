#include "tools/common/mark_synth.h"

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

// A random note: a band chosen uniformly, and a frequency inside it kept
// 1.5 bins away from its edges so that the note's energy stays in one band.
uint32_t random_note(Random& rng) {
    const int band = static_cast<int>(rng.below(SONELFP_BANDS));
    const int32_t lo = fpBandEdges_fxp[band] * 1024 + 1536;
    const int32_t hi = fpBandEdges_fxp[band + 1] * 1024 - 1536;
    return increment_of(rng.between(lo, hi));
}

struct Voice {
    uint32_t phase = 0;
    uint32_t from_inc = 0, to_inc = 0;  // glide from one increment to another
    int32_t from_amp = 0, to_amp = 0;   // Q15 levels
    int32_t glide_pos = 0;              // samples into the glide
    int32_t remaining = 0;              // samples left in the current note
};

}  // namespace

std::vector<int16_t> synthesize_mark_candidate(uint64_t seed, const MarkDesign& design) {
    Random rng(seed);
    const int32_t n =
        static_cast<int32_t>(static_cast<int64_t>(design.duration_ms) * kMarkRate / 1000);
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
    int32_t peak = 1;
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
        if (std::abs(sum) > peak) peak = std::abs(sum);
    }

    // Scale to the requested peak, rounding half away from zero.
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int32_t t = 0; t < n; ++t) {
        const int64_t num = static_cast<int64_t>(mix[static_cast<size_t>(t)]) * design.peak;
        const int64_t q = (num >= 0 ? num + peak / 2 : num - peak / 2) / peak;
        out[static_cast<size_t>(t)] = static_cast<int16_t>(q);
    }
    return out;
}

uint64_t mark_seed(int index) {
    static const uint64_t kSeeds[2] = {65, 66};
    return kSeeds[index & 1];
}

std::vector<int16_t> synthesize_mark(int index) {
    return synthesize_mark_candidate(mark_seed(index));
}

}  // namespace sonel::tools
