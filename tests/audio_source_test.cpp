// Audio input of the tools: files written by libsndfile and by the real
// encoders (ffmpeg, sox, lame), read back through open_audio_source(); the
// measure of channels that cancel in the mono mix.
#include "tools/common/audio_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "tests/reference_cancellation.h"
#include "tests/test_audio.h"
#include "tools/common/audio_io.h"
#include "tools/common/channel_cancellation.h"

namespace {

using sonel::test::ffmpeg_convert;
using sonel::test::TempDir;
using sonel::test::write_audio_file;
using sonel::tools::Audio;
using sonel::tools::open_audio_source;
using sonel::tools::read_audio;
using sonel::tools::write_wav;

std::vector<int16_t> ramp_with_extremes(size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>((i * 7919u) & 0xffffu);
    s[0] = -32768;
    s[1] = 32767;
    return s;
}

// Everything a source gives, and what it says at the end.
struct Drained {
    std::vector<int16_t> samples;
    sonel::tools::InputFormat format;
    std::string problem;
    double damage_time = 0;
};

Drained drain(const std::string& path, const sonel::tools::SourceOptions& options = {}) {
    std::string error;
    auto source = open_audio_source(path, options, &error);
    Drained d;
    if (!source) {
        d.problem = "open: " + error;
        return d;
    }
    d.format = source->format();
    for (auto b = source->next_block(); !b.empty(); b = source->next_block())
        d.samples.insert(d.samples.end(), b.begin(), b.end());
    EXPECT_EQ(source->samples(), static_cast<int64_t>(d.samples.size()));
    d.problem = source->problem();
    d.damage_time = source->damage_time();
    return d;
}

// A second of varied sound: a chirp with a little noise.
std::vector<float> chirp(double seconds, int rate = 44100) {
    std::vector<float> s(static_cast<size_t>(seconds * rate));
    uint32_t seed = 7;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (300 + 400 * t) * t) +
                                  0.01 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
    }
    return s;
}

