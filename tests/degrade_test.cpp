// The conditions of sonel check, probed with tones whose fate each condition
// decides: what passes, what is removed, how the level and the pitch change.
#include "tools/common/degrade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using sonel::tools::Condition;
using sonel::tools::degrade;
using sonel::tools::in_band_rms;

constexpr double kRate = 44100.0;

std::vector<int16_t> tone(double freq, double amplitude, double seconds) {
    std::vector<int16_t> x(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * freq * i / kRate)));
    return x;
}

double rms(const std::vector<int16_t>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// Frequency from the rising zero crossings over the middle of the signal.
double frequency(const std::vector<int16_t>& x) {
    const size_t from = x.size() / 4, to = 3 * x.size() / 4;
    size_t first = 0, last = 0, count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (!count) first = i;
            last = i;
            ++count;
        }
    return count > 1 ? (count - 1) * kRate / static_cast<double>(last - first) : 0.0;
}

std::vector<int16_t> through(const std::vector<int16_t>& x, Condition c, double reference = 0,
                             uint64_t seed = 1) {
    std::vector<int16_t> out;
    std::string error;
    EXPECT_TRUE(degrade(x, c, reference, seed, &out, &error)) << error;
    return out;
}

TEST(InBandRms, MeasuresOnlyTheFingerprintBand) {
    const struct {
        double freq, expected_db;  // level relative to the tone's own RMS
    } cases[] = {{1000.0, 0.0}, {600.0, 0.0}, {150.0, -40.0}, {3000.0, -40.0}};
    for (const auto& c : cases) {
        const std::vector<int16_t> x = tone(c.freq, 10000, 1.0);
        const double level = db(in_band_rms(x, kRate, 4410, 39690) / (10000 / std::sqrt(2.0)));
        if (c.expected_db == 0.0)
            EXPECT_NEAR(level, 0.0, 0.3) << c.freq << " Hz";
        else
            EXPECT_LT(level, c.expected_db) << c.freq << " Hz";
    }
}

TEST(Degrade, NoiseSitsAtTheAskedInBandLevelAndFollowsItsSeed) {
    const std::vector<int16_t> silence(44100, 0);
    for (Condition c : {Condition::kNoise5, Condition::kNoise10}) {
        const double above = c == Condition::kNoise5 ? 5.0 : 10.0;
        const std::vector<int16_t> noise = through(silence, c, 100.0);
        EXPECT_NEAR(db(in_band_rms(noise, kRate, 0, 44100) / 100.0), above, 0.3);
    }
    EXPECT_EQ(through(silence, Condition::kNoise5, 100.0, 7),
              through(silence, Condition::kNoise5, 100.0, 7));
    EXPECT_NE(through(silence, Condition::kNoise5, 100.0, 7),
              through(silence, Condition::kNoise5, 100.0, 8));
    // Sound and noise that would clip together are lowered as a whole.
    const std::vector<int16_t> loud = tone(1000, 30000, 1.0);
    const std::vector<int16_t> noisy = through(loud, Condition::kNoise10, 21213.0);
    int peak = 0;
    for (int16_t v : noisy) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LE(peak, 32767);
    EXPECT_GT(peak, 30000);
}

TEST(Degrade, EachConditionDoesWhatItsNameSays) {
    const std::vector<int16_t> in_band = tone(1000, 8000, 2.0);
    const std::vector<int16_t> low = tone(100, 8000, 2.0), high = tone(5000, 8000, 2.0);
    const size_t n = in_band.size();
    const double level = rms(in_band, n / 4, 3 * n / 4);
    auto middle_level = [](const std::vector<int16_t>& x) {
        return rms(x, x.size() / 4, 3 * x.size() / 4);
    };

    EXPECT_EQ(through(in_band, Condition::kClean), in_band);
    for (Condition c : {Condition::kBandPass, Condition::kResample, Condition::kMp3,
                        Condition::kGsm, Condition::kReverb}) {
        const std::vector<int16_t> out = through(in_band, c);
        EXPECT_NEAR(db(middle_level(out) / level), 0.0, c == Condition::kReverb ? 4.0 : 1.5)
            << static_cast<int>(c);
        EXPECT_NEAR(frequency(out), 1000.0, 2.0) << static_cast<int>(c);
    }
    EXPECT_EQ(through(in_band, Condition::kResample).size(), n);
    EXPECT_LT(db(middle_level(through(low, Condition::kBandPass)) / level), -20.0);
    EXPECT_LT(db(middle_level(through(high, Condition::kGsm)) / level), -30.0);
    EXPECT_NEAR(db(middle_level(through(in_band, Condition::kGain45)) / level), -45.0, 0.1);

    const std::vector<int16_t> fast = through(in_band, Condition::kSpeedUp);
    const std::vector<int16_t> slow = through(in_band, Condition::kSpeedDown);
    EXPECT_NEAR(static_cast<double>(fast.size()), n / 1.02, 2.0);
    EXPECT_NEAR(static_cast<double>(slow.size()), n / 0.98, 2.0);
    EXPECT_NEAR(frequency(fast), 1020.0, 2.0);
    EXPECT_NEAR(frequency(slow), 980.0, 2.0);

    // A room keeps sounding after the source stops.
    std::vector<int16_t> burst = tone(1000, 8000, 0.5);
    burst.resize(burst.size() + 22050, 0);
    const std::vector<int16_t> room = through(burst, Condition::kReverb);
    EXPECT_GT(db(rms(room, 22050 + 2205, 22050 + 6615) / level), -40.0);
    EXPECT_EQ(rms(burst, 22050 + 2205, 22050 + 6615), 0.0);
}

}  // namespace
