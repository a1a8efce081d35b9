#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "fingerprint/sub_fingerprint.h"
#include "kernels/real_fft_1024.h"
#include "kernels/registry.h"
#include "tests/dft_reference.h"
#include "tests/kernel_choice.h"
#include "tests/reference/reference.h"

namespace {

using sonel::fp::derive_bits;
using sonel::kernels::Kernels;
// The window and the band energies of the literal reference, which the
// library's band sums and fast windows are checked against (fast_fft_test).
using sonel::reference::apply_window;
using sonel::reference::band_energies;

SonelFp zeroed_record() {
    SonelFp fp;
    std::memset(&fp, 0, sizeof fp);
    return fp;
}

// A frame with tones spread over the bands and some noise, so that most
// neighbouring bands differ clearly in energy.
std::vector<int16_t> busy_frame(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> bin(56, 372), phase(0, 2 * M_PI), amp(300, 3000);
    std::normal_distribution<double> noise(0, 30);
    std::vector<double> x(1024, 0.0);
    for (int tone = 0; tone < 8; ++tone) {
        const double f = bin(rng), p = phase(rng), a = amp(rng);
        for (int t = 0; t < 1024; ++t) x[t] += a * std::cos(2 * M_PI * f * t / 1024 + p);
    }
    std::vector<int16_t> out(1024);
    for (int t = 0; t < 1024; ++t) out[t] = static_cast<int16_t>(std::lround(x[t] + noise(rng)));
    return out;
}

TEST(Window, ProductIsShiftedArithmeticallyAndStaysIn16Bits) {
    std::vector<int16_t> lo(1024, -32768), hi(1024, 32767), w(1024);
    apply_window(lo.data(), w.data());
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(w[i], -fpWindow_fxp[i]) << i;
    EXPECT_EQ(w[511], -32767);
    // 32767 w / 32768 = w - w / 32768: its floor is w - 1 for every w > 0.
    apply_window(hi.data(), w.data());
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(w[i], fpWindow_fxp[i] > 0 ? fpWindow_fxp[i] - 1 : 0) << i;
}

TEST(BandEnergy, HandComputedSums) {
    std::vector<cplx16> spectrum(512, cplx16{0, 0});
    int32_t e[SONELFP_BANDS];

    // Band 0 is bins 56..61. Six bins of (1000, 0): 6 * (10^6 >> 2) = 1500000,
    // >> 9 = 2929, * 427 = 1250683.
    for (int k = 56; k < 62; ++k) spectrum[k] = {1000, 0};
    // Band 1 (bins 62..66) holds (3, 4): 25 >> 2 = 6, and 6 >> 9 = 0.
    spectrum[62] = {3, 4};
    // Band 2 (bins 67..72): (-32768, -32768) squares to 2^31, which wraps to
    // -2^31; >> 2 gives -2^29, i.e. 0xE0000000 in the unsigned sum; >> 9 is
    // 0x700000 = 7340032, * 427 = 3134193664, read as signed -1160773632.
    spectrum[67] = {-32768, -32768};
    // Bin 371 is in band 32; bin 372 (the last edge) belongs to no band.
    spectrum[371] = {2048, 0};  // 2^22 >> 2 = 2^20, >> 9 = 2048, * 160 = 327680
    spectrum[372] = {30000, 30000};
    spectrum[55] = {30000, 30000};
    band_energies(spectrum.data(), e);
    EXPECT_EQ(e[0], 1250683);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[2], -1160773632);
    EXPECT_EQ(e[32], 327680);
    for (int b = 3; b < 32; ++b) EXPECT_EQ(e[b], 0) << b;
}

// Energies against a double-precision model of the same steps: window, DFT,
// |X|^2 2^-2e / 4 summed per band, / 512, times the scale. Truncations in the
// fixed-point path cost a few LSB per bin and the 16-bit spectrum a relative
// error of about 1 / (bin magnitude); bands whose energy is a few hundred
// units or more agree within 3 %.
TEST(BandEnergy, AgreesWithDoublePrecisionModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto x = busy_frame(seed);
        std::vector<int16_t> w(1024);
        std::vector<cplx16> spectrum(512);
        apply_window(x.data(), w.data());
        const int32_t exponent =
            sonel::kernels::real_fft_1024(sonel::kernels::selected(), w.data(), spectrum.data());
        int32_t e[SONELFP_BANDS];
        band_energies(spectrum.data(), e);

        std::vector<double> xd(1024);
        for (int t = 0; t < 1024; ++t)
            xd[t] = x[t] * (32767.0 * (1 - std::cos(2 * M_PI * t / 1023.0)) / 2) / 32768.0;
        const auto reference = sonel::test::dft_real(xd);
        for (int b = 0; b < SONELFP_BANDS; ++b) {
            double sum = 0;
            for (int k = fpBandEdges_fxp[b]; k < fpBandEdges_fxp[b + 1]; ++k)
                sum += std::norm(reference[k]) * std::ldexp(1.0, -2 * exponent) / 4;
            const double want = sum / 512 * fpBandScale_fxp[b];
            EXPECT_NEAR(e[b], want, 0.03 * want + 2000) << "seed " << seed << " band " << b;
        }
    }
}

