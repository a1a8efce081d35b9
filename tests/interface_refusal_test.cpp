// What a caller of the C interface can get wrong: null pointers, a vector
// whose length promises elements it lacks, a record whose counters are out
// of range, and the same vector as input and output of generation. Each
// gets the function's refusal with nothing written, or the right words.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "containers/memory.h"
#include "fft/fft_fxp.h"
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
        int32_t prev_exponent;
    };
    const Case cases[] = {
        {"null record", true, &good, -100, -100, -100},
        {"null input", false, nullptr, -100, -100, -100},
        {"input without data", false, &no_data, -100, -100, -100},
        {"decim_phase -1", false, &good, -1, -100, -100},
        {"decim_phase 8", false, &good, 8, -100, -100},
        {"frame_fill -1", false, &good, -100, -1, -100},
        {"frame_fill 1025", false, &good, -100, 1025, -100},
        {"frame_fill far out", false, &good, -100, 1 << 30, -100},
        {"prev_exponent -1", false, &good, -100, -100, -1},
        {"prev_exponent 10", false, &good, -100, -100, 10},
        {"prev_exponent far out", false, &good, -100, -100, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        const vec16 lead = view(x.data(), 9001);
        ASSERT_EQ(detectFingerPrint_fxp(&r.fp, &lead), -1);
        if (c.decim_phase != -100) r.fp.decim_phase = c.decim_phase;
        if (c.frame_fill != -100) r.fp.frame_fill = c.frame_fill;
        if (c.prev_exponent != -100) r.fp.prev_exponent = c.prev_exponent;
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

// The sub-fingerprint of one frame: a null record or frame, or a previous
// exponent that no transform gives, is refused with 0 and nothing written;
// the exponents at the ends of the range are used.
TEST(UnusableArguments, SubFingerprintRefusesAndWritesNothing) {
    const std::vector<int16_t> x = sound(SONELFP_FRAME_LENGTH);
    for (auto* f : {calculateFingerPrint_fxp, createFingerPrint_fxp}) {
        EXPECT_EQ(f(nullptr, x.data()), 0);
        for (int32_t e : {-1, 10, INT_MIN, INT_MAX}) {
            SCOPED_TRACE(e);
            Record r;
            r.fp.prev_exponent = e;
            r.fp.prev_band_energy[3] = 12345;
            SonelFp before;
            std::memcpy(&before, &r.fp, sizeof before);
            EXPECT_EQ(f(&r.fp, x.data()), 0);
            EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0);
        }
        Record r;
        EXPECT_EQ(f(&r.fp, nullptr), 0);
        EXPECT_EQ(r.fp.prev_exponent, 0);
        for (int32_t e : {0, 9}) {
            Record used;
            used.fp.prev_exponent = e;
            f(&used.fp, x.data());
            EXPECT_NE(used.fp.prev_band_energy[3], 0) << e;
            EXPECT_GE(used.fp.prev_exponent, 0) << e;
        }
    }
}

// The vector forms of the transforms: a null vector, an input whose length
// promises data it lacks, or an output that is used in place and lacks it,
// gives -1 and the other vector stays as it was.
TEST(NullPointers, TransformsRefuseThem) {
    std::vector<int16_t> samples(8192, 100);
    std::vector<cplx16> bins(4096, cplx16{5, 6});
    vec16 frame{samples.data(), 1024};
    vec16 long_frame{samples.data(), 8192};
    cvec16 spectrum{bins.data(), 512};
    cvec16 long_spectrum{bins.data(), 4096};
    const vec16 no_samples{nullptr, 1024};
    const cvec16 no_bins{nullptr, 512};
    vec16 no_samples_out = no_samples;

    EXPECT_EQ(LumoFft_fft_fxp_new(nullptr, &spectrum), -1);
    EXPECT_EQ(LumoFft_fft_fxp_new(&frame, nullptr), -1);
    vec16 empty_frame = no_samples;
    EXPECT_EQ(LumoFft_fft_fxp_new(&empty_frame, &spectrum), -1);

    for (auto* inverse : {LumoFft_ifft_fxp, Psycho_ifft_fxp}) {
        EXPECT_EQ(inverse(nullptr, &frame), -1);
        EXPECT_EQ(inverse(&spectrum, nullptr), -1);
        EXPECT_EQ(inverse(&no_bins, &frame), -1);
        EXPECT_EQ(inverse(&spectrum, &no_samples_out), -1);
    }
    EXPECT_EQ(LumoFft_fftSync_fxp(nullptr, &long_spectrum), -1);
    EXPECT_EQ(LumoFft_fftSync_fxp(&long_frame, nullptr), -1);
    const vec16 no_long{nullptr, 8192};
    EXPECT_EQ(LumoFft_fftSync_fxp(&no_long, &long_spectrum), -1);
    EXPECT_EQ(LumoFft_ifftSync_fxp(nullptr, &long_frame), -1);
    EXPECT_EQ(LumoFft_ifftSync_fxp(&long_spectrum, nullptr), -1);
    const cvec16 no_long_bins{nullptr, 4096};
    EXPECT_EQ(LumoFft_ifftSync_fxp(&no_long_bins, &long_frame), -1);

    EXPECT_EQ(frame.data, samples.data());
    EXPECT_EQ(spectrum.data, bins.data());
    EXPECT_EQ(samples[0] + samples[8191], 200);
    EXPECT_EQ(bins[0].real + bins[4095].imag, 11);
}

// A copy from or to nowhere is refused with null; one of no bytes does
// nothing and gives back the destination.
TEST(NullPointers, CopyRefusesThem) {
    char dst[4] = {'a', 'b', 'c', 'd'};
    const char src[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(sonel_copy_memory(nullptr, src, 4), nullptr);
    EXPECT_EQ(sonel_copy_memory(dst, nullptr, 4), nullptr);
    EXPECT_EQ(std::memcmp(dst, "abcd", 4), 0);
    EXPECT_EQ(sonel_copy_memory(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(sonel_copy_memory(dst, nullptr, 0), dst);
    EXPECT_EQ(sonel_copy_memory(dst, src, 4), dst);
    EXPECT_EQ(std::memcmp(dst, "wxyz", 4), 0);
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
