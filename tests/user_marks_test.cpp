// Built with marks of one's own (SONEL_MARK0, SONEL_MARK1): the table in
// the library is the references of those two files, each file played into
// the detector is reported with its index, and the producer's tools put
// those files into programmes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/test_audio.h"

#include "fingerprint/detector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/audio_io.h"
#include "tools/common/reference_table.h"

namespace {

using namespace sonel::tools;

TEST(UserMarks, RefHashHoldsTheirReferences) {
    const char* paths[2] = {SONEL_MARK0_PATH, SONEL_MARK1_PATH};
    for (int i = 0; i < 2; ++i) {
        Audio audio;
        std::string error;
        ASSERT_TRUE(read_audio(paths[i], &audio, &error)) << paths[i] << ": " << error;
        const std::vector<uint32_t> ref = mark_reference(audio.samples);
        ASSERT_EQ(ref.size(), static_cast<size_t>(SONELFP_HISTORY_LENGTH));
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), refHash + i * SONELFP_HISTORY_LENGTH))
            << paths[i];

        // Heard after a second of silence, the mark is reported with its index
        // (unless the two marks are too alike to tell apart).
        std::vector<int16_t> stream(44100, 0);
        stream.insert(stream.end(), audio.samples.begin(), audio.samples.end());
        stream.insert(stream.end(), 22050, 0);
        SonelFp fp{};
        SonelFp_open(&fp);
        SonelFp_reset(&fp);
        vec16 in;
        vec16_init(&in);
        ASSERT_EQ(vec16_set_length(&in, static_cast<int32_t>(stream.size())), 1);
        std::copy(stream.begin(), stream.end(), in.data);
        EXPECT_EQ(detectFingerPrint_fxp(&fp, &in), i) << paths[i];
        vec16_free(&in);
        SonelFp_close(&fp);
    }
}

// Normalised correlation of b with a stretch of a from `at`.
double correlation(const std::vector<int16_t>& a, size_t at, const std::vector<int16_t>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < b.size() && at + i < a.size(); ++i) {
        ab += double(a[at + i]) * b[i];
        aa += double(a[at + i]) * a[at + i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

TEST(UserMarks, EmbedPutsInTheFilesTheBuildWasMadeFor) {
    sonel::test::TempDir dir;
    // Eight seconds of quiet noise, 16-bit 44.1 kHz mono: read back sample
    // for sample, so that the marked file less the programme is the mark.
    std::vector<float> noise(8 * 44100);
    uint32_t state = 12345;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>((static_cast<int32_t>(state >> 16) - 32768) / 32768.0 * 0.03);
    }
    const std::string programme = dir.file("programme.wav"), out = dir.file("marked.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              noise));
    const sonel::test::Finished run = sonel::test::run_program(
        {SONEL_BINARY, "embed", programme, out, "--mark", "0", "--at", "2", "--level", "6"},
        sonel::test::Environment(), dir.file("embed"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;  // and detected as mark 0 in the result
    EXPECT_NE(run.out.find("mark 0 at"), std::string::npos) << run.out;

    Audio before, after, mark0, mark1;
    std::string error;
    ASSERT_TRUE(read_audio(programme, &before, &error)) << error;
    ASSERT_TRUE(read_audio(out, &after, &error)) << error;
    ASSERT_TRUE(read_audio(SONEL_MARK0_PATH, &mark0, &error)) << error;
    ASSERT_TRUE(read_audio(SONEL_MARK1_PATH, &mark1, &error)) << error;
    ASSERT_EQ(before.samples.size(), after.samples.size());
    std::vector<int16_t> added(after.samples.size());
    for (size_t i = 0; i < added.size(); ++i)
        added[i] = static_cast<int16_t>(after.samples[i] - before.samples[i]);
    // What was added from 2 s on is the build's mark 0 (its quiet ends
    // trimmed), not its mark 1 nor the built-in mark 0.
    EXPECT_GT(correlation(added, 2 * 44100, trim_quiet_ends(mark0.samples)), 0.99);
    EXPECT_LT(std::abs(correlation(added, 2 * 44100, trim_quiet_ends(mark1.samples))), 0.2);
}

TEST(UserMarks, MarksWritesTheFilesTheBuildWasMadeFor) {
    sonel::test::TempDir dir;
    const sonel::test::Finished run = sonel::test::run_program(
        {SONEL_BINARY, "marks", dir.path()}, sonel::test::Environment(), dir.file("marks"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    Audio written[2], given[2];
    std::string error;
    for (int m = 0; m < 2; ++m) {
        ASSERT_TRUE(read_audio(dir.file(m == 0 ? "mark0.wav" : "mark1.wav"), &written[m], &error))
            << error;
        ASSERT_TRUE(read_audio(m == 0 ? SONEL_MARK0_PATH : SONEL_MARK1_PATH, &given[m], &error))
            << error;
    }
    EXPECT_EQ(written[0].samples, trim_quiet_ends(given[0].samples));
    EXPECT_EQ(written[1].samples, trim_quiet_ends(given[1].samples));
}

}  // namespace