// A 16-bit 44.1 kHz mono file is the detector's input as it is: from a
// file, from a pipe and as raw PCM, sample for sample and unconverted.
TEST(AudioSource, SixteenBitMonoAt44100IsPassedThroughUnchanged) {
    TempDir dir;
    const auto samples = ramp_with_extremes(100000);
    std::string error;
    ASSERT_TRUE(write_wav(dir.file("a.wav"), samples, &error)) << error;
    // The same bytes without a header, and a WAV whose header announces no
    // length (ffmpeg writing into a pipe), saved.
    const auto wav = sonel::test::read_bytes(dir.file("a.wav"));
    sonel::test::write_bytes(dir.file("a.raw"), {wav.end() - 200000, wav.end()});
    ASSERT_TRUE(sonel::test::run_program(
        {"sh", "-c", "ffmpeg -nostdin -v error -i \"$0\" -f wav - | cat > \"$1\"",
         dir.file("a.wav"), dir.file("piped.wav")}));

    const sonel::tools::RawPcm raw{44100, 1, sonel::tools::RawPcm::Format::s16le};
    const struct {
        const char* name;
        sonel::tools::SourceOptions options;
    } cases[] = {{"a.wav", {}}, {"piped.wav", {}}, {"a.raw", {raw}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drained d = drain(dir.file(c.name), c.options);
        EXPECT_EQ(d.problem, "");
        EXPECT_EQ(d.samples, samples);
        EXPECT_FALSE(d.format.converted);
        EXPECT_EQ(d.format.rate, 44100);
        EXPECT_EQ(d.format.channels, 1);
    }
}

TEST(AudioSource, ChannelsAreAveragedToMono) {
    TempDir dir;
    const size_t n = 4000;
    std::vector<int16_t> expected(n);
    std::vector<float> interleaved;
    for (size_t i = 0; i < n; ++i) {
        const auto left = static_cast<int16_t>(static_cast<int>(i * 13 % 30000) - 15000);
        auto right = static_cast<int16_t>(static_cast<int>(i * 29 % 20000) - 10000);
        if ((left + right) % 2 != 0) ++right;  // keep the mean an integer
        expected[i] = static_cast<int16_t>((left + right) / 2);
        interleaved.push_back(left / 32768.0f);
        interleaved.push_back(right / 32768.0f);
    }
    // libsndfile reads the WAV as integers; FFmpeg decodes the FLAC.
    for (const auto& [name, format] : {std::pair{"s.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair{"s.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_audio_file(dir.file(name), format, 44100, 2, interleaved));
        const Drained d = drain(dir.file(name));
        EXPECT_EQ(d.problem, "");
        EXPECT_EQ(d.format.channels, 2);
        EXPECT_TRUE(d.format.converted);
        EXPECT_EQ(d.samples, expected);
    }
}

// A 1 kHz tone at another rate must come out as the same tone at 44.1 kHz:
// same duration, same phase (the resampler's delay is compensated), tiny
// error.
TEST(AudioSource, OtherRatesAreConvertedTo44100) {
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
        // Converted without dither: the same 16-bit file gives the same
        // samples every time.
        ASSERT_TRUE(
            write_audio_file(dir.file("t16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, tone));
        Audio first, again;
        ASSERT_TRUE(read_audio(dir.file("t16.wav"), &first, &error)) << error;
        ASSERT_TRUE(read_audio(dir.file("t16.wav"), &again, &error)) << error;
        EXPECT_EQ(again.samples, first.samples);
    }
}

TEST(AudioSource, RawPcmOfEitherFormat) {
    TempDir dir;
    // Two channels of f32le: left 0.5, right -0.25, so the mean is 0.125.
    std::vector<char> f32;
    for (int i = 0; i < 1000; ++i)
        for (const float v : {0.5f, -0.25f}) {
            const char* p = reinterpret_cast<const char*>(&v);
            f32.insert(f32.end(), p, p + 4);
        }
    sonel::test::write_bytes(dir.file("f.raw"), f32);
    const Drained d = drain(dir.file("f.raw"),
                            {sonel::tools::RawPcm{44100, 2, sonel::tools::RawPcm::Format::f32le}});
    EXPECT_EQ(d.problem, "");
    ASSERT_EQ(d.samples.size(), 1000u);
    for (const int16_t s : d.samples) ASSERT_EQ(s, 4096);
}

TEST(AudioSource, OutOfRangeFloatSamplesAreClipped) {
    TempDir dir;
    ASSERT_TRUE(write_audio_file(dir.file("f.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1,
                                 {1.5f, -1.5f, 0.25f, -0.25f, 0.99999f}));
    const Drained d = drain(dir.file("f.wav"));
    EXPECT_EQ(d.samples, (std::vector<int16_t>{32767, -32768, 8192, -8192, 32767}));
}

// Each container, whole: read to its end without a word. Then cut to 60 %:
// everything before the cut is delivered, and the end is reported as a cut
// near where it was made.
TEST(AudioSource, EveryContainerWholeAndCut) {
    TempDir dir;
    const double seconds = 6.0;
    ASSERT_TRUE(write_audio_file(dir.file("src.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1,
                                 chirp(seconds)));
    const struct {
        const char* name;
        std::vector<std::string> ffmpeg;
    } cases[] = {
        {"pcm16.wav", {"-c:a", "pcm_s16le"}},
        {"pcm24_48k.wav", {"-c:a", "pcm_s24le", "-ar", "48000"}},
        {"s.aiff", {}},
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
        const std::string whole = dir.file(c.name), cut = dir.file(std::string("cut_") + c.name);
        ASSERT_TRUE(ffmpeg_convert(dir.file("src.wav"), c.ffmpeg, whole));
        const Drained full = drain(whole);
        EXPECT_EQ(full.problem, "");
        EXPECT_NEAR(static_cast<double>(full.samples.size()) / 44100, seconds, 0.1);

        const auto bytes = sonel::test::read_bytes(whole);
        sonel::test::write_bytes(cut, {bytes.begin(), bytes.begin() + bytes.size() * 6 / 10});
        const Drained part = drain(cut);
        EXPECT_EQ(part.problem.rfind("truncated or damaged after ", 0), 0u) << part.problem;
        const double got = static_cast<double>(part.samples.size()) / 44100;
        EXPECT_GT(got, 0.4 * seconds);
        EXPECT_LT(got, 0.75 * seconds);
        // Dated in the input's time, which the resampler's output trails.
        EXPECT_GT(part.damage_time, 0.4 * seconds);
        EXPECT_LE(part.damage_time, got + 0.01);
        // What was delivered is the start of the whole.
        const size_t same = std::min(part.samples.size(), full.samples.size()) / 2;
        EXPECT_TRUE(
            std::equal(part.samples.begin(), part.samples.begin() + same, full.samples.begin()));
    }
}

// Cuts that FFmpeg's readers take without a word, told from what the
// format keeps: a WAV whose second data chunk is never read, and an ASF
// (WMA) file cut at a packet boundary, whose play time FFmpeg drops once the
// file is 5 % shorter than its header says.
TEST(AudioSource, CutsTheReadersKeepQuietAbout) {
    TempDir dir;
    std::vector<char> two;
    {
        const auto put = [&two](const char* tag, uint32_t value) {
            two.insert(two.end(), tag, tag + 4);
            for (int i = 0; i < 4; ++i) two.push_back(static_cast<char>(value >> (8 * i)));
        };
        const auto pcm = [](double seconds) {
            std::vector<char> out;
            for (const float f : chirp(seconds)) {
                const auto v = static_cast<int16_t>(std::lround(f * 32767));
                out.insert(out.end(), {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)});
            }
            return out;
        };
        const auto first = pcm(2.0), second = pcm(1.0);
        put("RIFF", static_cast<uint32_t>(4 + 24 + 8 + first.size() + 8 + second.size()));
        two.insert(two.end(), {'W', 'A', 'V', 'E'});
        put("fmt ", 16);
        for (const uint32_t v : {0x00010001u, 44100u, 88200u, 0x00100002u})
            for (int i = 0; i < 4; ++i) two.push_back(static_cast<char>(v >> (8 * i)));
        put("data", static_cast<uint32_t>(first.size()));
        two.insert(two.end(), first.begin(), first.end());
        put("data", static_cast<uint32_t>(second.size()));
        two.insert(two.end(), second.begin(), second.end());
    }
    sonel::test::write_bytes(dir.file("two.wav"), two);

    ASSERT_TRUE(write_audio_file(dir.file("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 chirp(6.0)));
    ASSERT_TRUE(ffmpeg_convert(dir.file("src.wav"), {"-c:a", "wmav2"}, dir.file("s.wma")));
    const auto wma = sonel::test::read_bytes(dir.file("s.wma"));
    // Packets of one size follow the 50 bytes of the Data object's head.
    const auto find = [&wma](std::initializer_list<uint8_t> guid) {
        const std::vector<char> g(guid.begin(), guid.end());
        return static_cast<size_t>(std::search(wma.begin(), wma.end(), g.begin(), g.end()) -
                                   wma.begin());
    };
    const size_t data = find({0x36, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00,
                              0xaa, 0x00, 0x62, 0xce, 0x6c});
    const size_t props = find({0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11, 0x8e, 0xe4, 0x00,
                               0xc0, 0x0c, 0x20, 0x53, 0x65});
    ASSERT_LT(data, wma.size());
    ASSERT_LT(props + 96, wma.size());
    uint32_t packet = 0;
    for (int i = 3; i >= 0; --i) packet = packet << 8 | static_cast<uint8_t>(wma[props + 92 + i]);
    ASSERT_GT(packet, 0u);
    const size_t packets = (wma.size() - data - 50) / packet;
    sonel::test::write_bytes(dir.file("cut.wma"),
                             {wma.begin(), wma.begin() + data + 50 + packets / 2 * packet});

    const Drained whole = drain(dir.file("s.wma"));
    EXPECT_EQ(whole.problem, "");
    const struct {
        const char* name;
        const char* why;
        double most;  // seconds read at most
    } cases[] = {
        {"two.wav", "(the file holds 2 data chunks, which are not all read)", 2.0},
        {"cut.wma", "(the header announces 6.", 3.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drained d = drain(dir.file(c.name));
        EXPECT_EQ(d.problem.rfind("truncated or damaged after ", 0), 0u) << d.problem;
        EXPECT_NE(d.problem.find(c.why), std::string::npos) << d.problem;
        EXPECT_GT(d.samples.size(), 44100u / 2);
        EXPECT_LE(static_cast<double>(d.samples.size()) / 44100, c.most);
    }
}

// Low bit rates, where an encoder resamples and a decoder's idea of the
// length must still match what decodes: read in full, nothing said.
TEST(AudioSource, LowRateMp3sOfLameAndSoxAreReadInFull) {
    TempDir dir;
    const double seconds = 20.0;
    ASSERT_TRUE(write_audio_file(dir.file("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 chirp(seconds)));
    ASSERT_TRUE(sonel::test::run_program(
        {"lame", "--quiet", "--cbr", "-b", "32", dir.file("src.wav"), dir.file("lame.mp3")}));
    ASSERT_TRUE(
        sonel::test::run_program({"sox", dir.file("src.wav"), "-C", "32", dir.file("sox.mp3")}));
    for (const char* name : {"lame.mp3", "sox.mp3"}) {
        SCOPED_TRACE(name);
        const Drained d = drain(dir.file(name));
        EXPECT_EQ(d.problem, "");
        EXPECT_NEAR(static_cast<double>(d.samples.size()) / 44100, seconds, 0.1);
    }
}

TEST(AudioSource, UnreadableInputsGiveAReason) {
    TempDir dir;
    const auto second = chirp(1.0);
    ASSERT_TRUE(
        write_audio_file(dir.file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, second));
    const auto wav = sonel::test::read_bytes(dir.file("good.wav"));
    sonel::test::write_bytes(dir.file("empty.wav"), {});
    sonel::test::write_bytes(dir.file("text.wav"), {'h', 'e', 'l', 'l', 'o', '\n'});
    auto with_rate = [&](uint32_t rate, const char* name) {
        auto bytes = wav;
        for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(rate >> (8 * i));
        sonel::test::write_bytes(dir.file(name), bytes);
    };
    with_rate(0, "rate0.wav");
    with_rate(2, "2hz.wav");
    with_rate(4000000000u, "4ghz.wav");
    ASSERT_TRUE(
        write_audio_file(dir.file("nodata.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {}));
    // A playlist naming another file: only the file given is ever read.
    sonel::test::write_bytes(dir.file("list.m3u8"), {});
    {
        const std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" +
                                 dir.file("good.wav") + "\n#EXT-X-ENDLIST\n";
        sonel::test::write_bytes(dir.file("list.m3u8"), {list.begin(), list.end()});
    }

    // A video without sound, and an M4A whose sample description is damaged
    // (its count of entries set to 0).
    ASSERT_TRUE(sonel::test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                          "testsrc=d=1:s=32x24:r=5", "-c:v", "mpeg4",
                                          dir.file("silent.mkv")}));
    ASSERT_TRUE(ffmpeg_convert(dir.file("good.wav"), {"-c:a", "aac"}, dir.file("good.m4a")));
    {
        auto m4a = sonel::test::read_bytes(dir.file("good.m4a"));
        const std::string tag = "stsd";
        const auto at = std::search(m4a.begin(), m4a.end(), tag.begin(), tag.end());
        ASSERT_NE(at, m4a.end());
        std::fill(at + 8, at + 12, '\0');
        sonel::test::write_bytes(dir.file("stsd.m4a"), m4a);
    }

    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"missing.wav", "no such file"},
        {"empty.wav", "empty file"},
        {"text.wav", "not an audio file FFmpeg can read"},
        {"silent.mkv", "no audio stream"},
        {"stsd.m4a", "damaged header (invalid STSD entries 0)"},
        {"rate0.wav", "sample rate"},
        {"2hz.wav", "sample rate of 2 Hz is too low"},
        {"4ghz.wav", "sample rate"},
        {"nodata.wav", "no audio samples"},
        {"list.m3u8", "which is not read"},
        {"", "is a directory"},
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

// Channels of white noise with a chosen correlation: the in-band power of
// their sum is (1 + rho) times the sum of their powers for two, and equal to
// it for any number of unrelated ones, so the -10 dB line falls at rho = -0.9
// whatever the count.
TEST(CancellationMeter, JudgesTheMixAgainstUnrelatedChannels) {
    const struct {
        const char* what;
        int channels;
        double rho;    // of channel 1 with channel 0; others unrelated
        double level;  // RMS, full scale 1
        double seconds;
        bool cancels;
        double judged;     // seconds that cancel
        bool nan = false;  // channel 0 not a number at 0.5 s
    } cases[] = {
        {"the same", 2, 1.0, 0.1, 2.0, false, 0},
        {"unrelated", 2, 0.0, 0.1, 2.0, false, 0},
        {"rho -0.85 (-8.2 dB)", 2, -0.85, 0.1, 2.0, false, 0},
        {"rho -0.95 (-13 dB)", 2, -0.95, 0.1, 2.0, true, 2.0},
        {"inverted", 2, -1.0, 0.1, 2.0, true, 2.0},
        {"inverted, under -60 dBFS in band", 2, -1.0, 0.002, 2.0, false, 0},
        {"inverted, the last 0.2 s too short to judge", 2, -1.0, 0.1, 1.2, true, 1.0},
        {"inverted, the last 0.3 s judged", 2, -1.0, 0.1, 1.3, true, 1.3},
        {"twelve unrelated", 12, 0.0, 0.1, 2.0, false, 0},
        {"six, two inverted", 6, -1.0, 0.1, 2.0, false, 0},
        // That second is not judged; the filters start over for the next.
        {"unrelated, one sample not a number", 2, 0.0, 0.1, 2.0, false, 0, true},
        {"inverted, one sample not a number", 2, -1.0, 0.1, 2.0, true, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int rate = 48000;
        const auto n = static_cast<size_t>(c.seconds * rate);
        std::vector<std::vector<float>> planes(static_cast<size_t>(c.channels),
                                               std::vector<float>(n));
        uint32_t seed = 1;
        const auto white = [&seed] {  // uniform, unit power
            seed = seed * 1664525u + 1013904223u;
            return std::sqrt(3.0) * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        };
        for (size_t i = 0; i < n; ++i) {
            const double common = white();
            planes[0][i] = static_cast<float>(c.level * common);
            planes[1][i] = static_cast<float>(
                c.level * (c.rho * common + std::sqrt(1 - c.rho * c.rho) * white()));
            for (size_t k = 2; k < planes.size(); ++k)
                planes[k][i] = static_cast<float>(c.level * white());
        }
        if (c.nan) planes[0][rate / 2] = std::nanf("");
        std::vector<const float*> pointers;
        for (const auto& p : planes) pointers.push_back(p.data());
        sonel::tools::CancellationMeter meter;
        meter.configure(rate, c.channels);
        // In uneven blocks, as decoders give them.
        for (size_t at = 0; at < n;) {
            const size_t block = std::min<size_t>(n - at, 1000 + at % 3001);
            std::vector<const float*> from;
            for (const float* p : pointers) from.push_back(p + at);
            meter.add_planar(from.data(), static_cast<int>(block));
            at += block;
        }
        const auto found = meter.finish();
        ASSERT_EQ(found.has_value(), c.cancels);
        if (!found) continue;
        EXPECT_EQ(found->first, c.nan ? 1.0 : 0.0);
        EXPECT_NEAR(found->last, c.nan ? 2.0 : c.judged, 1e-9);
        EXPECT_NEAR(found->seconds, c.judged, 1e-9);
        EXPECT_LT(found->worst_db, c.rho == -1.0 ? -60 : -10);
    }
}

// The meter filters in float, many stretches side by side; the reference
// filters in double, one sample after another. On signals whose seconds
// cancel by different amounts, over different spectra, rates and channel
// counts, both judge the same seconds, and the worst ratio agrees.
TEST(CancellationMeter, GivesTheRatiosOfTheSampleBySampleMeasure) {
    const double pi = std::numbers::pi;
    struct Case {
        const char* what;
        int rate, channels;
        double seconds;
        // Sample i of channel c, given white noise w() (uniform, unit power).
        std::function<double(size_t i, int c, double t, const std::function<double()>& w)> at;
    };
    double low = 0, held = 0;  // the state of a low-passed noise
    const Case cases[] = {
        {"inverted at 0.9 of the level", 48000, 2, 2.0,
         [&](size_t, int c, double, auto& w) { return c == 0 ? (held = w()) : -0.9 * held; }},
        {"a 1 kHz tone against itself two samples late, inverted", 48000, 2, 2.5,
         [&](size_t, int c, double t, auto&) {
             return c == 0 ? std::sin(2 * pi * 1000 * t)
                           : -std::sin(2 * pi * 1000 * (t - 2.0 / 48000));
         }},
        {"low-passed noise, inverted, with 1% unrelated", 44100, 2, 3.0,
         [&](size_t, int c, double, auto& w) {
             if (c == 0) low = held = 0.95 * low + 0.05 * w();
             return c == 0 ? held : -held + 0.01 * w();
         }},
        {"inverted but for 1e-3 of the level (-63 dB)", 48000, 2, 1.5,
         [&](size_t, int c, double, auto& w) { return c == 0 ? (held = w()) : -0.999 * held; }},
        {"the second second only inverted", 32000, 2, 3.0,
         [&](size_t, int c, double t, auto& w) {
             if (c == 0) held = w();
             return c == 1 && t >= 1 && t < 2 ? -held : c == 1 ? 0.5 * held : held;
         }},
        {"at 8 kHz, a band edge of 1.8 kHz", 8000, 2, 2.0,
         [&](size_t, int c, double, auto& w) { return c == 0 ? (held = w()) : -0.95 * held; }},
        {"three channels: two inverted and a quiet one", 48000, 3, 2.0,
         [&](size_t, int c, double, auto& w) {
             return c == 0 ? (held = w()) : c == 1 ? -held : 0.05 * w();
         }},
        {"six channels in three inverted pairs", 48000, 6, 1.3,
         [&](size_t, int c, double, auto& w) { return c % 2 == 0 ? (held = w()) : -held; }},
        // Decimated by 4 to 24 kHz; at 47250 and 22050 Hz, which do not
        // divide by 4 or are too low, filtered as they come.
        {"at 96 kHz, low-passed noise inverted with 1% unrelated", 96000, 2, 2.0,
         [&](size_t, int c, double, auto& w) {
             if (c == 0) low = held = 0.97 * low + 0.03 * w();
             return c == 0 ? held : -held + 0.01 * w();
         }},
        {"at 47250 Hz, inverted at 0.9 of the level", 47250, 2, 2.0,
         [&](size_t, int c, double, auto& w) { return c == 0 ? (held = w()) : -0.9 * held; }},
        {"at 22050 Hz, low-passed noise inverted with 1% unrelated", 22050, 2, 2.0,
         [&](size_t, int c, double, auto& w) {
             if (c == 0) low = held = 0.9 * low + 0.1 * w();
             return c == 0 ? held : -held + 0.01 * w();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = static_cast<size_t>(c.seconds * c.rate);
        uint32_t seed = 7;
        const std::function<double()> white = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return std::sqrt(3.0) * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        };
        std::vector<int16_t> frames(n * static_cast<size_t>(c.channels));
        low = held = 0;
        for (size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                frames[i * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)] =
                    static_cast<int16_t>(
                        std::lround(8000 * c.at(i, ch, static_cast<double>(i) / c.rate, white)));
        sonel::tools::CancellationMeter meter;
        sonel::test::ReferenceCancellationMeter reference;
        meter.configure(c.rate, c.channels);
        reference.configure(c.rate, c.channels);
        for (size_t at = 0; at < n;) {  // in uneven blocks, as decoders give them
            const size_t block = std::min<size_t>(n - at, 700 + at % 4093);
            const int16_t* from = frames.data() + at * static_cast<size_t>(c.channels);
            meter.add_interleaved(from, static_cast<int>(block));
            reference.add_interleaved(from, static_cast<int>(block));
            at += block;
        }
        const auto found = meter.finish(), expected = reference.finish();
        ASSERT_TRUE(expected.has_value());
        ASSERT_TRUE(found.has_value());
        EXPECT_NEAR(found->first, expected->first, 1e-9);
        EXPECT_NEAR(found->last, expected->last, 1e-9);
        EXPECT_NEAR(found->seconds, expected->seconds, 1e-9);
        if (std::isinf(expected->worst_db))  // a mix of nothing at all
            EXPECT_EQ(found->worst_db, expected->worst_db);
        else
            EXPECT_NEAR(found->worst_db, expected->worst_db, 0.02);
    }
}

// At 48 kHz the meter decimates by 4 in groups of frames that straddle the
// blocks it is given: blocks of 1, 3 and odd sizes, through both entry
// points, measure what the sample-by-sample reference does.
TEST(CancellationMeter, DecimatesAlikeInAnyBlocks) {
    const int rate = 48000;
    const size_t n = 3 * rate + 14401;  // a last partial second that is judged
    uint32_t seed = 3;
    const auto white = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return std::sqrt(3.0) * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    };
    std::vector<int16_t> frames(2 * n);
    std::vector<float> left(n), right(n);
    double low = 0;
    for (size_t i = 0; i < n; ++i) {  // low-passed noise inverted, with 2% unrelated
        low = 0.9 * low + 0.1 * white();
        frames[2 * i] = static_cast<int16_t>(std::lround(20000 * low));
        frames[2 * i + 1] = static_cast<int16_t>(std::lround(-20000 * low + 160 * white()));
        left[i] = static_cast<float>(frames[2 * i]) / 32768;
        right[i] = static_cast<float>(frames[2 * i + 1]) / 32768;
    }
    sonel::test::ReferenceCancellationMeter reference;
    reference.configure(rate, 2);
    reference.add_interleaved(frames.data(), static_cast<int>(n));
    const auto expected = reference.finish();
    ASSERT_TRUE(expected.has_value());
    const size_t blocks[] = {1, 3, 1, 1, 5, 1001, 3, 7, 4096, 1, 2, 333, 9999};
    for (const bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        sonel::tools::CancellationMeter meter;
        meter.configure(rate, 2);
        for (size_t at = 0, b = 0; at < n; ++b) {
            const size_t block = std::min(n - at, blocks[b % std::size(blocks)]);
            if (planar) {
                const float* from[] = {left.data() + at, right.data() + at};
                meter.add_planar(from, static_cast<int>(block));
            } else {
                meter.add_interleaved(frames.data() + 2 * at, static_cast<int>(block));
            }
            at += block;
        }
        const auto found = meter.finish();
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->first, 0.0);
        EXPECT_NEAR(found->last, static_cast<double>(n) / rate, 1e-12);
        EXPECT_NEAR(found->seconds, expected->seconds, 1e-12);
        EXPECT_NEAR(found->worst_db, expected->worst_db, 0.02);
    }
}

// Strong tones at 10 .. 14 kHz, unrelated between the channels (3.4 dB
// under the in-band noise's level, 7.6 dB over its power in band), over a
// signal that cancels in band to -23 dB. Decimated by 4 without a low-pass
// they would fold onto 0 .. 2 kHz at full level, 30 dB over what is left
// of the mix: a ratio near 0 dB, nothing cancelling. The reference counts
// them through its low-pass's skirt, (2 kHz / f)^4, -28 dB at 10 kHz and
// -34 dB at 14 kHz: some +1.2 dB on the ratio here. The meter's decimator
// takes them 38 dB down before they fold (+0.2 dB on the ratio at most),
// and above the lower rate's Nyquist the decimated stream holds nothing of
// them. So the meter reads the ratio of the signal under the tones, or up
// to the reference's with them, never beyond.
TEST(CancellationMeter, KeepsWhatIsAboveTheBandOutOfIt) {
    const double pi = std::numbers::pi;
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const size_t n = 2 * static_cast<size_t>(rate);
        uint32_t seed = 5;
        const auto white = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return std::sqrt(3.0) * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        };
        std::vector<int16_t> quiet(2 * n), noisy(2 * n);
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate, common = white();
            quiet[2 * i] = static_cast<int16_t>(std::lround(4000 * common));
            quiet[2 * i + 1] = static_cast<int16_t>(std::lround(-4000 * common + 400 * white()));
            // 41 tones a channel, 100 Hz apart, those of channel 1 50 Hz
            // higher: unrelated over every second.
            double high[2] = {0, 0};
            for (int k = 0; k <= 40; ++k)
                for (int c = 0; c < 2; ++c)
                    high[c] += 600 * std::sin(2 * pi * (10000 + 100 * k + 50 * c) * t + k * k);
            for (int c = 0; c < 2; ++c)
                noisy[2 * i + c] = static_cast<int16_t>(std::lround(quiet[2 * i + c] + high[c]));
        }
        const auto measure = [&](auto meter, const std::vector<int16_t>& frames) {
            meter.configure(rate, 2);
            for (size_t at = 0; at < n; at += 4410)
                meter.add_interleaved(frames.data() + 2 * at,
                                      static_cast<int>(std::min<size_t>(4410, n - at)));
            return meter.finish();
        };
        const auto without = measure(sonel::test::ReferenceCancellationMeter{}, quiet);
        const auto with = measure(sonel::test::ReferenceCancellationMeter{}, noisy);
        const auto found = measure(sonel::tools::CancellationMeter{}, noisy);
        ASSERT_TRUE(without && with);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->seconds, 2.0);
        EXPECT_LT(without->worst_db, -20);
        EXPECT_GT(with->worst_db, without->worst_db + 0.2);  // the reference's skirt sees it
        EXPECT_GE(found->worst_db, without->worst_db - 0.02);
        EXPECT_LE(found->worst_db, with->worst_db + 0.02);
    }
}

TEST(AudioSource, WriteToMissingDirectoryFails) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(write_wav(dir.file("no/such/dir.wav"), {1, 2, 3}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
