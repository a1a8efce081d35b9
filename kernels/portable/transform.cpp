// The portable transform: plain integer code on 64-bit words, two parts at a
// time, with the scan of its input.
//
// Who it is for: a library built with -DSONEL_SIMD=OFF for a 64-bit
// processor without usable SIMD, where this table is the one that runs.
// Every other build carries it only as the path the tests and the benchmarks
// compare with. On 64-bit processors the two-lane form needs clearly fewer
// instructions per sample than the plain radix-2 stages of the literal form
// (tests/reference/), which is what pays for its intricacy; on 32-bit ARM,
// where each 64-bit operation takes two, it needs more, so a 32-bit build
// without NEON would be better served by the plain stages. The per-path
// counts and how they are taken are in docs/performance.md (./run
// instructions). Its results are the literal form's, bit for bit
// (fast_fft_test, fast_detector_test).
//
// Between stages a complex value is one 64-bit word of two 32-bit lanes, the
// real part plus 32768 in the low lane and the imaginary part plus 32768 in
// the high one. The lanes stay far below 2^32, so one 64-bit add or subtract
// works on both parts with no carry from one lane into the other.
//
// Twiddle product: with a, b the lanes of the bottom value (pr, pi plus a
// known offset), a * c1 + b * c2 with c1 = wr + wi 2^32, c2 = -wi + wr 2^32 is,
// modulo 2^64, (wr pr - wi pi) + (wr pi + wi pr) 2^32 plus offset terms. A
// constant per twiddle (`beta`) removes those and adds U 2^15 to each half,
// which puts the low half in [0, 2^32) (so no borrow reaches the high lane)
// and makes bits 15..31 of each lane the shifted product plus U, exactly.
//
// The butterfly sums are formed without wrapping, every lane the part plus
// kSumOffset. Two facts keep that exact: with the halving rule the products
// never leave 16 bits (|t| <= 23170), and a sum that leaves 16 bits has a
// magnitude above 14000 both before and after its wrap. So the scan of a
// stage reads the unwrapped sums: bit 17 of a lane is set when the part is
// above 14000, and bit 17 of the lane plus kBelowTest is clear when it is
// below -14000 (an OR and an AND over the stage). The stored value is cut
// back to 16 bits with its offset of 32768, which is where the wrap happens.
#include <array>
#include <bit>
#include <cstring>