TEST(SubFingerprint, SameFrameTwiceGivesZero) {
    SonelFp fp = zeroed_record();
    const auto x = busy_frame(5);
    calculateFingerPrint_fxp(&fp, x.data());
    EXPECT_EQ(calculateFingerPrint_fxp(&fp, x.data()), 0);
}

TEST(SubFingerprint, FromZeroRecordBitsAreSignsOfCurrentDifferences) {
    for (unsigned seed : {7u, 8u, 9u}) {
        SonelFp fp = zeroed_record();
        const auto x = busy_frame(seed);
        const uint32_t word = static_cast<uint32_t>(calculateFingerPrint_fxp(&fp, x.data()));
        // d = 2e >= 0 on a zero record: the current energies are not shifted
        // and the previous ones are zero.
        int set = 0;
        for (int i = 0; i < 32; ++i) {
            const bool want = fp.prev_band_energy[i] > fp.prev_band_energy[i + 1];
            EXPECT_EQ((word >> i) & 1u, want ? 1u : 0u) << "bit " << i;
            set += want;
        }
        EXPECT_GT(set, 4);
        EXPECT_LT(set, 28);
    }
}

TEST(SubFingerprint, SilenceAfterAFrameSetsBitsWhereTheUpperBandWasLouder) {
    SonelFp fp = zeroed_record();
    const auto x = busy_frame(3);
    calculateFingerPrint_fxp(&fp, x.data());
    int32_t p[SONELFP_BANDS];
    std::memcpy(p, fp.prev_band_energy, sizeof p);
    ASSERT_GT(fp.prev_exponent, 0);

    const std::vector<int16_t> zeros(1024, 0);
    const uint32_t word = static_cast<uint32_t>(calculateFingerPrint_fxp(&fp, zeros.data()));
    uint32_t want = 0;
    for (int i = 0; i < 32; ++i)
        if (p[i + 1] > p[i]) want |= 1u << i;
    EXPECT_EQ(word, want);
    EXPECT_EQ(fp.prev_exponent, 0);
    for (int b = 0; b < SONELFP_BANDS; ++b) EXPECT_EQ(fp.prev_band_energy[b], 0);
}

TEST(SubFingerprint, ScalesAreAlignedByTwiceTheExponentDifference) {
    // Pairs of neighbouring bands chosen so that only a shift by exactly 4
    // gives the expected bits: the previous pair (8, 0) becomes (0, 0) and
    // (17, 16) becomes (1, 1); shifted by 3 they would differ by 1 and 2.
    const int32_t larger[SONELFP_BANDS] = {8, 0, 17, 16};
    const int32_t small_diff[SONELFP_BANDS] = {1, 0, 1, 0};
    struct {
        int32_t prev_exponent, exponent;
        const int32_t* prev;
        const int32_t* cur;
    } cases[] = {
        {3, 5, larger, small_diff},  // d = 4: the previous frame is shifted
        {5, 3, small_diff, larger},  // d = -4: the current frame is shifted
    };
    for (const Kernels* k : sonel::test::chosen_kernels()) {
        for (const auto& c : cases) {
            SonelFp fp = zeroed_record();
            fp.prev_exponent = c.prev_exponent;
            std::memcpy(fp.prev_band_energy, c.prev, sizeof fp.prev_band_energy);
            const uint32_t word = derive_bits(*k, &fp, c.cur, c.exponent);
            // d = 4:  A = (1, 0, 1, 0), B = (0, 0, 1, 1): bits 0 and 2 set.
            // d = -4: A = (0, 0, 1, 1), B = (1, 0, 1, 0): only bit 3 set.
            const uint32_t want = c.exponent > c.prev_exponent ? 0b0101u : 0b1000u;
            EXPECT_EQ(word & 0b1111u, want) << k->name << " " << c.exponent;
            EXPECT_EQ(fp.prev_exponent, c.exponent);
            EXPECT_EQ(0, std::memcmp(fp.prev_band_energy, c.cur, sizeof fp.prev_band_energy));
        }
    }
}

