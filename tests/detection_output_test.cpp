// The detection loop of the tools and what is made of its reports:
// StreamDetector against the library driven as the phone drives it,
// occurrence grouping and the closest approach on hand-made sequences,
// occurrences placed at the marks' starts, and names made safe for text
// output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/mark_references.h"
#include "tools/common/mark_synth.h"
#include "tools/common/occurrences.h"
#include "tools/common/printable.h"
#include "tools/common/stream_detector.h"

namespace {

using sonel::tools::Closest;
using sonel::tools::ClosestTracker;
using sonel::tools::Occurrence;
using sonel::tools::OccurrenceGrouper;
using sonel::tools::Report;
using sonel::tools::StreamDetector;

constexpr int64_t kFirstMark = 30000, kGapBetweenMarks = 60000;

// Soft noise with both marks in it: mark 0 at kFirstMark, mark 1
// kGapBetweenMarks after its end.
std::vector<int16_t> stream_with_marks() {
    std::vector<int16_t> s;
    uint32_t seed = 99;
    auto noise = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            s.push_back(static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 300));
        }
    };
    noise(kFirstMark);
    for (const int16_t x : sonel::tools::synthesize_mark(0)) s.push_back(x);
    noise(kGapBetweenMarks);
    for (const int16_t x : sonel::tools::synthesize_mark(1)) s.push_back(x);
    noise(130000);
    return s;
}

// The phone's way, one sample per call so that a match tells its sample:
// each buffer of `buffer` samples is fed until it matches, its rest dropped.
// Each report's `heard` counts the samples fed before it.
std::vector<Report> reports_one_sample_at_a_time(const std::vector<int16_t>& s, int64_t buffer) {
    SonelFp fp{};
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    std::vector<Report> out;
    int64_t fed = 0;
    for (size_t start = 0; start < s.size(); start += static_cast<size_t>(buffer)) {
        const size_t end = std::min(s.size(), start + static_cast<size_t>(buffer));
        for (size_t i = start; i < end; ++i) {
            const vec16 one{const_cast<int16_t*>(&s[i]), 1};
            const int32_t r = detectFingerPrint_fxp(&fp, &one);
            if (r >= 0) {
                out.push_back({static_cast<int64_t>(i), r, 0, fed});
                ++fed;
                break;
            }
            ++fed;
        }
    }
    SonelFp_close(&fp);
    return out;
}

struct Collect : sonel::tools::DetectionListener {
    std::vector<Report> reports;
    std::vector<int64_t> frames;
    void report(const Report& r) override { reports.push_back(r); }
    void frame(int64_t sample, const int32_t*) override { frames.push_back(sample); }
};

TEST(StreamDetector, ReportsWhatThePhoneReportsHoweverTheBlocksArrive) {
    const std::vector<int16_t> s = stream_with_marks();
    for (const int64_t buffer : {2048, 1000, 100000}) {
        SCOPED_TRACE(buffer);
        const std::vector<Report> expected = reports_one_sample_at_a_time(s, buffer);
        ASSERT_GE(expected.size(), 2u);
        for (const size_t block : {s.size(), size_t{777}, size_t{1}}) {
            SCOPED_TRACE(block);
            StreamDetector detector(refHash, static_cast<int32_t>(buffer));
            Collect got;
            for (size_t pos = 0; pos < s.size(); pos += block)
                detector.feed({s.data() + pos, std::min(block, s.size() - pos)}, got);
            EXPECT_EQ(detector.position(), static_cast<int64_t>(s.size()));
            ASSERT_EQ(got.reports.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(got.reports[i].sample, expected[i].sample);
                EXPECT_EQ(got.reports[i].heard, expected[i].heard);
                EXPECT_EQ(got.reports[i].reference, expected[i].reference);
                EXPECT_GE(got.reports[i].distance, 0);
                EXPECT_LE(got.reports[i].distance, sonel::tools::kThreshold);
            }
        }
    }
}

// Frames complete at input sample 8184 and every 512 samples after it.
TEST(StreamDetector, EveryFrameIsSeenAtItsSample) {
    const std::vector<int16_t> quiet(8185 + 512 * 10 + 100, 0);
    for (const size_t block : {quiet.size(), size_t{511}}) {
        StreamDetector detector(refHash, 2048, true);
        Collect got;
        for (size_t pos = 0; pos < quiet.size(); pos += block)
            detector.feed({quiet.data() + pos, std::min(block, quiet.size() - pos)}, got);
        ASSERT_EQ(got.frames.size(), 11u);
        for (size_t k = 0; k < got.frames.size(); ++k)
            EXPECT_EQ(got.frames[k], 8184 + 512 * static_cast<int64_t>(k));
        EXPECT_TRUE(got.reports.empty());
    }
}

