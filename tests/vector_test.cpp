#include <gtest/gtest.h>

#include <cstring>

#include "containers/memory.h"
#include "containers/vector.h"

namespace {

TEST(Vector, SetLengthOnFreshVectorToZeroOrLessIsEmptyAndReportsChange) {
    vec16 v;
    vec16_init(&v);
    EXPECT_EQ(vec16_set_length(&v, 0), 1);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(vec16_length(&v), 0);
}

TEST(Vector, NegativeLengthReleasesBuffer) {
    vec16 v;
    vec16_init(&v);
    ASSERT_EQ(vec16_set_length(&v, 10), 1);
    EXPECT_EQ(vec16_set_length(&v, -5), 1);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(vec16_length(&v), 0);
}

TEST(Vector, SameLengthKeepsBufferAndContents) {
    vec16 v;
    vec16_init(&v);
    ASSERT_EQ(vec16_set_length(&v, 10), 1);
    for (int i = 0; i < 10; ++i) v.data[i] = static_cast<int16_t>(100 + i);
    int16_t* before = v.data;
    EXPECT_EQ(vec16_set_length(&v, 10), 0);
    EXPECT_EQ(v.data, before);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v.data[i], 100 + i);
    EXPECT_EQ(vec16_set_length(&v, 20), 1);
    EXPECT_EQ(vec16_length(&v), 20);
    EXPECT_EQ(vec16_free(&v), 1);
}

TEST(Vector, FreeReportsWhetherABufferWasReleased) {
    vec32 v;
    vec32_init(&v);
    EXPECT_EQ(vec32_free(&v), 0);
    ASSERT_EQ(vec32_set_length(&v, 1), 1);
    EXPECT_EQ(vec32_free(&v), 1);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(vec32_free(&v), 0);
}

TEST(Vector, ElementWidthsAndRecordLayout) {
    EXPECT_EQ(sizeof(cplx16), 4u);
    EXPECT_EQ(offsetof(cplx16, real), 0u);
    EXPECT_EQ(offsetof(cplx16, imag), 2u);
    EXPECT_EQ(offsetof(vec16, data), 0u);
    EXPECT_EQ(offsetof(vec16, length), sizeof(void*));

    // Writing the last element of each type's n-element buffer stays inside it
    // (AddressSanitizer checks the bounds); the byte sizes are 2n, 4n and 4n.
    vec16 a;
    vec32 b;
    cvec16 c;
    vec16_init(&a);
    vec32_init(&b);
    cvec16_init(&c);
    vec16_set_length(&a, 7);
    vec32_set_length(&b, 7);
    cvec16_set_length(&c, 7);
    std::memset(a.data, 0xff, 2 * 7);
    std::memset(b.data, 0xff, 4 * 7);
    std::memset(c.data, 0xff, 4 * 7);
    EXPECT_EQ(sizeof(*a.data), 2u);
    EXPECT_EQ(sizeof(*b.data), 4u);
    EXPECT_EQ(sizeof(*c.data), 4u);
    vec16_free(&a);
    vec32_free(&b);
    cvec16_free(&c);
}

TEST(Vector, UnobtainableBufferLeavesVectorEmpty) {
    // 2^30 elements of 4 bytes exceed the 32-bit byte count of the allocator:
    // the request fails like an exhausted heap and must not leave a length
    // without storage.
    vec32 v;
    vec32_init(&v);
    ASSERT_EQ(vec32_set_length(&v, 4), 1);
    EXPECT_EQ(vec32_set_length(&v, 1 << 30), 1);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(vec32_length(&v), 0);
    EXPECT_EQ(vec32_free(&v), 0);
}

TEST(Memory, WrappersForwardToTheCLibrary) {
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char b[8] = {};
    EXPECT_EQ(sonel_copy_memory(b, a, 8), b);
    EXPECT_EQ(sonel_compare_memory(a, b, 8), 0);
    b[7] = 9;
    EXPECT_LT(sonel_compare_memory(a, b, 8), 0);
    EXPECT_EQ(sonel_zero_memory(b, 8), b);
    for (unsigned char x : b) EXPECT_EQ(x, 0);
    void* p = sonel_allocate_memory(16);
    ASSERT_NE(p, nullptr);
    sonel_free_memory(p);
}

}  // namespace
