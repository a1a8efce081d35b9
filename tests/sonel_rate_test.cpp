// 48 kHz stereo, the broadcast standard, through the tool's own conversion
// (channels mixed first, a filter sized for the detector's band) against a
// reference conversion by sox at its best quality: the same reports, times
// within 1 ms and distances within 20 bits, in detect and under every
// condition of check, where the distance is to lie within 20 bits of the
// range of three references (sox's -v, -h and -m). Under the two lossy
// codecs, GSM and MP3 at 32 kbit/s, only whether the mark is detected is
// compared: their distances swing by tens of bits with any change of the
// samples. The three references differ by up to 70 bits under GSM and 34
// under MP3; one reference stored with and without dither (a change of one
// least significant bit) moves them by 37 and 57 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sonel_cli_support.h"

namespace sonel::test {
namespace {

constexpr double kTimeTolerance = 0.001;  // s
constexpr int kDistanceTolerance = 20;    // bits

struct ConditionLine {
    std::string name;
    bool detected = false;
    int distance = 0;
};

// Each occurrence's conditions in check's JSON lines, in order.
std::vector<ConditionLine> conditions(const std::string& json) {
    const std::string key = "{\"condition\":\"";
    std::vector<ConditionLine> out;
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const size_t name = at + key.size(), end = json.find('"', name);
        if (end == std::string::npos) break;
        const std::string object = json.substr(at, json.find('}', at) - at + 1);
        out.push_back({json.substr(name, end - name),
                       object.find("\"detected\":true") != std::string::npos,
                       static_cast<int>(json_number(object, "distance"))});
    }
    return out;
}

void expect_same_reports(const std::vector<DetectLine>& got, const std::vector<DetectLine>& want) {
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_EQ(got[i].mark, want[i].mark);
        EXPECT_NEAR(got[i].time, want[i].time, kTimeTolerance);
        EXPECT_NEAR(got[i].distance, want[i].distance, kDistanceTolerance);
    }
}

TEST(SonelRate, FortyEightKilohertzStereoDetectsAsTheReferenceConversion) {
    TempDir dir;
    const std::vector<float> programme = marks_in_noise({{0, 1.0}, {1, 5.5}}, 9.5);
    const std::string mono = dir.file("programme.wav");
    ASSERT_TRUE(write_audio_file(mono, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, programme));
    // Stereo whose channels differ: the right one 3 dB down.
    const std::string stereo = dir.file("stereo48.wav");
    ASSERT_TRUE(run_program(
        {"sox", "-D", mono, "-b", "16", stereo, "rate", "-v", "48000", "remix", "1", "1v0.7"}));
    const std::string mp3 = dir.file("stereo48.mp3"), mp3_decoded = dir.file("mp3_decoded.wav");
    ASSERT_TRUE(ffmpeg_convert(stereo, {"-c:a", "libmp3lame", "-b:a", "192k"}, mp3));
    // The reference of the MP3 starts from FFmpeg's decoding, as the tool's.
    ASSERT_TRUE(ffmpeg_convert(mp3, {"-c:a", "pcm_f32le"}, mp3_decoded));

    const std::vector<std::pair<std::string, std::string>> inputs = {{stereo, stereo},
                                                                     {mp3, mp3_decoded}};
    for (const auto& [input, decoded] : inputs) {
        SCOPED_TRACE(input);
        // The reference: mixed to mono, converted by sox's very high quality,
        // kept in float for the tool to round.
        std::vector<std::string> references;
        for (const std::string quality : {"-v", "-h", "-m"}) {
            references.push_back(dir.file("reference" + quality + ".wav"));
            ASSERT_TRUE(
                run_program({"sox", decoded, "-e", "floating-point", "-b", "32", references.back(),
                             "channels", "1", "rate", quality, "44100"}));
        }
        const std::string& reference = references[0];
        const Outcome got = run_sonel(dir, {"detect", "--", input});
        const Outcome want = run_sonel(dir, {"detect", "--", reference});
        ASSERT_EQ(got.status, 0) << got.err;
        ASSERT_EQ(want.status, 0) << want.err;
        expect_same_reports(parse_detect(got.out), parse_detect(want.out));

        const Outcome checked = run_sonel(dir, {"check", "--json", input});
        const auto a = conditions(checked.out);
        ASSERT_FALSE(a.empty()) << checked.out << checked.err;
        std::vector<std::vector<ConditionLine>> b;
        for (const std::string& r : references) {
            b.push_back(conditions(run_sonel(dir, {"check", "--json", r}).out));
            ASSERT_EQ(a.size(), b.back().size()) << r;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(a[i].name);
            int low = INT32_MAX, high = INT32_MIN;
            for (const auto& reference_lines : b) {
                EXPECT_EQ(a[i].name, reference_lines[i].name);
                EXPECT_EQ(a[i].detected, reference_lines[i].detected);
                low = std::min(low, reference_lines[i].distance);
                high = std::max(high, reference_lines[i].distance);
            }
            if (a[i].name == "gsm" || a[i].name == "mp3-32k") continue;
            EXPECT_GE(a[i].distance, low - kDistanceTolerance);
            EXPECT_LE(a[i].distance, high + kDistanceTolerance);
        }
    }
}

// A 44.1 kHz WAV is read as it is: its samples are the detector's, whatever
// the number of channels (averaged in integers, never filtered).
TEST(SonelRate, FortyFourPointOneKilohertzIsNotConverted) {
    TempDir dir;
    const std::vector<float> programme = marks_in_noise({{1, 1.0}}, 5.0);
    std::vector<float> stereo;
    for (float x : programme) {
        stereo.push_back(x);
        stereo.push_back(x);
    }
    const std::string one = dir.file("mono.wav"), two = dir.file("stereo.wav");
    ASSERT_TRUE(write_audio_file(one, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, programme));
    ASSERT_TRUE(write_audio_file(two, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo));
    const Outcome a = run_sonel(dir, {"detect", one}), b = run_sonel(dir, {"detect", two});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    auto tail = [](const std::string& out) {
        std::string rest;
        for (const auto& line : lines(out)) rest += line.substr(line.find(' ')) + "\n";
        return rest;
    };
    EXPECT_FALSE(a.out.empty());
    EXPECT_EQ(tail(a.out), tail(b.out));
}

}  // namespace
}  // namespace sonel::test
