// Portable stage loops: plain integer code, one butterfly at a time.
#include <array>

#include "fft/fft512.h"

namespace sonel::fft::fft512 {
namespace {

constexpr auto kReverse9 = [] {
    std::array<uint16_t, kPoints> r{};
    for (int t = 0; t < kPoints; ++t) r[t] = static_cast<uint16_t>(reverse_bits(t, 9));
    return r;
}();

struct Range {
    int32_t max = 0, min = 0;
    void add(int16_t v) {
        max = v > max ? v : max;
        min = v < min ? v : min;
    }
    bool exceeds() const { return max > kLimit || min < -kLimit; }
};

template <bool Halve>
inline void butterfly(cplx16& top, cplx16& bot, int16_t wr, int16_t wi, Range& range) {
    const int32_t pr = bot.real, pi = bot.imag;
    // Both products fit 31 bits and |twiddle| <= 1, so the sums cannot overflow.
    const int16_t tr = static_cast<int16_t>((wr * pr - wi * pi) >> 15);
    const int16_t ti = static_cast<int16_t>((wr * pi + wi * pr) >> 15);
    int32_t qr = top.real, qi = top.imag;
    if (Halve) {
        qr >>= 1;
        qi >>= 1;
    }
    top.real = static_cast<int16_t>(qr + tr);
    top.imag = static_cast<int16_t>(qi + ti);
    bot.real = static_cast<int16_t>(qr - tr);
    bot.imag = static_cast<int16_t>(qi - ti);
    range.add(top.real);
    range.add(top.imag);
    range.add(bot.real);
    range.add(bot.imag);
}

bool exceeds(const cplx16* z, int n) {
    Range range;
    for (int t = 0; t < n; ++t) {
        range.add(z[t].real);
        range.add(z[t].imag);
    }
    return range.exceeds();
}

template <bool Halve>
bool natural_stage_t(cplx16* z, int s) {
    const Twiddles& tw = twiddles();
    const int l = 1 << (s - 1);
    const int d = kPoints >> s;
    Range range;
    for (int g = 0; g < l; ++g) {
        const int q = reverse_bits(g, s - 1);
        const int16_t wr = tw.wr[Halve][l + q], wi = tw.wi[Halve][l + q];
        cplx16* top = z + 2 * d * g;
        for (int t = 0; t < d; ++t) butterfly<Halve>(top[t], top[t + d], wr, wi, range);
    }
    return range.exceeds();
}

bool natural_stage(cplx16* z, int s, bool halve) {
    return halve ? natural_stage_t<true>(z, s) : natural_stage_t<false>(z, s);
}

void permute(const cplx16* src, cplx16* dst) {
    for (int t = 0; t < kPoints; ++t) dst[kReverse9[t]] = src[t];
}

template <bool Halve>
bool reversed_stage_t(cplx16* z, int s) {
    const Twiddles& tw = twiddles();
    const int l = 1 << (s - 1);
    const int16_t* wr = tw.wr[Halve] + l;
    const int16_t* wi = tw.wi[Halve] + l;
    Range range;
    for (int base = 0; base < kPoints; base += 2 * l)
        for (int q = 0; q < l; ++q)
            butterfly<Halve>(z[base + q], z[base + q + l], wr[q], wi[q], range);
    return range.exceeds();
}

bool reversed_stage(cplx16* z, int s, bool halve, bool /*scan*/) {
    return halve ? reversed_stage_t<true>(z, s) : reversed_stage_t<false>(z, s);
}

bool weighted_input(const int16_t* x, const uint16_t* w2, cplx16* z) {
    int16_t* out = reinterpret_cast<int16_t*>(z);
    Range range;
    for (int i = 0; i < 2 * kPoints; ++i) {
        out[i] = static_cast<int16_t>((int32_t{x[i]} * (w2[i] >> 1)) >> 15);
        range.add(out[i]);
    }
    return range.exceeds();
}

void power_sums(const cplx16* z, int first, int count, uint32_t* sums) {
    const Twiddles& tw = twiddles();
    uint32_t total = 0;
    sums[0] = 0;
    for (int k = first; k < first + count; ++k) {
        const int32_t a = z[k].real, b = z[k].imag;
        const int32_t u = z[kPoints - k].real, v = z[kPoints - k].imag;
        const int32_t co = tw.co[k], si = tw.si[k];
        const int32_t p = (b + v) >> 1, q = (a - u) >> 1;
        const int32_t re = static_cast<int16_t>(((a + u) >> 1) + ((co * p) >> 15) - ((si * q) >> 15));
        const int32_t im = static_cast<int16_t>(((si * p) >> 15) + ((co * q) >> 15) - ((b - v) >> 1));
        // re^2 + im^2 wraps only for (-32768, -32768).
        const int32_t power = static_cast<int32_t>(static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im)) >> 2;
        total += static_cast<uint32_t>(power);
        sums[k - first + 1] = total;
    }
}

}  // namespace

const Backend kScalar = {"scalar",       exceeds,        natural_stage, permute,
                         reversed_stage, weighted_input, power_sums};

}  // namespace sonel::fft::fft512
