// The fast transform paths against the literal reference, bit for bit, on
// every table of kernels built into this binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "fft/fft_fxp.h"
#include "fingerprint/sub_fingerprint.h"
#include "kernels/kernels.h"
#include "kernels/real_fft_1024.h"
#include "tests/kernel_choice.h"
#include "tests/reference/reference.h"
#include "tests/signal_fixtures.h"

namespace {

using sonel::kernels::Kernels;

// Every table built in (or those that SONEL_KERNELS names).
const std::vector<const Kernels*>& all_kernels() {
    static const std::vector<const Kernels*> k = sonel::test::chosen_kernels();
    return k;
}

bool same_bins(const cplx16* a, const cplx16* b, int n) {
    return std::memcmp(a, b, n * sizeof(cplx16)) == 0;
}

// The reference is the literal stage arithmetic: tie it to the library's
// generic transform, whose check values the fft tests hold.
TEST(Reference, AgreesWithGenericTransformForAllSizesAndDirections) {
    std::mt19937 rng(3);
    for (int m = 0; m <= 13; ++m) {
        for (int inverse : {0, 1}) {
            for (int a : {100, 9000, 32767}) {
                std::uniform_int_distribution<int> d(-a - 1, a);
                std::vector<int16_t> re(1 << m), im(1 << m);
                for (auto& v : re) v = static_cast<int16_t>(d(rng));
                for (auto& v : im) v = static_cast<int16_t>(d(rng));
                auto re2 = re, im2 = im;
                ASSERT_EQ(sonel::reference::fix_fft(re.data(), im.data(), m, inverse),
                          fix_fft(re2.data(), im2.data(), m, inverse));
                ASSERT_EQ(re, re2) << m;
                ASSERT_EQ(im, im2) << m;
            }
        }
    }
}

TEST(Fft512, EveryTableMatchesReferenceOnCornerFrames) {
    const auto signals = sonel::test::corner_signals(4096, 21);
    std::set<int> exponents;
    for (const Kernels* kb : all_kernels()) {
        const Kernels& b = *kb;
        for (const auto& s : signals) {
            for (size_t start = 0; start + 1024 <= s.samples.size(); start += 1536) {
                const int16_t* x = s.samples.data() + start;
                cplx16 want[512], got[512];
                const int32_t e = sonel::reference::real_fft_1024(x, want);
                ASSERT_EQ(sonel::kernels::real_fft_1024(b, x, got), e) << b.name << " " << s.name;
                ASSERT_TRUE(same_bins(want, got, 512)) << b.name << " " << s.name;
                exponents.insert(e);
            }
        }
    }
    // The fixtures reach the whole range of block exponents.
    for (int e = 0; e <= 9; ++e) EXPECT_TRUE(exponents.count(e)) << e;
}

TEST(Fft512, EveryTableMatchesReferenceOnRandomComplexData) {
    // Arbitrary complex input (not only what a real frame gives), every part
    // value possible, so wrapping stores and -32768 are met in all stages.
    std::mt19937 rng(5);
    for (const Kernels* kb : all_kernels()) {
        const Kernels& b = *kb;
        for (int trial = 0; trial < 200; ++trial) {
            const int a = 1 << (trial % 16);
            std::uniform_int_distribution<int> d(-a, a - 1);
            alignas(32) cplx16 z[512];
            alignas(32) cplx16 out[512];
            int16_t re[512], im[512];
            for (int t = 0; t < 512; ++t) {
                re[t] = z[t].real = static_cast<int16_t>(d(rng));
                im[t] = z[t].imag = static_cast<int16_t>(d(rng));
            }
            const int32_t e = sonel::reference::fix_fft(re, im, 9, 0);
            // The table's own bound, the largest magnitude itself and the
            // coarsest bound there is (the limit or 32768) give the same.
            int32_t largest = 0;
            for (int t = 0; t < 512; ++t)
                largest =
                    std::max({largest, std::abs(int32_t{z[t].real}), std::abs(int32_t{z[t].imag})});
            const uint32_t bounds[] = {b.input_bound(z, 512), static_cast<uint32_t>(largest),
                                       largest > 14000 ? 32768u : 14000u};
            for (const uint32_t bound : bounds) {
                alignas(32) cplx16 in[512];
                std::memcpy(in, z, sizeof in);
                ASSERT_EQ(b.transform(in, out, bound), e) << b.name << " bound " << bound;
                for (int k = 0; k < 512; ++k) {
                    ASSERT_EQ(out[k].real, re[k]) << b.name << " trial " << trial << " bin " << k;
                    ASSERT_EQ(out[k].imag, im[k]) << b.name << " trial " << trial << " bin " << k;
                }
            }
        }
    }
}

// A bound reported by weighted_input or input_bound is at least the largest
// magnitude and lies above the halving limit exactly when the largest does.
void expect_valid_bound(uint32_t bound, const cplx16* z, const char* what) {
    int32_t largest = 0;
    for (int t = 0; t < 512; ++t)
        largest = std::max({largest, std::abs(int32_t{z[t].real}), std::abs(int32_t{z[t].imag})});
    EXPECT_GE(bound, static_cast<uint32_t>(largest)) << what;
    EXPECT_EQ(bound > 14000, largest > 14000) << what << " largest " << largest;
}

// The window against its literal form (x w >> 15), on every table, with the
// frame moved on by a hop into another buffer, into itself, or not at all.
TEST(Window, EveryTableWindowsBoundsAndMovesTheFrameOn) {
    std::vector<std::vector<int16_t>> frames;
    for (const auto& s : sonel::test::corner_signals(1024, 4)) frames.push_back(s.samples);
    // Frames whose largest windowed part is 14000 or 14001 (sample 512,
    // window 32767), of either sign, so that the bound meets the limit.
    bool met[2] = {};
    for (const int16_t x : {14001, 14002, -14000, -14001}) {
        std::vector<int16_t> f(1024, 0);
        f[512] = x;
        const int32_t v = std::abs((int32_t{x} * fpWindow_fxp[512]) >> 15);
        if (v == 14000 || v == 14001) met[v - 14000] = true;
        frames.push_back(f);
    }
    EXPECT_TRUE(met[0] && met[1]);
    for (const Kernels* kb : all_kernels()) {
        const Kernels& b = *kb;
        for (const auto& x : frames) {
            cplx16 want[512];
            for (int t = 0; t < 512; ++t) {
                want[t].real =
                    static_cast<int16_t>((int32_t{x[2 * t]} * fpWindow_fxp[2 * t]) >> 15);
                want[t].imag =
                    static_cast<int16_t>((int32_t{x[2 * t + 1]} * fpWindow_fxp[2 * t + 1]) >> 15);
            }
            std::vector<int16_t> moved(x.begin() + 64, x.end());
            moved.insert(moved.end(), x.end() - 64, x.end());
            for (int mode = 0; mode < 3; ++mode) {
                std::vector<int16_t> in = x, other(1024, 7);
                int16_t* advanced = mode == 0 ? nullptr : mode == 1 ? other.data() : in.data();
                alignas(32) cplx16 z[512];
                const uint32_t bound = b.weighted_input(in.data(), z, advanced);
                ASSERT_TRUE(same_bins(want, z, 512)) << b.name << " mode " << mode;
                expect_valid_bound(bound, z, b.name);
                expect_valid_bound(b.input_bound(z, 512), z, b.name);
                if (mode == 0) {
                    EXPECT_EQ(in, x) << b.name;
                }
                if (mode == 1) {
                    EXPECT_EQ(in, x) << b.name;
                    // Only the 960 samples moved are written.
                    EXPECT_TRUE(std::equal(other.begin(), other.begin() + 960, moved.begin()));
                    EXPECT_TRUE(std::all_of(other.begin() + 960, other.end(),
                                            [](int16_t v) { return v == 7; }));
                }
                if (mode == 2) {
                    EXPECT_EQ(in, moved) << b.name;
                }
            }
        }
    }
}

// Constant inputs whose largest part before some stage is exactly 14000 (that
// stage must not halve) or 14001 (it must): every stage's scan is met at its
// threshold, which random data almost never does.
TEST(Fft512, ScanThresholdOfEveryStageIsExact) {
    const int levels[] = {14000, 14001, 7001,   3501,   1751,  876,   7003,  3502,
                          7004,  14009, -14000, -14001, -7000, -3500, -1750, -875};
    bool seen[9][2] = {};
    for (const Kernels* kb : all_kernels()) {
        const Kernels& b = *kb;
        for (int a : levels) {
            alignas(32) cplx16 z[512];
            alignas(32) cplx16 out[512];
            int16_t re[512], im[512];
            for (int t = 0; t < 512; ++t) {
                re[t] = z[t].real = static_cast<int16_t>(a);
                im[t] = z[t].imag = 0;
            }
            int32_t peak[9];
            const int32_t e = sonel::reference::fix_fft(re, im, 9, 0, peak);
            for (int st = 0; st < 9; ++st) {
                if (peak[st] == 14000) seen[st][0] = true;
                if (peak[st] == 14001) seen[st][1] = true;
            }
            ASSERT_EQ(b.transform(z, out, b.input_bound(z, 512)), e) << b.name << " " << a;
            for (int k = 0; k < 512; ++k) {
                ASSERT_EQ(out[k].real, re[k]) << b.name << " " << a << " bin " << k;
                ASSERT_EQ(out[k].imag, im[k]) << b.name << " " << a << " bin " << k;
            }
        }
    }
    for (int st = 0; st < 9; ++st) EXPECT_TRUE(seen[st][0] && seen[st][1]) << "stage " << st + 1;
}

// A frame that is zero but for z[0] = q and z[512 >> s] = p: stages before s
// only copy the two values, and stage s meets them in its first group (twiddle
// 32767 + 0i), so its largest output part is q + (32767 p >> 15), one of
// +-14000 (no halving follows) or +-14001 (halving follows), in the real or
// the imaginary part. The sign matters to the fast scans, which test the two
// sides apart.
TEST(Fft512, ScanOfEveryStageSeesBothSidesOfTheThreshold) {
    struct Case {
        int16_t q, p;
        int32_t peak;
    };
    const Case cases[] = {
        {7000, 7001, 14000}, {7001, 7001, 14001}, {-7000, -7000, 14000}, {-7000, -7001, 14001}};
    for (const Kernels* kb : all_kernels()) {
        const Kernels& b = *kb;
        for (int s = 1; s <= 8; ++s) {
            for (const Case& c : cases) {
                for (bool imag : {false, true}) {
                    alignas(32) cplx16 z[512] = {};
                    alignas(32) cplx16 out[512];
                    int16_t re[512] = {}, im[512] = {};
                    int16_t* parts = imag ? im : re;
                    parts[0] = c.q;
                    parts[512 >> s] = c.p;
                    for (int t = 0; t < 512; ++t) z[t] = {re[t], im[t]};
                    int32_t peak[9];
                    const int32_t e = sonel::reference::fix_fft(re, im, 9, 0, peak);
                    ASSERT_EQ(peak[s], c.peak) << "stage " << s << " q " << c.q;
                    ASSERT_EQ(b.transform(z, out, b.input_bound(z, 512)), e)
                        << b.name << " stage " << s << " q " << c.q << " imag " << imag;
                    for (int k = 0; k < 512; ++k) {
                        ASSERT_EQ(out[k].real, re[k]) << b.name << " stage " << s << " bin " << k;
                        ASSERT_EQ(out[k].imag, im[k]) << b.name << " stage " << s << " bin " << k;
                    }
                }
            }
        }
    }
}

// Parts drawn from the edges of the arithmetic: -32768 (the products' largest
// magnitude), 32767, the halving threshold on both sides, and small values, so
// that butterfly sums wrap in halving and in non-halving stages and land on
// +-14000 and +-14001 before and after a wrap.
TEST(Fft512, EveryTableMatchesReferenceOnFramesOfEdgeValues) {
    const int16_t edges[] = {-32768, 32767, -32767, 14001, 14000, -14000, -14001,
                             7000,   -7001, 9899,   -9900, 1,     0,      -1};
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(edges)) - 1);
    std::uniform_int_distribution<int> sparse(0, 15);
    for (const Kernels* kb : all_kernels()) {
        const Kernels& b = *kb;
        for (int trial = 0; trial < 300; ++trial) {
            // Dense frames, and frames where most parts are 0 so that a few
            // edge values meet the threshold in later stages undisturbed.
            const bool dense = trial % 3 == 0;
            const int scale = 1 + trial % 5;
            alignas(32) cplx16 z[512];
            alignas(32) cplx16 out[512];
            int16_t re[512], im[512];
            for (int t = 0; t < 512; ++t) {
                const bool keep = dense || sparse(rng) == 0;
                re[t] = z[t].real = keep ? static_cast<int16_t>(edges[pick(rng)] / scale) : 0;
                im[t] = z[t].imag = keep ? static_cast<int16_t>(edges[pick(rng)] / scale) : 0;
            }
            const int32_t e = sonel::reference::fix_fft(re, im, 9, 0);
            ASSERT_EQ(b.transform(z, out, b.input_bound(z, 512)), e)
                << b.name << " trial " << trial;
            for (int k = 0; k < 512; ++k) {
                ASSERT_EQ(out[k].real, re[k]) << b.name << " trial " << trial << " bin " << k;
                ASSERT_EQ(out[k].imag, im[k]) << b.name << " trial " << trial << " bin " << k;
            }
        }
    }
}

TEST(SubFingerprintFast, EveryTableLeavesTheReferenceRecordAndWord) {
    const auto signals = sonel::test::corner_signals(1024 + 40 * 64, 9);
    for (const Kernels* kb : all_kernels()) {
        const Kernels& b = *kb;
        for (const auto& s : signals) {
            SonelFp want{}, got{};
            for (size_t start = 0; start + 1024 <= s.samples.size(); start += 64) {
                const int16_t* x = s.samples.data() + start;
                ASSERT_EQ(sonel::fp::sub_fingerprint(b, &got, x, nullptr),
                          sonel::reference::sub_fingerprint(&want, x))
                    << b.name << " " << s.name << " at " << start;
                ASSERT_EQ(got.prev_exponent, want.prev_exponent);
                ASSERT_EQ(0, std::memcmp(got.prev_band_energy, want.prev_band_energy,
                                         sizeof want.prev_band_energy));
            }
        }
    }
}

}  // namespace
