// The exact rate converter: both forms and every block split give the same
// samples, the counts, agreement with a double-precision evaluation of the
// same filter, and its response (passband, images, time alignment).
#include "tools/common/polyphase_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace sonel::tools::detail {
namespace {

using Form = PolyphaseConverter::Form;

std::vector<int16_t> convert_all(PolyphaseConverter& c, const std::vector<int16_t>& frames,
                                 const std::vector<int>& blocks = {}) {
    const int ch = c.filter().channels;
    const int n = static_cast<int>(frames.size()) / ch;
    std::vector<int16_t> out;
    int at = 0;
    for (size_t b = 0; at < n; ++b) {
        const int size = blocks.empty() ? n : std::min(blocks[b % blocks.size()], n - at);
        auto part = c.convert(frames.data() + static_cast<ptrdiff_t>(at) * ch, size);
        out.insert(out.end(), part.begin(), part.end());
        at += size;
    }
    auto rest = c.drain();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Noise at an RMS of `rms` (full scale 1.0), full-scale stretches clipped.
std::vector<int16_t> noise(int frames, int channels, double rms, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(0.0, rms * 32768.0);
    std::vector<int16_t> v(static_cast<size_t>(frames) * channels);
    for (auto& s : v) s = static_cast<int16_t>(std::clamp(std::lround(dist(gen)), -32768L, 32767L));
    return v;
}

// Quiet noise with a stretch of full-scale noise (for the saturation) and of
// extreme values of one sign.
std::vector<int16_t> test_input(int frames, int channels, unsigned seed) {
    std::vector<int16_t> v = noise(frames, channels, 0.1, seed);
    std::mt19937 gen(seed + 1);
    std::uniform_int_distribution<int> full(-32768, 32767);
    const size_t third = v.size() / 3;
    for (size_t i = third; i < 2 * third; ++i) v[i] = static_cast<int16_t>(full(gen));
    for (size_t i = 2 * third; i < 2 * third + 4000 && i < v.size(); ++i) {
        v[i] = (i / 1000) % 2 ? -32768 : 32767;
    }
    return v;
}

int64_t expected_count(int64_t frames, int rate) { return (frames * 44100 + rate - 1) / rate; }

struct RateCase {
    int rate;
    int channels;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " ch";
}
class PolyphaseForms : public ::testing::TestWithParam<RateCase> {};

TEST_P(PolyphaseForms, BestFormAndEveryBlockSplitGiveThePortableSamples) {
    const auto [rate, channels] = GetParam();
    const std::vector<int16_t> input = test_input(60000, channels, 7);
    auto portable = PolyphaseConverter::make(rate, channels, Form::kPortable);
    auto best = PolyphaseConverter::make(rate, channels, Form::kBest);
    ASSERT_TRUE(portable && best);
    const std::vector<int16_t> reference = convert_all(*portable, input);
    EXPECT_EQ(static_cast<int64_t>(reference.size()), expected_count(60000, rate));
    EXPECT_EQ(convert_all(*best, input), reference);
    // Odd, tiny, empty and large blocks, in both forms; the converter is
    // reused after drain().
    for (const std::vector<int>& blocks :
         {std::vector<int>{1}, {0, 3, 0, 1, 17, 7, 8, 9}, {4097, 13, 100000}, {15, 16, 31, 2}}) {
        EXPECT_EQ(convert_all(*best, input, blocks), reference);
        EXPECT_EQ(convert_all(*portable, input, blocks), reference);
    }
}

TEST_P(PolyphaseForms, DrainCompletesTheCount) {
    const auto [rate, channels] = GetParam();
    for (int n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 147, 160, 1000, 48001}) {
        auto c = PolyphaseConverter::make(rate, channels);
        const std::vector<int16_t> input = noise(n, channels, 0.1, static_cast<unsigned>(n));
        EXPECT_EQ(static_cast<int64_t>(convert_all(*c, input, {5}).size()), expected_count(n, rate))
            << n << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PolyphaseForms,
                         ::testing::Values(RateCase{48000, 2}, RateCase{48000, 1},
                                           RateCase{46000, 2}, RateCase{44800, 2},
                                           RateCase{47250, 2}, RateCase{44800, 1}));

TEST(PolyphaseConverter, Avx2FormWhereTheProcessorHasIt) {
    if (!polyphase_kernel_avx2()) GTEST_SKIP() << "no AVX2 here: the portable form alone runs";
    // kBest stereo is then the AVX2 kernel: called directly on one stretch.
    auto c = PolyphaseConverter::make(48000, 2, Form::kPortable);
    const PolyphaseFilter& f = c->filter();
    const std::vector<int16_t> input = test_input(20000, 2, 3);
    // From each side of a group's start (odd groups: pairs across the
    // table's end) and of the table's (16 * phases outputs), over 2.5 tables.
    for (int64_t k0 : {0, 1, 5, 8, 9, 1175, 1176, 1177, 2344, 2351, 2352, 2353, 2360}) {
        const int64_t count = f.phases * 40 + 11;
        std::vector<int16_t> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
        const int64_t first = f.window_start(k0);
        const int16_t* x = input.data() + 2 * 100;  // frame `first` of the stream
        polyphase_kernel_portable(f, x, first, k0, count, a.data());
        polyphase_kernel_avx2()(f, x, first, k0, count, b.data());
        EXPECT_EQ(a, b) << "from output " << k0;
    }
}

TEST(PolyphaseConverter, OnlyRatesAboveTheOutputsUpTo48kHzAndOneOrTwoChannels) {
    for (int rate : {44100, 32000, 96000, 48001, 8000, 0, -48000}) {
        EXPECT_EQ(PolyphaseConverter::make(rate, 2), nullptr) << rate;
    }
    // 47999 Hz would need 44100 phases.
    EXPECT_EQ(PolyphaseConverter::make(47999, 2), nullptr);
    for (int channels : {0, 3, 6}) EXPECT_EQ(PolyphaseConverter::make(48000, channels), nullptr);
    for (int rate : {44200, 45000, 48000}) {
        EXPECT_NE(PolyphaseConverter::make(rate, 1), nullptr) << rate;
        EXPECT_NE(PolyphaseConverter::make(rate, 2), nullptr) << rate;
    }
}

TEST(PolyphaseConverter, TapsOfEveryPhaseSumToOne) {
    auto c = PolyphaseConverter::make(48000, 2);
    const PolyphaseFilter& f = c->filter();
    ASSERT_EQ(f.phases, 147);
    ASSERT_EQ(f.step, 160);
    for (int p = 0; p < f.phases; ++p) {
        int sum = 0;
        for (int j = 0; j < PolyphaseFilter::kTaps; ++j) sum += f.phase_taps[p * 8 + j];
        EXPECT_EQ(sum, 1 << 14) << "phase " << p;
    }
    // So a constant passes exactly, even at full scale.
    const std::vector<int16_t> dc(2 * 5000, -32768);
    std::vector<int16_t> out = convert_all(*c, dc);
    for (size_t k = 8; k + 8 < out.size(); ++k) ASSERT_EQ(out[k], -32768) << k;
}

// Stereo with equal channels is mono: (2 s + 2^14) >> 15 == (s + 2^13) >> 14.
TEST(PolyphaseConverter, StereoOfEqualChannelsIsMono) {
    const std::vector<int16_t> mono = test_input(30000, 1, 11);
    std::vector<int16_t> stereo(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    auto m = PolyphaseConverter::make(48000, 1);
    auto s = PolyphaseConverter::make(48000, 2);
    EXPECT_EQ(convert_all(*s, stereo), convert_all(*m, mono));
}

// The same filter in double precision: the continuous Kaiser-windowed sinc,
// each phase's weights normalised to sum to 1, the channels' mean weighed.
double kaiser_sinc(double d) {
    auto i0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 80; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    };
    if (std::fabs(d) >= 4) return 0;
    const double x = 2 * PolyphaseFilter::kCutoff * d;
    const double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
    return sinc * i0(PolyphaseFilter::kBeta * std::sqrt(1 - d * d / 16)) /
           i0(PolyphaseFilter::kBeta);
}

TEST(PolyphaseConverter, MatchesDoublePrecisionFilterWithinTapQuantisation) {
    for (int channels : {1, 2}) {
        for (int rate : {48000, 44800}) {
            const int n = 40000;
            const std::vector<int16_t> input = test_input(n, channels, 5);
            auto c = PolyphaseConverter::make(rate, channels);
            const std::vector<int16_t> out = convert_all(*c, input);
            ASSERT_EQ(static_cast<int64_t>(out.size()), expected_count(n, rate));
            auto mixed = [&](int64_t frame) {
                if (frame < 0 || frame >= n) return 0.0;
                double s = 0;
                for (int ch = 0; ch < channels; ++ch) s += input[frame * channels + ch];
                return s / channels;
            };
            double quiet_sq = 0;
            int64_t quiet = 0;
            for (int64_t k = 0; k < static_cast<int64_t>(out.size()); ++k) {
                // t = k * rate / 44100 frames: floor and fraction exactly.
                const int64_t base = k * rate / 44100;
                const double frac = static_cast<double>(k * rate % 44100) / 44100.0;
                double w[8], wsum = 0, y = 0, bound = 0;
                for (int j = 0; j < 8; ++j) wsum += w[j] = kaiser_sinc(j - 3 - frac);
                for (int j = 0; j < 8; ++j) {
                    const double x = mixed(base - 3 + j);
                    y += w[j] / wsum * x;
                    bound += std::fabs(x);
                }
                y = std::clamp(y, -32768.0, 32767.0);
                // Each Q14 tap lies within one unit of the exact weight, and
                // the output is rounded once.
                bound = bound / 16384.0 + 0.5 + 1e-6;
                ASSERT_LE(std::fabs(out[k] - y), bound) << "output " << k << " rate " << rate;
                if (base < n / 3 - 8) {
                    quiet_sq += (out[k] - y) * (out[k] - y);
                    ++quiet;
                }
            }
            // On the -20 dBFS stretch: the output's rounding (RMS
            // 1/sqrt(12) = 0.29) and the taps' rounding (RMS 1/sqrt(12)
            // unit each, on 8 frames of RMS 2300 to 3300: 0.12 to 0.16)
            // make about 0.33; a tap off by more shows well above.
            EXPECT_LT(std::sqrt(quiet_sq / quiet), 0.4) << rate << " Hz, " << channels;
        }
    }
}

// Amplitude and phase of the tones at `freqs` (Hz at 44.1 kHz) in `y`, fitted
// jointly by least squares over samples [from, to).
struct Tone {
    double amplitude;
    double phase;  // of sin(2 pi f k / 44100 + phase)
};
std::vector<Tone> fit_tones(const std::vector<int16_t>& y, const std::vector<double>& freqs,
                            size_t from, size_t to) {
    const size_t m = 2 * freqs.size();
    std::vector<double> a(m * m, 0.0), b(m, 0.0);
    std::vector<double> basis(m);
    for (size_t k = from; k < to; ++k) {
        for (size_t i = 0; i < freqs.size(); ++i) {
            const double w = 2 * M_PI * freqs[i] * static_cast<double>(k) / 44100.0;
            basis[2 * i] = std::sin(w);
            basis[2 * i + 1] = std::cos(w);
        }
        for (size_t r = 0; r < m; ++r) {
            b[r] += basis[r] * y[k];
            for (size_t c = 0; c < m; ++c) a[r * m + c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination (the normal equations are well conditioned).
    for (size_t p = 0; p < m; ++p) {
        for (size_t r = p + 1; r < m; ++r) {
            const double f = a[r * m + p] / a[p * m + p];
            for (size_t c = p; c < m; ++c) a[r * m + c] -= f * a[p * m + c];
            b[r] -= f * b[p];
        }
    }
    std::vector<double> x(m);
    for (size_t p = m; p-- > 0;) {
        double s = b[p];
        for (size_t c = p + 1; c < m; ++c) s -= a[p * m + c] * x[c];
        x[p] = s / a[p * m + p];
    }
    std::vector<Tone> tones;
    for (size_t i = 0; i < freqs.size(); ++i) {
        tones.push_back({std::hypot(x[2 * i], x[2 * i + 1]), std::atan2(x[2 * i + 1], x[2 * i])});
    }
    return tones;
}

// A tone on both channels at `rate`: sin(2 pi f n / rate + phase) at frame n.
std::vector<int16_t> tone(int rate, double freq, double amplitude, double phase, int frames) {
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        const double s = amplitude * 32767 * std::sin(2 * M_PI * freq * n / rate + phase);
        v[2 * n] = v[2 * n + 1] = static_cast<int16_t>(std::lround(s));
    }
    return v;
}

struct ToneCase {
    int rate;
    double freq;
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.freq << " Hz at " << c.rate << " Hz"; }
class PolyphaseResponse : public ::testing::TestWithParam<ToneCase> {};

// The tone keeps its level and its phase at output k = input time
// k * rate / 44100 (the filter is centred there); its image, at
// |rate - 44100 - f|, is 70 dB down or more where it falls below 2.75 kHz.
TEST_P(PolyphaseResponse, LevelPhaseAndImage) {
    const auto [rate, freq] = GetParam();
    const double amplitude = 0.5;
    const double phase = 0.7;
    auto c = PolyphaseConverter::make(rate, 2);
    const std::vector<int16_t> out = convert_all(*c, tone(rate, freq, amplitude, phase, rate));
    const double image = std::fabs(rate - 44100 - freq);
    std::vector<double> freqs{freq};
    if (image < 2750) freqs.push_back(image);
    const std::vector<Tone> fit = fit_tones(out, freqs, 100, out.size() - 100);
    const double level_db = 20 * std::log10(fit[0].amplitude / (amplitude * 32767));
    if (freq <= 2500) {
        EXPECT_NEAR(level_db, 0.0, 0.05) << freq << " Hz";
    }
    // An error of a tenth of an input frame would show as 2 pi f / rate / 10.
    const double phase_error = std::remainder(fit[0].phase - phase, 2 * M_PI);
    EXPECT_LT(std::fabs(phase_error), 2 * M_PI * freq / rate / 10) << freq << " Hz";
    if (freqs.size() == 2) {
        const double image_db = 20 * std::log10(fit[1].amplitude / (amplitude * 32767));
        EXPECT_LT(image_db, -70.0) << freq << " Hz, image at " << image << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, PolyphaseResponse,
                         ::testing::Values(ToneCase{48000, 300}, ToneCase{48000, 1000},
                                           ToneCase{48000, 2500}, ToneCase{48000, 2000},
                                           ToneCase{48000, 3500}, ToneCase{44800, 1000},
                                           ToneCase{44800, 2000}, ToneCase{44800, 3000}));

}  // namespace
}  // namespace sonel::tools::detail
