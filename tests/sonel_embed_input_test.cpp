// What sonel embed takes as a programme: one cut short in any container is
// refused before anything is written, by the rule detect applies; files
// whose length is easily misread (an 8 kHz MP3, an MKV whose video outlasts
// its audio, an MKV of two audio tracks of unequal length) are whole to
// both; and, as for detect, only the file named is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "tests/sonel_cli_support.h"
#include "tests/test_audio.h"

namespace {

using sonel::test::ffmpeg_convert;
using sonel::test::run_sonel;
using sonel::test::TempDir;

// A programme of `seconds`: a slow chirp with a little noise.
std::vector<float> programme(double seconds, double from_hz) {
    std::vector<float> s(static_cast<size_t>(seconds * 44100));
    uint32_t seed = 11;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 44100;
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (from_hz + 50 * t) * t) +
                                  0.02 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
    }
    return s;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each container whole, then its first 60 %: the whole is marked, the cut
// one refused with the cut named, exit status 1 and no file left behind. The
// mark (1 s to 3.8 s) ends before the cut, so only the rule can refuse it.
TEST(SonelEmbedInput, ACutProgrammeIsRefusedInEveryContainer) {
    TempDir dir;
    const std::string work = dir.file("work");
    std::filesystem::create_directory(work);
    const std::string source = dir.file("source.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              programme(8.0, 300)));
    const struct {
        const char* name;
        std::vector<std::string> ffmpeg;
    } cases[] = {
        {"s.wav", {"-c:a", "pcm_s16le"}},
        {"s24_48k.wav", {"-c:a", "pcm_s24le", "-ar", "48000"}},
        {"s.flac", {}},
        {"s.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"s.ogg", {"-c:a", "libvorbis"}},
        {"s.opus", {"-c:a", "libopus"}},
        {"s.m4a", {"-c:a", "aac", "-movflags", "+faststart"}},
        {"s.mkv", {"-c:a", "aac"}},
        {"s.wma", {"-c:a", "wmav2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = work + "/" + c.name, cut = work + "/cut_" + c.name;
        ASSERT_TRUE(ffmpeg_convert(source, c.ffmpeg, whole));
        const auto bytes = sonel::test::read_bytes(whole);
        sonel::test::write_bytes(cut, {bytes.begin(), bytes.begin() + bytes.size() * 6 / 10});

        const std::string marked = work + "/marked_" + c.name;
        const auto good = run_sonel(dir, {"embed", whole, marked, "--mark", "0", "--at", "1"});
        EXPECT_EQ(good.status, 0) << good.err;
        EXPECT_TRUE(std::filesystem::exists(marked));
        std::filesystem::remove(marked);

        const auto refused = run_sonel(dir, {"embed", cut, marked, "--mark", "0", "--at", "1"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err.rfind(cut + ": truncated or damaged after ", 0), 0u) << refused.err;
        // Said as damage, not as a fault of the disk.
        EXPECT_EQ(refused.err.find("input/output error"), std::string::npos) << refused.err;
        EXPECT_EQ(files_in(work), (std::vector<std::string>{std::string("cut_") + c.name, c.name}));
        std::filesystem::remove(whole);
        std::filesystem::remove(cut);
    }
}

TEST(SonelEmbedInput, LengthsEasilyMisreadAreWhole) {
    TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              programme(6.0, 300)));
    ASSERT_TRUE(sonel::test::write_audio_file(b, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              programme(6.4, 500)));
    // An 8 kHz MP3: its frames are long and its encoder delay large next to
    // a 0.1 s tolerance. Then the container's length, that of its longest
    // stream: video running 4 s past the audio, and a second audio track
    // 0.4 s longer than the first.
    ASSERT_TRUE(ffmpeg_convert(a, {"-ar", "8000", "-c:a", "libmp3lame"}, dir.file("8k.mp3")));
    ASSERT_TRUE(ffmpeg_convert(
        a, {"-f", "lavfi", "-i", "testsrc=d=10:s=32x24:r=5", "-c:v", "mpeg4", "-c:a", "libopus"},
        dir.file("video.mkv")));
    ASSERT_TRUE(ffmpeg_convert(a, {"-i", b, "-map", "0", "-map", "1", "-c:a", "libopus"},
                               dir.file("tracks.mkv")));
    for (const char* name : {"8k.mp3", "video.mkv", "tracks.mkv"}) {
        SCOPED_TRACE(name);
        const auto detect = run_sonel(dir, {"detect", dir.file(name)});
        EXPECT_EQ(detect.status, 0) << detect.err;
        EXPECT_EQ(detect.err, "");
        const auto embed =
            run_sonel(dir, {"embed", dir.file(name), dir.file(std::string("marked_") + name),
                            "--mark", "1", "--at", "2"});
        EXPECT_EQ(embed.status, 0) << embed.err;
        EXPECT_EQ(embed.err.find("truncated"), std::string::npos) << embed.err;
    }
}

// A playlist naming a real programme: only the file given is ever read,
// as in detect, so that a programme cannot make embed copy another file.
TEST(SonelEmbedInput, AProgrammeThatNamesOtherFilesIsRefused) {
    TempDir dir;
    const std::string real = dir.file("real.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(real, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              programme(6.0, 300)));
    const std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:6,\n" + real +
                             "\n#EXT-X-ENDLIST\n",
                      concat = "ffconcat version 1.0\nfile '" + real + "'\n";
    sonel::test::write_bytes(dir.file("list.m3u8"), {list.begin(), list.end()});
    sonel::test::write_bytes(dir.file("list.ffconcat"), {concat.begin(), concat.end()});
    for (const char* name : {"list.m3u8", "list.ffconcat"}) {
        SCOPED_TRACE(name);
        const auto run = run_sonel(
            dir, {"embed", dir.file(name), dir.file("out.wav"), "--mark", "0", "--at", "1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(dir.file(name) + ": it refers to ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(" not read"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
    }
}

}  // namespace
