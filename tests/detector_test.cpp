#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "fingerprint/detector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "tests/fp_test_support.h"

namespace {

using sonel::fp::detect;
using sonel::test::Record;
using sonel::test::same_state;
using sonel::test::view;
using sonel::test::word_end_sample;

// References no test sound comes near: every history word of a reset
// detector differs from them in all 32 bits.
const std::vector<uint32_t> kFarRefs(2 * SONELFP_HISTORY_LENGTH, 0xAAAAAAAAu);

int32_t feed(SonelFp* fp, const int16_t* x, int32_t n, const uint32_t* refs = kFarRefs.data()) {
    return detect(fp, x, n, refs);
}

// State after T input samples since a reset, derived from the timing rules
// alone: decimated sample j comes from input sample 8j, a frame completes at
// 1024 decimated samples and then every 64.
struct Expected {
    int32_t phase, fill, words;
};
Expected expected_after(int64_t t) {
    const int64_t d = (t + 7) / 8;
    if (d < 1024) return {static_cast<int32_t>(t % 8), static_cast<int32_t>(d), 0};
    return {static_cast<int32_t>(t % 8), static_cast<int32_t>(960 + (d - 1024) % 64),
            static_cast<int32_t>(1 + (d - 1024) / 64)};
}

TEST(LpfCoefficients, TableAndResponse) {
    const int16_t listed[37] = {-62,  -180, -296, -396, -464, -485, -447, -343, -169, 71,
                                369,  710,  1076, 1442, 1784, 2080, 2308, 2452, 2501, 2452,
                                2308, 2080, 1784, 1442, 1076, 710,  369,  71,   -169, -343,
                                -447, -485, -464, -396, -296, -180, -62};
    for (int k = 0; k < 37; ++k) ASSERT_EQ(fpLpfCoef_fxp[k], listed[k]) << k;
    // Described response: DC gain about 0.653; relative to it -3 dB near
    // 0.049 fs, -6 dB near 0.054 fs, about -13 dB at fs / 16.
    auto gain_db = [](double f) {
        std::complex<double> h = 0;
        for (int k = 0; k < 37; ++k)
            h += fpLpfCoef_fxp[k] / 32768.0 * std::polar(1.0, -2 * M_PI * f * k);
        return 20 * std::log10(std::abs(h));
    };
    const double dc = gain_db(0);
    EXPECT_NEAR(std::pow(10, dc / 20), 0.653, 0.001);
    EXPECT_NEAR(gain_db(0.049) - dc, -3, 0.3);
    EXPECT_NEAR(gain_db(0.054) - dc, -6, 0.3);
    EXPECT_NEAR(gain_db(1.0 / 16) - dc, -13, 0.7);
}

TEST(Context, OpenResetClose) {
    SonelFp fp;
    std::memset(&fp, 0, sizeof fp);
    SonelFp_open(&fp);
    EXPECT_EQ(fp.scratch.data, nullptr);
    EXPECT_EQ(fp.scratch.length, 0);

    // Put something everywhere, then reset.
    ASSERT_EQ(vec16_set_length(&fp.scratch, 100), 1);
    std::memset(fp.frame, 0x11, sizeof fp.frame);
    std::memset(fp.lpf_delay, 0x22, sizeof fp.lpf_delay);
    std::memset(fp.prev_band_energy, 0x33, sizeof fp.prev_band_energy);
    std::memset(fp.history, 0x44, sizeof fp.history);
    fp.prev_exponent = 7;
    fp.generated = 5;
    fp.decim_phase = 3;
    fp.frame_fill = 1000;
    SonelFp_reset(&fp);

    EXPECT_EQ(fp.scratch.data, nullptr);
    EXPECT_EQ(fp.scratch.length, 0);
    for (uint32_t w : fp.history) ASSERT_EQ(w, 0x55555555u);
    for (int16_t s : fp.lpf_delay) ASSERT_EQ(s, 0);
    for (int32_t e : fp.prev_band_energy) ASSERT_EQ(e, 0);
    EXPECT_EQ(fp.decim_phase, 0);
    EXPECT_EQ(fp.frame_fill, 0);
    // Kept: the previous exponent scales the first frame after the reset.
    EXPECT_EQ(fp.prev_exponent, 7);
    EXPECT_EQ(fp.generated, 5);
    for (int16_t s : fp.frame) ASSERT_EQ(s, 0x1111);

    ASSERT_EQ(vec16_set_length(&fp.scratch, 10), 1);
    SonelFp_close(&fp);  // the sanitizer build sees a leak otherwise
    EXPECT_EQ(fp.scratch.data, nullptr);
}

TEST(Detector, EmptyBufferChangesNothing) {
    Record r;
    const auto x = sonel::test::hopping_tones(9000, 1);
    ASSERT_EQ(feed(&r.fp, x.data(), 9000), -1);
    SonelFp before;
    std::memcpy(&before, &r.fp, sizeof before);
    vec16 empty;
    vec16_init(&empty);
    EXPECT_EQ(detectFingerPrint_fxp(&r.fp, &empty), -1);
    EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0);
    EXPECT_EQ(feed(&r.fp, x.data(), -5), -1);
    EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0);
}

