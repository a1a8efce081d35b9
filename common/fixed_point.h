// Small named helpers for the signal path's integer arithmetic. Wrapping goes
// through unsigned types so it is defined behaviour; narrowing to 16 bits keeps
// the low 16 bits (modular conversion, C++20).
#ifndef SONEL_COMMON_FIXED_POINT_H
#define SONEL_COMMON_FIXED_POINT_H

#include <cstdint>

namespace sonel::fxp {

// Exact 16 x 16 -> 32-bit product.
constexpr int32_t mul16(int16_t a, int16_t b) { return int32_t{a} * int32_t{b}; }

// Low 16 bits of a 32-bit value, read as signed.
constexpr int16_t wrap16(int32_t x) { return static_cast<int16_t>(x); }

// Two's-complement 32-bit sum and difference.
constexpr int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Product modulo 2^32.
constexpr int32_t mul32(uint32_t a, uint32_t b) { return static_cast<int32_t>(a * b); }

// |x| > limit with the magnitude taken at full width (-32768 counts as 32768).
constexpr bool exceeds(int16_t x, int32_t limit) { return x > limit || x < -limit; }

}  // namespace sonel::fxp

#endif