// Reports as the detector gives them when nothing was dropped before them:
// the stream's time and the detector's are one.
Report undropped(int64_t sample, int32_t reference, int32_t distance) {
    return {sample, reference, distance, sample};
}

TEST(OccurrenceGrouper, ReportsLessThanASecondHeardApartAreOneOccurrence) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<Occurrence> expected;  // reference, first, last, reports, best, best_sample
    };
    const auto occurrence = [](int32_t reference, int64_t first, int64_t last, int32_t reports,
                               int32_t best, int64_t best_sample) {
        Occurrence o;
        o.reference = reference;
        o.first_sample = first;
        o.last_sample = last;
        o.reports = reports;
        o.best_distance = best;
        o.best_sample = best_sample;
        return o;
    };
    const Case cases[] = {
        {"a chain, then one a second and a sample later",
         {undropped(0, 0, 2000), undropped(22050, 0, 1500), undropped(44099, 0, 1800),
          undropped(88200, 0, 2500)},
         {occurrence(0, 0, 44099, 3, 1500, 22050), occurrence(0, 88200, 88200, 1, 2500, 88200)}},
        {"exactly a second apart is two",
         {undropped(1000, 1, 900), undropped(45100, 1, 800)},
         {occurrence(1, 1000, 1000, 1, 900, 1000), occurrence(1, 45100, 45100, 1, 800, 45100)}},
        {"the other mark between two reports does not cut the chain",
         {undropped(0, 0, 2100), undropped(10000, 1, 2200), undropped(20000, 0, 2000)},
         {occurrence(0, 0, 20000, 2, 2000, 20000), occurrence(1, 10000, 10000, 1, 2200, 10000)}},
        {"a short one inside a long one comes after it, in the order of first reports",
         {undropped(0, 1, 2000), undropped(30000, 1, 1900), undropped(40000, 0, 1000),
          undropped(60000, 1, 1950), undropped(90000, 1, 2050)},
         {occurrence(1, 0, 90000, 4, 1900, 30000), occurrence(0, 40000, 40000, 1, 1000, 40000)}},
        {"the first of equal distances is the best",
         {undropped(0, 0, 700), undropped(500, 0, 700)},
         {occurrence(0, 0, 500, 2, 700, 0)}},
        // Buffers of 44100: each report drops the rest of its buffer, so the
        // next one comes a buffer later in the stream, one frame later in
        // what the detector heard.
        {"a second apart in the stream, a frame apart as heard, is one",
         {{100000, 0, 2400, 90000}, {144100, 0, 2000, 90512}, {188200, 0, 2300, 91024}},
         {occurrence(0, 100000, 188200, 3, 2000, 144100)}},
        {"a frame apart in the stream, a second apart as heard, is two",
         {{100000, 0, 2400, 56000}, {100512, 0, 2000, 100100}},
         {occurrence(0, 100000, 100000, 1, 2400, 100000),
          occurrence(0, 100512, 100512, 1, 2000, 100512)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OccurrenceGrouper grouper;
        std::vector<Occurrence> done;
        for (const Report& r : c.reports) grouper.add(r, &done);
        grouper.finish(&done);
        ASSERT_EQ(done.size(), c.expected.size());
        for (size_t i = 0; i < done.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(done[i].reference, c.expected[i].reference);
            EXPECT_EQ(done[i].first_sample, c.expected[i].first_sample);
            EXPECT_EQ(done[i].last_sample, c.expected[i].last_sample);
            EXPECT_EQ(done[i].reports, c.expected[i].reports);
            EXPECT_EQ(done[i].best_distance, c.expected[i].best_distance);
            EXPECT_EQ(done[i].best_sample, c.expected[i].best_sample);
            EXPECT_EQ(done[i].margin(), 2600 - c.expected[i].best_distance);
        }
    }
}

// An occurrence is complete, and handed on, once the detector has heard a
// second past its last report, not only at the end.
TEST(OccurrenceGrouper, CompletesOccurrencesAsTheDetectorHearsOn) {
    OccurrenceGrouper grouper;
    std::vector<Occurrence> done;
    grouper.add({5000, 0, 1200, 100}, &done);
    grouper.advance(44199, &done);
    EXPECT_TRUE(done.empty());
    grouper.advance(44200, &done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].first_sample, 5000);
    grouper.finish(&done);
    EXPECT_EQ(done.size(), 1u);
}

