// The detector's stage kernels: the table that every instruction set fills.
//
// Each instruction set has a folder of its own (portable/, sse2/, avx2/,
// neon/, neon64/) with one file per stage and a kernels.cpp that fills its table.
// Every table gives the same results as the literal arithmetic, bit for bit:
// the tests, the fuzz target, the benchmark and the instruction counter run
// every table that the registry (registry.h) lists. A new instruction set is
// a new folder, one entry in registry.cpp and one add_subdirectory in
// kernels/CMakeLists.txt.
#ifndef SONEL_KERNELS_KERNELS_H
#define SONEL_KERNELS_KERNELS_H

#include <cstdint>

#include "common/fingerprint_constants.h"
#include "containers/complex16.h"
#include "tables/band_edges.h"

namespace sonel::kernels {

// Samples the filter kernels may read beyond the 37 taps of the last output
// (the SIMD forms read whole registers; the taps there are zero).
constexpr int kFilterOverread = 11;

struct Kernels {
    // "portable", "sse2", "avx2", "neon", "neon64".
    const char* name;

    // Filter and decimation: out[m] = low 16 bits of (sum over j < 37 of
    // fpLpfCoef_fxp[j] x[8m + j]) >> 15 for m < count, x holding
    // 8 (count - 1) + 37 + kFilterOverread samples. The taps are symmetric,
    // so x may run oldest first.
    void (*decimate)(const int16_t* x, int32_t count, int16_t* out);

    // Window: z[t] = (x[2t] * w[2t] >> 15, x[2t+1] * w[2t+1] >> 15) for
    // t < 512, w being fpWindow_fxp. Where `advanced` is not null it also
    // gets the frame moved on by one hop, advanced[t] = x[t + 64] for
    // t < 960, which is how the detector moves its frame: `advanced` may be
    // x itself, whose last 64 samples then stay as they were. Returns a
    // bound on the parts of z, as input_bound does.
    uint32_t (*weighted_input)(const int16_t* x, cplx16* z, int16_t* advanced);

    // A bound on the magnitudes of the real and imaginary parts of z[0..n)
    // (-32768 counting as 32768): at least the largest of them, and above
    // the transform's halving limit exactly when the largest is. Some
    // tables give the largest itself, others only which side of the limit
    // it lies on (the limit or 32768).
    uint32_t (*input_bound)(const cplx16* z, int n);

    // The 512-point forward transform (fft512.h): z in natural order (its
    // contents are destroyed) into out in natural order; `input_bound` is a
    // bound on z's parts as input_bound gives it. Returns the block exponent.
    int32_t (*transform)(cplx16* z, cplx16* out, uint32_t input_bound);

    // Band powers: sums of the bins' powers through the split step, z being
    // the transform with z[512] = z[0], into `sums` (kPowerSums entries) in a
    // layout of the table's own from which its band_energies makes the
    // bands' sums. The power of bin k is (re^2 + im^2 wrapped to 32 bits) >>
    // 2 (arithmetic); the bins are kFirstBin .. kFirstBin + kPowerBins - 1.
    // The portable and x86 tables leave running sums: sums[0] = 0 and
    // sums[i] = the powers of the first i bins added modulo 2^32. The NEON
    // tables leave running sums per lane of 8 (see kernels/arm/bands.h).
    void (*power_sums)(const cplx16* z, uint32_t* sums);

    // Band energies from what power_sums left: energy[b] = ((sum of the
    // powers of band b's bins, modulo 2^32) >> 9, unsigned) *
    // fpBandScale_fxp[b] modulo 2^32, for the 33 bands.
    void (*band_energies)(const uint32_t* sums, int32_t* energy);

    // The sub-fingerprint's bits from the energies of this frame and the
    // previous one, whose scales differ by 2^shift (shift = 2 e - 2 e_prev):
    // the frame with the smaller exponent is shifted right (arithmetic) by
    // |shift| into A (current) and B (previous), and bit i is set when
    // (A[i] - A[i+1]) - (B[i] - B[i+1]) > 0, computed with wrapping, i < 32.
    uint32_t (*word)(const int32_t* energy, const int32_t* prev, int32_t shift);

    // Matching: distance[r] = bits in which the 186 words of history and of
    // reference r (refs + 186 r) differ, r = 0, 1.
    void (*distances)(const uint32_t* history, const uint32_t* refs, int32_t* distance);
};

// The bins that power_sums covers for the bands (56 .. 371), in whole steps
// of 8 bins, and the length of what it leaves.
constexpr int kFirstBin = 56;
constexpr int kPowerBins = 320;
constexpr int kPowerSums = kPowerBins + 8;

// Band edge b as an offset from the first bin, a constant (beyond the last
// edge the last again, so that the bands there are empty).
constexpr int band_edge(int b) {
    return tables::kBandEdges[b < SONELFP_BANDS ? b : SONELFP_BANDS] - kFirstBin;
}

// The band scales fpBandScale_fxp as 32-bit values, padded with zeros to
// whole registers of 4. A namespace-scope constant computed during the
// library's static initialisation (kernels/tables.cpp), like the twiddle
// factors.
struct BandScales {
    alignas(16) uint32_t scale[36];
};
extern const BandScales kBandScales;

// Filter taps padded with zeros to 48, for whole-register loads; a constant
// of the same kind as kBandScales.
struct PaddedTaps {
    alignas(32) int16_t c[48];
};
extern const PaddedTaps kPaddedTaps;

}  // namespace sonel::kernels

#endif
