#include <gtest/gtest.h>

#include <cmath>

#include "fft/fft_fxp.h"
#include "fingerprint/fingerprint_fxp.h"

namespace {

TEST(Sinewave, CheckValues) {
    const struct {
        int i;
        int16_t v;
    } checks[] = {{1, 25},   {19, 478},   {1024, 23170},  {2048, 32767}, {4095, 25},
                  {4096, 0}, {4097, -25}, {6136, -32767}, {6143, -32768}};
    for (const auto& c : checks) EXPECT_EQ(Sinewave[c.i], c.v) << c.i;
    for (int i = 2041; i <= 2055; ++i) EXPECT_EQ(Sinewave[i], 32767) << i;
    for (int i = 6137; i <= 6143; ++i) EXPECT_EQ(Sinewave[i], -32768) << i;
}

TEST(Sinewave, EveryEntryFollowsTheDoublePrecisionFormula) {
    for (int i = 0; i < SONEL_SINEWAVE_LENGTH; ++i) {
        double v = std::round(32768.0 * std::sin(2.0 * M_PI * i / 8192.0));
        if (v > 32767) v = 32767;
        ASSERT_EQ(Sinewave[i], v) << i;
    }
}

TEST(Window, CheckValuesAndSymmetry) {
    const int16_t head[] = {0, 0, 1, 3, 5, 8, 11, 15};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fpWindow_fxp[i], head[i]) << i;
    const int16_t mid[] = {32765, 32766, 32767, 32767, 32766, 32765};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fpWindow_fxp[509 + i], mid[i]) << 509 + i;
    EXPECT_EQ(fpWindow_fxp[1023], 0);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(fpWindow_fxp[i], fpWindow_fxp[1023 - i]) << i;
        ASSERT_EQ(fpWindow_fxp[i],
                  std::round(32767.0 * (1.0 - std::cos(2.0 * M_PI * i / 1023.0)) / 2.0))
            << i;
    }
}

TEST(Bands, EdgesAndScales) {
    // First and last rows of the band table, and every scale from its width.
    EXPECT_EQ(fpBandEdges_fxp[0], 56);
    EXPECT_EQ(fpBandEdges_fxp[1], 62);
    EXPECT_EQ(fpBandEdges_fxp[32], 356);
    EXPECT_EQ(fpBandEdges_fxp[33], 372);
    const int16_t scales[SONELFP_BANDS] = {427, 512, 427, 427, 427, 427, 366, 427, 366, 366, 320,
                                           320, 320, 320, 320, 284, 284, 284, 284, 284, 233, 256,
                                           233, 213, 213, 233, 197, 183, 197, 183, 160, 160, 160};
    int total_width = 0;
    for (int b = 0; b < SONELFP_BANDS; ++b) {
        const int width = fpBandEdges_fxp[b + 1] - fpBandEdges_fxp[b];
        EXPECT_GE(width, 5);
        EXPECT_LE(width, 16);
        total_width += width;
        EXPECT_EQ(fpBandScale_fxp[b], scales[b]) << b;
        EXPECT_EQ(fpBandScale_fxp[b], std::round(2560.0 / width)) << b;
    }
    EXPECT_EQ(total_width, 372 - 56);
}

}  // namespace
