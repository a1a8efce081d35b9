#include "fingerprint/sub_fingerprint.h"

#include "fft/real_split.h"
#include "fingerprint/entry_checks.h"
#include "kernels/registry.h"

namespace sonel::fp {

uint32_t derive_bits(const kernels::Kernels& k, SonelFp* fp, const int32_t* energy,
                     int32_t exponent) {
    const uint32_t word =
        k.word(energy, fp->prev_band_energy, 2 * exponent - 2 * fp->prev_exponent);
    for (int b = 0; b < SONELFP_BANDS; ++b) fp->prev_band_energy[b] = energy[b];
    fp->prev_exponent = exponent;
    return word;
}

uint32_t sub_fingerprint(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples,
                         int16_t* advanced) {
    constexpr int kBins = fft::kRealFrameBins;
    using kernels::kFirstBin;
    using kernels::kPowerBins;
    static_assert(kFirstBin <= 56 && kFirstBin + kPowerBins >= 372 &&
                  kFirstBin + kPowerBins <= kBins);
    // The windowed frame is, as memory, the 512 complex values (even samples
    // real, odd samples imaginary) that the transform takes.
    alignas(32) cplx16 z[kBins];
    alignas(32) cplx16 transform[kBins + 1];
    uint32_t sums[kernels::kPowerSums];
    int32_t energy[SONELFP_BANDS];
    const uint32_t bound = k.weighted_input(samples, z, advanced);
    const int32_t exponent = k.transform(z, transform, bound);
    transform[kBins] = transform[0];
    // Only the bins of the bands are split.
    k.power_sums(transform, sums);
    k.band_energies(sums, energy);
    return derive_bits(k, fp, energy, exponent);
}

uint32_t sub_fingerprint(SonelFp* fp, const int16_t* samples) {
    return sub_fingerprint(kernels::selected(), fp, samples, nullptr);
}

}  // namespace sonel::fp

extern "C" {

int32_t calculateFingerPrint_fxp(SonelFp* fp, const int16_t* samples) {
    if (!sonel::fp::usable_previous_frame(fp) || samples == nullptr) return 0;
    return static_cast<int32_t>(sonel::fp::sub_fingerprint(fp, samples));
}

int32_t createFingerPrint_fxp(SonelFp* fp, const int16_t* samples) {
    return calculateFingerPrint_fxp(fp, samples);
}

}  // extern "C"
