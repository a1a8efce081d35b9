// sonel detect on a URL: a live stream from a real HTTP server on 127.0.0.1
// (tests/stream_server.py), reported as it plays, with the wall clock beside
// the stream's time, through a connection cut in the middle; and playlists
// that name what a stream may not open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/sonel_cli_support.h"

namespace sonel::test {
namespace {

using Clock = std::chrono::steady_clock;
// Only a bound for a test gone wrong; every wait below ends on a line seen.
constexpr auto kGiveUp = std::chrono::seconds(120);

const std::string kServer = std::string(SONEL_SOURCE_DIR) + "/tests/stream_server.py";

// The server's port, from its first line.
int server_port(Child& server) {
    const auto line = server.next_line(Clock::now() + kGiveUp);
    int port = 0;
    return line && std::sscanf(line->c_str(), "port %d", &port) == 1 ? port : 0;
}

// GET `path` from the server and wait for its answer.
bool http_get(int port, const std::string& path) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    ok = ok && write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    char answer[256];
    ok = ok && read(s, answer, sizeof answer) > 0;
    if (s >= 0) close(s);
    return ok;
}

struct StampedReport {
    double time = 0;
    std::string utc;
    int mark = -1, distance = 0;
};

// Whether `s` is ISO 8601 UTC to the millisecond: 2027-01-02T21:04:05.123Z.
bool is_utc_stamp(const std::string& s) {
    const std::string form = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (s.size() != form.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i])
            return false;
    return true;
}

// "URL TIME UTC mark=M event=E distance=D"; fails the test on another line.
StampedReport parse_stamped(const std::string& url, const std::string& line) {
    StampedReport r;
    const std::string rest = line.rfind(url + " ", 0) == 0 ? line.substr(url.size() + 1) : "";
    char utc[64] = "";
    int event = 0;
    const bool fields = std::sscanf(rest.c_str(), "%lf %63s mark=%d event=%d distance=%d", &r.time,
                                    utc, &r.mark, &event, &r.distance) == 5;
    char again[256];
    std::snprintf(again, sizeof again, "%.3f %s mark=%d event=%d distance=%d", r.time, utc, r.mark,
                  event, r.distance);
    const bool ok = fields && rest == again && is_utc_stamp(utc) && event == 351 + r.mark &&
                    (r.mark == 0 || r.mark == 1);
    EXPECT_TRUE(ok) << "unexpected line: " << line;
    if (!ok) return StampedReport{};
    r.utc = utc;
    return r;
}

// The wall clock, as the tool prints it, to the second.
std::string utc_seconds(std::time_t t) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// The best report of `mark` in the file read to its end, as a reference.
DetectLine best_in_file(const TempDir& dir, const std::string& file, int mark) {
    const Outcome run = run_sonel(dir, {"detect", file});
    EXPECT_EQ(run.status, 0) << run.err;
    DetectLine best{};
    best.distance = INT32_MAX;
    for (const DetectLine& d : parse_detect(run.out))
        if (d.mark == mark && d.distance < best.distance) best = d;
    return best;
}

TEST(SonelStream, AStreamIsReportedAsItPlaysAndSurvivesADroppedConnection) {
    TempDir dir;
    // Mark 0 at 1 s and mark 1 at 8 s of 14 s, as a 128 kbit/s MP3 stream;
    // the first connection is cut at 6.5 s, between them.
    std::vector<Placed> placed;
    const std::vector<float> programme = marks_in_noise({{0, 1.0}, {1, 8.0}}, 14.0, &placed);
    const std::string wav = dir.file("programme.wav"), mp3 = dir.file("programme.mp3");
    ASSERT_TRUE(write_audio_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, programme));
    ASSERT_TRUE(ffmpeg_convert(wav, {"-c:a", "libmp3lame", "-b:a", "128k"}, mp3));
    const DetectLine file_best = best_in_file(dir, mp3, 1);
    ASSERT_EQ(file_best.mark, 1);
    const auto size = static_cast<double>(read_bytes(mp3).size());
    const std::string drop_at = std::to_string(static_cast<int64_t>(size * 6.5 / 14.0));

    Child server({"python3", kServer, mp3, drop_at}, Environment(), dir.file("server.err"));
    ASSERT_TRUE(server.started());
    const int port = server_port(server);
    ASSERT_GT(port, 0) << read_file_text(dir.file("server.err"));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live";
    const std::time_t started = std::time(nullptr);
    Child tool({SONEL_BINARY, "detect", url}, Environment(), dir.file("tool.err"));
    ASSERT_TRUE(tool.started());

    // Mark 0 comes while the first connection is still open: the stream has
    // not ended, its reports are printed as they are found.
    auto next_report = [&](int mark) {
        for (auto line = tool.next_line(Clock::now() + kGiveUp); line;
             line = tool.next_line(Clock::now() + kGiveUp)) {
            const StampedReport r = parse_stamped(url, *line);
            if (r.mark == mark || r.mark < 0) return r;
        }
        return StampedReport{};
    };
    const StampedReport first = next_report(0);
    ASSERT_EQ(first.mark, 0) << read_file_text(dir.file("tool.err"));
    EXPECT_NEAR(first.time, placed[0].end, 1.5);
    // The stamp is this wall clock's, in UTC.
    EXPECT_GE(first.utc.substr(0, 19), utc_seconds(started));
    EXPECT_LE(first.utc.substr(0, 19), utc_seconds(std::time(nullptr)));

    ASSERT_TRUE(http_get(port, "/drop"));
    const StampedReport second = next_report(1);
    ASSERT_EQ(second.mark, 1) << read_file_text(dir.file("tool.err"));
    // The stream's time went on through the reconnection: mark 1 is where it
    // is in the file, to the few milliseconds lost at the cut.
    StampedReport best = second;
    for (auto line = tool.next_line(Clock::now() + kGiveUp); line && best.mark == 1;
         line = tool.next_line(Clock::now() + kGiveUp)) {
        const StampedReport r = parse_stamped(url, *line);
        if (r.mark != 1) break;
        if (r.distance < best.distance) best = r;
        if (r.distance > best.distance + 500) break;  // past the best
    }
    EXPECT_NEAR(best.time, file_best.time, 0.1);
    EXPECT_LT(best.distance, 1000);

    const std::string err = read_file_text(dir.file("tool.err"));
    EXPECT_NE(err.find(url + ": connection lost at "), std::string::npos) << err;
    EXPECT_NE(err.find(url + ": reconnected"), std::string::npos) << err;
    // It does not end by itself; stopped, it goes.
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(), 128 + SIGTERM);
}

