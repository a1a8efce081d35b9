#include "fingerprint/sub_fingerprint.h"

#include "common/fixed_point.h"
#include "fft/real_split.h"
#include "kernels/registry.h"

namespace sonel::fp {

uint32_t derive_bits(SonelFp* fp, const int32_t* energy, int32_t exponent) {
    // The frame with the smaller exponent has the larger scale: bring it down.
    const int32_t d = 2 * exponent - 2 * fp->prev_exponent;
    int32_t cur[SONELFP_BANDS];
    int32_t prev[SONELFP_BANDS];
    for (int b = 0; b < SONELFP_BANDS; ++b) {
        cur[b] = d > 0 ? energy[b] : energy[b] >> -d;
        prev[b] = d > 0 ? fp->prev_band_energy[b] >> d : fp->prev_band_energy[b];
    }
    uint32_t word = 0;
    for (int i = 0; i < SONELFP_BANDS - 1; ++i) {
        const int32_t diff =
            fxp::sub32(fxp::sub32(cur[i], cur[i + 1]), fxp::sub32(prev[i], prev[i + 1]));
        if (diff > 0) word |= 1u << i;
    }
    for (int b = 0; b < SONELFP_BANDS; ++b) fp->prev_band_energy[b] = energy[b];
    fp->prev_exponent = exponent;
    return word;
}

namespace {

// The bins of the bands, rounded up to whole SIMD steps of 8 bins.
constexpr int kFirstBin = 56;
constexpr int kPowerBins = 320;

}  // namespace

void band_energies_from_sums(const uint32_t* sums, int first_bin, int32_t* energy) {
    for (int b = 0; b < SONELFP_BANDS; ++b) {
        // An empty band gives 0, as its empty sum does.
        const uint32_t sum =
            sums[fpBandEdges_fxp[b + 1] - first_bin] - sums[fpBandEdges_fxp[b] - first_bin];
        energy[b] = fxp::mul32(sum >> 9, static_cast<uint32_t>(fpBandScale_fxp[b]));
    }
}

uint32_t sub_fingerprint(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples,
                         int16_t* advanced) {
    constexpr int kBins = fft::kRealFrameBins;
    static_assert(kFirstBin <= 56 && kFirstBin + kPowerBins >= 372 &&
                  kFirstBin + kPowerBins <= kBins);
    // The windowed frame is, as memory, the 512 complex values (even samples
    // real, odd samples imaginary) that the transform takes.
    alignas(32) cplx16 z[kBins];
    alignas(32) cplx16 transform[kBins + 1];
    uint32_t sums[kPowerBins + 1];
    int32_t energy[SONELFP_BANDS];
    const uint32_t bound = k.weighted_input(samples, z, advanced);
    const int32_t exponent = k.transform(z, transform, bound);
    transform[kBins] = transform[0];
    // Only the bins of the bands are split.
    k.power_sums(transform, kFirstBin, kPowerBins, sums);
    band_energies_from_sums(sums, kFirstBin, energy);
    return derive_bits(fp, energy, exponent);
}

uint32_t sub_fingerprint(SonelFp* fp, const int16_t* samples) {
    return sub_fingerprint(kernels::selected(), fp, samples, nullptr);
}

}  // namespace sonel::fp

extern "C" {

int32_t calculateFingerPrint_fxp(SonelFp* fp, const int16_t* samples) {
    return static_cast<int32_t>(sonel::fp::sub_fingerprint(fp, samples));
}

int32_t createFingerPrint_fxp(SonelFp* fp, const int16_t* samples) {
    return calculateFingerPrint_fxp(fp, samples);
}

}  // extern "C"
