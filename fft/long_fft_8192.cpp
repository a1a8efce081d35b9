// The long-frame pair: 8192 real samples to 4096 bins and back, each through
// one 4096-point complex transform and a split step.
#include <array>
#include <cstdint>

#include "common/fixed_point.h"
#include "containers/vector_ops.h"
#include "fft/fft_fxp.h"
#include "fft/radix2.h"
#include "fft/real_split.h"

namespace sonel::fft {
namespace {

constexpr int kLongFrameLength = 8192;
constexpr int kLongFrameBins = 4096;
constexpr int kLongLog2Bins = 12;

// Working arrays live on the stack: 2 x 8 KiB is small beside any thread
// stack the library runs on (Android gives threads about 1 MiB), and it
// leaves no allocation that could fail in routines without an error result.
using HalfFrame = std::array<int16_t, kLongFrameBins + 1>;

// Z[k] = E[k] + i W^-k O[k]: the spectra of the even and odd samples, from
// Y[k] and conj(Y[-k]), recombined into one half-size spectrum.
void merge_real_spectrum(const cplx16* y, int16_t* a, int16_t* b) {
    using fxp::mul16;
    using fxp::wrap16;
    for (int k = 0; k < kLongFrameBins; ++k) {
        const int p = (kLongFrameBins - k) % kLongFrameBins;  // bin 0 is its own partner
        const int32_t ak = y[k].real, bk = y[k].imag, u = y[p].real, v = y[p].imag;
        const int16_t si = Sinewave[k];
        const int16_t co = Sinewave[k + 2048];
        const int16_t d = wrap16((ak - u) >> 1);  // half-sums of 16-bit values fit
        const int16_t q = wrap16((bk + v) >> 1);
        a[k] = wrap16(((ak + u) >> 1) - (mul16(si, d) >> 15) - (mul16(co, q) >> 15));
        b[k] = wrap16(((bk - v) >> 1) + (mul16(co, d) >> 15) - (mul16(si, q) >> 15));
    }
}

}  // namespace
}  // namespace sonel::fft

extern "C" int32_t LumoFft_fftSync_fxp(const vec16* x, cvec16* y) {
    using namespace sonel::fft;
    if (!sonel::vec::usable(x) || y == nullptr || x->length != kLongFrameLength) return -1;
    cvec16_set_length(y, kLongFrameBins);
    if (y->data == nullptr) return -1;
    HalfFrame a, b;
    for (int t = 0; t < kLongFrameBins; ++t) {
        a[t] = x->data[2 * t];
        b[t] = x->data[2 * t + 1];
    }
    const int32_t e = radix2_transform(a.data(), b.data(), kLongLog2Bins, Direction::forward,
                                       kForwardHalvingLimit);
    a[kLongFrameBins] = a[0];  // bin 0 is its own partner
    b[kLongFrameBins] = b[0];
    for (int k = 0; k < kLongFrameBins; ++k) {
        // The ordinary sign: the imaginary part of conj(X[k]) negated.
        const cplx16 conj = split_bin({a[k], b[k]}, {a[kLongFrameBins - k], b[kLongFrameBins - k]},
                                      Sinewave[k + 2048], Sinewave[k]);
        y->data[k] = {conj.real, sonel::fxp::wrap16(-conj.imag)};
    }
    return e;
}

extern "C" int32_t LumoFft_ifftSync_fxp(const cvec16* y, vec16* x) {
    using namespace sonel::fft;
    if (!sonel::vec::usable(y) || x == nullptr || y->length != kLongFrameBins) return -1;
    vec16_set_length(x, kLongFrameLength);
    if (x->data == nullptr) return -1;
    HalfFrame a, b;
    merge_real_spectrum(y->data, a.data(), b.data());
    const int32_t e = radix2_transform(a.data(), b.data(), kLongLog2Bins, Direction::inverse,
                                       kForwardHalvingLimit);
    for (int t = 0; t < kLongFrameBins; ++t) {
        x->data[2 * t] = a[t];
        x->data[2 * t + 1] = b[t];
    }
    return e;
}
