#include "tools/common/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tools/common/audio_io.h"

namespace sonel::tools {
namespace {

constexpr double kRate = kMarkRate;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Small portable generator (PCG32), so a seed gives the same scene everywhere.
class Random {
  public:
    explicit Random(uint64_t seed)
        : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {
        next();
    }
    uint32_t next() {
        const uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rot = static_cast<uint32_t>(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }
    double uniform() { return next() / 4294967296.0; }  // [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double noise() { return 2.0 * uniform() - 1.0; }  // [-1, 1)

  private:
    uint64_t state_;
};

// Two-pole resonator with unit gain at its centre frequency.
class Resonator {
  public:
    void tune(double freq, double bandwidth) {
        const double r = std::exp(-std::numbers::pi * bandwidth / kRate);
        a1_ = 2.0 * r * std::cos(kTwoPi * freq / kRate);
        a2_ = -r * r;
        gain_ = 1.0 - r;
    }
    double step(double x) {
        const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

  private:
    double a1_ = 0, a2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

double rms(const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, v.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += v[i] * v[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

void normalise_rms(std::vector<double>* v, double target) {
    const double current = rms(*v);
    if (current > 0)
        for (double& x : *v) x *= target / current;
}

// One talker: syllables of a voiced buzz through three formants, with short
// noisy consonants, grouped into words and phrases with pauses between them.
void add_voice(std::vector<double>* out, Random& rng, double pitch) {
    static constexpr std::array<std::array<double, 3>, 6> kVowels = {{
        {730, 1090, 2440},
        {530, 1840, 2480},
        {270, 2290, 3010},
        {570, 840, 2410},
        {300, 870, 2240},
        {640, 1190, 2390},
    }};
    std::vector<double> voice(out->size(), 0.0);
    Resonator formants[3];
    Resonator hiss;
    hiss.tune(4500, 2500);
    double phase = 0;
    size_t pos = static_cast<size_t>(rng.range(0, 1.5) * kRate);
    while (pos < voice.size()) {
        const int syllables = 1 + static_cast<int>(rng.uniform() * 4);
        for (int s = 0; s < syllables && pos < voice.size(); ++s) {
            const auto& vowel = kVowels[rng.next() % kVowels.size()];
            for (int f = 0; f < 3; ++f)
                formants[f].tune(vowel[f] * rng.range(0.93, 1.07), 80 + 40 * f);
            const size_t consonant = static_cast<size_t>(rng.range(0.02, 0.07) * kRate);
            const size_t length = static_cast<size_t>(rng.range(0.12, 0.28) * kRate);
            const double f0 = pitch * rng.range(0.85, 1.2);
            const double glide = rng.range(-0.25, 0.15);
            for (size_t i = 0; i < consonant && pos + i < voice.size(); ++i)
                voice[pos + i] +=
                    0.25 * hiss.step(rng.noise()) * std::sin(std::numbers::pi * i / consonant);
            pos += consonant;
            for (size_t i = 0; i < length && pos + i < voice.size(); ++i) {
                const double t = static_cast<double>(i) / length;
                phase += f0 * (1.0 + glide * t) / kRate;
                double pulse = 0;
                if (phase >= 1.0) {
                    phase -= 1.0;
                    pulse = 1.0;
                }
                const double excitation = pulse + 0.02 * rng.noise();
                double y = 0;
                for (int f = 0; f < 3; ++f) y += formants[f].step(excitation) / (1 + f);
                voice[pos + i] += 3.0 * y * std::pow(std::sin(std::numbers::pi * t), 0.7);
            }
            pos += length;
        }
        pos += static_cast<size_t>(rng.range(0.08, 0.6) * kRate);  // between words
        if (rng.uniform() < 0.15)
            pos += static_cast<size_t>(rng.range(0.5, 1.5) * kRate);  // breath
    }
    normalise_rms(&voice, 1.0);
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] += voice[i];
}

// A slow progression of soft, slightly detuned four-note chords.
void add_chords(std::vector<double>* out, Random& rng) {
    static constexpr std::array<std::array<int, 4>, 4> kChords = {{
        {48, 55, 60, 64},
        {45, 52, 57, 60},
        {41, 48, 53, 57},
        {43, 50, 55, 59},
    }};
    const size_t chord_length = static_cast<size_t>(2.5 * kRate);
    const size_t release = static_cast<size_t>(0.6 * kRate);
    std::vector<double> music(out->size(), 0.0);
    for (size_t start = 0, n = 0; start < music.size(); start += chord_length, ++n) {
        const auto& chord = kChords[n % kChords.size()];
        for (int note : chord) {
            const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0) * rng.range(0.998, 1.002);
            const double phase0 = rng.range(0, kTwoPi);
            for (size_t i = 0; i < chord_length + release && start + i < music.size(); ++i) {
                const double t = static_cast<double>(i) / kRate;
                const double attack = std::min(1.0, t / 0.15);
                const double decay = std::exp(-t / 1.8);
                const double tail =
                    i < chord_length ? 1.0 : 1.0 - static_cast<double>(i - chord_length) / release;
                const double w = kTwoPi * f * t + phase0;
                const double tone = std::sin(w) + 0.35 * std::sin(2 * w) + 0.12 * std::sin(3 * w);
                music[start + i] += attack * decay * tail * tone;
            }
        }
    }
    normalise_rms(&music, 1.0);
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] += music[i];
}

// Room noise: white noise through a one-pole low-pass, a soft hum under it.
void add_room_noise(std::vector<double>* out, Random& rng) {
    std::vector<double> noise(out->size());
    double y = 0;
    for (size_t i = 0; i < noise.size(); ++i) {
        y = 0.97 * y + 0.03 * rng.noise();
        noise[i] = y + 0.3 * std::sin(kTwoPi * 50.0 * i / kRate);
    }
    normalise_rms(&noise, 1.0);
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] += noise[i];
}

// The mark as a microphone across the room hears it: the direct sound and a
// few weaker reflections.
std::vector<double> through_room(const std::vector<int16_t>& mark) {
    static constexpr struct {
        double delay_ms, gain;
    } kPaths[] = {{0, 1.0}, {6.5, 0.45}, {13.1, 0.3}, {23.7, 0.2}, {41.0, 0.1}};
    const auto longest = static_cast<size_t>(41.0e-3 * kRate) + 1;
    std::vector<double> out(mark.size() + longest, 0.0);
    for (const auto& p : kPaths) {
        const auto d = static_cast<size_t>(p.delay_ms * 1e-3 * kRate);
        for (size_t i = 0; i < mark.size(); ++i) out[i + d] += p.gain * mark[i] / 32768.0;
    }
    return out;
}

}  // namespace

Scene build_scene(const SceneOptions& options, const std::vector<int16_t>& mark0,
                  const std::vector<int16_t>& mark1) {
    Random rng(options.seed);
    const auto n = static_cast<size_t>(options.seconds * kRate);
    std::vector<double> background(n, 0.0);
    const double pitches[] = {110, 135, 190, 220};
    for (double pitch : pitches) add_voice(&background, rng, pitch);
    std::vector<double> music(n, 0.0), room(n, 0.0);
    add_chords(&music, rng);
    add_room_noise(&room, rng);
    for (size_t i = 0; i < n; ++i)
        background[i] = background[i] / 4.0 + 0.5 * music[i] + 0.15 * room[i];
    const double background_rms = rms(background);

    Scene scene;
    std::vector<double> mix = background;
    const std::vector<int16_t>* marks[] = {&mark0, &mark1};
    const double starts[] = {0.25, 0.58};
    for (int index = 0; index < (options.with_marks ? 2 : 0); ++index) {
        std::vector<double> heard = through_room(*marks[index]);
        const double mark_rms = rms(heard, 0, marks[index]->size());
        const double gain =
            mark_rms > 0 ? background_rms * std::pow(10.0, options.mark_snr_db / 20.0) / mark_rms
                         : 0.0;
        const auto start = static_cast<size_t>(starts[index] * options.seconds * kRate);
        for (size_t i = 0; i < heard.size() && start + i < n; ++i)
            mix[start + i] += gain * heard[i];
        scene.marks.push_back(
            {index, static_cast<int64_t>(start),
             static_cast<int64_t>(std::min(marks[index]->size(), n - std::min(n, start)))});
    }

    // Level the whole scene to peaks at about -3 dBFS.
    double peak = 0;
    for (double x : mix) peak = std::max(peak, std::abs(x));
    const double scale = peak > 0 ? 0.7 * 32767.0 / peak : 0.0;
    scene.samples.resize(n);
    for (size_t i = 0; i < n; ++i)
        scene.samples[i] =
            static_cast<int16_t>(std::lround(std::clamp(mix[i] * scale, -32768.0, 32767.0)));
    return scene;
}

}  // namespace sonel::tools
