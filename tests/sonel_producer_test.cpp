// sonel embed, check and plot run as a producer runs them, on programmes
// made here, their results checked against sonel detect and the files.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "tests/child_process.h"
#include "tests/test_audio.h"
#include "tools/research/robustness.h"

namespace {

using sonel::test::Environment;
using sonel::test::Finished;
using sonel::test::TempDir;

Finished sonel_run(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), SONEL_BINARY);
    return sonel::test::run_program(args, Environment(), dir.file("run"));
}

// The number after "key": in a JSON line; NaN if absent.
double number(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? NAN : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

bool flag(const std::string& json, const std::string& key) {
    return json.find("\"" + key + "\":true") != std::string::npos;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct Stereo {
    int rate = 0, channels = 0, format = 0;
    std::vector<float> frames;  // interleaved
};

Stereo read_file(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Stereo s;
    if (!f) return s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.format = info.format;
    s.frames.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, s.frames.data(), info.frames);
    sf_close(f);
    return s;
}

// Synthetic music in two channels that differ (the right one delayed), 48 kHz.
std::vector<float> stereo_music(double seconds, float gain) {
    const auto n = static_cast<int64_t>(seconds * 44100);
    const std::vector<float> music = sonel::tools::music_like(5, n);
    std::vector<float> out;
    const auto frames = static_cast<size_t>(seconds * 48000);
    for (size_t i = 0; i < frames; ++i) {
        const auto j = static_cast<size_t>(i * 44100 / 48000);
        out.push_back(gain * music[j]);
        out.push_back(gain * 0.8f * music[j >= 300 ? j - 300 : 0]);
    }
    return out;
}

struct DetectReport {
    double time;
    int mark, distance;
};

std::vector<DetectReport> detect(const TempDir& dir, const std::string& file) {
    const Finished run = sonel_run(dir, {"detect", file});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<DetectReport> out;
    for (const std::string& line : lines_of(run.out)) {
        DetectReport r{};
        const size_t at = line.rfind(' ', line.find(" mark=") - 1);
        if (std::sscanf(line.c_str() + at, " %lf mark=%d event=%*d distance=%d", &r.time, &r.mark,
                        &r.distance) == 3)
            out.push_back(r);
    }
    return out;
}

TEST(SonelEmbed, KeepsTheFormatMixesInPhaseAndReportsWhatDetectFinds) {
    TempDir dir;
    const std::string programme = dir.file("programme.wav"), out = dir.file("marked.wav");
    const std::vector<float> in = stereo_music(16.0, 0.25f);
    ASSERT_TRUE(
        sonel::test::write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, in));
    const Finished run =
        sonel_run(dir, {"embed", programme, out, "--mark", "0", "--at", "2.5", "--mark", "1",
                        "--at", "00:09.25", "--level", "-3", "--json"});
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const std::vector<std::string> placed = lines_of(run.out);
    ASSERT_EQ(placed.size(), 2u) << run.out;

    // Same rate, channels and sample format; the mark is in both channels
    // alike, so the difference of the channels is the programme's.
    const Stereo a = read_file(programme), b = read_file(out);
    EXPECT_EQ(b.rate, 48000);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(a.frames.size(), b.frames.size());
    double largest_change = 0, largest_side_change = 0;
    for (size_t i = 0; i + 1 < a.frames.size(); i += 2) {
        largest_change = std::max(largest_change, std::abs(double(b.frames[i]) - a.frames[i]));
        const double side_in = a.frames[i] - a.frames[i + 1];
        const double side_out = b.frames[i] - b.frames[i + 1];
        largest_side_change = std::max(largest_side_change, std::abs(side_out - side_in));
    }
    EXPECT_GT(largest_change, 0.01);              // something was added
    EXPECT_LE(largest_side_change, 2.5 / 32768);  // the same in each channel, up to rounding

    // The distance and margin embed gives are those of the occurrence sonel
    // detect finds there, bit for bit: both read the file through the same
    // deterministic input and feed the detector the same buffers.
    const Finished detected = sonel_run(dir, {"detect", "--occurrences", "--json", out});
    ASSERT_EQ(detected.status, 0) << detected.err;
    std::vector<std::string> occurrences;
    for (const std::string& line : lines_of(detected.out))
        if (line.find("\"margin\"") != std::string::npos &&
            line.find("\"status\"") == std::string::npos)
            occurrences.push_back(line);
    ASSERT_EQ(occurrences.size(), 2u) << detected.out;
    const double starts[] = {2.5, 9.25};
    for (int k = 0; k < 2; ++k) {
        const std::string& line = placed[k];
        EXPECT_EQ(number(line, "mark"), k) << line;
        EXPECT_EQ(number(line, "asked"), -3.0) << line;
        EXPECT_EQ(number(line, "level"), -3.0) << line;
        EXPECT_FALSE(flag(line, "lowered")) << line;
        ASSERT_TRUE(flag(line, "detected")) << line;
        const std::string& found = occurrences[k];
        EXPECT_EQ(number(found, "reference"), k) << found;
        EXPECT_GT(number(found, "first"), starts[k]) << found;
        EXPECT_LT(number(found, "first"), starts[k] + 6.0) << found;
        EXPECT_EQ(number(line, "distance"), number(found, "best")) << line << "\n" << found;
        EXPECT_EQ(number(line, "margin"), number(found, "margin")) << line << "\n" << found;
        EXPECT_EQ(number(line, "margin"), 2600 - number(line, "distance")) << line;
    }
}