#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {
namespace {

using fft512::kNaturalStages;
using fft512::kPoints;
using fft512::reverse_bits;

constexpr uint64_t lanes(uint64_t v) { return v | (v << 32); }

constexpr uint64_t kOffset = 32768;                  // of the stored parts
constexpr uint64_t kSumOffset = (1u << 17) - 14001;  // of the unwrapped sums
constexpr uint64_t kBelowTest = (1u << 17) + 14000 - kSumOffset;
constexpr uint64_t kToStored = (kOffset - kSumOffset) & 0xFFFF;
constexpr uint64_t kToPlain = (0 - kSumOffset) & 0xFFFF;  // the part mod 2^16
constexpr uint64_t kMask16 = lanes(0xFFFF);
constexpr uint64_t kMask17 = lanes(0x1FFFF);
constexpr uint64_t kBit17 = lanes(1u << 17);

// Offset of the products' lanes: the top value's parts carry kOffset, or
// kOffset / 2 once halved, and its sum with the product must carry kSumOffset.
template <bool Halve>
constexpr uint64_t kProductOffset = kSumOffset - (Halve ? kOffset / 2 : kOffset);

struct Factor {
    uint64_t c1, c2, beta;
};

// `offset`: what the bottom value's lanes carry beyond the parts.
Factor make_factor(int16_t wr, int16_t wi, bool halve, uint64_t offset) {
    Factor f;
    f.c1 = static_cast<uint64_t>(int64_t{wr}) + (static_cast<uint64_t>(int64_t{wi}) << 32);
    f.c2 = static_cast<uint64_t>(-int64_t{wi}) + (static_cast<uint64_t>(int64_t{wr}) << 32);
    const uint64_t u = halve ? kProductOffset<true> : kProductOffset<false>;
    f.beta = lanes(u << 15) - offset * (f.c1 + f.c2);
    return f;
}

struct Factors {
    // [halve][l + q]: stage with half-span l, twiddle q, lanes with kOffset.
    Factor stage[2][kPoints];
    // Stage 1 reads the plain parts (no offset).
    Factor first[2];
};

const Factors& factors() {
    static const Factors f = [] {
        const fft512::Twiddles& tw = fft512::twiddles();
        Factors r{};
        for (int h = 0; h < 2; ++h) {
            for (int i = 1; i < kPoints; ++i)
                r.stage[h][i] = make_factor(tw.wr[h][i], tw.wi[h][i], h != 0, kOffset);
            r.first[h] = make_factor(tw.wr[h][1], tw.wi[h][1], h != 0, 0);
        }
        return r;
    }();
    return f;
}

// The lanes of word i, each read on its own.
inline uint64_t low_lane(const uint64_t* w, int i) {
    uint32_t v;
    std::memcpy(
        &v,
        reinterpret_cast<const char*>(w + i) + (std::endian::native == std::endian::little ? 0 : 4),
        4);
    return v;
}
inline uint64_t high_lane(const uint64_t* w, int i) {
    uint32_t v;
    std::memcpy(
        &v,
        reinterpret_cast<const char*>(w + i) + (std::endian::native == std::endian::little ? 4 : 0),
        4);
    return v;
}

constexpr auto kReverse9 = [] {
    std::array<uint16_t, kPoints> r{};
    for (int t = 0; t < kPoints; ++t) r[t] = static_cast<uint16_t>(reverse_bits(t, 9));
    return r;
}();

struct Scan {
    uint64_t any = 0, all = ~uint64_t{0};
    void add(uint64_t top, uint64_t bot) {
        any |= top | bot;
        all &= (top + lanes(kBelowTest)) & (bot + lanes(kBelowTest));
    }
    bool exceeds() const { return ((any | ~all) & kBit17) != 0; }
};

// The unwrapped sums q + t and q - t (lanes carry kSumOffset) of the top
// word q and the bottom value's lanes a, b.
template <bool Halve>
inline void butterfly(uint64_t a, uint64_t b, uint64_t q, const Factor& f, uint64_t& top,
                      uint64_t& bot) {
    const uint64_t u = ((a * f.c1 + b * f.c2 + f.beta) >> 15) & kMask17;
    // A halved low lane takes the high lane's lowest bit as its bit 31, which
    // no test reads and the store cuts off.
    if (Halve) q >>= 1;
    top = q + u;
    bot = q + lanes(2 * kProductOffset<Halve>) - u;
}

inline uint64_t stored(uint64_t sum) { return (sum + lanes(kToStored)) & kMask16; }

inline void store_plain(uint64_t sum, cplx16& z) {
    const uint64_t v = (sum + lanes(kToPlain)) & kMask16;
    z.real = static_cast<int16_t>(static_cast<uint16_t>(v));
    z.imag = static_cast<int16_t>(static_cast<uint16_t>(v >> 32));
}

// Stage 1 (one twiddle) from the plain values into words.
template <bool Halve>
bool first_stage(const cplx16* z, uint64_t* w) {
    const Factor f = factors().first[Halve];
    constexpr int d = kPoints / 2;
    Scan scan;
#pragma GCC unroll 2
    for (int t = 0; t < d; ++t) {
        const cplx16 p = z[t + d], v = z[t];
        const uint64_t q = static_cast<uint32_t>(v.real + int32_t{kOffset}) |
                           uint64_t{static_cast<uint32_t>(v.imag + int32_t{kOffset})} << 32;
        uint64_t top, bot;
        butterfly<Halve>(static_cast<uint64_t>(int64_t{p.real}),
                         static_cast<uint64_t>(int64_t{p.imag}), q, f, top, bot);
        scan.add(top, bot);
        w[t] = stored(top);
        w[t + d] = stored(bot);
    }
    return scan.exceeds();
}

// Stages 2..6 in natural order: group g of stage s has the twiddle of
// reverse_bits(g, s - 1).
template <bool Halve>
bool natural_stage_t(uint64_t* w, int s) {
    const Factor* table = factors().stage[Halve];
    const int l = 1 << (s - 1);
    const int d = kPoints >> s;
    Scan scan;
    for (int g = 0; g < l; ++g) {
        const Factor f = table[l + (kReverse9[g] >> (10 - s))];
        uint64_t* top = w + 2 * d * g;
        uint64_t* bottom = top + d;
#pragma GCC unroll 2
        for (int t = 0; t < d; ++t) {
            uint64_t x, y;
            butterfly<Halve>(low_lane(bottom, t), high_lane(bottom, t), top[t], f, x, y);
            scan.add(x, y);
            top[t] = stored(x);
            bottom[t] = stored(y);
        }
    }
    return scan.exceeds();
}

// Stages 7 and 8 in bit-reversed order, in place.
template <bool Halve>
bool reversed_stage_t(uint64_t* w, int s) {
    const int l = 1 << (s - 1);
    const Factor* table = factors().stage[Halve] + l;
    Scan scan;
    for (int base = 0; base < kPoints; base += 2 * l) {
        uint64_t* top = w + base;
        uint64_t* bottom = top + l;
#pragma GCC unroll 2
        for (int q = 0; q < l; ++q) {
            uint64_t x, y;
            butterfly<Halve>(low_lane(bottom, q), high_lane(bottom, q), top[q], table[q], x, y);
            scan.add(x, y);
            top[q] = stored(x);
            bottom[q] = stored(y);
        }
    }
    return scan.exceeds();
}

// Stage 9 (nothing follows it to scan for) into the plain values.
template <bool Halve>
void last_stage(const uint64_t* w, cplx16* out) {
    constexpr int l = kPoints / 2;
    const Factor* table = factors().stage[Halve] + l;
#pragma GCC unroll 2
    for (int q = 0; q < l; ++q) {
        uint64_t x, y;
        butterfly<Halve>(low_lane(w, q + l), high_lane(w, q + l), w[q], table[q], x, y);
        store_plain(x, out[q]);
        store_plain(y, out[q + l]);
    }
}

}  // namespace

