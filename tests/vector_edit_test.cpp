#include <gtest/gtest.h>

#include <vector>

#include "containers/memory.h"
#include "containers/vector.h"

namespace {

// Owns a vec16 for the length of a test.
struct V16 {
    vec16 v;
    V16() { vec16_init(&v); }
    explicit V16(const std::vector<int16_t>& values) : V16() { assign(values); }
    ~V16() { vec16_free(&v); }
    V16(const V16&) = delete;
    V16& operator=(const V16&) = delete;
    void assign(const std::vector<int16_t>& values) {
        vec16_set_length(&v, static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) v.data[i] = values[i];
    }
    std::vector<int16_t> values() const { return {v.data, v.data + v.length}; }
    vec16* operator&() { return &v; }
};

using Vals = std::vector<int16_t>;

TEST(VectorCopy, RefusesOnlyAnEmptySourceOfAnotherLength) {
    V16 empty, three({1, 2, 3});
    EXPECT_EQ(vec16_copy(&empty, &three), 0);
    EXPECT_EQ(three.values(), Vals({1, 2, 3}));

    V16 empty2;
    EXPECT_EQ(vec16_copy(&empty, &empty2), 1);
    EXPECT_EQ(empty2.v.length, 0);

    V16 src({7, 8, 9}), same_length({0, 0, 0}), shorter({5});
    int16_t* storage = same_length.v.data;
    EXPECT_EQ(vec16_copy(&src, &same_length), 1);
    EXPECT_EQ(same_length.v.data, storage);  // buffer reused
    EXPECT_EQ(same_length.values(), Vals({7, 8, 9}));
    EXPECT_EQ(vec16_copy(&src, &shorter), 1);
    EXPECT_EQ(shorter.values(), Vals({7, 8, 9}));
    EXPECT_EQ(vec16_copy(&src, &src), 1);
    EXPECT_EQ(src.values(), Vals({7, 8, 9}));
}

TEST(VectorConcat, JoinsOrLeavesOutputWhenBothInputsAreEmpty) {
    struct {
        Vals a, b, out_before, want;
    } cases[] = {
        {{1, 2}, {3}, {}, {1, 2, 3}},        {{}, {3}, {9, 9}, {3}},
        {{1, 2}, {}, {9}, {1, 2}},           {{}, {}, {5, 6, 7, 8, 9}, {5, 6, 7, 8, 9}},
        {{1, 2}, {3}, {0, 0, 0}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        V16 a(c.a), b(c.b), out(c.out_before);
        vec16_concat(&a, &b, &out);
        EXPECT_EQ(out.values(), c.want);
    }
}

// The output may be one of the inputs: the result is what distinct vectors
// would give (and ASan would catch a read of the released input buffer).
TEST(VectorConcat, OutputMayBeAnInput) {
    V16 v({1, 2}), w({3, 4, 5});
    vec16_concat(&v, &w, &v);
    EXPECT_EQ(v.values(), Vals({1, 2, 3, 4, 5}));

    V16 x({1, 2}), y({3, 4, 5});
    vec16_concat(&x, &y, &y);
    EXPECT_EQ(y.values(), Vals({1, 2, 3, 4, 5}));

    V16 z({6, 7});
    vec16_concat(&z, &z, &z);
    EXPECT_EQ(z.values(), Vals({6, 7, 6, 7}));

    V16 only({6, 7}), empty;
    vec16_concat(&empty, &only, &only);
    EXPECT_EQ(only.values(), Vals({6, 7}));
    vec16_concat(&only, &empty, &empty);
    EXPECT_EQ(empty.values(), Vals({6, 7}));
}

TEST(VectorConcatInplace, AppendsIncludingToItself) {
    V16 target({1, 2}), appendix({3, 4});
    EXPECT_EQ(vec16_concat_inplace(&appendix, &target), 1);
    EXPECT_EQ(target.values(), Vals({1, 2, 3, 4}));

    V16 none;
    EXPECT_EQ(vec16_concat_inplace(&none, &target), 0);
    EXPECT_EQ(target.values(), Vals({1, 2, 3, 4}));

    V16 empty_target;
    EXPECT_EQ(vec16_concat_inplace(&appendix, &empty_target), 1);
    EXPECT_EQ(empty_target.values(), Vals({3, 4}));

    V16 self({1, 2});
    EXPECT_EQ(vec16_concat_inplace(&self, &self), 1);
    EXPECT_EQ(self.values(), Vals({1, 2, 1, 2}));
}

struct MidCase {
    int32_t start, end, result;
    Vals want;  // destination afterwards
};

// On the source {10..14}, destination initially {99}.
const MidCase kMidCases[] = {
    {1, 3, 1, {11, 12, 13}}, {-1, -1, 1, {14}}, {0, -1, 1, {10, 11, 12, 13, 14}},
    {2, 1, 1, {}},           {5, 4, 1, {}},     {3, 5, 0, {99}},
    {6, 5, 0, {99}},         {3, 1, 0, {99}},   {-2, 3, 0, {99}},
    {0, 0, 1, {10}},         {4, -1, 1, {14}},  {-1, 3, 1, {}},
};

TEST(VectorMid, SlicesResolvesMinusOneAndRefuses) {
    for (const auto& c : kMidCases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        V16 src({10, 11, 12, 13, 14}), dst({99});
        EXPECT_EQ(vec16_mid(&src, &dst, c.start, c.end), c.result);
        EXPECT_EQ(dst.values(), c.want);
        EXPECT_EQ(src.values(), Vals({10, 11, 12, 13, 14}));
    }
}

TEST(VectorMid, InPlaceAndSameVectorGiveTheSameResults) {
    for (const auto& c : kMidCases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        const Vals src = {10, 11, 12, 13, 14};
        const Vals want = c.result == 1 ? c.want : src;
        V16 a(src), b(src);
        EXPECT_EQ(vec16_mid_inplace(&a, c.start, c.end), c.result);
        EXPECT_EQ(a.values(), want);
        EXPECT_EQ(vec16_mid(&b, &b, c.start, c.end), c.result);
        EXPECT_EQ(b.values(), want);
    }
    V16 whole({1, 2, 3});
    int16_t* storage = whole.v.data;
    EXPECT_EQ(vec16_mid_inplace(&whole, 0, -1), 1);
    EXPECT_EQ(whole.v.data, storage);
    EXPECT_EQ(whole.values(), Vals({1, 2, 3}));
}

TEST(VectorMid, EmptySource) {
    V16 src, dst({1, 2});
    EXPECT_EQ(vec16_mid(&src, &dst, -1, -1), 0);
    EXPECT_EQ(dst.values(), Vals({1, 2}));
    EXPECT_EQ(vec16_mid(&src, &dst, 0, -1), 1);
    EXPECT_EQ(dst.v.length, 0);
    EXPECT_EQ(dst.v.data, nullptr);
}

TEST(VectorSetLengthSaveData, KeepsLeadingElements) {
    V16 v({1, 2, 3, 4});
    EXPECT_EQ(vec16_set_length_save_data(&v, 2), 1);
    EXPECT_EQ(v.values(), Vals({1, 2}));
    EXPECT_EQ(vec16_set_length_save_data(&v, 4), 1);
    ASSERT_EQ(v.v.length, 4);
    EXPECT_EQ(v.v.data[0], 1);
    EXPECT_EQ(v.v.data[1], 2);
    int16_t* storage = v.v.data;
    EXPECT_EQ(vec16_set_length_save_data(&v, 4), 0);
    EXPECT_EQ(v.v.data, storage);
    EXPECT_EQ(vec16_set_length_save_data(&v, 0), 1);
    EXPECT_EQ(v.v.length, 0);
    EXPECT_EQ(v.v.data, nullptr);
    EXPECT_EQ(vec16_set_length_save_data(&v, 3), 1);  // from empty
    EXPECT_EQ(v.v.length, 3);
}

TEST(VectorElements, ClearAndValueAccessForEveryType) {
    V16 v({5, -1, 7});
    EXPECT_EQ(vec16_get_value(&v, 1), -1);
    vec16_set_value(&v, -32768, 2);
    EXPECT_EQ(v.values(), Vals({5, -1, -32768}));
    vec16_clear(&v);
    EXPECT_EQ(v.values(), Vals({0, 0, 0}));

    vec32 w;
    vec32_init(&w);
    vec32_set_length(&w, 2);
    vec32_set_value(&w, -2000000000, 0);
    vec32_set_value(&w, 70000, 1);
    EXPECT_EQ(vec32_get_value(&w, 0), -2000000000);
    EXPECT_EQ(vec32_get_value(&w, 1), 70000);
    vec32_clear(&w);
    EXPECT_EQ(w.data[0], 0);
    EXPECT_EQ(w.data[1], 0);
    vec32_free(&w);

    cvec16 c;
    cvec16_init(&c);
    cvec16_clear(&c);  // empty: left alone
    EXPECT_EQ(c.data, nullptr);
    cvec16_set_length(&c, 3);
    for (int i = 0; i < 3; ++i) cvec16_set_value(&c, cplx16{int16_t(i + 1), int16_t(-i - 7)}, i);
    EXPECT_EQ(cvec16_get_value(&c, 2).real, 3);
    EXPECT_EQ(cvec16_get_value(&c, 2).imag, -9);
    cvec16_clear(&c);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.data[i].real, 0);
        EXPECT_EQ(c.data[i].imag, 0);
    }
    cvec16_free(&c);
}

