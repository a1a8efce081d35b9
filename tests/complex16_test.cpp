#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "containers/complex16.h"

namespace {

cplx16 c(int re, int im) { return cplx16{static_cast<int16_t>(re), static_cast<int16_t>(im)}; }

void expect_eq(cplx16 got, int re, int im) {
    EXPECT_EQ(got.real, re);
    EXPECT_EQ(got.imag, im);
}

TEST(Complex16, ArithmeticWrapsToSixteenBits) {
    expect_eq(cplx16_zero(), 0, 0);
    expect_eq(cplx16_one(), 1, 0);
    EXPECT_EQ(cplx16_get_real(c(-5, 7)), -5);
    EXPECT_EQ(cplx16_get_imag(c(-5, 7)), 7);
    expect_eq(cplx16_conj(c(5, -32768)), 5, -32768);
    expect_eq(cplx16_conj(c(5, -3)), 5, 3);
    expect_eq(cplx16_add(c(32767, 0), c(1, 0)), -32768, 0);
    expect_eq(cplx16_sub(c(-32768, 0), c(1, 1)), 32767, -1);
    expect_eq(cplx16_mul(c(1, 2), c(3, 4)), -5, 10);
    expect_eq(cplx16_mul(c(200, 0), c(200, 0)), -25536, 0);
    // imag = 2^30 + 2^30 wraps in 32 bits; its low 16 bits are 0.
    expect_eq(cplx16_mul(c(-32768, -32768), c(-32768, -32768)), 0, 0);
    expect_eq(cplx16_mul(c(300, -7), c(-2, 500)), -600 + 3500, 150000 + 14 - 131072);
    expect_eq(cplx16_mul_real(c(3, -4), 5), 15, -20);
    expect_eq(cplx16_mul_real(c(300, -300), 300), 90000 - 65536, -90000 + 65536);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-32768, 32767);
    for (int i = 0; i < 1000; ++i) {
        const cplx16 z = c(d(rng), d(rng));
        expect_eq(cplx16_mul(z, cplx16_one()), z.real, z.imag);
    }
}

TEST(Complex16, DivisionFormsTheDivisorExactly) {
    expect_eq(cplx16_div(c(10, 5), c(1, 2)), 4, -3);
    expect_eq(cplx16_div(c(500, 0), c(200, 0)), 2, 0);  // 2.5 truncated
    expect_eq(cplx16_div(c(1000, -1000), c(256, 0)), 3, -3);
    expect_eq(cplx16_div(c(30000, 0), c(300, 400)), 36, -48);
    expect_eq(cplx16_div(c(-7, 7), c(2, 0)), -3, 3);  // toward zero, not down
    expect_eq(cplx16_div(c(-32768, -32768), c(-32768, -32768)), 1, 0);
    expect_eq(cplx16_div(c(-32768, 0), c(-1, 0)), -32768, 0);  // 32768 wraps
    expect_eq(cplx16_div(c(1234, -4321), c(0, 0)), 0, 0);
    expect_eq(cplx16_div_real(c(7, -7), 2), 3, -3);
    expect_eq(cplx16_div_real(c(7, -7), 0), 0, 0);
    expect_eq(cplx16_div_real(c(-32768, 5), -1), -32768, -5);

    // Against double precision: every product and the squared magnitude are
    // below 2^32, so double holds them exactly, and the quotient's rounding
    // (relative 2^-53) cannot move it across an integer, since a quotient
    // below 2^17 in magnitude that is not an integer is at least 1/d >= 2^-31
    // away from one.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-32768, 32767), small(-300, 300);
    for (int i = 0; i < 200000; ++i) {
        const cplx16 a = c(d(rng), d(rng));
        const cplx16 b = i % 2 ? c(d(rng), d(rng)) : c(small(rng), small(rng));
        const double dd = double(b.real) * b.real + double(b.imag) * b.imag;
        if (dd == 0) continue;
        const double qr = std::trunc((double(a.real) * b.real + double(a.imag) * b.imag) / dd);
        const double qi = std::trunc((double(a.imag) * b.real - double(a.real) * b.imag) / dd);
        const cplx16 got = cplx16_div(a, b);
        ASSERT_EQ(got.real, static_cast<int16_t>(static_cast<int32_t>(qr)))
            << a.real << "," << a.imag << " / " << b.real << "," << b.imag;
        ASSERT_EQ(got.imag, static_cast<int16_t>(static_cast<int32_t>(qi)));
    }
}

TEST(Complex16, SquareIsTheExactSquaredMagnitude) {
    EXPECT_EQ(cplx16_square(c(3, 4)), 25u);
    EXPECT_EQ(cplx16_square(c(200, 0)), 40000u);
    EXPECT_EQ(cplx16_square(c(-32768, -32768)), 2147483648u);
    EXPECT_EQ(cplx16_square(c(-32768, 32767)), 1073741824u + 1073676289u);
}

