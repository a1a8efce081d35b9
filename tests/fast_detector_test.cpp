// The streaming detector and offline generation on every instruction-set path
// against the literal reference: same results, and after every call the same
// record field by field, however the stream is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fingerprint/detector.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"
#include "tests/fp_test_support.h"
#include "tests/kernel_choice.h"
#include "tests/reference/reference.h"
#include "tests/signal_fixtures.h"

namespace {

using sonel::kernels::Kernels;
using sonel::test::Record;
using sonel::test::same_state;
namespace kernels = sonel::kernels;

// The tables of one instruction set each: portable, SSE2, AVX2 where the
// processor has it, NEON (or those that SONEL_KERNELS names).
const std::vector<const Kernels*>& all_paths() {
    static const std::vector<const Kernels*> paths = sonel::test::chosen_kernels();
    return paths;
}

const std::vector<uint32_t> kFarRefs(2 * SONELFP_HISTORY_LENGTH, 0xAAAAAAAAu);

// Buffer lengths that cut a stream: each list is repeated round the stream.
const std::vector<std::vector<int32_t>> kCuttings = {
    {2048},           {1},          {7, 1, 0, 8, 9}, {1000, 3333, 0, 5000, 7, 395, 1},
    {8192, 511, 513}, {0, 4096, 17}};

int32_t literal_count(int32_t phase, int32_t fill, int32_t n) {
    const int32_t first = (8 - phase) % 8;
    const int32_t k = n <= first ? 0 : (n - first + 7) / 8;
    return fill + k - 960 > 0 ? (fill + k - 960) / 64 : 0;
}

// Feeds `x` cut by `cutting` to a fast and a literal record side by side.
// Returns the number of matches met.
int feed_both(const Kernels& k, const std::vector<int16_t>& x, const std::vector<int32_t>& cutting,
              const uint32_t* refs, const std::string& what, int* mid_buffer_matches = nullptr) {
    Record fast, want;
    int matches = 0;
    size_t pos = 0;
    for (size_t c = 0; pos < x.size(); ++c) {
        const int32_t len = std::min<int32_t>(cutting[c % cutting.size()], int32_t(x.size() - pos));
        const int32_t r_want = sonel::reference::detect(&want.fp, x.data() + pos, len, refs);
        const int32_t r_fast = sonel::fp::detect(k, &fast.fp, x.data() + pos, len, refs);
        EXPECT_EQ(r_fast, r_want) << what << " at " << pos;
        if (!same_state(fast.fp, want.fp)) {
            ADD_FAILURE() << what << ": records differ after the buffer at " << pos;
            return matches;
        }
        if (r_want != -1) {
            ++matches;
            // The record stops at the sample that completed the frame.
            if (mid_buffer_matches && want.fp.decim_phase == 1 && (len - 1) % 8 != 0)
                ++*mid_buffer_matches;
        }
        pos += static_cast<size_t>(len);
    }
    return matches;
}

TEST(FastDetector, RecordsAndResultsMatchTheLiteralOnEveryPathAndCutting) {
    const auto signals = sonel::test::corner_signals(8184 + 512 * 12 + 300, 17);
    for (const Kernels* p : all_paths()) {
        for (const auto& s : signals) {
            for (size_t c = 0; c < kCuttings.size(); ++c) {
                if (c == 1 && s.name.rfind("noise_", 0) != 0)
                    continue;  // one sample at a time: a few signals suffice
                feed_both(*p, s.samples, kCuttings[c], kFarRefs.data(),
                          std::string(p->name) + " " + s.name + " cutting " + std::to_string(c));
                if (HasFailure()) return;
            }
        }
    }
}

TEST(FastDetector, RandomCuttingsUpTo8192) {
    const auto x = sonel::test::hopping_tones(8184 + 512 * 60, 4);
    std::mt19937 rng(8);
    std::uniform_int_distribution<int32_t> len(0, 8192);
    for (const Kernels* p : all_paths()) {
        std::vector<int32_t> cutting(200);
        for (auto& l : cutting) l = len(rng);
        feed_both(*p, x, cutting, kFarRefs.data(), p->name);
    }
}

// References taken from the literal history at two points of the stream:
// the detector matches there (or wherever the history comes within the
// threshold), in the middle of buffers, and both forms agree on where and
// on everything the call leaves.
TEST(FastDetector, MatchesInTheMiddleOfABufferAgree) {
    const auto x = sonel::test::hopping_tones(8184 + 512 * 200, 12);
    std::vector<uint32_t> refs(2 * SONELFP_HISTORY_LENGTH);
    {
        Record r;
        const int32_t upto0 = 8184 + 512 * 190 + 1, upto1 = 8184 + 512 * 195 + 1;
        sonel::reference::detect(&r.fp, x.data(), upto0, kFarRefs.data());
        std::memcpy(refs.data(), r.fp.history, sizeof r.fp.history);
        sonel::reference::detect(&r.fp, x.data() + upto0, upto1 - upto0, kFarRefs.data());
        std::memcpy(refs.data() + SONELFP_HISTORY_LENGTH, r.fp.history, sizeof r.fp.history);
    }
    for (const Kernels* p : all_paths()) {
        // The last cutting meets both matches in calls of about 200 frames.
        for (const auto& cutting : {std::vector<int32_t>{3001}, std::vector<int32_t>{8192, 77},
                                    std::vector<int32_t>{8184 + 512 * 192 + 5, 1 << 20}}) {
            int mid = 0;
            const int matches = feed_both(*p, x, cutting, refs.data(), p->name, &mid);
            EXPECT_GE(matches, 2) << p->name;
            EXPECT_GE(mid, 1) << p->name;
        }
    }
}

// Buffers of hundreds of frames: however a call keeps its frames and words,
// what it leaves in the record after each call is the literal's.
TEST(FastDetector, LongBuffersMatchTheLiteral) {
    const auto x = sonel::test::hopping_tones(8184 + 512 * 300 + 77, 31);
    for (const Kernels* p : all_paths()) {
        for (const auto& cutting : {std::vector<int32_t>{1 << 20}, std::vector<int32_t>{65536, 3},
                                    std::vector<int32_t>{40000, 512 * 70}}) {
            feed_both(*p, x, cutting, kFarRefs.data(), std::string(p->name) + " detection");
            Record fast, want;
            std::vector<uint32_t> w(400);
            std::vector<int32_t> g(400);
            size_t pos = 0;
            for (size_t c = 0; pos < x.size(); ++c) {
                const int32_t len =
                    std::min<int32_t>(cutting[c % cutting.size()], int32_t(x.size() - pos));
                const int32_t nw =
                    sonel::reference::generate(&want.fp, x.data() + pos, len, w.data());
                ASSERT_EQ(sonel::fp::generate(*p, &fast.fp, x.data() + pos, len, g.data()), nw)
                    << p->name;
                for (int32_t i = 0; i < nw; ++i) ASSERT_EQ(static_cast<uint32_t>(g[i]), w[i]);
                ASSERT_TRUE(same_state(fast.fp, want.fp)) << p->name << " generation at " << pos;
                pos += static_cast<size_t>(len);
            }
        }
    }
}

TEST(FastGeneration, WordsAndRecordsMatchTheLiteralForAnyCutting) {
    const auto signals = sonel::test::corner_signals(8184 + 512 * 8 + 100, 23);
    for (const Kernels* p : all_paths()) {
        for (const auto& s : signals) {
            for (const auto& cutting :
                 {std::vector<int32_t>{100000}, std::vector<int32_t>{513, 0, 6, 4000}}) {
                Record fast, want;
                size_t pos = 0;
                for (size_t c = 0; pos < s.samples.size(); ++c) {
                    const int32_t len = std::min<int32_t>(cutting[c % cutting.size()],
                                                          int32_t(s.samples.size() - pos));
                    const int32_t expect_count =
                        literal_count(want.fp.decim_phase, want.fp.frame_fill, len);
                    std::vector<uint32_t> w(static_cast<size_t>(expect_count) + 1);
                    std::vector<int32_t> g(w.size());
                    const int32_t nw =
                        sonel::reference::generate(&want.fp, s.samples.data() + pos, len, w.data());
                    ASSERT_EQ(nw, expect_count);
                    ASSERT_EQ(
                        sonel::fp::generate(*p, &fast.fp, s.samples.data() + pos, len, g.data()),
                        nw)
                        << p->name << " " << s.name;
                    for (int32_t i = 0; i < nw; ++i) ASSERT_EQ(static_cast<uint32_t>(g[i]), w[i]);
                    ASSERT_TRUE(same_state(fast.fp, want.fp)) << p->name << " " << s.name;
                    pos += static_cast<size_t>(len);
                }
            }
        }
    }
}

// The kernels alone, against plain arithmetic, at the extremes of their
// inputs.
TEST(StreamKernels, FilterAndDistancesOnEveryTable) {
    std::mt19937 rng(2);
    std::vector<std::vector<int16_t>> inputs = {
        std::vector<int16_t>(8 * 40 + 37 + kernels::kFilterOverread, -32768),
        std::vector<int16_t>(8 * 40 + 37 + kernels::kFilterOverread, 32767)};
    {
        std::vector<int16_t> v(8 * 40 + 37 + kernels::kFilterOverread);
        std::uniform_int_distribution<int> d(-32768, 32767);
        for (auto& s : v) s = static_cast<int16_t>(d(rng));
        inputs.push_back(v);
        // Signs that make every product of output 0 positive: the largest
        // filter output there is.
        for (size_t t = 0; t < 37; ++t) v[t] = fpLpfCoef_fxp[t] < 0 ? -32768 : 32767;
        inputs.push_back(v);
    }
    std::vector<uint32_t> hist(186), refs(372);
    for (const Kernels* kp : all_paths()) {
        const Kernels& k = *kp;
        for (const auto& x : inputs) {
            for (int32_t count : {1, 3, 4, 7, 8, 9, 40}) {
                std::vector<int16_t> out(static_cast<size_t>(count));
                k.decimate(x.data(), count, out.data());
                for (int32_t m = 0; m < count; ++m) {
                    int32_t y = 0;
                    for (int j = 0; j < 37; ++j) y += int32_t{fpLpfCoef_fxp[j]} * x[8 * m + 36 - j];
                    ASSERT_EQ(out[m], static_cast<int16_t>(y >> 15)) << k.name << " m=" << m;
                }
            }
        }
        for (int trial = 0; trial < 6; ++trial) {
            for (auto& w : hist)
                w = trial == 0 ? 0u : trial == 1 ? ~0u : static_cast<uint32_t>(rng());
            for (auto& w : refs) w = trial == 1 ? 0u : static_cast<uint32_t>(rng());
            int32_t d[2];
            k.distances(hist.data(), refs.data(), d);
            for (int r = 0; r < 2; ++r) {
                int32_t want = 0;
                for (int j = 0; j < 186; ++j)
                    want += __builtin_popcount(hist[j] ^ refs[186 * r + j]);
                ASSERT_EQ(d[r], want) << k.name << " trial " << trial;
            }
            if (trial == 1) {
                EXPECT_EQ(d[0], 5952);
            }
        }
    }
}

// The comparisons above cover only the tables built in: an ARM build must
// carry its NEON forms (a toolchain without NEON code generation would
// otherwise test nothing but the portable path), 32-bit ARM the armv7 one and
// AArch64 its own, an x86-64 build its SSE2.
TEST(FastDetector, TheInstructionSetPathsAreBuiltIn) {
    const auto has = [&](const char* n) { return kernels::find(n) != nullptr; };
    EXPECT_TRUE(has("portable"));
#if defined(__arm__)
    EXPECT_TRUE(has("neon"));
#endif
#if defined(__aarch64__)
    EXPECT_TRUE(has("neon64"));
#endif
#if defined(__x86_64__)
    EXPECT_TRUE(has("sse2"));
#endif
}

}  // namespace
