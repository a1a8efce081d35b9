// What a caller of the C interface can get wrong: null pointers, a vector
// whose length promises elements it lacks, a record whose counters are out
// of range, and the same vector as input and output of generation. Each
// gets the function's refusal with nothing written, or the right words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"
#include "tests/fp_test_support.h"

namespace {

using sonel::test::Record;
using sonel::test::view;

std::vector<int16_t> sound(int32_t n) { return sonel::test::hopping_tones(n, 3); }

TEST(NullRecords, LifeCycleCallsIgnoreThem) {
    SonelFp_open(nullptr);
    SonelFp_reset(nullptr);
    SonelFp_close(nullptr);
}

TEST(NullPointers, MatchingRefusesThem) {
    uint32_t history[SONELFP_HISTORY_LENGTH];
    std::memcpy(history, refHash, sizeof history);
    ASSERT_EQ(checkHashMatch(history, refHash, 2, 2600), 0);
    EXPECT_EQ(checkHashMatch(nullptr, refHash, 2, 2600), -1);
    EXPECT_EQ(checkHashMatch(history, nullptr, 2, 2600), -1);
}

// Every unusable argument of detection and generation, each on a record
// that has consumed some sound: refused, and neither the record nor the
// output vector changes.
TEST(UnusableArguments, DetectionAndGenerationRefuseAndWriteNothing) {
    const std::vector<int16_t> x = sound(20000);
    const vec16 good = view(x.data(), static_cast<int32_t>(x.size()));
    const vec16 no_data{nullptr, 5};
    struct Case {
        const char* what;
        bool null_record;
        const vec16* input;
        int32_t decim_phase;  // -100: as the record has it
        int32_t frame_fill;
    };
    const Case cases[] = {
        {"null record", true, &good, -100, -100},
        {"null input", false, nullptr, -100, -100},
        {"input without data", false, &no_data, -100, -100},
        {"decim_phase -1", false, &good, -1, -100},
        {"decim_phase 8", false, &good, 8, -100},
        {"frame_fill -1", false, &good, -100, -1},
        {"frame_fill 1025", false, &good, -100, 1025},
        {"frame_fill far out", false, &good, -100, 1 << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        const vec16 lead = view(x.data(), 9001);
        ASSERT_EQ(detectFingerPrint_fxp(&r.fp, &lead), -1);
        if (c.decim_phase != -100) r.fp.decim_phase = c.decim_phase;
        if (c.frame_fill != -100) r.fp.frame_fill = c.frame_fill;
        SonelFp* fp = c.null_record ? nullptr : &r.fp;
        SonelFp before;
        std::memcpy(&before, &r.fp, sizeof before);

        EXPECT_EQ(detectFingerPrint_fxp(fp, c.input), -1);
        EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0) << "detection wrote the record";

        int32_t words[3] = {7, 8, 9};
        vec32 out{words, 3};  // not the library's buffer: it must not be released
        EXPECT_EQ(generateFingerPrint_fxp(fp, c.input, &out), -1);
        EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0) << "generation wrote the record";
        EXPECT_EQ(out.data, words);
        EXPECT_EQ(out.length, 3);
        EXPECT_EQ(words[0] + words[1] + words[2], 24);
    }
}

TEST(UnusableArguments, GenerationRefusesAnUnusableOutput) {
    Record r;
    const std::vector<int16_t> x = sound(20000);
    const vec16 in = view(x.data(), static_cast<int32_t>(x.size()));
    SonelFp before;
    std::memcpy(&before, &r.fp, sizeof before);
    EXPECT_EQ(generateFingerPrint_fxp(&r.fp, &in, nullptr), -1);
    vec32 no_data{nullptr, 4};
    EXPECT_EQ(generateFingerPrint_fxp(&r.fp, &in, &no_data), -1);
    EXPECT_EQ(no_data.length, 4);
    EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0);
}

// A full frame (frame_fill 1024) is in range: the next decimated sample
// first fingerprints it, as the streaming code does; nothing beyond the
// frame is touched.
TEST(CounterRange, AFullFrameIsFingerprintedFirst) {
    const std::vector<int16_t> x = sound(4096);
    Record r;
    r.fp.frame_fill = SONELFP_FRAME_LENGTH;
    vec32 out;
    vec32_init(&out);
    const vec16 none = view(x.data(), 0);
    EXPECT_EQ(generateFingerPrint_fxp(&r.fp, &none, &out), 0);
    const vec16 one = view(x.data(), 1);
    EXPECT_EQ(generateFingerPrint_fxp(&r.fp, &one, &out), 1);
    EXPECT_EQ(out.length, 1);
    EXPECT_EQ(r.fp.frame_fill, SONELFP_FRAME_LENGTH - SONELFP_HOP + 1);
    vec32_free(&out);
    Record d;
    d.fp.frame_fill = SONELFP_FRAME_LENGTH;
    const vec16 all = view(x.data(), static_cast<int32_t>(x.size()));
    EXPECT_GE(detectFingerPrint_fxp(&d.fp, &all), -1);
    EXPECT_GE(d.fp.frame_fill, SONELFP_FRAME_LENGTH - SONELFP_HOP);
    EXPECT_LT(d.fp.frame_fill, SONELFP_FRAME_LENGTH);
}

// Generation with one vector record as both input and output (or an
// output that aliases the input's buffer) gives the words of a separate
// output. Sizing the output used to release the samples before they were
// read.
TEST(AliasedOutput, GivesTheWordsOfASeparateOutput) {
    struct Case {
        const char* what;
        int32_t lead;    // samples generated first, so that the call starts mid-frame
        int32_t length;  // samples of the aliased call
        bool same_record;
    };
    for (const Case& c : {Case{"same record, many words", 0, 30000, true},
                          Case{"same record, one sample, one word", 8184, 1, true},
                          Case{"same record, no word", 0, 500, true},
                          Case{"output shares the input's buffer", 3000, 20000, false}}) {
        SCOPED_TRACE(c.what);
        const std::vector<int16_t> x = sound(c.lead + c.length);
        Record control, r;
        const std::vector<int16_t> lead(x.begin(), x.begin() + c.lead);
        sonel::test::generate_all(&control.fp, lead);
        sonel::test::generate_all(&r.fp, lead);
        const std::vector<int16_t> part(x.begin() + c.lead, x.end());
        const std::vector<uint32_t> expected = sonel::test::generate_all(&control.fp, part);

        vec16 in;
        vec16_init(&in);
        vec16_set_length(&in, c.length);
        std::memcpy(in.data, part.data(), part.size() * sizeof part[0]);
        int32_t got;
        std::vector<uint32_t> words;
        if (c.same_record) {
            vec32* out = reinterpret_cast<vec32*>(&in);
            got = generateFingerPrint_fxp(&r.fp, &in, out);
            ASSERT_EQ(got, out->length);
            words.assign(out->data, out->data + out->length);
            vec32_free(out);
        } else {
            vec32 out{reinterpret_cast<int32_t*>(in.data), c.length / 2};
            got = generateFingerPrint_fxp(&r.fp, &in, &out);
            ASSERT_EQ(got, out.length);
            words.assign(out.data, out.data + out.length);
            vec32_free(&out);
            vec16_init(&in);  // its buffer went with the output's old contents
        }
        EXPECT_EQ(words, expected);
        EXPECT_TRUE(sonel::test::same_state(r.fp, control.fp));
    }
}

}  // namespace
