#include "tools/common/audio_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/test_audio.h"

namespace {

using sonel::test::TempDir;
using sonel::test::write_audio_file;
using sonel::tools::Audio;
using sonel::tools::read_audio;
using sonel::tools::write_wav;

std::vector<int16_t> ramp_with_extremes(size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>((i * 7919u) & 0xffffu);
    s[0] = -32768;
    s[1] = 32767;
    return s;
}

TEST(AudioIo, WavRoundTripIsSampleExact) {
    TempDir dir;
    const auto samples = ramp_with_extremes(10000);
    std::string error;
    ASSERT_TRUE(write_wav(dir.file("a.wav"), samples, &error)) << error;
    Audio audio;
    ASSERT_TRUE(read_audio(dir.file("a.wav"), &audio, &error)) << error;
    EXPECT_EQ(audio.samples, samples);
    EXPECT_EQ(audio.source_rate, 44100);
    EXPECT_EQ(audio.source_channels, 1);
}

TEST(AudioIo, StereoFlacIsAveragedToMono) {
    TempDir dir;
    const size_t n = 4000;
    std::vector<int16_t> left(n), right(n), expected(n);
    std::vector<float> interleaved;
    for (size_t i = 0; i < n; ++i) {
        left[i] = static_cast<int16_t>(static_cast<int>(i * 13 % 30000) - 15000);
        right[i] = static_cast<int16_t>(static_cast<int>(i * 29 % 20000) - 10000);
        if ((left[i] + right[i]) % 2 != 0) ++right[i];  // keep the mean an integer
        expected[i] = static_cast<int16_t>((left[i] + right[i]) / 2);
        interleaved.push_back(left[i] / 32768.0f);
        interleaved.push_back(right[i] / 32768.0f);
    }
    ASSERT_TRUE(write_audio_file(dir.file("s.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2,
                                 interleaved));
    Audio audio;
    std::string error;
    ASSERT_TRUE(read_audio(dir.file("s.flac"), &audio, &error)) << error;
    EXPECT_EQ(audio.source_channels, 2);
    EXPECT_EQ(audio.samples, expected);
}

// A 1 kHz tone at another rate must come out as the same tone at 44.1 kHz:
// same duration, same phase (soxr compensates its delay), tiny error.
TEST(AudioIo, OtherRatesAreConvertedTo44100) {
    for (int rate : {48000, 22050, 8000}) {
        SCOPED_TRACE(rate);
        TempDir dir;
        const double f = 1000.0, amplitude = 0.5;
        std::vector<float> tone(static_cast<size_t>(rate));  // one second
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * f * i / rate));
        ASSERT_TRUE(
            write_audio_file(dir.file("t.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, tone));
        Audio audio;
        std::string error;
        ASSERT_TRUE(read_audio(dir.file("t.wav"), &audio, &error)) << error;
        EXPECT_EQ(audio.source_rate, rate);
        EXPECT_NEAR(static_cast<double>(audio.samples.size()), 44100.0, 2.0);
        double worst = 0;
        for (size_t i = 2000; i + 2000 < audio.samples.size(); ++i) {
            const double ideal =
                32768.0 * amplitude * std::sin(2 * std::numbers::pi * f * i / 44100.0);
            worst = std::max(worst, std::abs(audio.samples[i] - ideal));
        }
        EXPECT_LT(worst, 40.0);  // of an amplitude of 16384
    }
}

TEST(AudioIo, OutOfRangeFloatSamplesAreClipped) {
    TempDir dir;
    ASSERT_TRUE(write_audio_file(dir.file("f.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1,
                                 {1.5f, -1.5f, 0.25f, -0.25f, 0.99999f}));
    Audio audio;
    std::string error;
    ASSERT_TRUE(read_audio(dir.file("f.wav"), &audio, &error)) << error;
    EXPECT_EQ(audio.samples, (std::vector<int16_t>{32767, -32768, 8192, -8192, 32767}));
}

TEST(AudioIo, UnreadableFilesGiveAReasonAndNoSamples) {
    TempDir dir;
    std::vector<float> second(44100);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = 0.3f * static_cast<float>(std::sin(0.37 * i * i));
    ASSERT_TRUE(write_audio_file(dir.file("good.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1,
                                 second));
    ASSERT_TRUE(
        write_audio_file(dir.file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, second));
    const auto flac = sonel::test::read_bytes(dir.file("good.flac"));
    const auto wav = sonel::test::read_bytes(dir.file("good.wav"));

    sonel::test::write_bytes(dir.file("empty.wav"), {});
    sonel::test::write_bytes(dir.file("text.wav"), {'h', 'e', 'l', 'l', 'o', '\n'});
    sonel::test::write_bytes(dir.file("cut.flac"), {flac.begin(), flac.begin() + flac.size() / 2});
    auto rate0 = wav;
    std::fill(rate0.begin() + 24, rate0.begin() + 28, 0);  // the fmt chunk's sample rate
    sonel::test::write_bytes(dir.file("rate0.wav"), rate0);
    ASSERT_TRUE(
        write_audio_file(dir.file("2hz.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1, second));
    ASSERT_TRUE(
        write_audio_file(dir.file("nodata.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {}));

    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"missing.wav", "no such file"},    {"empty.wav", "empty"},
        {"text.wav", "not an audio file"},  {"cut.flac", "damaged"},
        {"rate0.wav", "sample rate"},       {"2hz.wav", "sample rate of 2 Hz"},
        {"nodata.wav", "no audio samples"}, {"", "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Audio audio;
        audio.samples = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(read_audio(dir.file(c.name), &audio, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(audio.samples.empty());
    }
}

TEST(AudioIo, WriteToMissingDirectoryFails) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(write_wav(dir.file("no/such/dir.wav"), {1, 2, 3}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