TEST(Detector, DecimatedSamplesByHand) {
    // One sample of 20000 at input t0, zeros after: decimated sample j (from
    // input 8j) is tap[8j - t0] * 20000 >> 15, rounded towards minus infinity.
    struct Case {
        int t0;
        std::array<int16_t, 6> frame;
    } cases[] = {
        // -62*20000 = -1240000 >> 15 = -38; -169: -104; 2308: 1408; 1076: 656; -464: -284.
        {0, {-38, -104, 1408, 656, -284, 0}},
        // taps 5, 13, 21, 29 (t0 = 3): -485: -297; 1442: 880; 2080: 1269; -343: -210.
        {3, {0, -297, 880, 1269, -210, 0}},
        // t0 = 7: taps 1, 9, 17, 25, 33: -180: -110; 71: 43; 2452: 1496; 710: 433; -396: -242.
        {7, {0, -110, 43, 1496, 433, -242}},
    };
    for (const Case& c : cases) {
        Record r;
        std::vector<int16_t> x(48, 0);
        x[static_cast<size_t>(c.t0)] = 20000;
        ASSERT_EQ(feed(&r.fp, x.data(), 48), -1);
        ASSERT_EQ(r.fp.frame_fill, 6);
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(r.fp.frame[j], c.frame[static_cast<size_t>(j)]) << c.t0 << " " << j;
    }
}

TEST(Detector, FullScaleFilterOutputs) {
    // DC: the sum of the taps is 21401.
    // 32767 * 21401 >> 15 = 21400 (just under 21401); -32768 * 21401 >> 15 = -21401.
    for (auto [level, out] : {std::pair<int16_t, int16_t>{32767, 21400}, {-32768, -21401}}) {
        Record r;
        std::vector<int16_t> x(400, level);
        ASSERT_EQ(feed(&r.fp, x.data(), 400), -1);
        EXPECT_EQ(r.fp.frame[49], out);
    }
    // Inputs whose signs follow the taps: negative taps sum to -5684 and
    // positive ones to 27085. With -32768 under negative taps and 32767 under
    // positive ones y = 32768 * 5684 + 32767 * 27085 = 1073747507, >> 15 =
    // 32768, which keeps its low 16 bits: -32768. The opposite signs give
    // -1073768908 >> 15 = -32769, stored as 32767.
    for (auto [neg, pos, out] :
         {std::tuple<int16_t, int16_t, int16_t>{-32768, 32767, -32768}, {32767, -32768, 32767}}) {
        Record r;
        std::vector<int16_t> x(41, 0);
        for (int k = 0; k < 37; ++k)
            x[static_cast<size_t>(40 - k)] = fpLpfCoef_fxp[k] < 0 ? neg : pos;
        ASSERT_EQ(feed(&r.fp, x.data(), 41), -1);
        EXPECT_EQ(r.fp.frame[5], out);
    }
}

TEST(Detector, PhaseAdvance) {
    // (phase at entry, samples) -> (decimated samples produced, phase after).
    struct Case {
        int phase, n, produced, phase_after;
    } cases[] = {
        {1, 7, 0, 0}, {1, 8, 1, 1}, {1, 6, 0, 7}, {0, 1, 1, 1},  {0, 8, 1, 0},
        {0, 9, 2, 1}, {7, 1, 0, 0}, {7, 2, 1, 1}, {3, 13, 1, 0}, {3, 14, 2, 1},
    };
    const auto x = sonel::test::hopping_tones(64, 2);
    for (const Case& c : cases) {
        Record r;
        ASSERT_EQ(feed(&r.fp, x.data(), c.phase + 8 * 3), -1);  // reach the phase
        ASSERT_EQ(r.fp.decim_phase, c.phase);
        const int32_t fill = r.fp.frame_fill;
        ASSERT_EQ(feed(&r.fp, x.data() + 32, c.n), -1);
        EXPECT_EQ(r.fp.frame_fill - fill, c.produced) << c.phase << " " << c.n;
        EXPECT_EQ(r.fp.decim_phase, c.phase_after) << c.phase << " " << c.n;
    }
}

