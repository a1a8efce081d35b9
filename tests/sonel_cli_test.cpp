// Runs the `sonel` program itself on files made here and checks what it
// prints and its exit status.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "tests/sonel_cli_support.h"
#include "tools/common/audio_io.h"

namespace {

using namespace sonel::test;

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

// A cut file gives the words of what decoded, then says where it ended.
TEST(SonelFingerprint, CutFileGivesWhatDecodedAndFails) {
    TempDir dir;
    ASSERT_TRUE(write_audio_file(dir.file("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 mark_in_noise(0).samples));
    ASSERT_TRUE(ffmpeg_convert(dir.file("s.wav"), {}, dir.file("s.flac")));
    const Outcome whole = run_sonel(dir, {"fingerprint", dir.file("s.flac")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto flac = read_bytes(dir.file("s.flac"));
    write_bytes(dir.file("s.flac"), {flac.begin(), flac.begin() + flac.size() / 2});
    const Outcome cut = run_sonel(dir, {"fingerprint", dir.file("s.flac")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err.rfind(dir.file("s.flac") + ": truncated or damaged after ", 0), 0u)
        << cut.err;
    const auto all = lines(whole.out), part = lines(cut.out);
    EXPECT_GT(part.size(), all.size() / 4);
    EXPECT_LT(part.size(), all.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin()));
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
    EXPECT_EQ(ref.err, "");  // the built-in pair is no weak one
    auto body = [](const std::string& source) { return source.substr(source.find('\n')); };
    const std::string made = slurp(dir.file("ref_hash.cpp"));
    EXPECT_EQ(made.rfind("// Generated by sonel reference from " + dir.file("out/mark0.wav"), 0),
              0u)
        << made;
    EXPECT_EQ(body(made), body(slurp(std::string(SONEL_SOURCE_DIR) + "/tables/ref_hash.cpp")));
}

// A weak pair is still written, with a warning naming each problem.
TEST(SonelMarksAndReference, WeakPairsAreWarnedAbout) {
    TempDir dir;
    const std::string marks = std::string(SONEL_SOURCE_DIR) + "/marks/";
    ASSERT_TRUE(run_program({"sox", "-n", "-r", "44100", "-b", "16", dir.file("sweep.wav"), "synth",
                             "2.8", "sine", "300-2000", "vol", "0.5"}));
    const struct {
        std::string mark0, mark1;
        std::vector<std::string> warnings;
    } cases[] = {
        {marks + "mark0.wav", marks + "mark0.wav", {"the two references are only 0 bits apart"}},
        {dir.file("sweep.wav"),
         marks + "mark1.wav",
         {"bits from silence", "of its reference's bits set", "is too steady"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark0 + " " + c.mark1);
        const Outcome run = run_sonel(dir, {"reference", c.mark0, c.mark1, "-o", "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind("// Generated by sonel reference", 0), 0u);
        const auto err = lines(run.err);
        ASSERT_EQ(err.size(), c.warnings.size()) << run.err;
        for (size_t i = 0; i < err.size(); ++i) {
            EXPECT_EQ(err[i].rfind("sonel reference: warning: ", 0), 0u) << err[i];
            EXPECT_NE(err[i].find(c.warnings[i]), std::string::npos) << err[i];
        }
    }
}

// Written onto a FIFO (or a device) the source goes into it; the FIFO stays.
TEST(SonelMarksAndReference, OutputIntoAFifo) {
    TempDir dir;
    const std::string marks = std::string(SONEL_SOURCE_DIR) + "/marks/";
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = slurp(fifo); });
    const Outcome run =
        run_sonel(dir, {"reference", marks + "mark0.wav", marks + "mark1.wav", "-o", fifo});
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(received.rfind("// Generated by sonel reference", 0), 0u) << received;
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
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
    for (const char* command :
         {"detect", "fingerprint", "reference", "marks", "demo", "check", "plot"}) {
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
        {{"detect", "--rate=44100", "x.wav"}, 2},
        {{"detect", "--raw", "--rate", "44100", "--channels", "1", "x.raw"}, 2},
        {{"detect", "--raw", "--rate=44100", "--channels=1", "--format=s24le", "x.raw"}, 2},
        {{"detect", "--raw", "--rate=44100", "--channels=1", "--format=s16le", "missing.raw"}, 1},
        {{"detect", "-", "-"}, 2},
        {{"fingerprint", "a.wav", "b.wav"}, 2},
        {{"reference", "a.wav", "b.wav"}, 2},
        {{"reference", "a.wav", "b.wav", "--output"}, 2},
        {{"reference", "--output=ref.cpp", "missing0.wav", "missing1.wav"}, 1},
        {{"marks"}, 2},
        {{"marks", "a", "b"}, 2},
        {{"check"}, 2},
        {{"check", "a.wav", "b.wav"}, 2},
        {{"check", "--plot"}, 2},
        {{"check", "--marks", "m0.wav"}, 2},
        {{"check", "--plot=p.png", "missing.wav"}, 1},
        {{"plot", "x.wav"}, 2},
        {{"plot", "x.wav", "-op.png", "--size=99x500"}, 2},
        {{"plot", "missing.wav", "-op.png", "--size=300x200"}, 1},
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

    // What the program writes to its terminal. Linux may drop what is still
    // on its way through the pty when the last slave descriptor closes, so
    // this side keeps one open and, once the program has exited, writes a
    // sentinel behind its output: reading up to it reads everything.
    // `watch`, when given, sees the output so far after each read.
    auto on_terminal = [](std::vector<std::string> args,
                          const std::function<void(const std::string&)>& watch = nullptr) {
        args.insert(args.begin(), {SONEL_BINARY, "detect"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return std::string();
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(master);
            if (login_tty(slave) != 0) _exit(126);
            execv(SONEL_BINARY, argv.data());
            _exit(127);
        }
        const std::string sentinel = "\x01sonel test: end\x01";
        std::string seen;
        char buf[4096];
        int status = 0;
        bool exited = false;
        while (seen.find(sentinel) == std::string::npos) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                const ssize_t got = read(master, buf, sizeof buf);
                if (got <= 0) break;
                seen.append(buf, static_cast<size_t>(got));
                if (watch) watch(seen);
            } else if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                EXPECT_EQ(write(slave, sentinel.data(), sentinel.size()),
                          static_cast<ssize_t>(sentinel.size()));
            }
        }
        if (!exited) waitpid(pid, &status, 0);
        close(slave);
        close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const size_t end = seen.find(sentinel);
        EXPECT_NE(end, std::string::npos) << seen;
        return seen.substr(0, end);
    };
    EXPECT_NE(on_terminal({long_file}).find("100%"), std::string::npos);
    EXPECT_EQ(on_terminal({short_file}).find('%'), std::string::npos);
    // Several workers share one line, erased at the end; not shown while only
    // short recordings are scanned. The long recording comes through a FIFO
    // whose last second is held back until the line has been seen, so that
    // the scan is certainly still running when the line is drawn.
    const std::string fifo = dir.file("long.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 70 s: read from a FIFO, the length may be unknown, and then the
    // line is drawn once more than a minute has been scanned.
    quiet.resize(static_cast<size_t>(70 * kRate), 0.01f);
    const std::string longer_file = dir.file("longer.wav");
    ASSERT_TRUE(write_audio_file(longer_file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, quiet));
    const std::string bytes = slurp(longer_file);
    const size_t held_back = static_cast<size_t>(kRate) * 2;
    std::promise<void> line_seen;
    std::future<void> line_seen_future = line_seen.get_future();
    bool seen_once = false;
    std::thread feeder([&] {
        std::ofstream out(fifo, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() - held_back));
        out.flush();
        // A watchdog only: the line not coming fails the expectation below.
        line_seen_future.wait_for(std::chrono::seconds(60));
        out.write(bytes.data() + bytes.size() - held_back, static_cast<std::streamsize>(held_back));
    });
    const std::string shared =
        on_terminal({"-j", "2", short_file, fifo}, [&](const std::string& o) {
            if (!seen_once && o.find(" of 2 files done, ") != std::string::npos) {
                seen_once = true;
                line_seen.set_value();
            }
        });
    if (!seen_once) line_seen.set_value();
    feeder.join();
    EXPECT_NE(shared.find(" of 2 files done, "), std::string::npos) << shared;
    EXPECT_EQ(shared.find(fifo + ":"), std::string::npos) << shared;
    EXPECT_EQ(shared.substr(shared.size() - std::min<size_t>(shared.size(), 4)), "\r\033[K")
        << shared;
    EXPECT_EQ(on_terminal({"-j", "2", short_file, short_file}).find('%'), std::string::npos);
}

}  // namespace
