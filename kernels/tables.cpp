// The tables the kernels read, derived from the library's constant tables:
// the transform's twiddle factors in the forms the stage loops load, the
// doubled window, the band scales and the filter taps padded for
// whole-register loads.
#include "common/fingerprint_constants.h"
#include "fft/fft_fxp.h"
#include "kernels/fft512.h"
#include "kernels/kernels.h"

namespace sonel::kernels {
namespace fft512 {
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

DoubledWindow make_doubled_window() {
    DoubledWindow d{};
    for (int i = 0; i < 2 * kPoints; ++i)
        d.w2[i] = static_cast<uint16_t>(2 * fpWindow_fxp[i]);  // window values are 0..32767
    return d;
}

}  // namespace

const Twiddles kTwiddles = make_twiddles();
const DoubledWindow kDoubledWindow = make_doubled_window();

}  // namespace fft512

namespace {

BandScales make_band_scales() {
    BandScales t{};
    for (int b = 0; b < SONELFP_BANDS; ++b) t.scale[b] = static_cast<uint32_t>(fpBandScale_fxp[b]);
    return t;
}

}  // namespace

const BandScales kBandScales = make_band_scales();

namespace {

PaddedTaps make_padded_taps() {
    PaddedTaps p{};
    for (int j = 0; j < SONELFP_LPF_TAPS; ++j) p.c[j] = fpLpfCoef_fxp[j];
    return p;
}

}  // namespace

const PaddedTaps kPaddedTaps = make_padded_taps();

}  // namespace sonel::kernels