TEST(Detector, FirstWordAt8184ThenEvery512) {
    // Sample by sample: a frame completes exactly when frame_fill drops back
    // to 960.
    Record r;
    const int32_t n = static_cast<int32_t>(word_end_sample(6) + 100);
    const auto x = sonel::test::hopping_tones(n, 3);
    std::vector<int64_t> ends;
    for (int32_t t = 0; t < n; ++t) {
        const uint32_t newest = r.fp.history[185];
        const int32_t fill = r.fp.frame_fill;
        ASSERT_EQ(feed(&r.fp, &x[static_cast<size_t>(t)], 1), -1);
        if (r.fp.frame_fill < fill) {
            ends.push_back(t);
            EXPECT_EQ(r.fp.frame_fill, 960);
            EXPECT_EQ(r.fp.history[184], newest);  // the history moved up by one
        }
    }
    EXPECT_EQ(ends, (std::vector<int64_t>{8184, 8696, 9208, 9720, 10232, 10744, 11256}));
}

TEST(Detector, AnyCuttingLeavesTheSameRecord) {
    const int32_t n = 60000;
    const auto x = sonel::test::hopping_tones(n, 4);
    Record whole;
    ASSERT_EQ(feed(&whole.fp, x.data(), n), -1);
    ASSERT_EQ(whole.fp.frame_fill, expected_after(n).fill);

    const std::vector<std::vector<int32_t>> cuttings = {
        {1000, 3333, 0, 5000, 7, 395, 1}, {1}, {7}, {8184, 1}, {511, 513}, {2048}, {8192},
    };
    for (const auto& sizes : cuttings) {
        Record cut;
        int64_t t = 0;
        for (size_t i = 0; t < n; ++i) {
            const int32_t len =
                static_cast<int32_t>(std::min<int64_t>(sizes[i % sizes.size()], n - t));
            ASSERT_EQ(feed(&cut.fp, x.data() + t, len), -1);
            t += len;
            const Expected e = expected_after(t);
            ASSERT_EQ(cut.fp.decim_phase, e.phase) << t;
            ASSERT_EQ(cut.fp.frame_fill, e.fill) << t;
        }
        EXPECT_TRUE(same_state(whole.fp, cut.fp)) << sizes.front();
    }
}

TEST(Detector, ResetRestartsTheCount) {
    const auto x = sonel::test::hopping_tones(30000, 5);
    Record r;
    ASSERT_EQ(feed(&r.fp, x.data(), 8000), -1);
    ASSERT_EQ(r.fp.frame_fill, 1000);
    SonelFp_reset(&r.fp);
    ASSERT_EQ(feed(&r.fp, x.data(), 8184), -1);
    EXPECT_EQ(r.fp.frame_fill, 1023);
    for (uint32_t w : r.fp.history) ASSERT_EQ(w, 0x55555555u);
    ASSERT_EQ(feed(&r.fp, x.data() + 8184, 1), -1);
    EXPECT_EQ(r.fp.frame_fill, 960);
    EXPECT_EQ(r.fp.history[184], 0x55555555u);
}

// Words of `x` one by one, with the index of the first history (reset words
// pushed out one per word) within 2600 bits of `refs`.
struct FirstMatch {
    int64_t word = -1;
    int32_t result = -1;
    std::vector<uint32_t> history;
};
FirstMatch first_match(const std::vector<uint32_t>& words, const uint32_t* refs) {
    std::vector<uint32_t> h(186, 0x55555555u);
    for (size_t m = 0; m < words.size(); ++m) {
        h.erase(h.begin());
        h.push_back(words[m]);
        const int32_t r = checkHashMatch(h.data(), refs, 2, 2600);
        if (r != -1) return {static_cast<int64_t>(m), r, h};
    }
    return {};
}