// The 32-bit and complex members share the implementation; one pass over
// each with values that do not fit 16 bits, or complex pairs, shows that
// element widths are right.
TEST(VectorOtherTypes, CopyConcatAndMidKeepWholeElements) {
    vec32 a, b, out;
    vec32_init(&a);
    vec32_init(&b);
    vec32_init(&out);
    vec32_set_length(&a, 2);
    a.data[0] = 100000;
    a.data[1] = -100001;
    vec32_set_length(&b, 1);
    b.data[0] = 1 << 30;
    vec32_concat(&a, &b, &out);
    ASSERT_EQ(out.length, 3);
    EXPECT_EQ(out.data[0], 100000);
    EXPECT_EQ(out.data[1], -100001);
    EXPECT_EQ(out.data[2], 1 << 30);
    EXPECT_EQ(vec32_concat_inplace(&b, &a), 1);
    EXPECT_EQ(sonel_compare_memory(a.data, out.data, 12), 0);
    EXPECT_EQ(vec32_mid_inplace(&a, 1, 2), 1);
    ASSERT_EQ(a.length, 2);
    EXPECT_EQ(a.data[0], -100001);
    EXPECT_EQ(a.data[1], 1 << 30);
    EXPECT_EQ(vec32_mid(&out, &b, 2, 2), 1);
    ASSERT_EQ(b.length, 1);
    EXPECT_EQ(b.data[0], 1 << 30);
    EXPECT_EQ(vec32_copy(&a, &out), 1);
    ASSERT_EQ(out.length, 2);
    EXPECT_EQ(out.data[1], 1 << 30);
    vec32_free(&a);
    vec32_free(&b);
    vec32_free(&out);

    cvec16 x, y, z;
    cvec16_init(&x);
    cvec16_init(&y);
    cvec16_init(&z);
    cvec16_set_length(&x, 2);
    x.data[0] = {1, -1};
    x.data[1] = {2, -2};
    cvec16_concat(&x, &x, &y);
    ASSERT_EQ(y.length, 4);
    EXPECT_EQ(y.data[3].real, 2);
    EXPECT_EQ(y.data[3].imag, -2);
    EXPECT_EQ(cvec16_mid(&y, &z, 1, 2), 1);
    ASSERT_EQ(z.length, 2);
    EXPECT_EQ(z.data[0].imag, -2);
    EXPECT_EQ(z.data[1].real, 1);
    EXPECT_EQ(cvec16_copy(&z, &x), 1);
    EXPECT_EQ(x.data[0].real, 2);
    cvec16_free(&x);
    cvec16_free(&y);
    cvec16_free(&z);
}

}  // namespace
