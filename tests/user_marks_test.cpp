// Built with marks of one's own (SONEL_MARK0, SONEL_MARK1): the table in
// the library is the references of those two files, and each file played
// into the detector is reported with its index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