// Reference angle in units of pi / 32768, in long double.
long double ref_arg(int re, int im) {
    const long double pi = 3.141592653589793238462643383279502884L;
    return std::atan2((long double)im, (long double)re) * (32768.0L / pi);
}

// Distance of v from the nearest rounding boundary k + 1/2.
long double boundary_distance(long double v) { return 0.5L - std::fabs(v - std::nearbyint(v)); }

TEST(Complex16, AbsAndArgCheckValues) {
    EXPECT_EQ(cplx16_abs(c(3, 4)), 5);
    EXPECT_EQ(cplx16_abs(c(-32768, -32768)), 46341);
    EXPECT_EQ(cplx16_abs(c(0, 0)), 0);
    EXPECT_EQ(cplx16_abs(c(1, 1)), 1);   // 1.414
    EXPECT_EQ(cplx16_abs(c(2, -3)), 4);  // 3.606
    EXPECT_EQ(cplx16_abs(c(-32768, 0)), 32768);
    EXPECT_EQ(cplx16_abs(c(0, 32767)), 32767);

    EXPECT_EQ(cplx16_arg(c(0, 1)), 16384);
    EXPECT_EQ(cplx16_arg(c(-1, 0)), 32768);
    EXPECT_EQ(cplx16_arg(c(0, 0)), 0);
    EXPECT_EQ(cplx16_arg(c(5, 0)), 0);
    EXPECT_EQ(cplx16_arg(c(0, -9)), -16384);
    EXPECT_EQ(cplx16_arg(c(7, 7)), 8192);
    EXPECT_EQ(cplx16_arg(c(-7, 7)), 24576);
    EXPECT_EQ(cplx16_arg(c(-32768, -32768)), -24576);
    EXPECT_EQ(cplx16_arg(c(-32768, -1)), -32768);  // -32767.68
    EXPECT_EQ(cplx16_arg(c(-32768, 1)), 32768);    // 32767.68
    EXPECT_EQ(cplx16_arg(c(32767, 1)), 0);         // 0.318
    EXPECT_EQ(cplx16_arg(c(1, 32767)), 16384);
    EXPECT_EQ(cplx16_arg(c(2, 1)), 4836);  // atan(1/2) = 4836.33 units
}

void check_abs_arg(int re, int im) {
    const cplx16 z = c(re, im);
    const long double want_abs = std::sqrt((long double)re * re + (long double)im * im);
    ASSERT_EQ(cplx16_abs(z), (int32_t)std::nearbyint(want_abs)) << re << "," << im;
    if (re == 0 && im == 0) return;
    ASSERT_EQ(cplx16_arg(z), (int32_t)std::nearbyint(ref_arg(re, im))) << re << "," << im;
}

// Every small value, the borders of the range and a dense random sample of
// all four quadrants against long double. Neither reference can sit on a
// rounding boundary: sqrt(n) is never k + 1/2 for an integer n, and the
// angle is a rational multiple of pi only on the axes and diagonals, where it
// is an integer in these units. (DISABLED_EveryInputOfAnOctant below covers
// the octant that the implementation folds every input into, exhaustively.)
TEST(Complex16, AbsAndArgRoundCorrectlyOnADenseSample) {
    for (int re = -64; re <= 64; ++re)
        for (int im = -64; im <= 64; ++im) check_abs_arg(re, im);
    for (int a = -32768; a <= 32767; a += 7) {
        for (int b : {-32768, -32767, -1, 0, 1, 32766, 32767}) {
            check_abs_arg(a, b);
            check_abs_arg(b, a);
        }
    }
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-32768, 32767);
    for (int i = 0; i < 300000; ++i) check_abs_arg(d(rng), d(rng));
}

// Exhaustive over the octant -32768 <= re <= im <= 0 (about 5.4e8 inputs;
// ten minutes in a release build): run with --gtest_also_run_disabled_tests.
// Last run: every input right, closest approach 2.13e-9 units at
// (-32485, -718).
// The implementation reaches its octant computation from every other input
// by exact folds, so this covers every angle it computes. It also reports
// how close the true angle ever comes to a rounding boundary; the
// implementation's error bound (in complex16.cpp) must stay below that.
TEST(Complex16Exhaustive, DISABLED_EveryInputOfAnOctant) {
    long double closest = 1;
    int at_re = 0, at_im = 0;
    for (int x = 0; x <= 32768; ++x) {
        for (int y = 0; y <= x; ++y) {
            check_abs_arg(-x, -y);
            if (y == 0 || y == x) continue;  // exact integers
            const long double dist = boundary_distance(ref_arg(-x, -y));
            if (dist < closest) {
                closest = dist;
                at_re = -x;
                at_im = -y;
            }
        }
    }
    std::printf("closest approach to a rounding boundary: %.3Lg units at (%d, %d)\n", closest,
                at_re, at_im);
    EXPECT_GT(closest, 1e-9L);
}

}  // namespace
