#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"

namespace {

TEST(CountOnes, AgainstABitByBitCount) {
    for (auto [v, n] : {std::pair<uint32_t, int32_t>{0u, 0},
                        {0xFFFFFFFFu, 32},
                        {0x55555555u, 16},
                        {0xAAAAAAAAu, 16},
                        {0x80000000u, 1},
                        {1u, 1},
                        {0x7FFFFFFFu, 31},
                        {0xF0F0F0F0u, 16},
                        {0x00FF00FFu, 16},
                        {0x12345678u, 13}})
        EXPECT_EQ(countOnes(v), n) << std::hex << v;
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t v = rng();
        ASSERT_EQ(countOnes(v), static_cast<int32_t>(std::bitset<32>(v).count())) << v;
    }
}

// Two references of random words, and a history to edit.
struct Tables {
    std::vector<uint32_t> refs = std::vector<uint32_t>(372);
    std::vector<uint32_t> history = std::vector<uint32_t>(186);
    explicit Tables(unsigned seed) {
        std::mt19937 rng(seed);
        for (auto& w : refs) w = rng();
    }
    const uint32_t* ref(int r) const { return refs.data() + 186 * r; }
    void history_from(int r) { history.assign(ref(r), ref(r) + 186); }
    // Flips the first `bits` bits of the history (word by word, low bit first).
    void flip(int bits) {
        for (int b = 0; b < bits; ++b) history[static_cast<size_t>(b / 32)] ^= 1u << (b % 32);
    }
    int32_t check(int32_t threshold, int32_t count = 2) const {
        return checkHashMatch(history.data(), refs.data(), count, threshold);
    }
};

TEST(CheckHashMatch, ExactAndTiedMatches) {
    Tables t(2);
    t.history_from(0);
    EXPECT_EQ(t.check(0), 0);
    t.history_from(1);
    EXPECT_EQ(t.check(0), 1);
    // Both references equal the history: the tie goes to reference 0.
    std::copy(t.ref(1), t.ref(1) + 186, t.refs.begin());
    EXPECT_EQ(t.check(0), 0);
    // Equal but non-zero distances: still reference 0.
    t.flip(100);
    EXPECT_EQ(t.check(100), 0);
    EXPECT_EQ(t.check(99), -1);
}

TEST(CheckHashMatch, ThresholdIsInclusive) {
    for (int ref : {0, 1}) {
        Tables t(3);
        t.history_from(ref);
        t.flip(2600);
        EXPECT_EQ(t.check(2600), ref);
        t.history_from(ref);
        t.flip(2601);
        EXPECT_EQ(t.check(2600), -1);
        EXPECT_EQ(t.check(2601), ref);
    }
}

TEST(CheckHashMatch, CloserReferenceWins) {
    Tables t(4);
    // Reference 1 equals reference 0 with its first 50 bits flipped; the
    // history is reference 0 with its first 30 bits flipped: 30 bits from 0,
    // 20 from 1.
    std::copy(t.ref(0), t.ref(0) + 186, t.refs.begin() + 186);
    for (int b = 0; b < 50; ++b) t.refs[static_cast<size_t>(186 + b / 32)] ^= 1u << (b % 32);
    t.history_from(0);
    t.flip(30);
    EXPECT_EQ(t.check(20), 1);
    EXPECT_EQ(t.check(19), -1);
}

TEST(CheckHashMatch, ComplementAndNegativeThreshold) {
    Tables t(5);
    // Reference 1 = reference 0; the history is their complement: 5952 bits
    // from both, never chosen whatever the threshold.
    std::copy(t.ref(0), t.ref(0) + 186, t.refs.begin() + 186);
    for (int j = 0; j < 186; ++j)
        t.history[static_cast<size_t>(j)] = ~t.refs[static_cast<size_t>(j)];
    EXPECT_EQ(t.check(5952), -1);
    EXPECT_EQ(t.check(INT32_MAX), -1);
    // One bit back: 5951 bits away is a match at a large enough threshold.
    t.history[0] ^= 1u;
    EXPECT_EQ(t.check(5951), 0);
    // A negative threshold never matches, even an identical history.
    t.history_from(0);
    EXPECT_EQ(t.check(-1), -1);
    EXPECT_EQ(t.check(INT32_MIN), -1);
}

TEST(CheckHashMatch, ResetHistoryAtTheFirstCheck) {
    // A history of 185 reset words and one real word, against a reference
    // that holds 185 reset words and a word 7 bits from it, is within reach.
    Tables t(6);
    std::fill(t.history.begin(), t.history.end(), 0x55555555u);
    t.history[185] = 0x12345678u;
    std::fill(t.refs.begin() + 186, t.refs.begin() + 371, 0x55555555u);
    t.refs[371] = 0x12345678u ^ 0x7Fu;
    EXPECT_EQ(t.check(2600), 1);
    EXPECT_EQ(t.check(7), 1);
    EXPECT_EQ(t.check(6), -1);
}

TEST(CheckHashMatch, ReferenceCountIsHonoured) {
    Tables t(7);
    t.history_from(1);
    EXPECT_EQ(t.check(0, 2), 1);
    // With one reference only reference 0 is read; none gives no match.
    EXPECT_EQ(t.check(5000, 2), 1);
    EXPECT_EQ(t.check(5000, 1), 0);
    EXPECT_EQ(t.check(0, 1), -1);
    EXPECT_EQ(t.check(5952, 0), -1);
    EXPECT_EQ(t.check(5952, -3), -1);
    // A table of one reference is enough when one is asked for.
    std::vector<uint32_t> single(t.ref(1), t.ref(1) + 186);
    EXPECT_EQ(checkHashMatch(t.history.data(), single.data(), 1, 0), 0);
}

}  // namespace