// Both marks, found by the detector whatever its buffer (up to the longest
// the grouping is warned for) and however the stream arrives, are placed at
// the sample where they were put in, to within a frame's hop either side:
// the detector meets a mark at any offset against its frames.
TEST(OccurrenceGrouper, PlacesEachOccurrenceAtItsMarksStart) {
    const std::vector<int16_t> s = stream_with_marks();
    sonel::tools::MarkReferences marks;
    for (int m = 0; m < 2; ++m) marks.sound[m] = sonel::tools::synthesize_mark(m);
    const int64_t starts[] = {
        kFirstMark, kFirstMark + static_cast<int64_t>(marks.sound[0].size()) + kGapBetweenMarks};
    const int64_t longest = sonel::tools::longest_grouping_buffer(
        static_cast<int64_t>(std::min(marks.sound[0].size(), marks.sound[1].size())));
    for (const int64_t buffer : {int64_t{1}, int64_t{2048}, int64_t{4096}, longest}) {
        for (const size_t block : {s.size(), size_t{1000}}) {
            SCOPED_TRACE(testing::Message() << buffer << " " << block);
            StreamDetector detector(refHash, static_cast<int32_t>(buffer));
            struct Group : sonel::tools::DetectionListener {
                explicit Group(const sonel::tools::MarkLeads& leads) : grouper(leads) {}
                OccurrenceGrouper grouper;
                std::vector<Occurrence> done;
                void report(const Report& r) override { grouper.add(r, &done); }
            } group(sonel::tools::mark_leads(marks));
            for (size_t pos = 0; pos < s.size(); pos += block)
                detector.feed({s.data() + pos, std::min(block, s.size() - pos)}, group);
            group.grouper.finish(&group.done);
            ASSERT_EQ(group.done.size(), 2u);
            for (int m = 0; m < 2; ++m) {
                EXPECT_EQ(group.done[m].reference, m);
                EXPECT_NEAR(static_cast<double>(group.done[m].start_sample),
                            static_cast<double>(starts[m]), 512);
            }
        }
    }
}

TEST(ClosestTracker, KeepsTheSmallestDistanceOfEachReferenceAndWhereItFirstCame) {
    ClosestTracker closest;
    EXPECT_FALSE(closest.get(0).found());
    EXPECT_FALSE(closest.get(1).found());
    const int32_t frames[][2] = {{3000, 2900}, {2800, 3100}, {2950, 2700}, {2800, 2700}};
    for (int64_t k = 0; k < 4; ++k) closest.frame(8184 + 512 * k, frames[k]);
    const Closest& c0 = closest.get(0);
    const Closest& c1 = closest.get(1);
    EXPECT_TRUE(c0.found());
    EXPECT_EQ(c0.distance, 2800);
    EXPECT_EQ(c0.sample, 8184 + 512);
    EXPECT_EQ(c1.distance, 2700);
    EXPECT_EQ(c1.sample, 8184 + 1024);
}

// Each byte that could break a line, move a terminal or reorder what it
// shows is written out; other text, other scripts included, is kept.
TEST(Printable, EscapesWhatCouldForgeALineOrCommandATerminal) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain name.wav", "plain name.wav"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"back\\slash", "back\\\\slash"},
        {"\x1b[2Jbell\x07 del\x7f", "\\x1b[2Jbell\\x07 del\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"},
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\xc2\\x9b"
         "2J"},                            // U+009B, CSI
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is text
        {"rtl \xe2\x80\xae"
         "vaw.exe",
         "rtl \\xe2\\x80\\xae"
         "vaw.exe"},                                                       // U+202E
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},  // U+2066, U+2069
        {"\xe2\x80\x94 dash", "\xe2\x80\x94 dash"},                        // U+2014 is text
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
    };
    for (const auto& c : cases) EXPECT_EQ(sonel::tools::printable(c.in), c.out) << c.out;
}

}  // namespace
