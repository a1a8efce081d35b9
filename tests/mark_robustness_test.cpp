// The built-in marks heard by the library in other sound: every occurrence,
// at any offset within a hop and fed in buffers of any size, is reported
// with the right index by 0.5 s after the mark ends, under the conditions
// that need no outside program; in white noise 10 dB over the marks, at
// least 99 % of 200 occurrences are. Streams are scaled so that nothing
// clips unless clipping is the condition. (tools/research/mark_robustness.sh
// runs the full set with many more occurrences.) And the helpers that count
// clipping, group reports into episodes and read raw sample files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tests/test_audio.h"
#include "tools/common/mark_synth.h"
#include "tools/research/robustness.h"

namespace {

using namespace sonel::tools;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kOccurrences = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kOccurrences = 4;
#else
constexpr int kOccurrences = 16;
#endif
#else
constexpr int kOccurrences = 16;
#endif

struct Condition {
    const char* name;
    Bed bed;
    double snr_db;     // > 100: no noise
    double gain;       // 0: the largest that clips nothing
    int max_distance;  // for the worst occurrence
};

class MarkRobustness : public testing::TestWithParam<Condition> {};

TEST_P(MarkRobustness, EveryOccurrenceIsReportedWithItsIndex) {
    const Condition& c = GetParam();
    const std::vector<int16_t> marks[2] = {synthesize_mark(0), synthesize_mark(1)};
    const uint64_t seed =
        100 + static_cast<uint64_t>(c.bed == Bed::Under) * 10 + static_cast<uint64_t>(c.gain * 7);
    MarkStream s = make_mark_stream(marks, kOccurrences, seed, c.bed);
    if (c.snr_db < 100) add_band_noise(&s, marks, c.snr_db, seed + 1);
    int64_t clipped = 0;
    const std::vector<int16_t> pcm =
        to_pcm(s.samples, c.gain > 0 ? c.gain : unclipped_gain(s.samples), &clipped);
    if (c.gain <= 1) {
        EXPECT_EQ(clipped, 0) << c.name;
    }
    const StreamResult r = evaluate_stream(pcm, s.occurrences, refHash, seed + 2);
    ASSERT_EQ(r.occurrences.size(), static_cast<size_t>(kOccurrences));
    for (size_t k = 0; k < r.occurrences.size(); ++k) {
        const OccurrenceResult& o = r.occurrences[k];
        EXPECT_TRUE(o.reported_right)
            << c.name << " occurrence " << k << " at " << s.occurrences[k].start
            << ", smallest distance " << o.best_right;
        EXPECT_FALSE(o.reported_wrong) << c.name << " occurrence " << k;
        EXPECT_LE(o.best_right, c.max_distance) << c.name << " occurrence " << k;
        // The other mark stays far away.
        EXPECT_GT(o.best_wrong, 2650) << c.name << " occurrence " << k;
    }
    EXPECT_EQ(r.false_reports, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, MarkRobustness,
    testing::Values(Condition{"clean", Bed::Between, 1000, 0, 2000},
                    Condition{"white_noise_minus_5dB", Bed::Between, -5, 0, 2400},
                    Condition{"gain_minus_45dB", Bed::Between, 1000, 0.0056234, 2000},
                    Condition{"gain_x4_clipped", Bed::Between, 1000, 4.0, 2000},
                    Condition{"music_under_at_equal_level", Bed::Under, 1000, 0, 2000}),
    [](const testing::TestParamInfo<Condition>& p) { return std::string(p.param.name); });

TEST(MarkRobustnessInNoise, WhiteNoise10dBOverTheMarksIsHeardAt99Percent) {
    constexpr int kNoiseOccurrences = 200;
    const std::vector<int16_t> marks[2] = {synthesize_mark(0), synthesize_mark(1)};
    MarkStream s = make_mark_stream(marks, kNoiseOccurrences, 310, Bed::Silence);
    add_band_noise(&s, marks, -10, 311);
    int64_t clipped = -1;
    const std::vector<int16_t> pcm = to_pcm(s.samples, unclipped_gain(s.samples), &clipped);
    EXPECT_EQ(clipped, 0);
    const StreamResult r = evaluate_stream(pcm, s.occurrences, refHash, 312);
    ASSERT_EQ(r.occurrences.size(), static_cast<size_t>(kNoiseOccurrences));
    EXPECT_GE(100 * r.detected(), 99 * kNoiseOccurrences) << r.detected() << " detected";
    EXPECT_EQ(r.wrong(), 0);
    EXPECT_EQ(r.false_reports, 0);
}

TEST(Clipping, GainThatClipsNothingAndTheCounts) {
    const std::vector<float> x = {0.5f, -2.0f, 1.5f, 0.999f, -1.0f, 0.0f};
    int64_t clipped = -1;
    // At gain 1: -2.0 and 1.5 leave the range; -1.0 is -32768 exactly.
    const std::vector<int16_t> loud = to_pcm(x, 1.0, &clipped);
    EXPECT_EQ(clipped, 2);
    EXPECT_EQ(loud[1], -32768);
    EXPECT_EQ(loud[2], 32767);
    EXPECT_EQ(loud[3], 32735);  // 0.999 x 32768, rounded
    EXPECT_EQ(full_scale_samples(loud), 3);
    // The largest gain that clips nothing brings the peak (-2.0) to -32767.
    const double g = unclipped_gain(x);
    const std::vector<int16_t> fit = to_pcm(x, g, &clipped);
    EXPECT_EQ(clipped, 0);
    EXPECT_EQ(fit[1], -32767);
    EXPECT_EQ(full_scale_samples(fit), 0);
    EXPECT_EQ(unclipped_gain({0.25f, -0.5f}), 1.0);  // never louder than given
    EXPECT_EQ(unclipped_gain({}), 1.0);
}

TEST(Episodes, ReportsLessThanASecondApartFormOneEpisodePerReference) {
    const int64_t s = 44100;
    const std::vector<BufferReport> reports = {
        {1 * s, 0, 2550},          // a chain of mark 0 ...
        {1 * s + 8192, 1, 2590},   // (a report of mark 1 in between starts its own)
        {1 * s + 16384, 0, 2400},  //
        {2 * s + 16383, 0, 2590},  // ... 1 s less one sample after the one before
        {3 * s + 16383, 0, 2560},  // exactly 1 s later: a new episode
        {9 * s, 1, 2500},          // mark 1 again, much later
    };
    const std::vector<Episode> e = episodes_of(reports);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].reference, 0);
    EXPECT_EQ(e[0].reports, 3);
    EXPECT_EQ(e[0].best, 2400);
    EXPECT_EQ(e[0].first, 1 * s);
    EXPECT_EQ(e[0].last, 2 * s + 16383);
    EXPECT_EQ(e[1].reference, 1);
    EXPECT_EQ(e[1].reports, 1);
    EXPECT_EQ(e[2].reports, 1);
    EXPECT_EQ(e[2].best, 2560);
    EXPECT_EQ(e[3].best, 2500);

