#include "common/fingerprint_constants.h"

extern "C" {

// Symmetric (linear-phase) low-pass ahead of the decimation by 8; DC gain
// about 0.653, -3 dB near 0.049 fs. Defined constexpr (the header's extern
// declaration keeps it exported) so its bound can be checked below.
constexpr int16_t fpLpfCoef_fxp[SONELFP_LPF_TAPS] = {
    -62,  -180, -296, -396, -464, -485, -447, -343, -169, 71,   369,  710,  1076,
    1442, 1784, 2080, 2308, 2452, 2501, 2452, 2308, 2080, 1784, 1442, 1076, 710,
    369,  71,   -169, -343, -447, -485, -464, -396, -296, -180, -62,
};

}  // extern "C"

namespace {

constexpr long long tap_magnitude_sum() {
    long long sum = 0;
    for (int16_t t : fpLpfCoef_fxp) sum += t < 0 ? -t : t;
    return sum;
}

// Every product is at most 32768 |tap| in magnitude, so the filter's signed
// 32-bit accumulator cannot overflow for any input.
static_assert(tap_magnitude_sum() * 32768 <= 2147483647LL);

}  // namespace