TEST(SonelEmbed, LowersTheMarkRatherThanClipTheProgramme) {
    TempDir dir;
    // Loud bass with a soft tone in the band: a level over the tone asks
    // for a mark that would clip on the bass's peaks.
    std::vector<float> in(44100 * 8);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.85 * std::sin(2 * std::numbers::pi * 60.0 * i / 44100.0) +
                                   0.05 * std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0));
    const std::string programme = dir.file("bass.wav"), out = dir.file("out.wav");
    ASSERT_TRUE(
        sonel::test::write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, in));
    const Finished run =
        sonel_run(dir, {"embed", programme, out, "--mark", "1", "--at", "2", "--level", "20"});
    EXPECT_NE(run.out.find("lowered from +20.0 dB to avoid clipping"), std::string::npos)
        << run.out << run.err;
    const Stereo b = read_file(out);
    ASSERT_EQ(b.frames.size(), in.size());
    float peak = 0;
    for (float v : b.frames) peak = std::max(peak, std::abs(v));
    EXPECT_LT(peak, 1.0f);   // -32768 never written: no sample clipped
    EXPECT_GT(peak, 0.95f);  // but the mark was raised as far as it would go
}

TEST(SonelEmbed, BadInputIsNamedAndLeavesNoFile) {
    TempDir dir;
    const std::string programme = dir.file("short.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              stereo_music(2.0, 0.2f)));  // 4 s at 44.1 kHz
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"embed", programme, dir.file("o1.wav"), "--mark", "0", "--at", "2"},
         1,
         programme + ": mark 0 at 2.000 s would end at 4.800 s, after the programme's end"},
        {{"embed", dir.file("missing.wav"), dir.file("o2.wav"), "--mark", "0", "--at", "0"},
         1,
         dir.file("missing.wav") + ": "},
        {{"embed", programme, dir.file("no/such/dir/o3.wav"), "--mark", "0", "--at", "0"},
         1,
         dir.file("no/such/dir/o3.wav") + ": cannot be written"},
        {{"embed", programme, dir.file("o4.wav"), "--at", "1"}, 2, "--at must follow a --mark"},
        // Read through the option table: "--opt=value" as "--opt value".
        {{"embed", programme, dir.file("o4.wav"), "--mark=0", "--at=1", "--mark", "1"},
         2,
         "sonel embed: --mark 1 has no --at"},
        {{"embed", programme, dir.file("o4.wav"), "--mark", "0", "--mark=1", "--at", "1"},
         2,
         "sonel embed: --mark 0 has no --at"},
        {{"embed", programme, dir.file("o4.wav"), "--mark", "0", "--at", "1:75"},
         2,
         "sonel embed: --at takes seconds or [HH:]MM:SS, not '1:75'"},
        {{"embed", programme, dir.file("o4.wav"), "--mark", "0", "--at", "1", "--level=41"},
         2,
         "sonel embed: --level takes decibels from -40 to 40, not '41'"},
        {{"embed", programme, dir.file("o4.wav"), "--mark", "0", "--at", "1", "--codec=copy"},
         2,
         "sonel embed: --codec takes an encoder's name"},
        {{"embed", programme, dir.file("o4.wav"), "--mark", "0", "--at", "1", "--track", "1",
          "--all-tracks"},
         2,
         "sonel embed: --track and --all-tracks exclude each other"},
        {{"embed", programme, dir.file("o5.wav"), "--mark", "0", "--at", "0", "--mark", "1", "--at",
          "1"},
         2,
         "would overlap"},
    };
    for (const auto& c : cases) {
        const Finished run = sonel_run(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"run.err", "short.wav"}));
}

