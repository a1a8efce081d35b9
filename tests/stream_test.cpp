// The call's input as the filter sees it (Stream) and the history while a
// call adds words (CallHistory), each against its plain meaning: the stream
// is the delay line, oldest first, then the call's samples, then zeros;
// the history is the last 186 words added, oldest first.
#include "fingerprint/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "tests/fp_test_support.h"

namespace {

using sonel::fp::CallHistory;
using sonel::fp::Stream;
using sonel::kernels::Kernels;

constexpr int kLine = Stream::kLine;
constexpr int kReach = Stream::kReach;

// A filter kernel that gives, for each output, the sample at `g_probe` of
// its window, so that a test sees which window each output was read from.
int g_probe = 0;
void probe_decimate(const int16_t* x, int32_t count, int16_t* out) {
    for (int32_t m = 0; m < count; ++m) out[m] = x[8 * m + g_probe];
}

Kernels probing_kernels() {
    Kernels k{};
    k.decimate = probe_decimate;
    return k;
}

// A record whose delay line holds 1001..1037, in the order the streaming
// code keeps it: element 0 and 1 the newest sample, 2..36 those before.
void fill_line(SonelFp* fp) {
    for (int j = 1; j <= kLine; ++j) fp->lpf_delay[j] = static_cast<int16_t>(1000 + kLine + 1 - j);
    fp->lpf_delay[0] = fp->lpf_delay[1];
}

// The stream: the line oldest first, the samples, then zeros past the end.
std::vector<int16_t> plain_stream(const SonelFp& fp, const std::vector<int16_t>& samples) {
    std::vector<int16_t> s;
    for (int j = kLine; j >= 1; --j) s.push_back(fp.lpf_delay[j]);
    s.insert(s.end(), samples.begin(), samples.end());
    s.resize(s.size() + kReach + 8, 0);
    return s;
}

// Every window of every input sample from each start phase, read in pieces
// of several sizes (so that a piece begins or ends in the head, the input
// and the tail), at the first, the last filter sample and the farthest
// sample the kernels may read. Input lengths around the head, the reach
// and the tail; the input is a vector of exactly n samples, so a read past
// its end is an address fault under the sanitizers.
TEST(Stream, EveryWindowIsTheStreamsOwn) {
    sonel::test::Record r;
    fill_line(&r.fp);
    const Kernels k = probing_kernels();
    for (int32_t n : {1, 2, 7, 8, 9, 11, 12, 13, 36, 47, 48, 49, 60, 95, 96, 97, 200, 1000}) {
        std::vector<int16_t> samples(static_cast<size_t>(n));
        for (int32_t t = 0; t < n; ++t)
            samples[static_cast<size_t>(t)] = static_cast<int16_t>(t + 1);
        const std::vector<int16_t> s = plain_stream(r.fp, samples);
        const Stream stream(&r.fp, samples.data(), n);
        for (int probe : {0, 1, kLine, kReach - 1}) {
            g_probe = probe;
            for (uint32_t first = 0; first < 8; ++first) {
                if (first >= static_cast<uint32_t>(n)) continue;
                const int32_t outputs = static_cast<int32_t>((n - 1 - first) / 8 + 1);
                for (int32_t piece : {1, 3, 5, 64, outputs}) {
                    SCOPED_TRACE(testing::Message() << "n " << n << " probe " << probe << " first "
                                                    << first << " piece " << piece);
                    std::vector<int16_t> out(static_cast<size_t>(outputs), -1);
                    for (int32_t m = 0; m < outputs; m += piece) {
                        const int32_t c = std::min(piece, outputs - m);
                        stream.decimate(k, first + 8 * static_cast<uint32_t>(m), c, out.data() + m);
                    }
                    for (int32_t m = 0; m < outputs; ++m)
                        ASSERT_EQ(
                            out[static_cast<size_t>(m)],
                            s[first + 8 * static_cast<size_t>(m) + static_cast<size_t>(probe)])
                            << "output " << m;
                }
            }
        }
    }
}

// The line after sample `last` (which may be a sample of the old line, when
// a call ends early, or any sample of the input) holds that sample in
// elements 0 and 1 and the 35 stream samples before it in 2..36.
TEST(Stream, StoresTheLineAsItIsAfterAnySample) {
    for (int32_t n : {1, 5, 36, 47, 48, 49, 300}) {
        sonel::test::Record r;
        fill_line(&r.fp);
        std::vector<int16_t> samples(static_cast<size_t>(n));
        for (int32_t t = 0; t < n; ++t)
            samples[static_cast<size_t>(t)] = static_cast<int16_t>(t + 1);
        const std::vector<int16_t> s = plain_stream(r.fp, samples);
        const Stream stream(&r.fp, samples.data(), n);
        for (int32_t last = 0; last < n; ++last) {
            SCOPED_TRACE(testing::Message() << "n " << n << " last " << last);
            SonelFp after = r.fp;
            stream.store_line(&after, static_cast<uint32_t>(last));
            const size_t newest = static_cast<size_t>(last) + kLine;  // input sample `last`
            ASSERT_EQ(after.lpf_delay[0], s[newest]);
            for (int j = 1; j <= kLine; ++j)
                ASSERT_EQ(after.lpf_delay[j], s[newest + 1 - static_cast<size_t>(j)]) << j;
        }
    }
}

// Words added one by one: after each, the history that push gives and the
// one store writes back are the last 186 words, oldest first, through the
// first word (the record's history moved into the call's buffer), the
// words that move it on by a pointer, and those at the buffer's end, which
// move it back to the start, several times over.
TEST(CallHistory, HoldsTheLast186WordsThroughEveryMove) {
    for (int words : {0, 1, 2, CallHistory::kRoom - SONELFP_HISTORY_LENGTH,
                      CallHistory::kRoom - SONELFP_HISTORY_LENGTH + 1,
                      CallHistory::kRoom - SONELFP_HISTORY_LENGTH + 2, 3 * CallHistory::kRoom}) {
        SCOPED_TRACE(words);
        sonel::test::Record r;
        std::deque<uint32_t> expected;
        for (int j = 0; j < SONELFP_HISTORY_LENGTH; ++j) {
            r.fp.history[j] = 0xA0000000u + static_cast<uint32_t>(j);
            expected.push_back(r.fp.history[j]);
        }
        CallHistory history(&r.fp);
        for (int w = 0; w < words; ++w) {
            const uint32_t word = 0xB0000000u + static_cast<uint32_t>(w);
            const uint32_t* got = history.push(word);
            expected.pop_front();
            expected.push_back(word);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got)) << "after word " << w;
        }
        history.store();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.fp.history));
    }
}

}  // namespace
