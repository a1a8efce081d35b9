// The built-in marks heard by the library in other sound: every occurrence,
// at any offset within a hop and fed in buffers of any size, is reported
// with the right index by 0.5 s after the mark ends, under the conditions
// that need no outside program. (tools/research/mark_robustness.sh runs the full set
// with many more occurrences.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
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
    double snr_db;  // > 100: no noise
    double gain;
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
    const StreamResult r =
        evaluate_stream(to_pcm(s.samples, c.gain), s.occurrences, refHash, seed + 2);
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
    testing::Values(Condition{"clean", Bed::Between, 1000, 1.0, 2000},
                    Condition{"white_noise_minus_5dB", Bed::Between, -5, 1.0, 2400},
                    Condition{"gain_minus_45dB", Bed::Between, 1000, 0.0056234, 2000},
                    Condition{"gain_x4_clipped", Bed::Between, 1000, 4.0, 2000},
                    Condition{"music_under_at_equal_level", Bed::Under, 1000, 1.0, 2000}),
    [](const testing::TestParamInfo<Condition>& p) { return std::string(p.param.name); });

}  // namespace