// Marks given as files: the built-in two swapped, so that what embed mixes
// in as mark 0 is what the built-in references know as mark 1.
TEST(SonelEmbed, MarksOfOnesOwnArePutInAndLookedFor) {
    TempDir dir;
    const std::string programme = dir.file("p.wav"), out = dir.file("m.wav");
    const std::string mark0 = std::string(SONEL_SOURCE_DIR) + "/marks/mark1.wav",
                      mark1 = std::string(SONEL_SOURCE_DIR) + "/marks/mark0.wav";
    ASSERT_TRUE(sonel::test::write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                                              stereo_music(9.0, 0.25f)));
    const Finished embed = sonel_run(
        dir, {"embed", programme, out, "--marks", mark0, mark1, "--mark", "0", "--at", "3"});
    ASSERT_EQ(embed.status, 0) << embed.out << embed.err;
    EXPECT_NE(embed.out.find("mark 0 at     3.000 s"), std::string::npos) << embed.out;

    const Finished built_in = sonel_run(dir, {"detect", "--occurrences", out});
    EXPECT_NE(built_in.out.find(" mark=1 event=352 "), std::string::npos) << built_in.out;
    EXPECT_EQ(built_in.out.find(" mark=0 "), std::string::npos) << built_in.out;

    const Finished check = sonel_run(dir, {"check", out, "--json", "--marks", mark0, mark1});
    const std::vector<std::string> occ = lines_of(check.out);
    ASSERT_EQ(occ.size(), 2u) << check.out << check.err;  // the occurrence, the file's record
    EXPECT_EQ(number(occ[0], "reference"), 0) << occ[0];
    EXPECT_NEAR(number(occ[0], "start"), 3.0, 512 / 44100.0) << occ[0];
    EXPECT_GT(number(occ[0], "first"), 3.0) << occ[0];

    const Finished missing =
        sonel_run(dir, {"embed", programme, dir.file("o.wav"), "--marks", dir.file("none.wav"),
                        mark1, "--mark", "0", "--at", "3"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, dir.file("none.wav") + ": no such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.wav")));
}

