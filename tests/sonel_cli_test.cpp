// Runs the `sonel` program itself on files made here and checks what it
// prints and its exit status.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/test_audio.h"
#include "tools/common/audio_io.h"
#include "tools/common/mark_synth.h"

extern char** environ;

namespace {

using sonel::test::TempDir;
using sonel::test::write_audio_file;

constexpr double kRate = 44100.0;
// The detector's history covers 8185 + 185 * 512 samples; a mark can be
// reported until that long after it ends.
constexpr double kHistorySeconds = (8185.0 + 185 * 512) / kRate;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with `args`, stdout and stderr captured in files of `dir`.
Outcome run_sonel(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {SONEL_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out_path = dir.file("stdout.txt"), err_path = dir.file("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Outcome run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The JSON lines of reports and occurrences, without the per-file records.
std::vector<std::string> json_reports(const std::string& text) {
    std::vector<std::string> out;
    for (auto& line : lines(text))
        if (line.find("\"status\":") == std::string::npos) out.push_back(line);
    return out;
}

// A second of soft noise, the mark, and another second of noise, at 44.1 kHz.
struct Recording {
    std::vector<float> samples;
    double mark_start, mark_end;  // seconds
};

Recording mark_in_noise(int index) {
    const std::vector<float> mark = sonel::test::to_float(sonel::tools::synthesize_mark(index));
    Recording r;
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return 0.01f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    };
    for (int i = 0; i < 44100; ++i) r.samples.push_back(noise());
    r.mark_start = r.samples.size() / kRate;
    for (float x : mark) r.samples.push_back(0.7f * x + noise());
    r.mark_end = r.samples.size() / kRate;
    for (int i = 0; i < 44100; ++i) r.samples.push_back(noise());
    return r;
}

struct DetectLine {
    std::string file;
    double time;
    int mark, event, distance;
};

// Parses "FILE TIME mark=M event=E distance=D" (TIME with three decimals);
// fails the test on any other line.
std::vector<DetectLine> parse_detect(const std::string& out) {
    std::vector<DetectLine> parsed;
    for (const auto& line : lines(out)) {
        const size_t tail = line.rfind(" mark=");
        const size_t time_at = tail == std::string::npos ? tail : line.rfind(' ', tail - 1);
        DetectLine d{};
        char again[512];
        const bool fields = time_at != std::string::npos &&
                            std::sscanf(line.c_str() + time_at, " %lf mark=%d event=%d distance=%d",
                                        &d.time, &d.mark, &d.event, &d.distance) == 4;
        d.file = fields ? line.substr(0, time_at) : "";
        // The line must be exactly what these fields print as.
        std::snprintf(again, sizeof again, "%s %.3f mark=%d event=%d distance=%d", d.file.c_str(),
                      d.time, d.mark, d.event, d.distance);
        EXPECT_TRUE(fields && line == again) << "unexpected line: " << line;
        if (fields) parsed.push_back(d);
    }
    return parsed;
}

// The number after "key": in a one-line JSON object; NaN when absent.
double json_number(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    const char* start = line.c_str() + at + key.size() + 3;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    return end != start && (*end == ',' || *end == '}') ? v : std::nan("");
}

void expect_mark_found(const std::vector<DetectLine>& found, const Recording& r, int index) {
    ASSERT_FALSE(found.empty()) << "mark " << index << " not detected";
    for (const auto& d : found) {
        EXPECT_EQ(d.mark, index);
        EXPECT_EQ(d.event, 351 + index);
        EXPECT_LE(d.distance, 2600);
        EXPECT_GT(d.time, r.mark_start);
        EXPECT_LE(d.time, r.mark_end + kHistorySeconds);
    }
}

// Real encoders write each form; the mark must be found where it was put.
TEST(SonelDetect, FindsTheMarkInOtherRatesChannelsAndFormats) {
    const struct {
        const char* name;
        int index;
        std::vector<std::string> ffmpeg;
    } cases[] = {
        {"m0_48k_stereo.wav", 0, {"-ar", "48000", "-ac", "2"}},
        {"m1_22k.flac", 1, {"-ar", "22050"}},
        {"m0_44k24.flac", 0, {"-sample_fmt", "s32", "-c:a", "flac"}},
        {"m1_44k_stereo.ogg", 1, {"-ac", "2", "-c:a", "libvorbis"}},
        {"m0.mp3", 0, {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"m1.m4a", 1, {"-c:a", "aac", "-b:a", "128k"}},
        {"m0_48k.opus", 0, {"-c:a", "libopus", "-b:a", "64k"}},
        {"m1.wma", 1, {"-c:a", "wmav2"}},
        {"m0.mkv", 0, {"-c:a", "aac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Recording r = mark_in_noise(c.index);
        ASSERT_TRUE(write_audio_file(dir.file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1,
                                     r.samples));
        ASSERT_TRUE(sonel::test::ffmpeg_convert(dir.file("in.wav"), c.ffmpeg, dir.file(c.name)));
        const Outcome run = run_sonel(dir, {"detect", dir.file(c.name)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const auto found = parse_detect(run.out);
        for (const auto& d : found) EXPECT_EQ(d.file, dir.file(c.name));
        expect_mark_found(found, r, c.index);
    }
}

TEST(SonelDetect, BadFilesAreNamedAndTheOthersStillProcessed) {
    TempDir dir;
    const Recording r = mark_in_noise(1);
    ASSERT_TRUE(write_audio_file(dir.file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 r.samples));
    ASSERT_TRUE(write_audio_file(dir.file("good.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1,
                                 r.samples));
    const auto flac = sonel::test::read_bytes(dir.file("good.flac"));
    sonel::test::write_bytes(dir.file("damaged.flac"),
                             {flac.begin(), flac.begin() + flac.size() / 2});
    sonel::test::write_bytes(dir.file("empty.wav"), {});
    sonel::test::write_bytes(dir.file("notes.txt"),
                             {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});

    const std::vector<std::pair<std::string, std::string>> bad = {
        {dir.file("missing.wav"), "no such file"},
        {dir.file("damaged.flac"), "damaged"},
        {dir.file("empty.wav"), "empty"},
        {dir.file("notes.txt"), "not an audio file"},
    };
    const Outcome run = run_sonel(dir, {"detect", bad[0].first, bad[1].first, dir.file("good.wav"),
                                        bad[2].first, bad[3].first});
    EXPECT_EQ(run.status, 1);
    const auto err = lines(run.err);
    ASSERT_EQ(err.size(), bad.size()) << run.err;
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(err[i].rfind(bad[i].first + ": ", 0), 0u) << err[i];
        EXPECT_NE(err[i].find(bad[i].second), std::string::npos) << err[i];
    }
    // Only whole lines, all about the one good file.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const auto found = parse_detect(run.out);
    for (const auto& d : found) EXPECT_EQ(d.file, dir.file("good.wav"));
    expect_mark_found(found, r, 1);
}

// Frames complete at sample 8184 and every 512 samples after it; a report
// comes at the end of one of them. Before the first match no sample is
// dropped, so the first report cannot depend on how the stream is cut. A
// buffer longer than the recording ends at its first match.
TEST(SonelDetect, BufferSizeChangesOnlyWhatFollowsAMatch) {
    TempDir dir;
    const Recording r = mark_in_noise(0);
    ASSERT_TRUE(
        write_audio_file(dir.file("m.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, r.samples));
    std::vector<double> first;
    for (const char* buffer : {"1", "333", "2048", "100000000"}) {
        SCOPED_TRACE(buffer);
        const Outcome run = run_sonel(dir, {"detect", "--buffer", buffer, dir.file("m.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto found = parse_detect(run.out);
        ASSERT_FALSE(found.empty());
        first.push_back(found[0].time);
        const double frames_after_first = (found[0].time * kRate - 8185.0) / 512.0;
        EXPECT_NEAR(frames_after_first, std::round(frames_after_first), 0.5 * 44.1 / 512)
            << found[0].time;
        if (std::string(buffer) == "100000000") {
            EXPECT_EQ(found.size(), 1u);
        }
    }
    for (double t : first) EXPECT_EQ(t, first[0]);
}

TEST(SonelDetect, JsonLinesCarryTheSameReports) {
    TempDir dir;
    const Recording r = mark_in_noise(1);
    const std::string file = dir.file("a \"quoted\" name.wav");
    ASSERT_TRUE(write_audio_file(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, r.samples));
    const Outcome text = run_sonel(dir, {"detect", file});
    const Outcome json = run_sonel(dir, {"detect", "--json", file});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto reports = parse_detect(text.out);
    const auto json_lines = json_reports(json.out);
    ASSERT_FALSE(reports.empty());
    ASSERT_EQ(json_lines.size(), reports.size());
    const std::string prefix =
        "{\"file\":\"" + dir.file(R"(a \"quoted\" name.wav)") + "\",\"time\":";
    for (size_t i = 0; i < json_lines.size(); ++i) {
        const std::string& line = json_lines[i];
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
        EXPECT_LT(line.find("\"time\":"), line.find("\"reference\":"));
        EXPECT_LT(line.find("\"reference\":"), line.find("\"event\":"));
        EXPECT_LT(line.find("\"event\":"), line.find("\"distance\":"));
        EXPECT_NEAR(json_number(line, "time"), reports[i].time, 0.0005) << line;
        EXPECT_EQ(json_number(line, "reference"), reports[i].mark) << line;
        EXPECT_EQ(json_number(line, "event"), reports[i].event) << line;
        EXPECT_EQ(json_number(line, "distance"), reports[i].distance) << line;
    }
}

// Files scanned by several workers give what each gives alone, in the order
// given: the first file is the longest, so later ones finish before it.
TEST(SonelDetect, WorkersKeepTheOrderAndOutputOfOneFileAtATime) {
    TempDir dir;
    std::vector<std::string> files;
    const char* const names[] = {"f0.wav", "f1.wav", "f2.flac", "f3.wav", "f4.wav", "f5.flac"};
    for (int i = 0; i < 6; ++i) {
        Recording r = mark_in_noise(i % 2);
        if (i == 0) r.samples.resize(r.samples.size() + 10 * 44100, 0.001f);
        files.push_back(dir.file(names[i]));
        const int format =
            i % 3 == 2 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        ASSERT_TRUE(write_audio_file(files.back(), format, 44100, 1, r.samples));
    }
    std::string alone;
    for (const auto& f : files) {
        const Outcome run = run_sonel(dir, {"detect", f});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_FALSE(run.out.empty()) << f;
        alone += run.out;
    }
    const std::string bad = dir.file("f2.flac");  // made unreadable: cut to its header
    const auto flac = sonel::test::read_bytes(bad);
    sonel::test::write_bytes(bad, {flac.begin(), flac.begin() + 60});
    const std::string bad_lines = run_sonel(dir, {"detect", bad}).out;
    ASSERT_EQ(bad_lines, "");
    const std::string expected =
        alone.substr(0, alone.find(bad)) + alone.substr(alone.find(files[3]));

    for (const char* jobs : {"1", "4"}) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string("-j ") + jobs + (json ? " --json" : ""));
            std::vector<std::string> args = {"detect", "-j", jobs};
            if (json) args.push_back("--json");
            args.insert(args.end(), files.begin(), files.end());
            const Outcome run = run_sonel(dir, args);
            EXPECT_EQ(run.status, 1);
            const auto err = lines(run.err);
            ASSERT_EQ(err.size(), 1u) << run.err;
            EXPECT_EQ(err[0].rfind(bad + ": ", 0), 0u) << err[0];
            if (!json) {
                EXPECT_EQ(run.out, expected);
                continue;
            }
            // One JSON line per text line, same file order.
            const auto json_lines = json_reports(run.out);
            const auto text = parse_detect(expected);
            ASSERT_EQ(json_lines.size(), text.size());
            for (size_t i = 0; i < text.size(); ++i) {
                std::string prefix = "{\"file\":\"";
                prefix.append(text[i].file).append("\",");
                EXPECT_EQ(json_lines[i].rfind(prefix, 0), 0u) << json_lines[i];
                EXPECT_EQ(json_number(json_lines[i], "distance"), text[i].distance);
            }
        }
    }
    const Outcome help = run_sonel(dir, {"detect", "--help"});
    EXPECT_NE(help.out.find("-j, --jobs N"), std::string::npos) << help.out;
}

// Frames complete at input sample 8184 and every 512 samples after it.
TEST(SonelFingerprint, OneWordPerFrameAsHexOrJson) {
    TempDir dir;
    for (const int frames : {0, 1, 7}) {
        SCOPED_TRACE(frames);
        const size_t n = frames == 0 ? 8184 : 8185 + 512 * (frames - 1) + 511;
        std::vector<float> samples(n);
        for (size_t i = 0; i < n; ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(0.05 * i + 1e-5 * i * i));
        ASSERT_TRUE(write_audio_file(dir.file("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                     samples));
        const Outcome text = run_sonel(dir, {"fingerprint", dir.file("s.wav")});
        ASSERT_EQ(text.status, 0) << text.err;
        const auto words = lines(text.out);
        ASSERT_EQ(words.size(), static_cast<size_t>(frames));
        for (const auto& w : words)
            EXPECT_TRUE(w.size() == 8 &&
                        w.find_first_not_of("0123456789abcdef") == std::string::npos)
                << w;

        const Outcome json = run_sonel(dir, {"fingerprint", "--json", dir.file("s.wav")});
        ASSERT_EQ(json.status, 0) << json.err;
        std::string expected = "{\"file\":\"" + dir.file("s.wav") + "\",\"sub_fingerprints\":[";
        for (size_t i = 0; i < words.size(); ++i) expected += (i ? ",\"" : "\"") + words[i] + "\"";
        EXPECT_EQ(json.out, expected + "]}\n");
    }
    // Silence fingerprints to the same word every frame after the first.
    ASSERT_TRUE(write_audio_file(dir.file("z.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 std::vector<float>(8185 + 512 * 4, 0.0f)));
    const Outcome silent = run_sonel(dir, {"fingerprint", dir.file("z.wav")});
    ASSERT_EQ(silent.status, 0);
    const auto words = lines(silent.out);
    ASSERT_EQ(words.size(), 5u);
    for (size_t i = 2; i < words.size(); ++i) EXPECT_EQ(words[i], words[1]);
}

TEST(SonelFingerprint, UnreadableFileFailsWithoutOutput) {
    TempDir dir;
    const Outcome run = run_sonel(dir, {"fingerprint", dir.file("missing.flac")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(dir.file("missing.flac") + ": no such file", 0), 0u) << run.err;
}

TEST(SonelMarksAndReference, ReproduceTheBuiltInMarksAndTable) {
    TempDir dir;
    const Outcome marks = run_sonel(dir, {"marks", dir.file("out")});
    ASSERT_EQ(marks.status, 0) << marks.err;
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const std::string name = "mark" + std::to_string(index) + ".wav";
        sonel::tools::Audio written, committed;
        std::string error;
        ASSERT_TRUE(sonel::tools::read_audio(dir.file("out/" + name), &written, &error)) << error;
        ASSERT_TRUE(sonel::tools::read_audio(std::string(SONEL_SOURCE_DIR) + "/marks/" + name,
                                             &committed, &error))
            << error;
        EXPECT_EQ(written.source_rate, 44100);
        EXPECT_EQ(written.source_channels, 1);
        EXPECT_EQ(written.samples, committed.samples);
        EXPECT_NE(marks.out.find(dir.file("out/" + name)), std::string::npos);
    }
    // The table the library is built with comes from these two marks; only
    // the first line, which says what generated it, differs.
    const Outcome ref = run_sonel(dir, {"reference", dir.file("out/mark0.wav"),
                                        dir.file("out/mark1.wav"), "-o", dir.file("ref_hash.cpp")});
    ASSERT_EQ(ref.status, 0) << ref.err;
    auto body = [](const std::string& source) { return source.substr(source.find('\n')); };
    const std::string made = slurp(dir.file("ref_hash.cpp"));
    EXPECT_EQ(made.rfind("// Generated by sonel reference from " + dir.file("out/mark0.wav"), 0),
              0u)
        << made;
    EXPECT_EQ(body(made), body(slurp(std::string(SONEL_SOURCE_DIR) + "/tables/ref_hash.cpp")));
}

TEST(SonelMarksAndReference, ShortOrMissingMarkWritesNothing) {
    TempDir dir;
    ASSERT_TRUE(write_audio_file(dir.file("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 std::vector<float>(20000, 0.1f)));
    const Outcome run = run_sonel(dir, {"reference", dir.file("short.wav"), dir.file("missing.wav"),
                                        "-o", dir.file("ref.cpp")});
    EXPECT_EQ(run.status, 1);
    const auto err = lines(run.err);
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_EQ(err[0].rfind(dir.file("short.wav") + ": too short", 0), 0u) << err[0];
    EXPECT_EQ(err[1].rfind(dir.file("missing.wav") + ": no such file", 0), 0u) << err[1];
    EXPECT_FALSE(std::filesystem::exists(dir.file("ref.cpp")));
}

TEST(SonelDemo, DetectsBothMarksWhereTheyWerePut) {
    TempDir dir;
    const Outcome run = run_sonel(dir, {"demo", "-o", dir.file("demo.wav")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Both marks detected where they were put"), std::string::npos)
        << run.out;
    sonel::tools::Audio audio;
    std::string error;
    ASSERT_TRUE(sonel::tools::read_audio(dir.file("demo.wav"), &audio, &error)) << error;
    EXPECT_NEAR(audio.samples.size() / kRate, 30.0, 0.01);
}

TEST(SonelCommands, HelpAndBadArguments) {
    TempDir dir;
    for (const char* command : {"detect", "fingerprint", "reference", "marks", "demo"}) {
        SCOPED_TRACE(command);
        const Outcome help = run_sonel(dir, {command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: sonel ") + command, 0), 0u) << help.out;
        const Outcome bad = run_sonel(dir, {command, "--no-such-option"});
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find(std::string("sonel ") + command + " --help"), std::string::npos)
            << bad.err;
    }
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--help"}, 0},
        {{"nonsense"}, 2},
        {{"detect"}, 2},
        {{"detect", "--buffer", "0", "x.wav"}, 2},
        {{"detect", "--buffer", "12k", "x.wav"}, 2},
        {{"detect", "--buffer"}, 2},
        {{"detect", "-j", "0", "x.wav"}, 2},
        {{"detect", "-j", "-2", "x.wav"}, 2},
        {{"detect", "-j", "two", "x.wav"}, 2},
        {{"detect", "-j2.5", "x.wav"}, 2},
        {{"detect", "--jobs=1025", "x.wav"}, 2},
        {{"detect", "x.wav", "-j"}, 2},
        {{"detect", "-j3", "--jobs", "2", "missing.wav", "missing2.wav"}, 1},
        {{"fingerprint", "a.wav", "b.wav"}, 2},
        {{"reference", "a.wav", "b.wav"}, 2},
        {{"marks"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run_sonel(dir, c.args).status, c.status);
    }
}

// Progress goes to a terminal only, and only for recordings over a minute.
TEST(SonelDetect, ProgressOnlyOnATerminalForLongRecordings) {
    TempDir dir;
    std::vector<float> quiet(static_cast<size_t>(61 * kRate), 0.0f);
    for (size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = 0.01f * static_cast<float>(std::sin(0.01 * i));
    const std::string long_file = dir.file("long.wav"), short_file = dir.file("short.wav");
    ASSERT_TRUE(write_audio_file(long_file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, quiet));
    quiet.resize(static_cast<size_t>(59 * kRate));
    ASSERT_TRUE(write_audio_file(short_file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, quiet));

    const Outcome piped = run_sonel(dir, {"detect", long_file});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    auto on_terminal = [](std::vector<std::string> args) {
        args.insert(args.begin(), {SONEL_BINARY, "detect"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execv(SONEL_BINARY, argv.data());
            _exit(127);
        }
        std::string seen;
        char buf[4096];
        for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;)
            seen.append(buf, static_cast<size_t>(got));
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return seen;
    };
    EXPECT_NE(on_terminal({long_file}).find("100%"), std::string::npos);
    EXPECT_EQ(on_terminal({short_file}).find('%'), std::string::npos);
    // Several workers share one line, erased at the end; not shown while only
    // short recordings are scanned.
    const std::string shared = on_terminal({"-j", "2", short_file, long_file});
    EXPECT_NE(shared.find(" of 2 files done, "), std::string::npos) << shared;
    EXPECT_EQ(shared.find(long_file + ":"), std::string::npos) << shared;
    EXPECT_EQ(shared.substr(shared.size() - std::min<size_t>(shared.size(), 4)), "\r\033[K")
        << shared;
    EXPECT_EQ(on_terminal({"-j", "2", short_file, short_file}).find('%'), std::string::npos);
}

}  // namespace
