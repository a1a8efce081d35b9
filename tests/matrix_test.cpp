/*
 * Exercises the C-style matrices on their raw buffers: shape changes, row and column transfers
 * through vectors, copying and freeing. Elements lie column by column, so element (i, j) is data[i
 * + j * rows], and checks on the buffer confirm that layout along with the values. For transfers
 * and copies a return of 1 means done and 0 refused; for set_size and free it tells whether the
 * storage changed, so 0 there is no failure. Init comes before any other call, and a container
 * that gained a buffer is freed at the end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "containers/matrix.h"

namespace {

using Vals = std::vector<int16_t>;

// A 2 x 3 mat16 whose buffer holds 0, 1, ..., 5 (column-major).
struct Fixture : testing::Test {
    mat16 m;
    vec16 v;
    // Both containers are initialised before the ASSERT, because TearDown runs, and frees them,
    // even when SetUp fails.
    void SetUp() override {
        mat16_init(&m);
        vec16_init(&v);
        ASSERT_EQ(mat16_set_size(&m, 2, 3), 1);
        // Each value equals its buffer position, so element (1, 2) reads 1 + 2 * 2 = 5.
        for (int i = 0; i < 6; ++i) m.data[i] = static_cast<int16_t>(i);
    }
    void TearDown() override {
        mat16_free(&m);
        vec16_free(&v);
    }
    Vals vec_values() const { return {v.data, v.data + v.length}; }
    Vals mat_values() const { return {m.data, m.data + m.size}; }
    void set_vec(const Vals& values) {
        vec16_set_length(&v, static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) v.data[i] = values[i];
    }
};

using Matrix = Fixture;

TEST_F(Matrix, ColumnMajorLayout) {
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.cols, 3);
    EXPECT_EQ(mat16_size(&m), 6);
    EXPECT_EQ(mat16_get_value(&m, 1, 2), 5);  // the last buffer element
    EXPECT_EQ(mat16_get_value(&m, 1, 0), 1);
    EXPECT_EQ(mat16_get_value(&m, 0, 1), 2);
    mat16_set_value(&m, -7, 0, 2);
    EXPECT_EQ(m.data[4], -7);
}

TEST_F(Matrix, GetColAndRow) {
    // v starts empty and the getters set its length: 2 for a column, then 3 for a row, which is
    // taken from every second buffer position.
    EXPECT_EQ(mat16_get_col(&m, &v, 2), 1);
    EXPECT_EQ(vec_values(), Vals({4, 5}));
    EXPECT_EQ(mat16_get_row(&m, &v, 1), 1);
    EXPECT_EQ(vec_values(), Vals({1, 3, 5}));
    EXPECT_EQ(mat16_get_row(&m, &v, 0), 1);
    EXPECT_EQ(vec_values(), Vals({0, 2, 4}));
}

TEST_F(Matrix, OutOfRangeIndexesAreRefusedAndTouchNothing) {
    // Length 4 fits neither a column nor a row, so a refused getter that still resized v would
    // show.
    set_vec({9, 9, 9, 9});
    for (int j : {3, -1, INT_MIN}) EXPECT_EQ(mat16_get_col(&m, &v, j), 0) << j;
    for (int i : {2, -1}) EXPECT_EQ(mat16_get_row(&m, &v, i), 0) << i;
    EXPECT_EQ(vec_values(), Vals({9, 9, 9, 9}));

    set_vec({9, 9});
    for (int j : {3, -1}) EXPECT_EQ(mat16_set_col(&v, &m, j), 0) << j;
    set_vec({9, 9, 9});
    for (int i : {2, -1}) EXPECT_EQ(mat16_set_row(&v, &m, i), 0) << i;
    EXPECT_EQ(mat_values(), Vals({0, 1, 2, 3, 4, 5}));
}

TEST_F(Matrix, SetColAndRowNeedTheMatchingLength) {
    set_vec({20, 21});
    EXPECT_EQ(mat16_set_row(&v, &m, 1), 0);  // a row has 3 elements
    EXPECT_EQ(mat_values(), Vals({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mat16_set_col(&v, &m, 1), 1);
    EXPECT_EQ(mat_values(), Vals({0, 1, 20, 21, 4, 5}));

    set_vec({30, 31, 32});
    EXPECT_EQ(mat16_set_col(&v, &m, 0), 0);  // a column has 2
    // Row 1 lands at positions 1, 3 and 5, overwriting the 21 from the column set before.
    EXPECT_EQ(mat16_set_row(&v, &m, 1), 1);
    EXPECT_EQ(mat_values(), Vals({0, 30, 20, 31, 4, 32}));
}

TEST_F(Matrix, SetSizeFreeAndClear) {
    EXPECT_EQ(mat16_set_size(&m, 2, 3), 0);  // unchanged: contents stay
    EXPECT_EQ(mat_values(), Vals({0, 1, 2, 3, 4, 5}));

    // Same element count, another shape: the buffer stays and the requested
    // shape is taken.
    int16_t* storage = m.data;
    EXPECT_EQ(mat16_set_size(&m, 3, 2), 0);
    EXPECT_EQ(m.data, storage);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 2);
    // Reshaping moves no values, so they belong to other elements: (0, 1) was 2 at position 2 and
    // is now 3 at position 3.
    EXPECT_EQ(mat_values(), Vals({0, 1, 2, 3, 4, 5}));

    mat16_clear(&m);
    EXPECT_EQ(mat_values(), Vals(6, 0));

    EXPECT_EQ(mat16_set_size(&m, 0, 5), 1);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.size, 0);
    mat16_clear(&m);  // empty: left alone
    EXPECT_EQ(mat16_free(&m), 0);

    EXPECT_EQ(mat16_set_size(&m, 4, 1), 1);
    EXPECT_EQ(mat16_size(&m), 4);
    EXPECT_EQ(mat16_free(&m), 1);
    EXPECT_EQ(mat16_free(&m), 0);
    EXPECT_EQ(m.size, 0);
}

// rows x cols beyond 32 bits cannot be held: the matrix ends empty instead of
// claiming a wrapped element count.
TEST_F(Matrix, ElementCountBeyond32BitsLeavesTheMatrixEmpty) {
    // 65536 * 65537 is 2^32 + 65536, which cut to 32 bits would pass as a plausible 65536
    // elements. The return is 1 because the old buffer of 6 is given up.
    EXPECT_EQ(mat16_set_size(&m, 65536, 65537), 1);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.size, 0);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
}

TEST(MatrixCopy, ReusesEqualCountsAndRefusesAnEmptySource) {
    mat16 a, b, empty, empty2;
    mat16_init(&a);
    mat16_init(&b);
    mat16_init(&empty);
    mat16_init(&empty2);
    mat16_set_size(&a, 3, 2);
    for (int i = 0; i < 6; ++i) a.data[i] = static_cast<int16_t>(10 + i);
    mat16_set_size(&b, 2, 3);
    int16_t* storage = b.data;
    EXPECT_EQ(mat16_copy(&a, &b), 1);
    EXPECT_EQ(b.data, storage);
    EXPECT_EQ(b.rows, 3);
    EXPECT_EQ(b.cols, 2);
    EXPECT_EQ(mat16_get_value(&b, 2, 1), 15);

    // An empty source is refused when the destination holds something, which then stays intact;
    // empty onto empty counts as done.
    EXPECT_EQ(mat16_copy(&empty, &b), 0);
    EXPECT_EQ(b.rows, 3);
    EXPECT_EQ(b.data[0], 10);
    EXPECT_EQ(mat16_copy(&empty, &empty2), 1);

    EXPECT_EQ(mat16_copy(&a, &empty2), 1);  // new buffer of the source's shape
    EXPECT_EQ(empty2.size, 6);
    EXPECT_EQ(empty2.rows, 3);
    EXPECT_EQ(mat16_get_value(&empty2, 1, 1), 14);
    EXPECT_EQ(mat16_copy(&a, &a), 1);
    EXPECT_EQ(a.data[5], 15);
    mat16_free(&a);
    mat16_free(&b);
    mat16_free(&empty2);
}

// The other element types share the implementation; their values must cross
// rows and columns whole.
TEST(MatrixOtherTypes, RowsAndColumnsCarryWholeElements) {
    mat32 m;
    vec32 v;
    mat32_init(&m);
    vec32_init(&v);
    mat32_set_size(&m, 2, 2);
    mat32_clear(&m);
    // 100000 does not fit 16 bits; an element cut to that width would read -31072.
    mat32_set_value(&m, 100000, 1, 0);
    mat32_set_value(&m, -100000, 1, 1);
    EXPECT_EQ(mat32_get_row(&m, &v, 1), 1);
    ASSERT_EQ(v.length, 2);
    EXPECT_EQ(v.data[0], 100000);
    EXPECT_EQ(v.data[1], -100000);
    // v still holds row 1, so element (1, 0) changes from 100000 to -100000 while (1, 1) keeps its
    // value.
    EXPECT_EQ(mat32_set_col(&v, &m, 0), 1);
    EXPECT_EQ(mat32_get_value(&m, 0, 0), 100000);
    EXPECT_EQ(mat32_get_value(&m, 1, 0), -100000);
    mat32 c;
    mat32_init(&c);
    EXPECT_EQ(mat32_copy(&m, &c), 1);
    EXPECT_EQ(mat32_get_value(&c, 1, 1), -100000);
    EXPECT_EQ(mat32_size(&c), 4);
    mat32_free(&c);
    mat32_free(&m);
    vec32_free(&v);

    cmat16 z;
    cvec16 w;
    cmat16_init(&z);
    cvec16_init(&w);
    cmat16_set_size(&z, 2, 3);
    cmat16_clear(&z);
    cmat16_set_value(&z, cplx16{3, -4}, 1, 2);
    EXPECT_EQ(cmat16_get_value(&z, 1, 2).imag, -4);
    EXPECT_EQ(cmat16_get_row(&z, &w, 1), 1);
    ASSERT_EQ(w.length, 3);
    EXPECT_EQ(w.data[2].real, 3);
    EXPECT_EQ(w.data[0].imag, 0);
    // Row 0 becomes a copy of row 1, so column 2 then holds 3 - 4i in both of its elements.
    EXPECT_EQ(cmat16_set_row(&w, &z, 0), 1);
    EXPECT_EQ(cmat16_get_col(&z, &w, 2), 1);
    ASSERT_EQ(w.length, 2);
    EXPECT_EQ(w.data[0].real, 3);
    EXPECT_EQ(w.data[1].imag, -4);
    EXPECT_EQ(cmat16_size(&z), 6);
    EXPECT_EQ(cmat16_free(&z), 1);
    cvec16_free(&w);
}

}  // namespace
