#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "fft/fft_fxp.h"
#include "tests/dft_reference.h"

namespace {

using Arr = std::vector<int16_t>;

struct FixFftCase {
    const char* name;
    Arr re, im;
    int inverse;
    int32_t exponent;
    Arr want_re, want_im;
};

// Check values worked out for the stage arithmetic (truncating shifts,
// halving stages, wrapping stores).
const FixFftCase kFixFftCases[] = {
    {"impulse_at_1_forward",
     {0, 8000, 0, 0, 0, 0, 0, 0},
     Arr(8, 0),
     0,
     0,
     {7999, 5656, 0, -5657, -7999, -5656, 0, 5657},
     {0, -5657, -8000, -5657, 0, 5657, 8000, 5657}},
    {"impulse_at_1_inverse",
     {0, 8000, 0, 0, 0, 0, 0, 0},
     Arr(8, 0),
     1,
     0,
     {7999, 5656, 0, -5657, -7999, -5656, 0, 5657},
     {0, 5656, 7999, 5656, 0, -5656, -7999, -5656}},
    {"14001_halves_first_stage",
     {0, 0, 14001, 0, 0, 0, 0, 0},
     Arr(8, 0),
     0,
     1,
     {6999, 0, -6999, 0, 6999, 0, -6999, 0},
     {0, -7000, 0, 7000, 0, -7000, 0, 7000}},
    {"every_stage_halves",
     Arr(8, 15000),
     Arr(8, 0),
     0,
     3,
     {14997, -1, 0, 0, 1, 1, 0, 0},
     {0, -2, 0, -1, 0, 0, 0, 1}},
    {"minus_32768_counts_as_32768", {0, 0}, {-32768, -1}, 0, 1, {0, 0}, {-16385, -16383}},
};

TEST(FixFft, CheckValues) {
    for (const auto& c : kFixFftCases) {
        SCOPED_TRACE(c.name);
        Arr re = c.re, im = c.im;
        const int m = static_cast<int>(std::log2(re.size()));
        EXPECT_EQ(fix_fft(re.data(), im.data(), m, c.inverse), c.exponent);
        EXPECT_EQ(re, c.want_re);
        EXPECT_EQ(im, c.want_im);
    }
}

TEST(FixFft, HalvingThresholdIsStrictlyAbove14000InEitherArray) {
    struct {
        bool in_real;
        int16_t value;
        int32_t exponent;
    } cases[] = {{true, 14000, 0},  {false, 14000, 0}, {true, 14001, 1},
                 {false, 14001, 1}, {true, -14001, 1}, {false, -14001, 1}};
    for (const auto& c : cases) {
        Arr re(8, 0), im(8, 0);
        (c.in_real ? re : im)[3] = c.value;
        EXPECT_EQ(fix_fft(re.data(), im.data(), 3, 0), c.exponent) << c.value;
    }
}

TEST(FixFft, UnsupportedSizeTouchesNothing) {
    for (int m : {14, 20, -1, -5}) {
        Arr re(16, 123), im(16, -7);
        EXPECT_EQ(fix_fft(re.data(), im.data(), m, 0), -1) << m;
        EXPECT_EQ(re, Arr(16, 123));
        EXPECT_EQ(im, Arr(16, -7));
    }
}

TEST(FixFft, SinglePointIsUnchangedAndZerosStayZero) {
    int16_t re1 = 12345, im1 = -321;
    EXPECT_EQ(fix_fft(&re1, &im1, 0, 0), 0);
    EXPECT_EQ(re1, 12345);
    EXPECT_EQ(im1, -321);
    for (int m = 0; m <= 13; ++m) {
        Arr re(size_t{1} << m, 0), im(size_t{1} << m, 0);
        for (int inverse : {0, 1}) {
            EXPECT_EQ(fix_fft(re.data(), im.data(), m, inverse), 0);
            EXPECT_EQ(re, Arr(re.size(), 0));
            EXPECT_EQ(im, Arr(im.size(), 0));
        }
    }
}

// The fixed-point output times 2^e against a double-precision DFT. Every
// stage truncates its products and, when halving, its pass-through values:
// at most about 1.5 LSB of fresh error per element and stage, which the later
// stages grow by up to sqrt(2) each in RMS (the butterfly is sqrt(2) times a
// rotation). Summed over m stages that stays below 4 sqrt(n) LSB RMS in
// output units; the 2^e rescale multiplies it back. Twiddle rounding adds a
// relative 2^-16 of the signal, negligible at this scale. A wrong twiddle,
// index or sign produces errors of the order of the signal itself.
TEST(FixFft, MatchesDoublePrecisionDftForAllSizes) {
    std::mt19937 rng(7);
    for (int m = 1; m <= 13; ++m) {
        const int n = 1 << m;
        for (int inverse : {0, 1}) {
            for (int amplitude : {3000, 32000}) {
                std::uniform_int_distribution<int> d(-amplitude, amplitude);
                Arr re(n), im(n);
                std::vector<std::complex<double>> x(n);
                for (int t = 0; t < n; ++t) {
                    re[t] = static_cast<int16_t>(d(rng));
                    im[t] = static_cast<int16_t>(d(rng));
                    x[t] = {double(re[t]), double(im[t])};
                }
                if (m > 10 && amplitude == 3000) continue;  // keep the O(n^2) DFT cheap
                const auto want = sonel::test::dft(x, inverse ? 1 : -1);
                const int32_t e = fix_fft(re.data(), im.data(), m, inverse);
                ASSERT_GE(e, 0);
                ASSERT_LE(e, m);
                double err2 = 0, sig2 = 0;
                for (int k = 0; k < n; ++k) {
                    const std::complex<double> got(std::ldexp(re[k], e), std::ldexp(im[k], e));
                    err2 += std::norm(got - want[k]);
                    sig2 += std::norm(want[k]);
                }
                const double rms_err = std::sqrt(err2 / n);
                const double bound = 4.0 * std::sqrt(double(n)) * std::ldexp(1.0, e);
                EXPECT_LT(rms_err, bound) << "n=" << n << " inverse=" << inverse;
                // And the transform is not trivially small: the error is far
                // below the signal.
                EXPECT_LT(rms_err, 0.05 * std::sqrt(sig2 / n)) << "n=" << n;
            }
        }
    }
}

vec16 make_frame(const std::vector<int16_t>& samples) {
    vec16 v;
    vec16_init(&v);
    vec16_set_length(&v, static_cast<int32_t>(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i) v.data[i] = samples[i];
    return v;
}

struct Spectrum {
    int32_t exponent;
    std::vector<cplx16> bins;
};

Spectrum real_fft(const std::vector<int16_t>& samples) {
    vec16 x = make_frame(samples);
    cvec16 y;
    cvec16_init(&y);
    Spectrum s;
    s.exponent = LumoFft_fft_fxp_new(&x, &y);
    s.bins.assign(y.data, y.data + y.length);
    vec16_free(&x);
    cvec16_free(&y);
    return s;
}

void expect_bin(const cplx16& z, int re, int im) {
    EXPECT_EQ(z.real, re);
    EXPECT_EQ(z.imag, im);
}

TEST(RealFft1024, CheckValues) {
    auto dc = real_fft(std::vector<int16_t>(1024, 1000));
    EXPECT_EQ(dc.exponent, 5);
    ASSERT_EQ(dc.bins.size(), 512u);
    expect_bin(dc.bins[0], 31959, 0);
    expect_bin(dc.bins[1], 1, 6);
    expect_bin(dc.bins[2], -1, 2);

    std::vector<int16_t> impulse(1024, 0);
    impulse[0] = 32767;
    auto imp = real_fft(impulse);
    EXPECT_EQ(imp.exponent, 2);
    for (const auto& z : imp.bins) expect_bin(z, 8191, 0);

    std::vector<int16_t> s(1024), c(1024);
    for (int t = 0; t < 1024; ++t) {
        s[t] = static_cast<int16_t>(std::lround(32767 * std::sin(2 * M_PI * 50 * t / 1024)));
        c[t] = static_cast<int16_t>(std::lround(32767 * std::cos(2 * M_PI * 50 * t / 1024)));
    }
    auto ss = real_fft(s);
    EXPECT_EQ(ss.exponent, 9);
    expect_bin(ss.bins[50], 0, 32763);
    auto cc = real_fft(c);
    EXPECT_EQ(cc.exponent, 9);
    expect_bin(cc.bins[50], 32764, -1);

    auto zeros = real_fft(std::vector<int16_t>(1024, 0));
    EXPECT_EQ(zeros.exponent, 0);
    for (const auto& z : zeros.bins) expect_bin(z, 0, 0);
}

TEST(RealFft1024, OutputVectorIsReusedOrResizedTo512) {
    vec16 x = make_frame(std::vector<int16_t>(1024, 0));
    cvec16 y;
    cvec16_init(&y);
    cvec16_set_length(&y, 512);
    cplx16* storage = y.data;
    EXPECT_EQ(LumoFft_fft_fxp_new(&x, &y), 0);
    EXPECT_EQ(y.data, storage);
    cvec16_set_length(&y, 1024);
    EXPECT_EQ(LumoFft_fft_fxp_new(&x, &y), 0);
    EXPECT_EQ(y.length, 512);
    vec16_free(&x);
    cvec16_free(&y);
}

TEST(RealFft1024, InputOfAnotherLengthIsRefusedUntouched) {
    for (int n : {0, 1, 1023, 1025, 2048}) {
        vec16 x;
        vec16_init(&x);
        vec16_set_length(&x, n);
        for (int i = 0; i < n; ++i) x.data[i] = static_cast<int16_t>(i);
        int16_t* storage = x.data;
        cvec16 y;
        cvec16_init(&y);
        cvec16_set_length(&y, 3);
        y.data[0] = {1, 2};
        cplx16* ystorage = y.data;
        EXPECT_EQ(LumoFft_fft_fxp_new(&x, &y), -1) << n;
        EXPECT_EQ(x.data, storage);
        EXPECT_EQ(x.length, n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(x.data[i], static_cast<int16_t>(i));
        EXPECT_EQ(y.data, ystorage);
        EXPECT_EQ(y.length, 3);
        EXPECT_EQ(y.data[0].real, 1);
        vec16_free(&x);
        cvec16_free(&y);
    }
}

// conj(X[k]) 2^-e against the double DFT of the frame. The 512-point complex
// transform contributes the error bound of the test above; the split step
// adds a few LSB of truncation per bin.
TEST(RealFft1024, MatchesConjugateOfDoublePrecisionSpectrum) {
    std::mt19937 rng(11);
    for (int amplitude : {200, 4000, 32767}) {
        std::uniform_int_distribution<int> d(-amplitude, amplitude);
        std::vector<int16_t> x(1024);
        std::vector<double> xd(1024);
        for (int t = 0; t < 1024; ++t) xd[t] = x[t] = static_cast<int16_t>(d(rng));
        const auto want = sonel::test::dft_real(xd);
        const auto got = real_fft(x);
        ASSERT_GE(got.exponent, 0);
        double err2 = 0, sig2 = 0;
        for (int k = 0; k < 512; ++k) {
            const std::complex<double> g(std::ldexp(got.bins[k].real, got.exponent),
                                         std::ldexp(got.bins[k].imag, got.exponent));
            err2 += std::norm(g - std::conj(want[k]));
            sig2 += std::norm(want[k]);
        }
        const double rms_err = std::sqrt(err2 / 512);
        EXPECT_LT(rms_err, (4.0 * std::sqrt(512.0) + 4.0) * std::ldexp(1.0, got.exponent))
            << amplitude;
        EXPECT_LT(rms_err, 0.05 * std::sqrt(sig2 / 512)) << amplitude;
        EXPECT_EQ(got.bins[0].imag, 0);
    }
}

}  // namespace