// check's verdict: a mark at embed's default level passes the rule, a weak
// one fails it (status 3, ranked first), a file without a mark is no pass
// either; an unreadable one is a file error (status 1). Each --json run
// ends with the file's record.
TEST(SonelCheck, PassRuleVerdictsAndRanking) {
    TempDir dir;
    const std::string programme = dir.file("p.wav"), strong = dir.file("s.wav"),
                      both = dir.file("both.wav"), plain = dir.file("default.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                                              stereo_music(18.0, 0.25f)));
    ASSERT_EQ(
        sonel_run(dir, {"embed", programme, strong, "--mark", "0", "--at", "10", "--level", "6"})
            .status,
        0);
    ASSERT_EQ(sonel_run(dir, {"embed", strong, both, "--mark", "1", "--at", "2", "--level", "-14"})
                  .status,
              0);
    ASSERT_EQ(sonel_run(dir, {"embed", programme, plain, "--mark", "1", "--at", "4.5"}).status, 0);

    const Finished json = sonel_run(dir, {"check", both, "--json", "--plot", dir.file("c.png")});
    EXPECT_EQ(json.status, 3) << json.err;
    const std::vector<std::string> occ = lines_of(json.out);
    ASSERT_EQ(occ.size(), 3u) << json.out << json.err;
    // In time order: the weak mark 1 at 2 s, then the strong mark 0 at 10 s.
    EXPECT_EQ(number(occ[0], "reference"), 1);
    EXPECT_EQ(number(occ[1], "reference"), 0);
    EXPECT_NEAR(number(occ[0], "start"), 2.0, 512 / 44100.0) << occ[0];
    EXPECT_NEAR(number(occ[1], "start"), 10.0, 512 / 44100.0) << occ[1];
    EXPECT_LT(number(occ[0], "worst_margin"), number(occ[1], "worst_margin"));
    EXPECT_LE(number(occ[0], "passed"), number(occ[1], "passed"));
    EXPECT_NE(occ[0].find("\"pass\":false,\"conditions\""), std::string::npos) << occ[0];
    EXPECT_NE(occ[1].find("\"pass\":true,\"conditions\""), std::string::npos) << occ[1];
    EXPECT_NE(occ[1].find("{\"condition\":\"clean\",\"detected\":true"), std::string::npos);
    EXPECT_NE(occ[1].find("\"condition\":\"noise-10dB\",\"detected\":"), std::string::npos);
    EXPECT_NE(occ[1].find("\"required\":null,\"pass\":null}"), std::string::npos) << occ[1];
    EXPECT_EQ(occ[2], "{\"file\":\"" + both +
                          "\",\"status\":\"ok\",\"reason\":null,\"occurrences\":2,"
                          "\"failing\":1,\"pass\":false}");
    EXPECT_TRUE(std::filesystem::file_size(dir.file("c.png")) > 1000);

    const Finished text = sonel_run(dir, {"check", both});
    EXPECT_EQ(text.status, 3);
    const size_t ranking = text.out.find("From the most fragile");
    ASSERT_NE(ranking, std::string::npos) << text.out;
    EXPECT_LT(text.out.find("mark 1 at 2.00 s     FAILS under ", ranking),
              text.out.find("mark 0 at 10.00 s    passes", ranking))
        << text.out;
    EXPECT_NE(text.out.find("Verdict: 1 of 2 occurrences fails the rule."), std::string::npos);

    const Finished passes = sonel_run(dir, {"check", plain, "--json"});
    EXPECT_EQ(passes.status, 0) << passes.out << passes.err;
    EXPECT_NE(passes.out.find("\"occurrences\":1,\"failing\":0,\"pass\":true}"), std::string::npos)
        << passes.out;

    const Finished none = sonel_run(dir, {"check", programme, "--json"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.out, "{\"file\":\"" + programme +
                            "\",\"status\":\"ok\",\"reason\":null,\"occurrences\":0,"
                            "\"failing\":0,\"pass\":false}\n");
    EXPECT_EQ(none.err, programme + ": no mark is detected in it, so there is nothing to check\n");

    const Finished missing = sonel_run(dir, {"check", dir.file("none.wav"), "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out.rfind("{\"file\":\"" + dir.file("none.wav") +
                                    "\",\"status\":\"error\",\"reason\":\"no such file",
                                0),
              0u)
        << missing.out;
}

// Width and height of a PNG, from its IHDR chunk.
std::pair<int, int> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) |
               (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) |
               static_cast<unsigned char>(bytes[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// The numbers of the JSON array that follows `key` (the first level of it).
std::vector<double> array_after(const std::string& json, const std::string& key) {
    std::vector<double> out;
    size_t at = json.find(key);
    if (at == std::string::npos) return out;
    at = json.find('[', at);
    while (at != std::string::npos && json[at] == '[') ++at;
    const size_t end = json.find(']', at);
    std::istringstream in(json.substr(at, end - at));
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::stod(item));
    return out;
}

TEST(SonelPlot, PictureOfTheAskedSizeAndSeriesOfTheDetector) {
    TempDir dir;
    const std::string programme = dir.file("p.wav"), marked = dir.file("m.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              stereo_music(6.0, 0.25f)));
    ASSERT_EQ(sonel_run(dir, {"embed", programme, marked, "--mark", "0", "--at", "3"}).status, 0);
    const Finished png = sonel_run(dir, {"plot", marked, "-o", dir.file("d.png"), "--size",
                                         "800x400", "--data", dir.file("d.json")});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png_size(sonel::test::read_file_text(dir.file("d.png"))), std::make_pair(800, 400));
    const Finished svg = sonel_run(dir, {"plot", marked, "-o", dir.file("d.svg")});
    ASSERT_EQ(svg.status, 0) << svg.err;
    const std::string svg_text = sonel::test::read_file_text(dir.file("d.svg"));
    EXPECT_NE(svg_text.find("<svg"), std::string::npos);
    EXPECT_NE(svg_text.find("width=\"864pt\" height=\"360pt\""), std::string::npos);  // 1200x500

    // The series: one distance per frame and reference, a frame every 512
    // samples once the first (8185 samples) is full, except where a report
    // dropped the rest of its buffer; its low point and the reports are
    // those of sonel detect.
    const std::string data = sonel::test::read_file_text(dir.file("d.json"));
    EXPECT_EQ(number(data, "threshold"), 2600);
    const std::vector<double> times = array_after(data, "\"time\":[");
    const std::vector<double> ref0 = array_after(data, "\"distance\":[[");
    const size_t samples = read_file(marked).frames.size();
    ASSERT_LE(times.size(), (samples - 8185) / 512 + 1);
    ASSERT_EQ(ref0.size(), times.size());
    EXPECT_NEAR(times[0], 8185 / 44100.0, 1e-6);
    size_t skips = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const double hops = (times[i] - times[i - 1]) * 44100.0 / 512.0;
        EXPECT_GT(hops, 0.99) << i;
        skips += std::abs(hops - 1.0) > 1e-3 ? 1 : 0;
    }
    const std::vector<DetectReport> reports = detect(dir, marked);
    ASSERT_FALSE(reports.empty());
    EXPECT_LE(skips, reports.size());
    int best = 5952;
    for (const DetectReport& r : reports) best = std::min(best, r.distance);
    EXPECT_EQ(*std::min_element(ref0.begin(), ref0.end()), best);
    const std::vector<double> first = {number(data.substr(data.find("\"occurrences\"")), "first")};
    const std::vector<double> last = {number(data.substr(data.find("\"occurrences\"")), "last")};
    EXPECT_NEAR(first[0], reports.front().time, 0.0006);
    EXPECT_NEAR(last[0], reports.back().time, 0.0006);
    // Placed, as everywhere, where the mark was put.
    EXPECT_NEAR(number(data.substr(data.find("\"occurrences\"")), "start"), 3.0, 512 / 44100.0);

    const Finished bad = sonel_run(dir, {"plot", marked, "-o", dir.file("d.jpg")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, dir.file("d.jpg") + ": the picture must be a .png or .svg file\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.jpg")));
}

}  // namespace
