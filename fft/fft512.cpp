#include "fft/fft512.h"

#include "fft/fft_fxp.h"

namespace sonel::fft::fft512 {
namespace {

uint32_t pair(int16_t low, int16_t high) {
    return static_cast<uint16_t>(low) | (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}

Twiddles make_twiddles() {
    Twiddles t{};
    for (int k = 0; k < kPoints; ++k) {
        t.co[k] = Sinewave[8 * k + 2048];
        t.si[k] = Sinewave[8 * k];
        t.split_co[k] = pair(t.co[k], 0);
        t.split_si[k] = pair(t.si[k], 0);
    }
    for (int s = 1; s <= 9; ++s) {
        const int l = 1 << (s - 1);
        for (int q = 0; q < l; ++q) {
            const int j = q << (13 - s);
            const int16_t wr = Sinewave[j + 2048];
            const int16_t wi = static_cast<int16_t>(-Sinewave[j]);
            for (int h = 0; h < 2; ++h) {
                const int16_t r = static_cast<int16_t>(wr >> h);
                const int16_t i = static_cast<int16_t>(wi >> h);
                t.wr[h][l + q] = r;
                t.wi[h][l + q] = i;
                t.pair_tr[h][l + q] = pair(r, static_cast<int16_t>(-i));
                t.pair_ti[h][l + q] = pair(i, r);
            }
        }
    }
    for (int s = 1; s <= kNaturalStages; ++s) {
        const int l = 1 << (s - 1);
        for (int g = 0; g < l; ++g) {
            for (int h = 0; h < 2; ++h) {
                t.natural_tr[h][l + g] = t.pair_tr[h][l + reverse_bits(g, s - 1)];
                t.natural_ti[h][l + g] = t.pair_ti[h][l + reverse_bits(g, s - 1)];
            }
        }
    }
    return t;
}

struct BackendList {
    const Backend* list[5];
    int count = 0;
    BackendList() : list() {
        list[count++] = &kScalar;
#if defined(__SSE2__)
        list[count++] = &kSse2;
#endif
#if defined(__x86_64__)
        if (have_avx2()) list[count++] = &kAvx2;
#endif
#if defined(__ARM_NEON) && !defined(__aarch64__)
        list[count++] = &kNeon;
#endif
#if defined(__aarch64__)
        list[count++] = &kNeon64;
#endif
    }
};

const BackendList& backends() {
    static const BackendList b;
    return b;
}

}  // namespace

#if defined(__x86_64__)
bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

const Twiddles kTwiddles = make_twiddles();

const Backend& selected_backend() {
#if SONEL_SIMD && defined(__x86_64__)
    return have_avx2() ? kAvx2 : kSse2;
#elif SONEL_SIMD && defined(__aarch64__)
    return kNeon64;
#elif SONEL_SIMD && defined(__ARM_NEON)
    return kNeon;
#else
    return kScalar;
#endif
}

int backend_count() { return backends().count; }
const Backend& backend(int i) { return *backends().list[i]; }

int32_t forward(const Backend& b, cplx16* z, cplx16* out, bool input_exceeds) {
    if (b.transform) return b.transform(z, out, input_exceeds);
    bool halve = input_exceeds;
    int32_t e = 0;
    for (int s = 1; s <= kNaturalStages; ++s) {
        e += halve;
        halve = b.natural_stage(z, s, halve);
    }
    b.permute(z, out);
    for (int s = kNaturalStages + 1; s <= 9; ++s) {
        e += halve;
        halve = b.reversed_stage(out, s, halve, s < 9);
    }
    return e;
}

}  // namespace sonel::fft::fft512
