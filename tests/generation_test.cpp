#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fingerprint/detector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "tests/fp_test_support.h"

namespace {

using sonel::test::Record;
using sonel::test::same_state;
using sonel::test::view;
using sonel::test::word_end_sample;

// One generation call over x[0..n); the words it returned.
std::vector<uint32_t> generate(SonelFp* fp, const int16_t* x, int32_t n, vec32* out) {
    const vec16 in = view(x, n);
    const int32_t count = generateFingerPrint_fxp(fp, &in, out);
    EXPECT_EQ(count, out->length);
    EXPECT_EQ(fp->generated, count);
    return std::vector<uint32_t>(out->data, out->data + out->length);
}

struct Output {
    vec32 v;
    Output() { vec32_init(&v); }
    ~Output() { vec32_free(&v); }
};

TEST(Generation, CountsFollowTheTiming) {
    const auto x = sonel::test::hopping_tones(20000, 11);
    {
        Record r;
        Output out;
        EXPECT_TRUE(generate(&r.fp, x.data(), 8184, &out.v).empty());
        EXPECT_EQ(out.v.data, nullptr);
        Record r2;
        EXPECT_EQ(generate(&r2.fp, x.data(), 8185, &out.v).size(), 1u);
        EXPECT_EQ(generate(&r2.fp, x.data() + 8185, 511, &out.v).size(), 0u);
        EXPECT_EQ(generate(&r2.fp, x.data() + 8696, 1, &out.v).size(), 1u);
        EXPECT_EQ(generate(&r2.fp, x.data() + 8697, 512 * 3, &out.v).size(), 3u);
        EXPECT_EQ(generate(&r2.fp, x.data() + 10233, 2047, &out.v).size(), 3u);
        EXPECT_EQ(generate(&r2.fp, x.data() + 12280, 1, &out.v).size(), 1u);
    }
    // From decim_phase 1 with frame_fill 1023, 6 or 7 samples give nothing
    // and 8 exactly one word.
    for (auto [n, words] : {std::pair<int32_t, size_t>{6, 0}, {7, 0}, {8, 1}, {9, 1}}) {
        Record r;
        Output out;
        ASSERT_EQ(generate(&r.fp, x.data(), 8177, &out.v).size(), 0u);
        ASSERT_EQ(r.fp.decim_phase, 1);
        ASSERT_EQ(r.fp.frame_fill, 1023);
        ASSERT_EQ(vec32_set_length(&out.v, 5), 1);  // stale contents to be replaced
        EXPECT_EQ(generate(&r.fp, x.data() + 8177, n, &out.v).size(), words) << n;
    }
}

TEST(Generation, EmptyInputEmptiesTheOutputOnly) {
    const auto x = sonel::test::hopping_tones(12000, 12);
    Record r;
    Output out;
    ASSERT_EQ(generate(&r.fp, x.data(), 12000, &out.v).size(),
              8u);  // words end at 8184 + 512 m <= 11999
    SonelFp before;
    std::memcpy(&before, &r.fp, sizeof before);
    vec16 empty;
    vec16_init(&empty);
    EXPECT_EQ(generateFingerPrint_fxp(&r.fp, &empty, &out.v), 0);
    EXPECT_EQ(out.v.length, 0);
    EXPECT_EQ(out.v.data, nullptr);
    EXPECT_EQ(r.fp.generated, 0);
    before.generated = 0;
    EXPECT_EQ(std::memcmp(&before, &r.fp, sizeof before), 0);
}

TEST(Generation, PiecesGiveTheWholeAndDetectionAgrees) {
    const int32_t n = static_cast<int32_t>(word_end_sample(230) + 1);  // beyond one history
    const auto x = sonel::test::hopping_tones(n, 13);
    Record whole;
    const std::vector<uint32_t> all = sonel::test::generate_all(&whole.fp, x);
    ASSERT_EQ(all.size(), 231u);
    EXPECT_EQ(std::memcmp(whole.fp.history, all.data() + 231 - 186, sizeof whole.fp.history), 0);

    const std::vector<std::vector<int32_t>> cuttings = {
        {1000, 3333, 0, 5000, 7, 395, 1}, {8185, 512}, {511}, {2048}, {65536}};
    for (const auto& sizes : cuttings) {
        Record cut;
        Output out;
        std::vector<uint32_t> joined;
        int64_t t = 0;
        for (size_t i = 0; t < n; ++i) {
            const int32_t len =
                static_cast<int32_t>(std::min<int64_t>(sizes[i % sizes.size()], n - t));
            const auto words = generate(&cut.fp, x.data() + t, len, &out.v);
            joined.insert(joined.end(), words.begin(), words.end());
            t += len;
        }
        EXPECT_EQ(joined, all) << sizes.front();
        EXPECT_TRUE(same_state(cut.fp, whole.fp)) << sizes.front();
    }

    // Detection of the same samples, one word at a time, enters the same
    // words into its history and leaves the same record. The references are
    // ones no history of this sound comes near.
    const std::vector<uint32_t> far(372, 0xAAAAAAAAu);
    Record det;
    ASSERT_EQ(sonel::fp::detect(&det.fp, x.data(), 8185, far.data()), -1);
    EXPECT_EQ(det.fp.history[185], all[0]);
    for (size_t m = 1; m < all.size(); ++m) {
        ASSERT_EQ(
            sonel::fp::detect(&det.fp, x.data() + word_end_sample(m - 1) + 1, 512, far.data()), -1);
        ASSERT_EQ(det.fp.history[185], all[m]) << m;
    }
    EXPECT_TRUE(same_state(det.fp, whole.fp));
}

TEST(Generation, AlternatesWithDetection) {
    const int32_t n = 40000;
    const auto x = sonel::test::hopping_tones(n, 14);
    Record whole;
    const auto all = sonel::test::generate_all(&whole.fp, x);
    const std::vector<uint32_t> far(372, 0xAAAAAAAAu);
    Record mixed;
    Output out;
    std::vector<uint32_t> words;
    int64_t t = 0;
    for (int i = 0; t < n; ++i) {
        const int32_t len = static_cast<int32_t>(std::min<int64_t>(3001, n - t));
        if (i % 2 == 0) {
            ASSERT_EQ(sonel::fp::detect(&mixed.fp, x.data() + t, len, far.data()), -1);
        } else {
            const auto w = generate(&mixed.fp, x.data() + t, len, &out.v);
            words.insert(words.end(), w.begin(), w.end());
        }
        t += len;
    }
    EXPECT_TRUE(same_state(mixed.fp, whole.fp));
    EXPECT_EQ(std::memcmp(mixed.fp.history, whole.fp.history, sizeof whole.fp.history), 0);
    EXPECT_FALSE(words.empty());
}

}  // namespace
