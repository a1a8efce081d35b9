// `sonel listen` against a real PulseAudio server: a private server with a
// null sink is started for each test, a recording with both marks is played
// into the sink with paplay, and sonel records the sink's monitor.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/child_process.h"
#include "tests/test_audio.h"
#include "tools/common/mark_synth.h"

namespace {

using sonel::test::Child;
using sonel::test::Environment;
using sonel::test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
// A failure bound only: each step waits for an event (a line, an exit).
constexpr auto kWatchdog = std::chrono::seconds(90);

// A PulseAudio server of its own in a temporary directory, with one null
// sink running at 48 kHz, so that what is played and what is recorded are
// both converted by the server. Stopped by its process id.
class SoundServer {
  public:
    SoundServer() {
        chmod(dir_.path().c_str(), 0700);
        socket_ = dir_.file("native");
        const std::string log = dir_.file("pulseaudio.log");
        Child daemon(
            {"pulseaudio", "--daemonize=yes", "-n", "--use-pid-file=yes", "--exit-idle-time=60",
             "--log-target=file:" + log, "--load=module-null-sink sink_name=sonel_test rate=48000",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
            server_environment(), dir_.file("pulseaudio.err"), false);
        // With --daemonize the starting process ends once the server is ready.
        started_ = daemon.started() && daemon.wait() == 0;
        std::FILE* f = std::fopen(dir_.file("run/pid").c_str(), "r");
        if (f) {
            long pid = 0;
            if (std::fscanf(f, "%ld", &pid) == 1) pid_ = static_cast<pid_t>(pid);
            std::fclose(f);
        }
        started_ = started_ && pid_ > 0;
    }
    ~SoundServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Not our child (it daemonised): wait until the process is gone.
        for (int i = 0; i < 500 && kill(pid_, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool started() const { return started_; }
    std::string why_not() const { return sonel::test::read_file_text(dir_.file("pulseaudio.log")); }
    const TempDir& dir() const { return dir_; }

    // What a client of this server runs with.
    Environment client_environment() const {
        return Environment({{"PULSE_SERVER", "unix:" + socket_}, {"HOME", dir_.path()}});
    }

  private:
    Environment server_environment() const {
        return Environment({{"HOME", dir_.path()},
                            {"XDG_RUNTIME_DIR", dir_.path()},
                            {"PULSE_RUNTIME_PATH", dir_.file("run")},
                            {"PULSE_STATE_PATH", dir_.file("state")}});
    }

    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool started_ = false;
};

// Soft noise with mark 0 from 1 s and mark 1 from 5 s, 9 s in all.
std::vector<float> both_marks() {
    std::vector<float> out(static_cast<size_t>(9 * kRate));
    uint32_t seed = 99;
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = 0.01f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    for (int index = 0; index < 2; ++index) {
        const auto start = static_cast<size_t>((index == 0 ? 1.0 : 5.0) * kRate);
        const std::vector<float> mark = sonel::test::to_float(sonel::tools::synthesize_mark(index));
        for (size_t i = 0; i < mark.size(); ++i) out[start + i] += 0.6f * mark[i];
    }
    return out;
}

// The first report of each mark in `sonel detect`'s lines ("FILE T mark=M ...").
std::map<int, double> first_reports(const std::string& detect_out) {
    std::map<int, double> first;
    std::istringstream in(detect_out);
    for (std::string line; std::getline(in, line);) {
        double t = 0;
        int mark = -1;
        const size_t at = line.find(" mark=");
        if (at == std::string::npos) continue;
        const size_t time_at = line.rfind(' ', at - 1);
        if (std::sscanf(line.c_str() + time_at, " %lf mark=%d", &t, &mark) == 2 &&
            !first.count(mark))
            first[mark] = t;
    }
    return first;
}

// The mark each occurrence was heard as, and when, from `sonel listen`'s
// lines while `wav` is played into the server's sink: listen runs with
// `extra` arguments until both marks have ended, then is stopped by SIGINT.
struct Heard {
    std::map<int, double> first;  // mark: time heard
    std::map<int, double> start;  // mark: where it started, once it ended
    std::string summary;          // the last line
};

void listen_to_playback(const SoundServer& server, const std::string& wav,
                        const std::vector<std::string>& extra, Heard* out) {
    const auto deadline = Clock::now() + kWatchdog;
    std::vector<std::string> args = {SONEL_BINARY, "listen", "--device", "sonel_test.monitor"};
    args.insert(args.end(), extra.begin(), extra.end());
    Child listen(args, server.client_environment(), server.dir().file("listen.err"));
    ASSERT_TRUE(listen.started());
    const auto banner = listen.next_line(deadline);
    ASSERT_TRUE(banner && banner->rfind("Listening to sonel_test.monitor", 0) == 0)
        << sonel::test::read_file_text(server.dir().file("listen.err"));

    Child play({"paplay", "--device=sonel_test", wav}, server.client_environment(),
               server.dir().file("paplay.err"), false);
    ASSERT_TRUE(play.started());
    std::map<int, double>& heard = out->first;
    std::map<int, int> best;
    std::vector<std::string> seen;
    while (best.size() < 2) {
        const auto line = listen.next_line(deadline);
        ASSERT_TRUE(line) << "listen stopped or timed out; lines so far:\n"
                          << testing::PrintToString(seen);
        seen.push_back(*line);
        double t = 0, from = 0, start = 0;
        int mark = -1, distance = 0, reports = 0, margin = 0;
        if (std::sscanf(line->c_str(), " %lf s mark %d heard, distance %d", &t, &mark, &distance) ==
            3) {
            EXPECT_FALSE(heard.count(mark)) << "mark " << mark << " heard twice: " << *line;
            heard[mark] = t;
            EXPECT_LE(distance, 2600);
        } else if (std::sscanf(line->c_str(),
                               " %lf s mark %d started at %lf s; %d report%*[s] from %lf s, best "
                               "distance %d (margin %d)",
                               &t, &mark, &start, &reports, &from, &distance, &margin) == 7) {
            ASSERT_TRUE(heard.count(mark)) << *line;
            EXPECT_LT(start, from) << *line;
            out->start[mark] = start;
            EXPECT_DOUBLE_EQ(from, heard[mark]);
            EXPECT_GE(reports, 1);
            EXPECT_EQ(margin, 2600 - distance);
            best[mark] = distance;
        } else {
            ADD_FAILURE() << "unexpected line: " << *line;
        }
    }
    EXPECT_EQ(play.wait(), 0) << sonel::test::read_file_text(server.dir().file("paplay.err"));
    listen.signal(SIGINT);
    const auto summary = listen.next_line(deadline);
    EXPECT_EQ(listen.wait(), 0);
    ASSERT_TRUE(summary);
    out->summary = *summary;
}

TEST(SonelListen, HearsBothMarksPlayedThroughTheSoundServerAtTheirTimes) {
    SoundServer server;
    ASSERT_TRUE(server.started()) << server.why_not();
    const std::string wav = server.dir().file("both.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              both_marks()));
    const sonel::test::Finished file = sonel::test::run_program(
        {SONEL_BINARY, "detect", wav}, Environment(), server.dir().file("detect"));
    ASSERT_EQ(file.status, 0) << file.err;
    const std::map<int, double> expected = first_reports(file.out);
    ASSERT_EQ(expected.size(), 2u) << file.out;

    Heard heard;
    ASSERT_NO_FATAL_FAILURE(listen_to_playback(server, wav, {}, &heard));
    EXPECT_NE(heard.summary.find(": 2 occurrences."), std::string::npos) << heard.summary;

    // The live times are the file's, shifted by when playback began; the
    // server's conversions to 48 kHz and back move each by well under 0.1 s.
    const double offset = heard.first[0] - expected.at(0);
    EXPECT_GT(offset, -0.2);
    EXPECT_LT(offset, 30.0);
    EXPECT_NEAR(heard.first[1] - expected.at(1), offset, 0.1);
    EXPECT_LT(heard.first[0], heard.first[1]);
    // Each is placed where it started, the file's 1 s and 5 s shifted alike.
    ASSERT_EQ(heard.start.size(), 2u);
    EXPECT_NEAR(heard.start[0] - 1.0, offset, 0.1);
    EXPECT_NEAR(heard.start[1] - 5.0, offset, 0.1);
}

// With --marks naming the two marks' recordings the other way round, the
// mark played first is heard as mark 1.
TEST(SonelListen, MarksGivenAsRecordingsAreTheOnesListenedFor) {
    SoundServer server;
    ASSERT_TRUE(server.started()) << server.why_not();
    const std::string wav = server.dir().file("both.wav");
    ASSERT_TRUE(sonel::test::write_audio_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              both_marks()));
    const std::string swapped[2] = {server.dir().file("m0.wav"), server.dir().file("m1.wav")};
    for (int m = 0; m < 2; ++m) {
        ASSERT_TRUE(sonel::test::write_audio_file(
            swapped[m], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
            sonel::test::to_float(sonel::tools::synthesize_mark(1 - m))));
    }
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(
        listen_to_playback(server, wav, {"--marks", swapped[0], swapped[1]}, &heard));
    EXPECT_LT(heard.first[1], heard.first[0]);
}

TEST(SonelListen, UnknownDeviceOrNoServerFailsWithTheReason) {
    SoundServer server;
    ASSERT_TRUE(server.started()) << server.why_not();
    const struct {
        const char* what;
        Environment env;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"unknown device",
         server.client_environment(),
         {SONEL_BINARY, "listen", "--device", "no_such_source", "--seconds", "1"},
         "sonel listen: no source 'no_such_source' on the sound server\n"},
        {"no server",
         Environment({{"PULSE_SERVER", "unix:" + server.dir().file("none")},
                      {"HOME", server.dir().path()}}),
         {SONEL_BINARY, "listen", "--seconds", "1"},
         "sonel listen: cannot record from the default source: Connection refused\n"},
        {"mark recording missing",
         server.client_environment(),
         {SONEL_BINARY, "listen", "--marks", server.dir().file("no0.wav"),
          server.dir().file("no1.wav"), "--seconds", "1"},
         nullptr},
    };
    for (const auto& c : cases) {
        const sonel::test::Finished run =
            sonel::test::run_program(c.args, c.env, server.dir().file("case"));
        EXPECT_EQ(run.status, 1) << c.what;
        // Both recordings are read, and each one's failure named.
        const std::string message =
            c.message ? c.message
                      : server.dir().file("no0.wav") + ": no such file or directory\n" +
                            server.dir().file("no1.wav") + ": no such file or directory\n";
        EXPECT_EQ(run.err, message) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
    }
}

}  // namespace