TEST(Detector, MatchInTheMiddleOfABuffer) {
    // References cut from the words of two sounds; the stream is the first
    // sound, so reference 0 (or 1 with the table swapped) is met.
    const int32_t n = static_cast<int32_t>(word_end_sample(240) + 1);
    const auto x = sonel::test::hopping_tones(n, 6);
    std::vector<uint32_t> words, other;
    {
        Record g;
        words = sonel::test::generate_all(&g.fp, x);
        Record g2;
        other = sonel::test::generate_all(&g2.fp, sonel::test::hopping_tones(n, 7));
    }
    ASSERT_EQ(words.size(), 241u);
    for (int which : {0, 1}) {
        std::vector<uint32_t> refs(372);
        std::copy(words.begin() + 40, words.begin() + 226, refs.begin() + 186 * which);
        std::copy(other.begin() + 40, other.begin() + 226, refs.begin() + 186 * (1 - which));
        const FirstMatch expect = first_match(words, refs.data());
        ASSERT_EQ(expect.result, which);
        ASSERT_GT(expect.word, 0);
        ASSERT_LE(expect.word, 225);
        const int64_t at = word_end_sample(expect.word);

        Record r;
        EXPECT_EQ(feed(&r.fp, x.data(), n, refs.data()), which);
        EXPECT_EQ(std::memcmp(r.fp.history, expect.history.data(), sizeof r.fp.history), 0);
        EXPECT_EQ(r.fp.history[185], words[static_cast<size_t>(expect.word)]);
        EXPECT_EQ(r.fp.frame_fill, 960);
        EXPECT_EQ(r.fp.decim_phase, 1);

        // The samples after the matching one left no trace.
        Record upto;
        ASSERT_EQ(feed(&upto.fp, x.data(), static_cast<int32_t>(at), refs.data()), -1);
        EXPECT_EQ(feed(&upto.fp, x.data() + at, 1, refs.data()), which);
        EXPECT_TRUE(same_state(r.fp, upto.fp));

        // The next call goes on with its own first sample at phase 1.
        ASSERT_EQ(feed(&r.fp, x.data() + at + 1, 7, refs.data()), -1);
        EXPECT_EQ(r.fp.decim_phase, 0);
        EXPECT_EQ(r.fp.frame_fill, 960);
    }
}

TEST(Detector, ReferenceOfResetWordsMatchesAtTheFirstCheck) {
    const auto x = sonel::test::hopping_tones(20000, 8);
    std::vector<uint32_t> words;
    {
        Record g;
        words = sonel::test::generate_all(&g.fp, x);
    }
    std::vector<uint32_t> refs(372, 0);
    std::fill(refs.begin(), refs.begin() + 185, 0x55555555u);
    refs[185] = words[0];
    Record r;
    EXPECT_EQ(feed(&r.fp, x.data(), 20000, refs.data()), 0);
    EXPECT_EQ(r.fp.history[185], words[0]);
    EXPECT_EQ(r.fp.history[184], 0x55555555u);
    Record upto;
    ASSERT_EQ(feed(&upto.fp, x.data(), 8185, kFarRefs.data()), -1);
    EXPECT_TRUE(same_state(r.fp, upto.fp));
}

TEST(Detector, ExportedEntryUsesTheStoredReferences) {
    // A history that, once shifted, equals stored reference r except in its
    // newest word is within 32 bits of it, so the exported entry reports a
    // match: the closer reference, as the matcher finds on that history.
    const auto x = sonel::test::hopping_tones(9000, 9);
    for (int ref : {0, 1}) {
        Record r;
        ASSERT_EQ(feed(&r.fp, x.data(), 8184), -1);
        std::memcpy(r.fp.history + 1, refHash + 186 * ref, 185 * sizeof(uint32_t));
        const vec16 one = view(x.data() + 8184, 1);
        const int32_t result = detectFingerPrint_fxp(&r.fp, &one);
        EXPECT_NE(result, -1);
        EXPECT_EQ(result, checkHashMatch(r.fp.history, refHash, 2, 2600));
        EXPECT_EQ(r.fp.frame_fill, 960);
    }
}

TEST(Detector, ExtremeInputsStayDefined) {
    // Full-scale square waves of several periods, DC at both rails and
    // clipped noise: run under the sanitizers, the arithmetic must stay
    // defined; the records must still follow the timing.
    const int32_t n = 40000;
    std::vector<std::vector<int16_t>> inputs;
    for (int period : {2, 3, 16, 74, 1000}) {
        const int32_t half = std::max(1, period / 2);
        std::vector<int16_t> sq(n);
        for (int32_t t = 0; t < n; ++t)
            sq[static_cast<size_t>(t)] = (t / half) % 2 ? -32768 : 32767;
        inputs.push_back(sq);
    }
    inputs.emplace_back(n, 32767);
    inputs.emplace_back(n, -32768);
    inputs.emplace_back(n, 0);
    std::mt19937 rng(10);
    std::normal_distribution<double> noise(0, 40000);
    std::vector<int16_t> clipped(n);
    for (auto& s : clipped)
        s = static_cast<int16_t>(std::clamp(std::lround(noise(rng)), -32768L, 32767L));
    inputs.push_back(clipped);
    for (const auto& x : inputs) {
        Record r;
        feed(&r.fp, x.data(), n);
        EXPECT_EQ(r.fp.frame_fill, expected_after(n).fill);
        // Constant input: from the second frame on (past the filter's
        // start-up) every frame equals the one before, so its word is 0.
        if (x[0] == x[1] && x[1] == x[2] && x[0] == x[static_cast<size_t>(n - 1)]) {
            for (int k = 186 - expected_after(n).words + 2; k < 186; ++k)
                EXPECT_EQ(r.fp.history[k], 0u) << k;
        }
    }
}

}  // namespace