int32_t transform(cplx16* z, cplx16* out, uint32_t input_bound) {
    uint64_t w[kPoints];
    uint64_t r[kPoints];
    bool halve = input_bound > static_cast<uint32_t>(fft512::kLimit);
    int32_t e = halve;
    halve = halve ? first_stage<true>(z, w) : first_stage<false>(z, w);
    for (int s = 2; s <= kNaturalStages; ++s) {
        e += halve;
        halve = halve ? natural_stage_t<true>(w, s) : natural_stage_t<false>(w, s);
    }
    for (int t = 0; t < kPoints; ++t) r[kReverse9[t]] = w[t];
    for (int s = kNaturalStages + 1; s < 9; ++s) {
        e += halve;
        halve = halve ? reversed_stage_t<true>(r, s) : reversed_stage_t<false>(r, s);
    }
    e += halve;
    if (halve) {
        last_stage<true>(r, out);
    } else {
        last_stage<false>(r, out);
    }
    return e;
}

uint32_t input_bound(const cplx16* z, int n) {
    uint32_t key = 0;
    for (int t = 0; t < n; ++t) {
        const uint32_t a = scan_key(z[t].real), b = scan_key(z[t].imag);
        key = a > key ? a : key;
        key = b > key ? b : key;
    }
    return bound_of_key(key);
}

}  // namespace sonel::kernels::portable
