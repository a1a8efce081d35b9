// The built-in marks: the synthesiser still gives the committed audio, the
// compiled-in refHash is the references of that audio, and the references
// keep the distances that make false reports rare.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tests/dft_reference.h"
#include "tools/common/audio_io.h"
#include "tools/common/mark_synth.h"
#include "tools/common/reference_table.h"

namespace {

using namespace sonel::tools;

constexpr int kWords = SONELFP_HISTORY_LENGTH;

// The checks are EXPECT because a fatal ASSERT needs a function that returns void. After a failed
// read the samples are returned as they stand, so callers assert a size before comparing contents.
std::vector<int16_t> committed_mark(int index) {
    const std::string path =
        std::string(SONEL_SOURCE_DIR) + "/marks/mark" + std::to_string(index) + ".wav";
    Audio audio;
    std::string error;
    EXPECT_TRUE(read_audio(path, &audio, &error)) << path << ": " << error;
    EXPECT_EQ(audio.source_rate, 44100);
    EXPECT_EQ(audio.source_channels, 1);
    return audio.samples;
}

// Number of differing bits over the kWords * 32 = 5952 bits of two references; both pointers need
// kWords readable words. Unrelated random bits would differ in about half, 2976.
int distance(const uint32_t* a, const uint32_t* b) {
    int d = 0;
    for (int j = 0; j < kWords; ++j) d += std::popcount(a[j] ^ b[j]);
    return d;
}

TEST(Marks, SynthesiserReproducesTheCommittedAudio) {
    for (int i = 0; i < 2; ++i) {
        const std::vector<int16_t> wav = committed_mark(i);
        const std::vector<int16_t> synth = synthesize_mark(i);
        ASSERT_EQ(wav.size(), synth.size()) << "mark " << i;
        EXPECT_TRUE(wav == synth) << "mark " << i << " differs from marks/mark" << i << ".wav";
    }
}

TEST(Marks, RefHashIsTheReferencesOfTheCommittedAudio) {
    std::vector<uint32_t> refs[2];
    for (int i = 0; i < 2; ++i) {
        refs[i] = mark_reference(committed_mark(i));
        ASSERT_EQ(refs[i].size(), static_cast<size_t>(kWords));
        for (int j = 0; j < kWords; ++j)
            ASSERT_EQ(refs[i][static_cast<size_t>(j)], refHash[i * kWords + j])
                << "mark " << i << " word " << j;
    }
    // And the committed source is exactly what the generator writes.
    std::ifstream in(std::string(SONEL_SOURCE_DIR) + "/tables/ref_hash.cpp");
    std::stringstream text;
    text << in.rdbuf();
    // The whole text is compared, so an edit that leaves the values right but changes anything
    // else in the file fails too.
    EXPECT_EQ(text.str(),
              reference_table_source(
                  refs[0], refs[1],
                  "tools/generators/make_marks.cpp from marks/mark0.wav and marks/mark1.wav"));
}

TEST(Marks, ReferencesKeepTheirDistances) {
    const std::vector<uint32_t> reset(kWords, 0x55555555u), silence(kWords, 0u);
    for (int r = 0; r < 2; ++r) {
        const uint32_t* ref = refHash + r * kWords;
        // The distance to all-zero words is the count of one bits. The bounds multiply by 100 to
        // stay in integers: 49 % to 53 % of 5952 admits 2917 to 3154.
        const int ones = distance(ref, silence.data());
        EXPECT_GE(ones * 100, 49 * kWords * 32) << "reference " << r;
        EXPECT_LE(ones * 100, 53 * kWords * 32) << "reference " << r;
        EXPECT_GE(ones, 2830);
        EXPECT_GE(distance(ref, reset.data()), 2830) << "reference " << r;
    }
    // By the triangle inequality, a history d bits from one reference is at least 2830 - d from
    // the other: 1000 bits from mark 0 means 1830 or more from mark 1.
    EXPECT_GE(distance(refHash, refHash + kWords), 2830);
}

TEST(Marks, SoundLiesInTheFingerprintBands) {
    for (int i = 0; i < 2; ++i) {
        const std::vector<int16_t> mark = synthesize_mark(i);
        EXPECT_GE(mark.size(), 2.5 * kMarkRate);
        EXPECT_LE(mark.size(), 4.0 * kMarkRate);
        int peak = 0;
        for (int16_t s : mark) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_LE(peak, 23198);  // -3 dBFS
        EXPECT_GE(peak, 20000);
        // Hann-windowed spectra of two stretches: the energy between 258 Hz
        // and 2.09 kHz (bins of 21.5 Hz).
        for (size_t start : {30000u, 100000u}) {
            // 2048 samples give the 21.5 Hz bins (44100 / 2048). The later stretch ends at sample
            // 102048, inside the shortest accepted mark of 2.5 s, 110250 samples.
            std::vector<double> x(2048);
            for (size_t t = 0; t < x.size(); ++t)
                x[t] = mark[start + t] *
                       (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(t) / 2048));
            const auto spectrum = sonel::test::dft_real(x);
            double in = 0, all = 0;
            // Bin 0, the constant offset, and bin 1024, half the sample rate, stay out of the
            // total, so neither counts as energy outside the band.
            for (size_t k = 1; k < spectrum.size() && k < 1024; ++k) {
                const double e = std::norm(spectrum[k]);
                all += e;
                if (k >= 12 && k <= 97) in += e;
            }
            EXPECT_GT(in, 0.99 * all) << "mark " << i << " at " << start;
        }
        // Fades: the ends start and finish near silence.
        EXPECT_LT(std::abs(mark.front()), 64);
        EXPECT_LT(std::abs(mark.back()), 64);
    }
}

