#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "fft/fft_fxp.h"

namespace {

constexpr int kN = 8192;
constexpr int kBins = 4096;

struct Frame {
    vec16 v;
    explicit Frame(int32_t n = kN, int16_t fill = 0) {
        vec16_init(&v);
        vec16_set_length(&v, n);
        for (int t = 0; t < n; ++t) v.data[t] = fill;
    }
    ~Frame() { vec16_free(&v); }
    int16_t& operator[](int t) { return v.data[t]; }
};

struct Spectrum {
    cvec16 v;
    explicit Spectrum(int32_t n = kBins) {
        cvec16_init(&v);
        cvec16_set_length(&v, n);
        cvec16_clear(&v);
    }
    ~Spectrum() { cvec16_free(&v); }
    cplx16& operator[](int k) { return v.data[k]; }
};

void expect_bin(const cplx16& z, int re, int im) {
    EXPECT_EQ(z.real, re);
    EXPECT_EQ(z.imag, im);
}

Frame tone(double bin, bool cosine) {
    Frame x;
    for (int t = 0; t < kN; ++t) {
        const double a = 2 * M_PI * bin * t / kN;
        x[t] = static_cast<int16_t>(std::lround(32767 * (cosine ? std::cos(a) : std::sin(a))));
    }
    return x;
}

TEST(LongFft, ForwardCheckValues) {
    {
        Frame x;
        Spectrum y(0);
        EXPECT_EQ(LumoFft_fftSync_fxp(&x.v, &y.v), 0);
        ASSERT_EQ(y.v.length, kBins);
        for (int k = 0; k < kBins; ++k) ASSERT_EQ(y[k].real | y[k].imag, 0) << k;
    }
    {
        Frame x(kN, 1000);
        Spectrum y;
        EXPECT_EQ(LumoFft_fftSync_fxp(&x.v, &y.v), 8);
        expect_bin(y[0], 31953, 0);
        for (int k = 1; k < kBins; ++k) {
            ASSERT_LE(std::abs(y[k].real), 20) << k;
            ASSERT_LE(std::abs(y[k].imag), 20) << k;
        }
    }
    {
        Frame x;
        x[0] = 32767;
        Spectrum y;
        EXPECT_EQ(LumoFft_fftSync_fxp(&x.v, &y.v), 2);
        for (int k = 0; k < kBins; ++k) {
            ASSERT_EQ(y[k].real, 8191) << k;
            ASSERT_EQ(y[k].imag, 0) << k;
        }
    }
    struct {
        int bin;
        bool cosine;
        int re, im;
    } tones[] = {{1000, false, 1, -32760}, {1000, true, 32760, 2}, {3000, false, 2, -32761}};
    for (const auto& c : tones) {
        Frame x = tone(c.bin, c.cosine);
        Spectrum y;
        EXPECT_EQ(LumoFft_fftSync_fxp(&x.v, &y.v), 12) << c.bin;
        expect_bin(y[c.bin], c.re, c.im);
    }
}

TEST(LongFft, InverseCheckValues) {
    {
        Spectrum y;
        Frame x(0);
        EXPECT_EQ(LumoFft_ifftSync_fxp(&y.v, &x.v), 0);
        ASSERT_EQ(x.v.length, kN);
        for (int t = 0; t < kN; ++t) ASSERT_EQ(x[t], 0) << t;
    }
    {
        Spectrum y;
        y[0] = {8000, 0};
        Frame x;
        EXPECT_EQ(LumoFft_ifftSync_fxp(&y.v, &x.v), 0);
        for (int t = 0; t < kN; ++t) ASSERT_EQ(x[t], t % 2 ? 0 : 8000) << t;
        y[0] = {0, 8000};
        EXPECT_EQ(LumoFft_ifftSync_fxp(&y.v, &x.v), 0);
        for (int t = 0; t < kN; ++t) ASSERT_EQ(x[t], t % 2 ? 0 : -7999) << t;
    }
    {
        Spectrum y;
        y[1] = {8000, 0};
        Frame x;
        EXPECT_EQ(LumoFft_ifftSync_fxp(&y.v, &x.v), 0);
        EXPECT_EQ(x[0], 7989);
        EXPECT_EQ(x[2048], -10);
        for (int t = 0; t < kN; ++t) ASSERT_NEAR(x[t], 8000 * std::cos(2 * M_PI * t / kN), 24) << t;
    }
    {
        // A constant frame comes back with its even samples at twice the
        // scaled level and its odd samples at zero.
        Frame x(kN, 1000);
        Spectrum y;
        ASSERT_EQ(LumoFft_fftSync_fxp(&x.v, &y.v), 8);
        Frame back;
        EXPECT_EQ(LumoFft_ifftSync_fxp(&y.v, &back.v), 2);
        // The truncation bias of the stages collects at the first samples
        // (6805 and -1290 at t = 0, 1); on average both stay within 0.5% of
        // the level.
        double dev_even = 0, dev_odd = 0;
        for (int t = 0; t < kN; t += 2) {
            dev_even += std::fabs(back[t] - 8000.0);
            dev_odd += std::fabs(double(back[t + 1]));
        }
        EXPECT_LT(dev_even / kBins, 40);
        EXPECT_LT(dev_odd / kBins, 40);
    }
}

TEST(LongFft, WrongLengthsTouchNothing) {
    for (int32_t n : {0, 1, kN - 1, kN + 1, 2 * kN}) {
        Frame x(n, 5);
        Spectrum y(3);
        y[1] = {7, -7};
        cplx16* storage = y.v.data;
        EXPECT_EQ(LumoFft_fftSync_fxp(&x.v, &y.v), -1) << n;
        EXPECT_EQ(y.v.length, 3);
        EXPECT_EQ(y.v.data, storage);
        expect_bin(y[1], 7, -7);
        EXPECT_EQ(x.v.length, n);
        if (n > 0) {
            EXPECT_EQ(x[n - 1], 5);
        }
    }
    for (int32_t n : {0, 1, kBins - 1, kBins + 1}) {
        Spectrum y(n);
        Frame x(5, 9);
        int16_t* storage = x.v.data;
        EXPECT_EQ(LumoFft_ifftSync_fxp(&y.v, &x.v), -1) << n;
        EXPECT_EQ(x.v.length, 5);
        EXPECT_EQ(x.v.data, storage);
        EXPECT_EQ(x[4], 9);
        EXPECT_EQ(y.v.length, n);
    }
    // Outputs of the right length keep their storage.
    Frame x;
    Spectrum y;
    cplx16* bins = y.v.data;
    int16_t* samples = x.v.data;
    EXPECT_EQ(LumoFft_fftSync_fxp(&x.v, &y.v), 0);
    EXPECT_EQ(y.v.data, bins);
    EXPECT_EQ(LumoFft_ifftSync_fxp(&y.v, &x.v), 0);
    EXPECT_EQ(x.v.data, samples);
}

// Double-precision sum_t x[t] e^(sign 2 pi i k t / n) for one k.
std::complex<double> dft_bin(const std::vector<std::complex<double>>& x, int k, int sign) {
    const size_t n = x.size();
    std::complex<double> acc = 0;
    for (size_t t = 0; t < n; ++t) {
        const double angle = sign * 2.0 * M_PI * double((size_t(k) * t) % n) / double(n);
        acc += x[t] * std::polar(1.0, angle);
    }
    return acc;
}

// The spectrum times 2^e against a double-precision DFT on 50 bins (the
// edges, the middle and random ones; a full 8192-point DFT is too slow under
// the sanitizers). The 4096-point transform inside has fix_fft's error
// budget: about 1.5 LSB of truncation per element and stage, grown by up to
// sqrt(2) per later stage in RMS, below 4 sqrt(4096) LSB RMS (measured 91
// for a quiet frame, whose stages mostly do not halve, 29 for a loud one);
// the split step adds a few LSB. A wrong twiddle, partner or sign gives
// errors of the order of the signal (about 6000 LSB here).
TEST(LongFft, ForwardMatchesDoublePrecisionDft) {
    std::mt19937 rng(31);
    for (int amplitude : {1000, 30000}) {
        std::uniform_int_distribution<int> d(-amplitude, amplitude);
        Frame x;
        std::vector<std::complex<double>> xd(kN);
        for (int t = 0; t < kN; ++t) {
            x[t] = static_cast<int16_t>(d(rng));
            xd[t] = x[t];
        }
        std::vector<int> bins = {0, 1, 2, 3, 1000, 2047, 2048, 2049, 4094, 4095};
        std::uniform_int_distribution<int> b(0, kBins - 1);
        for (int i = 0; i < 40; ++i) bins.push_back(b(rng));
        Spectrum y;
        const int32_t e = LumoFft_fftSync_fxp(&x.v, &y.v);
        double err2 = 0, sig2 = 0;
        for (int k : bins) {
            const auto want = dft_bin(xd, k, -1);
            const std::complex<double> got(std::ldexp(y[k].real, e), std::ldexp(y[k].imag, e));
            err2 += std::norm(got - want);
            sig2 += std::norm(want);
        }
        const double rms = std::sqrt(err2 / double(bins.size()));
        EXPECT_LT(rms, 4.0 * 64.0 * std::ldexp(1.0, e)) << amplitude;
        EXPECT_LT(rms, 0.05 * std::sqrt(sig2 / double(bins.size()))) << amplitude;
    }
}

// The inverse on sparse spectra, so that the reference costs little:
// Z[k] = E[k] + i W^-k O[k] with E, O from Y[k] and conj(Y[-k]) (bin 0 its
// own partner), then the unnormalised 4096-point inverse gives
// x[2t] + i x[2t+1], times 2^-e.
TEST(LongFft, InverseMatchesDoublePrecisionReference) {
    std::mt19937 rng(37);
    std::uniform_int_distribution<int> b(0, kBins - 1), d(-8000, 8000);
    for (int trial = 0; trial < 4; ++trial) {
        Spectrum y;
        std::vector<int> used = {0};
        for (int i = 0; i < 6; ++i) used.push_back(b(rng));
        for (int k : used) y[k] = {static_cast<int16_t>(d(rng)), static_cast<int16_t>(d(rng))};
        std::vector<std::complex<double>> z(kBins);
        for (int k = 0; k < kBins; ++k) {
            const int p = (kBins - k) % kBins;
            const std::complex<double> yk(y[k].real, y[k].imag), yp(y[p].real, y[p].imag);
            const std::complex<double> even = (yk + std::conj(yp)) / 2.0;
            const std::complex<double> odd = (yk - std::conj(yp)) / 2.0;
            z[k] = even + std::complex<double>(0, 1) * std::polar(1.0, 2 * M_PI * k / kN) * odd;
        }
        std::vector<int> nonzero;
        for (int k = 0; k < kBins; ++k) {
            if (std::abs(z[k]) > 0) nonzero.push_back(k);
        }
        Frame x;
        const int32_t e = LumoFft_ifftSync_fxp(&y.v, &x.v);
        double err2 = 0, sig2 = 0;
        for (int t = 0; t < kBins; ++t) {
            std::complex<double> acc = 0;
            for (int k : nonzero) {
                acc += z[k] * std::polar(1.0, 2 * M_PI * double((size_t(k) * t) % kBins) / kBins);
            }
            const std::complex<double> got(std::ldexp(x[2 * t], e), std::ldexp(x[2 * t + 1], e));
            err2 += std::norm(got - acc);
            sig2 += std::norm(acc);
        }
        // Same budget as the forward comparison (measured 4 to 6 LSB RMS).
        ASSERT_GE(e, 0);
        const double rms = std::sqrt(err2 / kBins);
        EXPECT_LT(rms, 4.0 * 64.0 * std::ldexp(1.0, e)) << trial;
        EXPECT_LT(rms, 0.05 * std::sqrt(sig2 / kBins)) << trial;
    }
}

// Forward and back give 2^(12 - e1 - e2) (x[t] + (mean - nu) (-1)^t), nu the
// alternating component. Frames of two off-bin tones and some noise, with
// and without mean and alternating component. The truncation bias of the
// stages collects at the frame's first and last samples (up to a quarter of
// the peak at t = 1); elsewhere the deviation stays near 1% of the peak
// (measured at most 1.3%), and on average below 0.2%.
TEST(LongFft, RoundTripReturnsTheScaledFrame) {
    std::mt19937 rng(41);
    std::normal_distribution<double> noise(0, 200);
    for (int variant = 0; variant < 4; ++variant) {
        const double mean = variant & 1 ? 1500 : 0;
        const double alternating = variant & 2 ? 1000 : 0;
        Frame x;
        for (int t = 0; t < kN; ++t) {
            const double v = 12000 * std::sin(2 * M_PI * 337.3 * t / kN) +
                             8000 * std::cos(2 * M_PI * 1201.7 * t / kN + 0.3) + noise(rng) + mean +
                             alternating * (t % 2 ? -1 : 1);
            x[t] = static_cast<int16_t>(std::lround(v));
        }
        double mu = 0, nu = 0;
        for (int t = 0; t < kN; ++t) {
            mu += x[t];
            nu += t % 2 ? -x[t] : x[t];
        }
        mu /= kN;
        nu /= kN;
        Spectrum y;
        const int32_t e1 = LumoFft_fftSync_fxp(&x.v, &y.v);
        Frame back;
        const int32_t e2 = LumoFft_ifftSync_fxp(&y.v, &back.v);
        ASSERT_GE(e1, 0);
        ASSERT_GE(e2, 0);
        double sum_dev = 0, worst = 0, peak = 0;
        for (int t = 0; t < kN; ++t) {
            const double alt = t % 2 ? -1 : 1;
            const double w = std::ldexp(x[t] + (mu - nu) * alt, 12 - e1 - e2);
            sum_dev += std::fabs(back[t] - w);
            if (t >= 64 && t < kN - 64) worst = std::max(worst, std::fabs(back[t] - w));
            peak = std::max(peak, std::fabs(w));
        }
        EXPECT_LT(sum_dev / kN, 0.005 * peak) << variant;
        EXPECT_LT(worst, 0.03 * peak) << variant;
    }
}

}  // namespace