// A file on a web server has an end: read to it, the reports are the file's
// and the tool ends by itself. --follow stamps the lines of any input. A
// stream with no end is for detect alone.
TEST(SonelStream, AFileOnAServerEndsAndFollowStampsAnyInput) {
    TempDir dir;
    const std::vector<float> programme = marks_in_noise({{0, 1.0}}, 5.0);
    const std::string wav = dir.file("programme.wav"), mp3 = dir.file("programme.mp3");
    ASSERT_TRUE(write_audio_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, programme));
    ASSERT_TRUE(ffmpeg_convert(wav, {"-c:a", "libmp3lame", "-b:a", "128k"}, mp3));
    const std::string half = std::to_string(read_bytes(mp3).size() / 2);
    Child server({"python3", kServer, mp3, half}, Environment(), dir.file("server.err"));
    const int port = server_port(server);
    ASSERT_GT(port, 0) << read_file_text(dir.file("server.err"));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file";

    const Outcome local = run_sonel(dir, {"detect", "--follow", mp3});
    const Outcome remote = run_sonel(dir, {"detect", url});
    ASSERT_EQ(local.status, 0) << local.err;
    ASSERT_EQ(remote.status, 0) << remote.err;
    const auto a = lines(local.out), b = lines(remote.out);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size()) << local.out << remote.out;
    for (size_t i = 0; i < a.size(); ++i) {
        const StampedReport x = parse_stamped(mp3, a[i]), y = parse_stamped(url, b[i]);
        EXPECT_EQ(x.mark, y.mark);
        EXPECT_EQ(x.time, y.time);
        EXPECT_EQ(x.distance, y.distance);
    }

    // A stream with no end is followed by detect only: check, which keeps
    // the whole recording, refuses it rather than grow without end.
    const std::string live = "http://127.0.0.1:" + std::to_string(port) + "/live";
    const Outcome checked = run_sonel(dir, {"check", live});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_NE(checked.err.find("which only sonel detect follows"), std::string::npos)
        << checked.err;
}

// A playlist fetched over HTTP that names a segment of another protocol or a
// local file (here a recording with both marks) gets nothing read: the tool
// fails on it and reports no mark.
TEST(SonelStream, APlaylistCannotMakeItOpenOtherThings) {
    TempDir dir;
    const std::vector<float> programme = marks_in_noise({{0, 1.0}, {1, 5.0}}, 9.0);
    const std::string wav = dir.file("programme.wav"), mp3 = dir.file("programme.mp3");
    ASSERT_TRUE(write_audio_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, programme));
    ASSERT_TRUE(ffmpeg_convert(wav, {"-c:a", "libmp3lame", "-b:a", "128k"}, mp3));
    // A port where something listens, to see that nobody comes.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const std::string other = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));

    auto playlist = [](const std::string& segment) {
        return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9,\n" + segment + "\n#EXT-X-ENDLIST\n";
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/local.m3u8", playlist("file://" + mp3)},
        {"/local-path.m3u8", playlist(mp3)},
        {"/ftp.m3u8", playlist("ftp://" + other + "/programme.mp3")},
        {"/tcp.m3u8", playlist("tcp://" + other)},
        {"/encrypted-local.m3u8", playlist("crypto+file://" + mp3)},
    };
    std::vector<std::string> args = {"python3", kServer, mp3, "0"};
    for (const auto& [name, text] : cases) {
        args.push_back(name);
        args.push_back(text);
    }
    Child server(args, Environment(), dir.file("server.err"));
    const int port = server_port(server);
    ASSERT_GT(port, 0) << read_file_text(dir.file("server.err"));
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + name;
        const Outcome run = run_sonel(dir, {"detect", url});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(url + ": ", 0), 0u) << run.err;
    }
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a playlist reached " << other;

    // Other schemes are not opened at all.
    const Outcome ftp = run_sonel(dir, {"detect", "ftp://" + other + "/programme.mp3"});
    EXPECT_EQ(ftp.status, 1);
    EXPECT_NE(ftp.err.find("is not read"), std::string::npos) << ftp.err;
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    close(listener);
}

}  // namespace
}  // namespace sonel::test