TEST(Marks, CandidatesDifferBySeedAndDesign) {
    EXPECT_TRUE(synthesize_mark_candidate(7) == synthesize_mark_candidate(7));
    EXPECT_FALSE(synthesize_mark_candidate(7) == synthesize_mark_candidate(8));
    EXPECT_TRUE(synthesize_mark_candidate(7, mark_design()) ==
                synthesize_mark_candidate(7, mark_design()));
    EXPECT_FALSE(synthesize_mark_candidate(7, mark_design()) ==
                 synthesize_mark_candidate(8, mark_design()));
    // The same seed with and without an explicit design must differ, so the one-argument form is
    // not a shorthand for mark_design().
    EXPECT_FALSE(synthesize_mark_candidate(7, mark_design()) == synthesize_mark_candidate(7));
}

// The mark now starts 44100 samples in and is followed by 30000 samples at 3, about -81 dBFS;
// every word of the reference must still match.
TEST(MarkReference, QuietPaddingDoesNotMoveTheReference) {
    const std::vector<int16_t> mark = synthesize_mark(0);
    std::vector<int16_t> padded(44100, 0);
    padded.insert(padded.end(), mark.begin(), mark.end());
    padded.insert(padded.end(), 30000, 3);  // faint hum below -60 dBFS
    EXPECT_EQ(mark_reference(padded), mark_reference(mark));
}

TEST(MarkReference, TooShortAMarkHasNoReference) {
    const std::vector<int16_t> mark = synthesize_mark(1);
    const int64_t minimum = minimum_mark_samples();
    // The 186 words span 2.33 s; with the margins a mark needs a little more.
    EXPECT_GT(minimum, 2.33 * kMarkRate);
    EXPECT_LT(minimum, 2.6 * kMarkRate);
    // A stretch from the loud middle of the mark, so that trimming keeps it whole.
    size_t s = 5000;
    // Looks for a start where both ends of the minimum-length stretch, samples s and s + minimum -
    // 1, reach 64 (about -54 dBFS). A quiet end could be trimmed and leave that stretch too short
    // for a reference.
    while (std::abs(mark[s]) < 64 || std::abs(mark[s + static_cast<size_t>(minimum)]) < 64 ||
           std::abs(mark[s + static_cast<size_t>(minimum) - 1]) < 64)
        ++s;
    const auto first = mark.begin() + static_cast<std::ptrdiff_t>(s);
    // The end iterator is exclusive, so this stretch has minimum - 1 samples and the next exactly
    // minimum: the pair pins the limit to a single sample.
    EXPECT_TRUE(mark_reference(std::vector<int16_t>(first, first + minimum - 1)).empty());
    EXPECT_EQ(mark_reference(std::vector<int16_t>(first, first + minimum)).size(),
              static_cast<size_t>(kWords));
    EXPECT_TRUE(mark_reference({}).empty());
}

}  // namespace
