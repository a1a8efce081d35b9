#include "containers/complex16.h"

#include <array>
#include <cstdint>

#include "common/fixed_point.h"

namespace {

using sonel::fxp::add32;
using sonel::fxp::mul16;
using sonel::fxp::sub32;
using sonel::fxp::wrap16;

constexpr cplx16 make(int32_t re, int32_t im) { return cplx16{wrap16(re), wrap16(im)}; }

constexpr uint32_t squared_magnitude(cplx16 z) {
    // Each square is at most 2^30, so the sum fits 32 unsigned bits.
    return static_cast<uint32_t>(mul16(z.real, z.real)) +
           static_cast<uint32_t>(mul16(z.imag, z.imag));
}

// Largest r with r * r <= n (digit-by-digit, two bits per step).
constexpr uint32_t isqrt(uint32_t n) {
    uint32_t r = 0;
    uint32_t bit = 1u << 30;
    while (bit > n) bit >>= 2;
    while (bit != 0) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// ---- Angle by CORDIC in 64-bit integers ----------------------------------
//
// The angle is found in the first octant (0 <= y <= x) and folded out. The
// vector is normalised so that x has its top bit at kTopBit; the vectoring
// iterations rotate it onto the x axis while summing the rotation angles,
// kept in units of pi / 32768 with kFracBits fraction bits.
//
// Error: every iteration truncates two shifted values by less than one unit,
// which turns the vector by less than sqrt(2) / 2^59 rad; over 62 iterations
// that is below 2e-16 rad, or 2e-12 units. The table entries carry at most a
// few double roundings each (below 1e-11 units summed), and the angle left
// after the last iteration is below 2^-61 rad. So the sum is within 2e-11
// units of the true angle. Checked over every input of the octant (the
// disabled exhaustive test of complex16_test), the true angle never comes
// closer than 2.1e-9 units to a rounding boundary k + 1/2, a hundred times
// that bound, so rounding the sum gives the correctly rounded angle.

constexpr int kTopBit = 59;
constexpr int kFracBits = 48;
constexpr int kIterations = 62;

// atan(2^-i) in units of pi / 32768, evaluated at compile time. atan(1) is
// exactly 8192 units; the others come from the series x - x^3/3 + x^5/5 ...,
// which for x <= 1/2 has shrunk below double resolution after 30 terms.
constexpr double atan_units(int i) {
    if (i == 0) return 8192.0;
    const double x = 1.0 / static_cast<double>(uint64_t{1} << i);
    double term = x, sum = 0.0;
    for (int k = 0; k < 30; ++k) {
        sum += (k % 2 == 0 ? term : -term) / (2 * k + 1);
        term *= x * x;
    }
    constexpr double kPi = 3.141592653589793238462643383279502884;
    return sum * (32768.0 / kPi);
}

constexpr std::array<int64_t, kIterations> make_atan_table() {
    std::array<int64_t, kIterations> t{};
    const double scale = static_cast<double>(uint64_t{1} << kFracBits);
    for (int i = 0; i < kIterations; ++i) {
        // Positive values: + 0.5 and truncation round to nearest (std::lround
        // is not constexpr).
        // NOLINTNEXTLINE(bugprone-incorrect-roundings)
        t[i] = static_cast<int64_t>(atan_units(i) * scale + 0.5);
    }
    return t;
}

constexpr std::array<int64_t, kIterations> kAtanTable = make_atan_table();

// Angle of (x, y), 0 <= y <= x, 0 < x, in units of pi / 32768, rounded.
int32_t octant_angle(uint32_t x, uint32_t y) {
    int shift = kTopBit;
    for (uint32_t v = x; v > 1; v >>= 1) --shift;
    int64_t vx = static_cast<int64_t>(x) << shift;
    int64_t vy = static_cast<int64_t>(y) << shift;
    int64_t angle = 0;
    for (int i = 0; i < kIterations; ++i) {
        const int64_t dx = vy >> i;
        const int64_t dy = vx >> i;
        if (vy > 0) {
            vx += dx;
            vy -= dy;
            angle += kAtanTable[i];
        } else if (vy < 0) {
            vx -= dx;
            vy += dy;
            angle -= kAtanTable[i];
        } else {
            break;
        }
    }
    return static_cast<int32_t>((angle + (int64_t{1} << (kFracBits - 1))) >> kFracBits);
}

}  // namespace

extern "C" {

cplx16 cplx16_zero(void) { return cplx16{0, 0}; }
cplx16 cplx16_one(void) { return cplx16{1, 0}; }
int16_t cplx16_get_real(cplx16 z) { return z.real; }
int16_t cplx16_get_imag(cplx16 z) { return z.imag; }
cplx16 cplx16_conj(cplx16 z) { return make(z.real, -int32_t{z.imag}); }

cplx16 cplx16_add(cplx16 a, cplx16 b) { return make(a.real + b.real, a.imag + b.imag); }
cplx16 cplx16_sub(cplx16 a, cplx16 b) { return make(a.real - b.real, a.imag - b.imag); }

cplx16 cplx16_mul(cplx16 a, cplx16 b) {
    return make(sub32(mul16(a.real, b.real), mul16(a.imag, b.imag)),
                add32(mul16(a.real, b.imag), mul16(a.imag, b.real)));
}

cplx16 cplx16_mul_real(cplx16 a, int16_t k) { return make(mul16(a.real, k), mul16(a.imag, k)); }

cplx16 cplx16_div(cplx16 a, cplx16 b) {
    const int64_t d = squared_magnitude(b);
    if (d == 0) return cplx16_zero();
    // The numerators reach 2^31 (a = b = (-32768, -32768)); 64 bits hold them
    // exactly. Each quotient is at most |a| / |b| < 2^16 in magnitude.
    const int64_t nr = int64_t{mul16(a.real, b.real)} + mul16(a.imag, b.imag);
    const int64_t ni = int64_t{mul16(a.imag, b.real)} - mul16(a.real, b.imag);
    return make(static_cast<int32_t>(nr / d), static_cast<int32_t>(ni / d));
}

cplx16 cplx16_div_real(cplx16 a, int16_t k) {
    if (k == 0) return cplx16_zero();
    return make(int32_t{a.real} / k, int32_t{a.imag} / k);
}

uint32_t cplx16_square(cplx16 z) { return squared_magnitude(z); }

int32_t cplx16_abs(cplx16 z) {
    const uint32_t n = squared_magnitude(z);
    const uint32_t r = isqrt(n);
    // sqrt(n) >= r + 1/2 exactly when n > r^2 + r (n is an integer, and
    // (r + 1/2)^2 = r^2 + r + 1/4 is not).
    return static_cast<int32_t>(n > r * r + r ? r + 1 : r);
}

int32_t cplx16_arg(cplx16 z) {
    const int32_t re = z.real, im = z.imag;
    if (re == 0 && im == 0) return 0;
    const uint32_t ax = static_cast<uint32_t>(re < 0 ? -re : re);
    const uint32_t ay = static_cast<uint32_t>(im < 0 ? -im : im);
    // Fold: first octant, then first quadrant, then the half plane of re,
    // then the sign of im. Each fold is exact, so rounding commutes with it.
    int32_t angle = ay <= ax ? octant_angle(ax, ay) : 16384 - octant_angle(ay, ax);
    if (re < 0) angle = 32768 - angle;
    return im < 0 ? -angle : angle;
}

}  // extern "C"