TEST(SubFingerprint, DifferencesWrapInsteadOfOverflowing) {
    for (const Kernels* k : sonel::test::chosen_kernels()) {
        SonelFp fp = zeroed_record();
        // Band 0: INT32_MAX - INT32_MIN wraps to -1, bit 0 clear. Bands 31
        // and 32, the last pair: INT32_MIN - 1 wraps to INT32_MAX, bit 31
        // set (unwrapped the difference would be negative).
        int32_t cur[SONELFP_BANDS] = {INT32_MAX, INT32_MIN};
        cur[31] = INT32_MIN;
        cur[32] = 1;
        const uint32_t word = derive_bits(*k, &fp, cur, 0);
        EXPECT_EQ(word & 1u, 0u) << k->name;
        EXPECT_EQ(word >> 31, 1u) << k->name;
    }
}

// The band kernels of every table on transforms of random parts over the
// whole 16-bit range (the split's sums wrap, a bin of (-32768, -32768) has a
// power that wraps), against the literal split and band energies.
TEST(SubFingerprint, BandEnergiesOfEveryTableMatchTheLiteralOnAnyTransform) {
    std::mt19937 rng(41);
    for (const Kernels* k : sonel::test::chosen_kernels()) {
        for (int trial = 0; trial < 300; ++trial) {
            const int a = trial % 3 == 0 ? 32768 : 1 << (trial % 16);
            std::uniform_int_distribution<int> part(-a, a - 1);
            cplx16 z[513];
            for (int t = 0; t < 512; ++t) {
                const bool corner = trial % 5 == 0 && t % 7 == 0;
                z[t].real = static_cast<int16_t>(corner ? -32768 : part(rng));
                z[t].imag = static_cast<int16_t>(corner ? -32768 : part(rng));
            }
            z[512] = z[0];
            cplx16 y[512];
            sonel::reference::split_1024(z, y);
            int32_t want[SONELFP_BANDS];
            band_energies(y, want);
            uint32_t sums[sonel::kernels::kPowerSums];
            int32_t got[SONELFP_BANDS];
            k->power_sums(z, sums);
            k->band_energies(sums, got);
            for (int b = 0; b < SONELFP_BANDS; ++b)
                ASSERT_EQ(got[b], want[b]) << k->name << " trial " << trial << " band " << b;
        }
    }
}

// The bits of every table on random energies over the whole 32-bit range and
// every alignment shift two exponents can give, against the formula written
// out.
TEST(SubFingerprint, BitsOfEveryTableMatchTheirFormula) {
    std::mt19937 rng(43);
    for (const Kernels* k : sonel::test::chosen_kernels()) {
        for (int trial = 0; trial < 400; ++trial) {
            int32_t energy[SONELFP_BANDS], prev[SONELFP_BANDS];
            for (int32_t& v : energy) v = static_cast<int32_t>(rng());
            for (int32_t& v : prev) v = static_cast<int32_t>(rng());
            // Equal frames give equal differences: every bit clear.
            if (trial % 4 == 0) std::memcpy(prev, energy, sizeof prev);
            const int32_t shift = 2 * (trial % 19) - 18;
            uint32_t want = 0;
            for (int i = 0; i < 32; ++i) {
                const auto a = [&](int b) { return shift > 0 ? energy[b] : energy[b] >> -shift; };
                const auto p = [&](int b) { return shift > 0 ? prev[b] >> shift : prev[b]; };
                const uint32_t d = (static_cast<uint32_t>(a(i)) - static_cast<uint32_t>(a(i + 1))) -
                                   (static_cast<uint32_t>(p(i)) - static_cast<uint32_t>(p(i + 1)));
                if (static_cast<int32_t>(d) > 0) want |= 1u << i;
            }
            if (trial % 4 == 0 && shift == 0) {
                ASSERT_EQ(want, 0u);
            }
            ASSERT_EQ(k->word(energy, prev, shift), want)
                << k->name << " trial " << trial << " shift " << shift;
        }
    }
}

TEST(SubFingerprint, BothNamesAreOneOperation) {
    SonelFp a = zeroed_record();
    const auto x = busy_frame(21), y = busy_frame(22);
    calculateFingerPrint_fxp(&a, x.data());
    SonelFp b = a;
    EXPECT_EQ(calculateFingerPrint_fxp(&a, y.data()), createFingerPrint_fxp(&b, y.data()));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

}  // namespace