    // Which modes confirm which episode: K=1, K=3, D=2550, D=2500.
    const std::vector<StrictMode>& modes = strict_modes();
    ASSERT_EQ(modes.size(), 4u);
    const bool expected[4][4] = {
        {true, true, true, true},     // 3 reports, best 2400
        {true, false, false, false},  // 1 report, 2590
        {true, false, false, false},  // 1 report, 2560
        {true, false, true, true},    // 1 report, 2500
    };
    for (size_t k = 0; k < e.size(); ++k)
        for (size_t m = 0; m < modes.size(); ++m)
            EXPECT_EQ(modes[m].confirms(e[k]), expected[k][m])
                << "episode " << k << " " << modes[m].name;

    // An episode counts for an occurrence of its mark when it starts between
    // the mark's start and 0.5 s after its end; elsewhere it is false.
    const std::vector<PlacedMark> occurrences = {{s / 2, 2 * s, 0}, {7 * s, s, 1}};
    const EpisodeResult all = evaluate_episodes(e, occurrences, modes[0]);
    EXPECT_EQ(all.detected, 1);        // mark 0; mark 1 at 9 s is after 7 s + 1 s + 0.5 s
    EXPECT_EQ(all.false_episodes, 2);  // the one at 3 s and the one at 9 s
    const EpisodeResult strict = evaluate_episodes(e, occurrences, modes[1]);
    EXPECT_EQ(strict.detected, 1);
    EXPECT_EQ(strict.false_episodes, 0);
}

// Samples as the file holds them; anything that is not a whole number of
// samples, or cannot be read, is refused rather than cut or padded.
TEST(RawSamples, ReadWholeOrRefused) {
    sonel::test::TempDir dir;
    sonel::test::write_bytes(dir.file("two.raw"), {'\x01', '\x00', '\xff', '\x7f'});
    sonel::test::write_bytes(dir.file("odd.raw"), {'\x01', '\x00', '\x02'});
    sonel::test::write_bytes(dir.file("empty.raw"), {});
    std::vector<int16_t> pcm = {9};
    ASSERT_TRUE(read_raw(dir.file("two.raw"), &pcm));
    EXPECT_EQ(pcm, (std::vector<int16_t>{1, 32767}));  // little-endian host
    ASSERT_TRUE(read_raw(dir.file("empty.raw"), &pcm));
    EXPECT_TRUE(pcm.empty());
    EXPECT_FALSE(read_raw(dir.file("odd.raw"), &pcm));
    EXPECT_FALSE(read_raw(dir.file("missing.raw"), &pcm));
    EXPECT_FALSE(read_raw(dir.path(), &pcm));  // a directory
}

}  // namespace
