#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "fft/fft_fxp.h"
#include "tests/dft_reference.h"

namespace {

using Arr = std::vector<int16_t>;

struct IfftCase {
    const char* name;
    Arr re, im;
    int32_t exponent;
    Arr want_re, want_im;
};

const IfftCase kFixIfftCases[] = {
    // The higher halving limit lets the first stage pass 15000 unhalved.
    {"every_stage_but_one_halves",
     Arr(8, 15000),
     Arr(8, 0),
     2,
     {29995, 0, 0, 0, 1, 0, 0, 0},
     Arr(8, 0)},
    {"impulse_at_1",
     {0, 8000, 0, 0, 0, 0, 0, 0},
     Arr(8, 0),
     0,
     {7999, 5656, 0, -5657, -7999, -5656, 0, 5657},
     {0, 5656, 7999, 5656, 0, -5656, -7999, -5656}},
};

TEST(FixIfft, CheckValues) {
    for (const auto& c : kFixIfftCases) {
        SCOPED_TRACE(c.name);
        Arr re = c.re, im = c.im;
        EXPECT_EQ(fix_ifft(re.data(), im.data(), 3), c.exponent);
        EXPECT_EQ(re, c.want_re);
        EXPECT_EQ(im, c.want_im);
    }
    // fix_fft's lower limit halves every stage of the same data.
    Arr re(8, 15000), im(8, 0);
    EXPECT_EQ(fix_fft(re.data(), im.data(), 3, 1), 3);
    EXPECT_EQ(re, Arr({14997, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(FixIfft, HalvingThresholdIsStrictlyAbove16383InEitherArray) {
    struct {
        bool in_real;
        int16_t value;
        int32_t exponent;
    } cases[] = {{true, 16383, 0},  {false, 16383, 0},  {true, 16384, 1},  {false, 16384, 1},
                 {true, -16384, 1}, {false, -16384, 1}, {true, -16383, 0}, {false, -32768, 1}};
    for (const auto& c : cases) {
        Arr re(8, 0), im(8, 0);
        (c.in_real ? re : im)[5] = c.value;
        EXPECT_EQ(fix_ifft(re.data(), im.data(), 3), c.exponent)
            << c.value << (c.in_real ? " real" : " imag");
    }
}

TEST(FixIfft, UnsupportedSizeTouchesNothing) {
    for (int m : {14, 31, -1, -13}) {
        Arr re(16, 321), im(16, -9);
        EXPECT_EQ(fix_ifft(re.data(), im.data(), m), -1) << m;
        EXPECT_EQ(re, Arr(16, 321));
        EXPECT_EQ(im, Arr(16, -9));
    }
    int16_t re1 = -5, im1 = 77;
    EXPECT_EQ(fix_ifft(&re1, &im1, 0), 0);
    EXPECT_EQ(re1, -5);
    EXPECT_EQ(im1, 77);
}

// Same error budget as fix_fft's comparison (the stage arithmetic is the
// same): each stage adds about 1.5 LSB of truncation error per element, grown
// by at most sqrt(2) per later stage in RMS, below 4 sqrt(n) LSB RMS over m
// stages; the rescale by 2^e multiplies it back.
TEST(FixIfft, MatchesDoublePrecisionInverseDft) {
    std::mt19937 rng(17);
    for (int m : {1, 4, 7, 10, 12}) {
        const int n = 1 << m;
        for (int amplitude : {2000, 16000}) {
            std::uniform_int_distribution<int> d(-amplitude, amplitude);
            Arr re(n), im(n);
            std::vector<std::complex<double>> x(n);
            for (int t = 0; t < n; ++t) {
                re[t] = static_cast<int16_t>(d(rng));
                im[t] = static_cast<int16_t>(d(rng));
                x[t] = {double(re[t]), double(im[t])};
            }
            if (m == 12 && amplitude == 2000) continue;  // keep the O(n^2) DFT cheap
            const auto want = sonel::test::dft(x, +1);
            const int32_t e = fix_ifft(re.data(), im.data(), m);
            ASSERT_GE(e, 0);
            ASSERT_LE(e, m);
            double err2 = 0, sig2 = 0;
            for (int k = 0; k < n; ++k) {
                const std::complex<double> got(std::ldexp(re[k], e), std::ldexp(im[k], e));
                err2 += std::norm(got - want[k]);
                sig2 += std::norm(want[k]);
            }
            const double rms_err = std::sqrt(err2 / n);
            EXPECT_LT(rms_err, 4.0 * std::sqrt(double(n)) * std::ldexp(1.0, e)) << "n=" << n;
            EXPECT_LT(rms_err, 0.05 * std::sqrt(sig2 / n)) << "n=" << n;
        }
    }
}

// ---- 1024 real samples from 512 bins ------------------------------------

using IfftFn = int32_t (*)(const cvec16*, vec16*);

struct Bins {
    cvec16 v;
    explicit Bins(int32_t n = 512) {
        cvec16_init(&v);
        cvec16_set_length(&v, n);
        cvec16_clear(&v);
    }
    ~Bins() { cvec16_free(&v); }
    cplx16& operator[](int k) { return v.data[k]; }
};

struct Samples {
    vec16 v;
    explicit Samples(int32_t n = 0) {
        vec16_init(&v);
        vec16_set_length(&v, n);
        vec16_clear(&v);
    }
    ~Samples() { vec16_free(&v); }
    int16_t operator[](int t) const { return v.data[t]; }
};

struct Inverse {
    const char* name;
    IfftFn fn;
};
const Inverse kInverses[] = {{"wrapping", LumoFft_ifft_fxp}, {"saturating", Psycho_ifft_fxp}};

TEST(RealIfft1024, CheckValuesOfBothRoutines) {
    for (const auto& inv : kInverses) {
        SCOPED_TRACE(inv.name);
        {
            Bins y;
            Samples out(1024);
            EXPECT_EQ(inv.fn(&y.v, &out.v), 2);
            for (int t = 0; t < 1024; ++t) ASSERT_EQ(out[t], 0) << t;
        }
        {
            Bins y;
            y[0] = {8000, 0};
            Samples out(1024);
            EXPECT_EQ(inv.fn(&y.v, &out.v), 2);
            for (int t = 0; t < 1024; ++t) ASSERT_EQ(out[t], 2000) << t;
            y[0] = {0, 8000};  // the imaginary part of bin 0 does not contribute
            inv.fn(&y.v, &out.v);
            for (int t = 0; t < 1024; ++t) ASSERT_EQ(out[t], 0) << t;
        }
        {
            Bins y;
            y[1] = {8000, 0};
            Samples out(1024);
            inv.fn(&y.v, &out.v);
            EXPECT_EQ(out[0], 1999);
            EXPECT_EQ(out[256], 0);
            for (int t = 0; t < 1024; ++t)
                ASSERT_NEAR(out[t], 2000 * std::cos(2 * M_PI * t / 1024), 2.0) << t;
            y[1] = {0, 8000};
            inv.fn(&y.v, &out.v);
            EXPECT_EQ(out[0], 0);
            EXPECT_EQ(out[256], 1999);
            for (int t = 0; t < 1024; ++t)
                ASSERT_NEAR(out[t], 2000 * std::sin(2 * M_PI * t / 1024), 2.0) << t;
        }
    }
}

TEST(RealIfft1024, FinalShiftWrapsOrSaturates) {
    Bins y;
    for (int k = 0; k < 512; ++k) y[k] = {16000, 0};
    Samples wrapped(1024), clamped(1024);
    EXPECT_EQ(LumoFft_ifft_fxp(&y.v, &wrapped.v), 6);
    EXPECT_EQ(Psycho_ifft_fxp(&y.v, &clamped.v), 6);
    EXPECT_EQ(wrapped[1], 3712);
    EXPECT_EQ(clamped[1], 3712);
    EXPECT_EQ(wrapped[0], 15296);
    EXPECT_EQ(clamped[0], 32767);
    // Apart from clamping the two agree sample by sample.
    for (int t = 0; t < 1024; ++t) {
        if (clamped[t] != 32767 && clamped[t] != -32768) {
            ASSERT_EQ(wrapped[t], clamped[t]) << t;
        }
    }
}

TEST(RealIfft1024, TooFewBinsTouchNothingAndShortOutputsAreSized) {
    for (const auto& inv : kInverses) {
        SCOPED_TRACE(inv.name);
        for (int32_t bins : {0, 1, 511}) {
            Bins y(bins);
            Samples out(7);
            out.v.data[3] = 42;
            int16_t* storage = out.v.data;
            EXPECT_EQ(inv.fn(&y.v, &out.v), -1) << bins;
            EXPECT_EQ(out.v.length, 7);
            EXPECT_EQ(out.v.data, storage);
            EXPECT_EQ(out[3], 42);
            EXPECT_EQ(y.v.length, bins);
        }
        for (int32_t len : {0, 1, 1023}) {
            Bins y;
            y[0] = {8000, 0};
            Samples out(len);
            EXPECT_EQ(inv.fn(&y.v, &out.v), 2);
            ASSERT_EQ(out.v.length, 1024);
            EXPECT_EQ(out[0], 2000);
            EXPECT_EQ(out[1023], 2000);
        }
        // More than 512 bins: the rest are ignored. A longer output keeps
        // its length and the samples past 1024.
        Bins y(600);
        y[0] = {8000, 0};
        y[550] = {12345, 321};
        Samples out(1100);
        out.v.data[1050] = -77;
        int16_t* storage = out.v.data;
        EXPECT_EQ(inv.fn(&y.v, &out.v), 2);
        EXPECT_EQ(out.v.length, 1100);
        EXPECT_EQ(out.v.data, storage);
        EXPECT_EQ(out[0], 2000);
        EXPECT_EQ(out[1023], 2000);
        EXPECT_EQ(out[1050], -77);
    }
}

// out[t] = 1/4 Re(sum_{k<512} Y[k] e^(-2 pi i kt/1024)) against double
// precision on random spectra small enough for the output to fit 16 bits.
// The inner transform leaves a little over 1 LSB RMS of truncation error in
// its output (measured 1.2); the final shift scales an LSB to 2^(e-2) output
// units, at most 2^result, and a right shift adds up to one unit. The bound
// of 4 LSB so scaled keeps a margin of 3 over that, while a wrong twiddle,
// index or sign gives errors of the order of the signal, hundreds of LSB.
TEST(RealIfft1024, MatchesDoublePrecisionReference) {
    std::mt19937 rng(23);
    for (const auto& inv : kInverses) {
        for (int amplitude : {100, 300, 2000}) {
            SCOPED_TRACE(testing::Message() << inv.name << " amplitude " << amplitude);
            std::uniform_int_distribution<int> d(-amplitude, amplitude);
            Bins y;
            std::vector<std::complex<double>> spectrum(1024);
            for (int k = 0; k < 512; ++k) {
                y[k] = {static_cast<int16_t>(d(rng)), static_cast<int16_t>(d(rng))};
                spectrum[k] = {double(y[k].real), double(y[k].imag)};
            }
            const auto want = sonel::test::dft(spectrum, -1);
            Samples out(1024);
            const int32_t shift = inv.fn(&y.v, &out.v);
            ASSERT_GE(shift, 0);
            double err2 = 0, sig2 = 0;
            for (int t = 0; t < 1024; ++t) {
                const double w = want[t].real() / 4;
                err2 += (out[t] - w) * (out[t] - w);
                sig2 += w * w;
            }
            const double rms = std::sqrt(err2 / 1024);
            EXPECT_LT(rms, 4.0 * std::ldexp(1.0, shift) + 1.0);
            EXPECT_LT(rms, 0.05 * std::sqrt(sig2 / 1024));
        }
    }
}

vec16 frame(const std::vector<int16_t>& samples) {
    vec16 v;
    vec16_init(&v);
    vec16_set_length(&v, static_cast<int32_t>(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i) v.data[i] = samples[i];
    return v;
}

// The forward transform and back give 2^(7-f) (x[t] + mean - nu (-1)^t), f
// the forward exponent and nu the alternating component. Frames of a few
// off-bin tones and some noise, with and without mean and alternating
// component, at levels where the result fits 16 bits. The deviation bounds
// are the stated accuracy of the pair: on average well below 1% of the
// peak, at most a few percent (at the first and last samples, where the
// truncation bias that the stages carry to the frame's ends collects).
TEST(RealIfft1024, RoundTripReturnsTheScaledFrame) {
    std::mt19937 rng(29);
    std::normal_distribution<double> noise(0, 200);
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        const double mean = variant & 1 ? 1500 : 0;
        const double alternating = variant & 2 ? 1000 : 0;
        std::vector<int16_t> x(1024);
        for (int t = 0; t < 1024; ++t) {
            const double v = 12000 * std::sin(2 * M_PI * 37.3 * t / 1024) +
                             8000 * std::cos(2 * M_PI * 101.7 * t / 1024 + 0.3) + noise(rng) +
                             mean + alternating * (t % 2 ? -1 : 1);
            x[t] = static_cast<int16_t>(std::lround(v));
        }
        double mu = 0, nu = 0;
        for (int t = 0; t < 1024; ++t) {
            mu += x[t];
            nu += t % 2 ? -x[t] : x[t];
        }
        mu /= 1024;
        nu /= 1024;
        vec16 in = frame(x);
        cvec16 y;
        cvec16_init(&y);
        const int32_t f = LumoFft_fft_fxp_new(&in, &y);
        ASSERT_GE(f, 0);
        Samples out(1024);
        LumoFft_ifft_fxp(&y, &out.v);
        double sum_dev = 0, worst = 0, peak = 0;
        for (int t = 0; t < 1024; ++t) {
            const double w = std::ldexp(x[t] + mu - nu * (t % 2 ? -1 : 1), 7 - f);
            sum_dev += std::fabs(out[t] - w);
            worst = std::max(worst, std::fabs(out[t] - w));
            peak = std::max(peak, std::fabs(w));
        }
        EXPECT_LT(sum_dev / 1024, 0.005 * peak);
        EXPECT_LT(worst, 0.05 * peak);
        vec16_free(&in);
        cvec16_free(&y);
    }
}

}  // namespace
