// What sonel embed keeps of a broadcast deliverable: the streams it does not
// change (video, cover art, other audio tracks, subtitles) packet for
// packet, the file's tags and a WAV's bext chunk byte for byte, and the
// audio track it is told to mark. The fixtures are made here by Debian's
// ffmpeg; ffprobe and ffmpeg's md5 muxer are the independent judges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/sonel_cli_support.h"
#include "tools/common/embedding.h"

namespace sonel::test {
namespace {

Outcome shell(const TempDir& dir, const std::string& script) {
    return run_pipeline(dir, "cd \"$1\" && " + script, {dir.path()});
}

// Runs a shell line in `dir` that must succeed; its standard output.
std::string must(const TempDir& dir, const std::string& script) {
    const Outcome o = shell(dir, script);
    EXPECT_EQ(o.status, 0) << script << "\n" << o.err;
    return o.out;
}

// The md5 of the packets of `map` (ffmpeg's stream specifier), as copied.
std::string packets_md5(const TempDir& dir, const std::string& file, const std::string& map) {
    return must(dir, "ffmpeg -v error -i " + file + " -map 0:" + map + " -c copy -f md5 -");
}

std::string probe(const TempDir& dir, const std::string& file, const std::string& entries) {
    return must(dir, "ffprobe -v error -show_entries " + entries + " -of compact " + file);
}

// Eight seconds of pink noise, the programme the fixtures share.
void make_noise(const TempDir& dir) {
    must(dir,
         "ffmpeg -v error -f lavfi -i anoisesrc=d=8:c=pink:a=0.1:r=44100 -y noise.wav && "
         "ffmpeg -v error -f lavfi -i sine=f=440:d=8:r=44100 -y tone.wav");
}

bool heard(const TempDir& dir, const std::string& file, int mark) {
    const Outcome o = run_sonel(dir, {"detect", dir.file(file)});
    return o.status == 0 && o.out.find("mark=" + std::to_string(mark)) != std::string::npos;
}

TEST(SonelEmbedDeliverable, VideoSecondTrackAndSubtitlesCopiedPacketForPacket) {
    TempDir dir;
    make_noise(dir);
    must(dir,
         "printf '1\\n00:00:01,000 --> 00:00:03,000\\nhello\\n' > s.srt && "
         "ffmpeg -v error -i noise.wav -i tone.wav -f lavfi -i testsrc=d=8:s=64x48:r=10 -i s.srt "
         "-map 2:v -map 0:a -map 1:a -map 3 -c:v mpeg4 -c:a aac -c:s mov_text "
         "-metadata title=Programme -y in.mp4");
    const Outcome embed = run_sonel(
        dir, {"embed", dir.file("in.mp4"), dir.file("out.mp4"), "--mark", "0", "--at", "2"});
    ASSERT_EQ(embed.status, 0) << embed.out << embed.err;
    EXPECT_NE(embed.out.find("audio track 0 of 2 marked"), std::string::npos) << embed.out;
    EXPECT_EQ(probe(dir, "out.mp4", "stream=codec_type,codec_name:format_tags=title"),
              probe(dir, "in.mp4", "stream=codec_type,codec_name:format_tags=title"));
    for (const char* copied : {"v", "a:1", "s"})
        EXPECT_EQ(packets_md5(dir, "out.mp4", copied), packets_md5(dir, "in.mp4", copied))
            << copied;
    EXPECT_NE(packets_md5(dir, "out.mp4", "a:0"), packets_md5(dir, "in.mp4", "a:0"));
    EXPECT_TRUE(heard(dir, "out.mp4", 0));

    // Into a container of one audio track and no video: the rest left out, each named.
    const Outcome mp3 = run_sonel(
        dir, {"embed", dir.file("in.mp4"), dir.file("out.mp3"), "--mark", "0", "--at", "2"});
    ASSERT_EQ(mp3.status, 0) << mp3.out << mp3.err;
    for (const char* note :
         {"(mpeg4) left out", "(aac) left out: mp3 holds one audio track", "(mov_text) left out"})
        EXPECT_NE(mp3.out.find(note), std::string::npos) << note << "\n" << mp3.out;

    // --track 1 marks the tone instead and copies the noise's track.
    const Outcome second = run_sonel(dir, {"embed", dir.file("in.mp4"), dir.file("second.mp4"),
                                           "--track", "1", "--mark", "1", "--at", "2"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    for (const char* copied : {"v", "a:0", "s"})
        EXPECT_EQ(packets_md5(dir, "second.mp4", copied), packets_md5(dir, "in.mp4", copied))
            << copied;
    must(dir, "ffmpeg -v error -i second.mp4 -map 0:a:1 -y track1.wav");
    EXPECT_TRUE(heard(dir, "track1.wav", 1));

    // --all-tracks marks both; the video and subtitles are still copied.
    const Outcome all = run_sonel(dir, {"embed", dir.file("in.mp4"), dir.file("all.mp4"),
                                        "--all-tracks", "--mark", "0", "--at", "2"});
    ASSERT_EQ(all.status, 0) << all.out << all.err;
    for (const char* copied : {"v", "s"})
        EXPECT_EQ(packets_md5(dir, "all.mp4", copied), packets_md5(dir, "in.mp4", copied))
            << copied;
    must(dir,
         "ffmpeg -v error -i all.mp4 -map 0:a:0 -y all0.wav && "
         "ffmpeg -v error -i all.mp4 -map 0:a:1 -y all1.wav");
    EXPECT_TRUE(heard(dir, "all0.wav", 0));
    EXPECT_TRUE(heard(dir, "all1.wav", 0));
    EXPECT_EQ(shell(dir, "ls -a | grep -c '[.]track$'").out, "0\n")
        << "a file between passes was left";

    const Outcome missing = run_sonel(dir, {"embed", dir.file("in.mp4"), dir.file("none.mp4"),
                                            "--track", "2", "--mark", "0", "--at", "2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no audio track 2 (2 tracks"), std::string::npos) << missing.err;
    EXPECT_EQ(shell(dir, "test -e none.mp4").status, 1);
}

TEST(SonelEmbedDeliverable, Mp3KeepsItsCoverAndTags) {
    TempDir dir;
    make_noise(dir);
    must(dir,
         "ffmpeg -v error -f lavfi -i color=red:s=32x32:d=0.1 -frames:v 1 -y cover.jpg && "
         "ffmpeg -v error -i noise.wav -i cover.jpg -map 0 -map 1 -c:a libmp3lame -b:a 128k "
         "-c:v copy -disposition:v attached_pic -id3v2_version 3 -metadata title=Song "
         "-metadata artist=Band -y in.mp3");
    const Outcome embed = run_sonel(
        dir, {"embed", dir.file("in.mp3"), dir.file("out.mp3"), "--mark", "1", "--at", "2"});
    ASSERT_EQ(embed.status, 0) << embed.out << embed.err;
    EXPECT_EQ(embed.out.find("left out"), std::string::npos) << embed.out;
    const std::string entries =
        "stream=codec_type,codec_name:stream_disposition=attached_pic:format_tags=title,artist";
    EXPECT_EQ(probe(dir, "out.mp3", entries), probe(dir, "in.mp3", entries));
    EXPECT_NE(probe(dir, "out.mp3", entries).find("attached_pic=1"), std::string::npos);
    EXPECT_EQ(packets_md5(dir, "out.mp3", "v"), packets_md5(dir, "in.mp3", "v"));
    EXPECT_TRUE(heard(dir, "out.mp3", 1));

    // A container that cannot hold the picture leaves it out with a note,
    // and FLAC keeps it as a cover.
    const struct {
        const char* out;
        bool kept;
    } containers[] = {{"out.ogg", false}, {"out.opus", false}, {"out.flac", true}};
    for (const auto& c : containers) {
        const Outcome o = run_sonel(
            dir, {"embed", dir.file("in.mp3"), dir.file(c.out), "--mark", "1", "--at", "2"});
        ASSERT_EQ(o.status, 0) << c.out << "\n" << o.out << o.err;
        EXPECT_EQ(o.out.find("(mjpeg) left out") == std::string::npos, c.kept) << o.out;
        EXPECT_EQ(probe(dir, c.out, "stream_disposition=attached_pic").find("attached_pic=1") !=
                      std::string::npos,
                  c.kept)
            << c.out;
    }
}

// The payload of a RIFF WAVE file's first `id` chunk.
std::optional<std::string> riff_chunk(const std::string& bytes, const char* id) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(bytes[at + 4 + i]);
        if (bytes.compare(at, 4, id) == 0) return bytes.substr(at + 8, n);
        at += 8 + n + (n & 1);
    }
    return std::nullopt;
}

TEST(SonelEmbedDeliverable, BroadcastWavKeepsItsBextChunkByteForByte) {
    TempDir dir;
    make_noise(dir);
    // With a coding history, so that the chunk's size is not the fixed one,
    // and a byte of the reserved area set, which FFmpeg itself never writes.
    must(dir,
         "ffmpeg -v error -i noise.wav -metadata time_reference=158760000 "
         "-metadata description='News at six' -metadata originator=Tornvale "
         "-metadata coding_history='A=PCM,F=44100,W=16,M=mono' -write_bext 1 -y in.wav");
    std::string in = slurp(dir.file("in.wav"));
    const size_t at = in.find("bext");
    ASSERT_NE(at, std::string::npos);
    in[at + 8 + 412 + 10] = 'Z';  // 10 bytes into the reserved area after the UMID
    std::ofstream(dir.file("in.wav"), std::ios::binary) << in;
    const std::optional<std::string> bext = riff_chunk(in, "bext");
    ASSERT_TRUE(bext.has_value());
    ASSERT_EQ(bext->size(), 602u + 25 + 1);

    const Outcome embed = run_sonel(
        dir, {"embed", dir.file("in.wav"), dir.file("out.wav"), "--mark", "0", "--at", "2"});
    ASSERT_EQ(embed.status, 0) << embed.out << embed.err;
    const std::optional<std::string> kept = riff_chunk(slurp(dir.file("out.wav")), "bext");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, *bext);
    EXPECT_NE(probe(dir, "out.wav", "format_tags=time_reference").find("158760000"),
              std::string::npos);
    EXPECT_TRUE(heard(dir, "out.wav", 0));
}

// The packets' average bit rate, from their sizes and the stream's length.
double average_kbit(const TempDir& dir, const std::string& file) {
    const std::string sizes =
        must(dir, "ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 " +
                      file + " | awk '{ s += $1 } END { print s }'");
    const std::string seconds = must(dir,
                                     "ffprobe -v error -show_entries format=duration -of "
                                     "csv=p=0 " +
                                         file);
    return std::stod(sizes) * 8 / std::stod(seconds) / 1000;
}

// An Opus programme at 64 kbit/s keeps about its rate (the header gives
// none; the encoder's default would be its own), and a VBR MP3 stays VBR:
// its frames of many sizes and a Xing tag, where a CBR file has "Info".
TEST(SonelEmbedDeliverable, BitRateAndModeOfTheProgramme) {
    TempDir dir;
    make_noise(dir);
    must(dir,
         "ffmpeg -v error -i noise.wav -ac 2 -ar 48000 -c:a libopus -b:a 64k -y in.opus && "
         "ffmpeg -v error -i noise.wav -ac 2 -c:a libmp3lame -q:a 2 -y vbr.mp3");
    for (const char* file : {"in.opus", "vbr.mp3"}) {
        const std::string ext = std::string(file).substr(std::string(file).find('.'));
        const Outcome o = run_sonel(
            dir, {"embed", dir.file(file), dir.file("out" + ext), "--mark", "0", "--at", "2"});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_TRUE(heard(dir, "out" + ext, 0)) << file;
    }
    const double in = average_kbit(dir, "in.opus"), out = average_kbit(dir, "out.opus");
    EXPECT_GT(out, in * 0.8) << in << " kbit/s became " << out;
    EXPECT_LT(out, in * 1.25) << in << " kbit/s became " << out;

    const std::string mp3 = slurp(dir.file("out.mp3"));
    EXPECT_NE(mp3.substr(0, 4096).find("Xing"), std::string::npos);
    EXPECT_EQ(mp3.substr(0, 4096).find("Info"), std::string::npos);
    const std::string sizes = must(
        dir, "ffprobe -v error -show_entries packet=size -of csv=p=0 out.mp3 | sort -u | wc -l");
    EXPECT_GT(std::stoi(sizes), 3) << "frames of " << sizes << " sizes: CBR";
}

// A limited master (pink noise squashed by sox to peaks near full scale)
// leaves no headroom: embed refuses before writing and names the duck that
// makes room, which then places the mark at the level asked, the programme
// untouched outside the ducked span and its ramps.
TEST(SonelEmbedHotMaster, RefusedWithTheDuckNeededThenDucked) {
    TempDir dir;
    must(dir,
         "sox -n -r 44100 -b 16 -c 2 squashed.wav synth 10 pinknoise vol 2.5 "
         "compand 0,0 -60,-60,-1,-0.3 2>/dev/null && sox squashed.wav limited.wav gain -n -1");
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string said;
    } cases[] = {
        {{}, 1, "leaves no headroom for mark 0"},
        {{"--level", "-3"}, 1, "under the -3.0 dB asked"},
        {{"--duck", "1"}, 1, "give --duck"},
        {{"--duck", "41"}, 2, "--duck takes decibels from 0 to 40"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {
            "embed", dir.file("limited.wav"), dir.file("out.wav"), "--mark", "0", "--at", "3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome o = run_sonel(dir, args);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        EXPECT_EQ(shell(dir, "test -e out.wav").status, 1) << "an OUT was written";
    }

    const Outcome refused = run_sonel(
        dir, {"embed", dir.file("limited.wav"), dir.file("out.wav"), "--mark", "0", "--at", "3"});
    const size_t at = refused.err.find("give --duck ");
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string duck = std::to_string(std::stoi(refused.err.substr(at + 12)));
    const Outcome ducked = run_sonel(dir, {"embed", dir.file("limited.wav"), dir.file("out.wav"),
                                           "--mark", "0", "--at", "3", "--duck", duck, "--json"});
    ASSERT_EQ(ducked.status, 0) << ducked.out << ducked.err;
    EXPECT_NE(ducked.out.find("\"lowered\":false"), std::string::npos) << ducked.out;
    EXPECT_NE(ducked.out.find("\"level\":3.00"), std::string::npos) << ducked.out;
    EXPECT_TRUE(heard(dir, "out.wav", 0));

    // Outside the mark's span and the 50 ms ramps the samples are the
    // programme's own.
    const double mark_seconds =
        static_cast<double>(tools::mark_at_rate(0, 44100, 10).size()) / 44100;
    auto raw_md5 = [&](const std::string& file, const std::string& trim) {
        return must(dir, "sox " + file + " -t raw - trim " + trim + " | md5sum");
    };
    EXPECT_EQ(raw_md5("out.wav", "0 2.9"), raw_md5("limited.wav", "0 2.9"));
    const std::string after = std::to_string(3 + mark_seconds + 0.1);
    EXPECT_EQ(raw_md5("out.wav", after), raw_md5("limited.wav", after));
}

}  // namespace
}  // namespace sonel::test
