// sonel detect on real material: input from every form a producer has
// (pipes, raw PCM, video files, cut and bad files) and what it tells of the
// marks (occurrences, the closest approach, per-file JSON records, marks
// given at run time); the tool's version and manual.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "tests/sonel_cli_support.h"

namespace {

using namespace sonel::test;

// Three marks in 14 s: mark 0, mark 1, mark 0 again.
struct Scene {
    std::vector<float> samples;
    std::vector<Placed> marks;
};
Scene three_marks() {
    Scene s;
    s.samples = marks_in_noise({{0, 1.0}, {1, 5.5}, {0, 10.0}}, 14.0, &s.marks);
    return s;
}

void write_wav16(const std::string& path, const std::vector<float>& samples, int channels = 1) {
    ASSERT_TRUE(write_audio_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, channels, samples));
}

int best_distance(const std::vector<DetectLine>& found, int mark) {
    int best = 99999;
    for (const auto& d : found)
        if (d.mark == mark) best = std::min(best, d.distance);
    return best;
}

// The "FILE mark=M closest=D at=T margin=G" lines of one file, by mark.
struct ClosestLine {
    int distance = -1;
    double at = 0;
    int margin = 0;
};
std::map<int, ClosestLine> parse_closest(const std::string& out, const std::string& file) {
    std::map<int, ClosestLine> found;
    for (const auto& line : lines(out)) {
        if (line.find(" closest=") == std::string::npos || line.rfind(file + " mark=", 0) != 0)
            continue;
        int mark = -1;
        ClosestLine c;
        const char* rest = line.c_str() + file.size();
        if (std::sscanf(rest, " mark=%d closest=%d at=%lf margin=%d", &mark, &c.distance, &c.at,
                        &c.margin) == 4 ||
            std::sscanf(rest, " mark=%d closest=none", &mark) == 1)
            found[mark] = c;
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    return found;
}

// Standard input fed by ffmpeg, as a WAV stream (whose header announces no
// length), an MP3 stream and raw PCM of either format.
TEST(SonelDetectInput, StandardInputFromFfmpegInAPipe) {
    TempDir dir;
    const Recording r = mark_in_noise(1);
    write_wav16(dir.file("in.wav"), r.samples);
    const struct {
        const char* what;
        const char* producer;  // writes "$1" to its stdout
        std::vector<std::string> sonel;
    } cases[] = {
        {"wav", "-f wav", {"detect", "-"}},
        {"mp3", "-c:a libmp3lame -f mp3", {"detect", "-"}},
        {"s16le 48 kHz stereo",
         "-ar 48000 -ac 2 -f s16le",
         {"detect", "--raw", "--rate", "48000", "--channels", "2", "--format", "s16le", "-"}},
        {"f32le 22.05 kHz",
         "-ar 22050 -f f32le",
         {"detect", "--raw", "--rate=22050", "--channels=1", "--format=f32le", "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script =
            std::string("ffmpeg -nostdin -v error -i \"$1\" ") + c.producer + " - | \"$0\"";
        for (const auto& a : c.sonel) script += " " + a;
        const Outcome run = run_pipeline(dir, script, {dir.file("in.wav")});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const auto found = parse_detect(run.out);
        for (const auto& d : found) EXPECT_EQ(d.file, "-");
        expect_mark_found(found, r, 1);
    }
}

// The first audio stream of a video file, whatever comes before it.
TEST(SonelDetectInput, TheAudioOfVideoFiles) {
    TempDir dir;
    const Recording r = mark_in_noise(0);
    write_wav16(dir.file("in.wav"), r.samples);
    for (const char* name : {"v.mp4", "v.mkv", "v.mov"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(run_program({"ffmpeg",
                                 "-nostdin",
                                 "-v",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc=size=64x48:rate=10",
                                 "-i",
                                 dir.file("in.wav"),
                                 "-map",
                                 "0:v",
                                 "-map",
                                 "1:a",
                                 "-c:v",
                                 "mpeg4",
                                 "-c:a",
                                 "aac",
                                 "-shortest",
                                 dir.file(name)}));
        const Outcome run = run_sonel(dir, {"detect", dir.file(name)});
        EXPECT_EQ(run.status, 0) << run.err;
        expect_mark_found(parse_detect(run.out), r, 0);
    }
}

// A file cut after its mark: the mark is still reported, the cut is said on
// standard error at about where it was made, and the exit status is 1.
TEST(SonelDetectInput, CutFilesAreScannedAsFarAsTheyDecode) {
    TempDir dir;
    std::vector<Placed> placed;
    write_wav16(dir.file("in.wav"), marks_in_noise({{0, 1.0}}, 10.0, &placed));
    for (const char* name : {"c.wav", "c.flac", "c.mp3", "c.ogg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ffmpeg_convert(dir.file("in.wav"), {}, dir.file(name)));
        const auto bytes = read_bytes(dir.file(name));
        write_bytes(dir.file(name), {bytes.begin(), bytes.begin() + bytes.size() * 7 / 10});
        const Outcome run = run_sonel(dir, {"detect", dir.file(name)});
        EXPECT_EQ(run.status, 1);
        const auto found = parse_detect(run.out);
        EXPECT_FALSE(found.empty());
        double at = 0;
        const std::string prefix = dir.file(name) + ": truncated or damaged after ";
        ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        ASSERT_EQ(std::sscanf(run.err.c_str() + prefix.size(), "%lf s (", &at), 1) << run.err;
        EXPECT_GT(at, 6.0);
        EXPECT_LT(at, 7.5);
        EXPECT_EQ(lines(run.err).size(), 1u);
        // The JSON record says the same.
        const Outcome json = run_sonel(dir, {"detect", "--json", dir.file(name)});
        const std::string record = lines(json.out).back();
        EXPECT_NE(record.find("\"status\":\"error\",\"reason\":\"truncated or damaged after "),
                  std::string::npos)
            << record;
        EXPECT_NEAR(json_number(record, "duration"), at, 0.5) << record;
    }
}

// Writes `bytes` into the FIFO in pieces, each only once the reader has
// taken all of the one before (the pipe is empty), so the reader meets
// short reads and waits; it ends when all is written or the reader is gone.
void feed_slowly(const std::string& fifo, const std::vector<char>& bytes) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const size_t pieces[] = {7, 100, 4000, 65536};
    size_t done = 0;
    for (int k = 0; done < bytes.size(); ++k) {
        const size_t n = std::min(pieces[std::min(k, 3)], bytes.size() - done);
        if (write(fd, bytes.data() + done, n) != static_cast<ssize_t>(n)) break;
        done += n;
        for (int unread = 1; unread > 0;) {
            pollfd p{fd, 0, 0};
            if (poll(&p, 1, 10) > 0 && (p.revents & (POLLERR | POLLHUP))) break;
            if (ioctl(fd, FIONREAD, &unread) != 0) break;
        }
    }
    close(fd);
}

// The table of bad input: each gets "FILE: reason" on stderr (or a
// warning) and the exit status says so; stdout holds only whole lines.
TEST(SonelDetectInput, BadInputGetsAReason) {
    std::signal(SIGPIPE, SIG_IGN);  // a FIFO's reader may be gone
    TempDir dir;
    const Recording r = mark_in_noise(0);
    write_wav16(dir.file("good.wav"), r.samples);
    const auto wav = read_bytes(dir.file("good.wav"));
    auto patched = [&](const char* name, size_t at, uint32_t value, int bytes) {
        auto b = wav;
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
        write_bytes(dir.file(name), b);
        return dir.file(name);
    };
    const std::string huge = patched("huge_data.wav", 40, 0x7ffffff0u, 4);  // data chunk size
    const std::string fast = patched("rate_4ghz.wav", 24, 4000000000u, 4);
    const std::string slow = patched("rate_1hz.wav", 24, 1u, 4);
    const std::string wide = patched("channels.wav", 22, 60000u, 2);
    const std::string locked = dir.file("locked.wav");
    write_bytes(locked, wav);
    chmod(locked.c_str(), 0);
    const std::string fifo = dir.file("slow.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    enum class Out { nothing, mark };
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;  // a line of stderr starts with this
        Out out;
        std::function<void()> writer;  // runs beside sonel
        bool honour_permissions;
    } cases[] = {
        {"header claiming an absurd data size",
         {huge},
         1,
         huge + ": truncated or damaged after",
         Out::mark,
         {},
         false},
        {"header claiming 4 GHz", {fast}, 1, fast + ": ", Out::nothing, {}, false},
        {"header claiming 1 Hz",
         {slow},
         1,
         slow + ": sample rate of 1 Hz",
         Out::nothing,
         {},
         false},
        {"header claiming 60000 channels",
         {wide},
         1,
         wide + ": 60000 channels",
         Out::nothing,
         {},
         false},
        {"a FIFO with a slow writer",
         {fifo},
         0,
         "",
         Out::mark,
         [&] { feed_slowly(fifo, wav); },
         false},
        {"a directory", {dir.path()}, 1, dir.path() + ": is a directory", Out::nothing, {}, false},
        {"/dev/zero", {"/dev/zero"}, 1, "/dev/zero: not an audio file", Out::nothing, {}, false},
        {"a file without read permission",
         {locked},
         1,
         locked + ": permission denied",
         Out::nothing,
         {},
         true},
        {"a buffer longer than a second",
         {"--buffer", "100000", dir.file("good.wav")},
         0,
         "sonel detect: warning: a buffer of 100000 samples is 2.27 s",
         Out::mark,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"detect"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::thread writer;
        if (c.writer) writer = std::thread(c.writer);
        RunOptions options;
        options.honour_permissions = c.honour_permissions;
        const Outcome run = run_sonel(dir, args, options);
        if (writer.joinable()) writer.join();
        EXPECT_EQ(run.status, c.status) << run.err;
        const auto err = lines(run.err);
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            ASSERT_EQ(err.size(), 1u) << run.err;
            EXPECT_EQ(err[0].rfind(c.err, 0), 0u) << err[0];
        }
        if (c.out == Out::nothing) {
            EXPECT_EQ(run.out, "");
        } else {
            ASSERT_FALSE(run.out.empty());
            EXPECT_EQ(run.out.back(), '\n');
            const auto found = parse_detect(run.out);
            ASSERT_FALSE(found.empty());
            for (const auto& d : found) EXPECT_EQ(d.mark, 0);
        }
    }
}

// Converted from 48 kHz to 44.1 kHz the mark comes as close to its reference
// as in the original. (With the previous reader, soxr at its high quality,
// the same material gave 2 bits more for mark 0 and 1 bit less for mark 1.)
TEST(SonelDetectInput, ResamplingKeepsTheMarkAsCloseAsAt44100) {
    TempDir dir;
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index);
        write_wav16(dir.file("m44.wav"), mark_in_noise(index).samples);
        ASSERT_TRUE(run_program({"sox", dir.file("m44.wav"), "-r", "48000", dir.file("m48.wav")}));
        int closest[2] = {0, 0};
        for (const int k : {0, 1}) {
            const std::string file = dir.file(k == 0 ? "m44.wav" : "m48.wav");
            const Outcome run = run_sonel(dir, {"detect", "--closest", file});
            ASSERT_EQ(run.status, 0) << run.err;
            closest[k] = parse_closest(run.out, file)[index].distance;
        }
        EXPECT_LT(closest[0], 400);
        EXPECT_LE(std::abs(closest[1] - closest[0]), 10) << closest[0] << " " << closest[1];
    }
}

// Channels that cancel in band when mixed to mono are warned about, naming
// the file and where, through each decoding path (libsndfile for the WAV,
// FFmpeg's s16 and planar float decoders for FLAC and MP3); channels in phase
// or merely unrelated are not.
TEST(SonelDetectInput, ChannelsThatCancelInTheMonoMixAreWarnedAbout) {
    TempDir dir;
    // 1 s of noise, the mark (2.8 s), 1 s of noise: the left channel. The
    // right one holds the noise and the mark each times a gain, and with a
    // noise gain of 0 a noise of its own instead.
    const Recording r = mark_in_noise(0);
    const std::vector<float> mark = to_float(sonel::tools::synthesize_mark(0));
    const auto first = static_cast<size_t>(r.mark_start * 44100);
    const auto stereo = [&](float noise_gain, float mark_gain) {
        std::vector<float> out;
        uint32_t seed = 77;
        for (size_t i = 0; i < r.samples.size(); ++i) {
            const float m = i >= first && i < first + mark.size() ? 0.7f * mark[i - first] : 0.0f;
            const float noise = r.samples[i] - m;
            seed = seed * 1664525u + 1013904223u;
            const float own = 0.01f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            out.push_back(noise + m);
            out.push_back((noise_gain == 0 ? own : noise_gain * noise) + mark_gain * m);
        }
        return out;
    };
    write_wav16(dir.file("in phase.wav"), stereo(1, 1), 2);
    write_wav16(dir.file("unrelated.wav"), stereo(0, 1), 2);
    write_wav16(dir.file("inverted.wav"), stereo(-1, -1), 2);
    write_wav16(dir.file("mark inverted.wav"), stereo(1, -1), 2);
    ASSERT_TRUE(ffmpeg_convert(dir.file("inverted.wav"), {}, dir.file("inverted.flac")));
    ASSERT_TRUE(ffmpeg_convert(dir.file("inverted.wav"), {"-ar", "48000", "-b:a", "192k"},
                               dir.file("inverted.mp3")));
    const struct {
        std::string file;
        std::string stretch;  // "" when nothing cancels
    } cases[] = {
        {"in phase.wav", ""},
        {"unrelated.wav", ""},
        {"inverted.wav", "for 4.8 s between 0.0 and 4.8 s"},
        {"inverted.flac", "for 4.8 s between 0.0 and 4.8 s"},
        {"inverted.mp3", "for 4.8 s between 0.0 and 4.8 s"},
        // The mark alone cancels: the seconds it fills, and the last with 0.8 s of it.
        {"mark inverted.wav", "for 3.0 s between 1.0 and 4.0 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        const Outcome run = run_sonel(dir, {"detect", "--json", path});
        EXPECT_EQ(run.status, 0) << run.err;  // a warning, not a failure
        const std::vector<std::string> out = lines(run.out);
        ASSERT_FALSE(out.empty());
        const std::string& record = out.back();
        if (c.stretch.empty()) {
            EXPECT_EQ(run.err, "");
            EXPECT_NE(record.find("\"cancellation\":null}"), std::string::npos) << record;
            EXPECT_FALSE(json_reports(run.out).empty()) << "the mark is heard in the mix";
            continue;
        }
        EXPECT_EQ(run.err.rfind(path + ": warning: its channels cancel each other between 300 Hz "
                                       "and 2 kHz when mixed to mono",
                                0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find(c.stretch), std::string::npos) << run.err;
        EXPECT_NE(record.find("\"cancellation\":{\"first\":"), std::string::npos) << record;
        EXPECT_TRUE(json_reports(run.out).empty()) << "the mark is lost in the mix";
    }
}

// The "FILE mark=M event=E start=S reports=N best=D margin=G" lines.
struct OccurrenceLine {
    int mark = -1, event = 0, best = 0, margin = 0;
    double at = 0;
    size_t reports = 0;
};
std::vector<OccurrenceLine> parse_occurrences(const std::string& out, const std::string& file) {
    std::vector<OccurrenceLine> found;
    for (const auto& line : lines(out)) {
        OccurrenceLine o;
        if (line.rfind(file + " ", 0) != 0 ||
            std::sscanf(line.c_str() + file.size(),
                        " mark=%d event=%d start=%lf reports=%zu best=%d margin=%d", &o.mark,
                        &o.event, &o.at, &o.reports, &o.best, &o.margin) != 6)
            ADD_FAILURE() << "unexpected line: " << line;
        else
            found.push_back(o);
    }
    return found;
}

// A mark is placed where it starts to within a frame's hop (512 samples)
// either side: the detector meets it at any offset against its frames.
constexpr double kPlacedWithin = 512 / kRate;

// Each occurrence sums up its chain of reports and is placed where its mark
// starts; a mark played twice is two.
TEST(SonelDetectOutput, OccurrencesSumUpTheirReports) {
    TempDir dir;
    const Scene scene = three_marks();
    const std::string file = dir.file("scene.wav");
    write_wav16(file, scene.samples);
    const Outcome reports = run_sonel(dir, {"detect", file});
    const Outcome text = run_sonel(dir, {"detect", "--occurrences", file});
    const Outcome json = run_sonel(dir, {"detect", "--occurrences", "--json", file});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto found = parse_detect(reports.out);
    const auto occurrence_lines = parse_occurrences(text.out, file);
    const auto json_lines = json_reports(json.out);
    ASSERT_EQ(occurrence_lines.size(), scene.marks.size()) << text.out;
    ASSERT_EQ(json_lines.size(), scene.marks.size()) << json.out;
    for (size_t i = 0; i < scene.marks.size(); ++i) {
        SCOPED_TRACE(i);
        const Placed& p = scene.marks[i];
        // The reports that belong to this placement, told apart by where they fall.
        std::vector<DetectLine> mine;
        for (const auto& d : found)
            if (d.mark == p.index && d.time > p.start && d.time < p.end + kHistorySeconds)
                mine.push_back(d);
        ASSERT_FALSE(mine.empty());
        const int best = best_distance(mine, p.index);
        const OccurrenceLine& o = occurrence_lines[i];
        EXPECT_EQ(o.mark, p.index);
        EXPECT_EQ(o.event, 351 + p.index);
        EXPECT_NEAR(o.at, p.start, kPlacedWithin);
        EXPECT_EQ(o.reports, mine.size());
        EXPECT_EQ(o.best, best);
        EXPECT_EQ(o.margin, 2600 - best);
        const std::string& j = json_lines[i];
        EXPECT_EQ(json_number(j, "reference"), p.index) << j;
        EXPECT_NEAR(json_number(j, "start"), o.at, 0.0005) << j;
        EXPECT_NEAR(json_number(j, "first"), mine.front().time, 0.0005) << j;
        EXPECT_NEAR(json_number(j, "last"), mine.back().time, 0.0005) << j;
        EXPECT_EQ(json_number(j, "reports"), static_cast<double>(mine.size())) << j;
        EXPECT_EQ(json_number(j, "best"), best) << j;
        EXPECT_EQ(json_number(j, "margin"), 2600 - best) << j;
    }
}

// Marks placed back to back, as close as embed allows, are one occurrence
// each, at its start, up to the longest buffer detect does not warn of; the
// rests of buffers dropped after reports do not split a mark into several,
// whatever the buffer: with buffers of a second (each report a second after
// the one before in the file) every occurrence is still one placed mark.
TEST(SonelDetectOutput, OccurrencesHoldUpToTheBufferWarnedOf) {
    TempDir dir;
    std::vector<Placed> close;
    write_wav16(dir.file("close.wav"),
                marks_in_noise({{0, 1.0}, {0, 3.8}, {1, 6.6}, {0, 9.4}}, 13.0, &close));
    const Scene apart = three_marks();
    write_wav16(dir.file("apart.wav"), apart.samples);
    constexpr int kLongest = 9264;  // (123480 - 102904 - 4 * 512) / 2: 2.8 s marks
    for (const int buffer : {2048, 4096, kLongest}) {
        SCOPED_TRACE(buffer);
        const Outcome run = run_sonel(dir, {"detect", "--occurrences", "--buffer",
                                            std::to_string(buffer), dir.file("close.wav")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const auto found = parse_occurrences(run.out, dir.file("close.wav"));
        ASSERT_EQ(found.size(), close.size()) << run.out;
        for (size_t i = 0; i < close.size(); ++i) {
            EXPECT_EQ(found[i].mark, close[i].index) << i;
            EXPECT_NEAR(found[i].at, close[i].start, kPlacedWithin) << i;
        }
    }
    const Outcome warned = run_sonel(dir, {"detect", "--occurrences", "--buffer",
                                           std::to_string(kLongest + 1), dir.file("close.wav")});
    EXPECT_NE(warned.err.find("sonel detect: warning: a buffer of 9265 samples is 0.21 s"),
              std::string::npos)
        << warned.err;
    EXPECT_NE(warned.err.find("buffers of more than 9264 samples a mark placed right after"),
              std::string::npos)
        << warned.err;

    const Outcome second =
        run_sonel(dir, {"detect", "--occurrences", "--buffer", "44100", dir.file("apart.wav")});
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.err.find("sonel detect: warning: a buffer of 44100 samples"),
              std::string::npos);
    const auto found = parse_occurrences(second.out, dir.file("apart.wav"));
    ASSERT_FALSE(found.empty());
    std::set<size_t> placements;
    for (const auto& o : found) {
        size_t at = apart.marks.size();
        for (size_t i = 0; i < apart.marks.size(); ++i)
            if (apart.marks[i].index == o.mark && std::abs(apart.marks[i].start - o.at) < 0.05)
                at = i;
        ASSERT_LT(at, apart.marks.size()) << "an occurrence at no mark: " << second.out;
        EXPECT_TRUE(placements.insert(at).second) << "a mark counted twice: " << second.out;
    }
}

// The closest approach of each mark: for a mark that was heard its best
// report, for one that was not how far it stayed from the threshold.
TEST(SonelDetectOutput, ClosestTellsHowNearEachMarkCame) {
    TempDir dir;
    const Recording r = mark_in_noise(1);
    const std::string with_mark = dir.file("m1.wav"), quiet = dir.file("quiet.wav"),
                      tiny = dir.file("tiny.wav");
    write_wav16(with_mark, r.samples);
    write_wav16(quiet, marks_in_noise({}, 5.0));
    write_wav16(tiny, marks_in_noise({}, 0.1));
    const Outcome run = run_sonel(dir, {"detect", "--closest", with_mark, quiet, tiny});
    ASSERT_EQ(run.status, 0) << run.err;

    std::string report_lines;
    for (const auto& line : lines(run.out))
        if (line.find(" closest=") == std::string::npos) report_lines += line + "\n";
    const auto reported = parse_detect(report_lines);
    auto heard = parse_closest(run.out, with_mark);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].distance, best_distance(reported, 1));
    EXPECT_EQ(heard[1].margin, 2600 - heard[1].distance);
    EXPECT_GT(heard[0].distance, 2600);
    EXPECT_EQ(heard[0].margin, 2600 - heard[0].distance);
    auto missed = parse_closest(run.out, quiet);
    ASSERT_EQ(missed.size(), 2u);
    for (const int m : {0, 1}) {
        EXPECT_GT(missed[m].distance, 2600);
        EXPECT_GT(missed[m].at, 8185 / kRate - 0.001);
        EXPECT_LE(missed[m].at, 5.0);
    }
    const auto none = parse_closest(run.out, tiny);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none.at(0).distance, -1);  // "closest=none"
}

// One record per file, in the order given, whatever the workers; errors and
// files with nothing found included; names that are not UTF-8 escaped.
TEST(SonelDetectOutput, JsonRecordsForEveryFileInOrder) {
    TempDir dir;
    const std::string found = dir.file("found.wav"), nothing = dir.file("caf\xc3\xa9.wav"),
                      odd = dir.file("odd\xff\xfe.wav"), missing = dir.file("missing.wav"),
                      cut = dir.file("cut.flac");
    write_wav16(found, mark_in_noise(0).samples);
    write_wav16(nothing, marks_in_noise({}, 3.0));
    write_wav16(odd, mark_in_noise(1).samples);
    ASSERT_TRUE(ffmpeg_convert(found, {}, cut));
    const auto flac = read_bytes(cut);
    write_bytes(cut, {flac.begin(), flac.begin() + flac.size() / 2});
    const std::string odd_json = dir.file("odd\\udcff\\udcfe.wav");

    std::string first_run;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const Outcome run =
            run_sonel(dir, {"detect", "--json", "-j", jobs, found, missing, nothing, odd, cut});
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> records;
        for (const auto& line : lines(run.out)) {
            for (const unsigned char ch : line) EXPECT_NE(ch, 0xff) << "raw byte in " << line;
            if (line.find("\"status\":") != std::string::npos) records.push_back(line);
        }
        ASSERT_EQ(records.size(), 5u) << run.out;
        const struct {
            std::string file, status, reason;
        } expected[] = {
            {found, "ok", "null"},
            {missing, "error", "\"no such file or directory\""},
            {nothing, "ok", "null"},
            {odd_json, "ok", "null"},
            {cut, "error", "\"truncated or damaged after "},
        };
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const std::string head = "{\"file\":\"" + expected[i].file + "\",\"status\":\"" +
                                     expected[i].status + "\",\"reason\":" + expected[i].reason;
            EXPECT_EQ(records[i].rfind(head, 0), 0u) << records[i];
            EXPECT_NE(records[i].find(",\"closest\":[{\"reference\":0,"), std::string::npos);
        }
        EXPECT_NEAR(json_number(records[2], "duration"), 3.0, 0.001);
        EXPECT_EQ(json_number(records[1], "duration"), 0);
        // Reports come before their file's record.
        EXPECT_LT(run.out.find("\"time\":"), run.out.find(records[0]));
        if (first_run.empty())
            first_run = run.out;
        else
            EXPECT_EQ(run.out, first_run);
    }
}

// A name in text output stays on its line and on the screen: its newline
// cannot start a line of its own, nor its escape sequences move the terminal.
TEST(SonelDetectOutput, FileNamesCannotForgeTextLines) {
    TempDir dir;
    const std::string forged = "a.wav\nforged.wav 9.999 mark=1 event=352 distance=1";
    const std::string odd = "caf\xc3\xa9 \\ \xff.wav", gone = "\x1b[2Jgone\x7f.wav";
    write_wav16(dir.file(forged), mark_in_noise(0).samples);
    write_wav16(dir.file(odd), mark_in_noise(1).samples);
    const std::string forged_shown =
        dir.file("a.wav\\nforged.wav 9.999 mark=1 event=352 distance=1");
    const std::string odd_shown = dir.file("caf\xc3\xa9 \\\\ \\xff.wav");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--occurrences", "--closest"}, {"-j", "3"}}) {
        std::vector<std::string> args = {"detect"};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& name : {forged, gone, odd}) args.push_back(dir.file(name));
        const Outcome run = run_sonel(dir, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, dir.file("\\x1b[2Jgone\\x7f.wav") + ": no such file or directory\n");
        size_t of_forged = 0, of_odd = 0;
        for (const std::string& line : lines(run.out)) {
            const bool closest = line.find(" closest=") != std::string::npos;  // of each mark
            if (line.rfind(forged_shown + " ", 0) == 0) {
                ++of_forged;
                EXPECT_TRUE(closest || line.find(" mark=0 ") != std::string::npos) << line;
            } else if (line.rfind(odd_shown + " ", 0) == 0) {
                ++of_odd;
                EXPECT_TRUE(closest || line.find(" mark=1 ") != std::string::npos) << line;
            } else {
                ADD_FAILURE() << "a line of neither file: " << line;
            }
        }
        EXPECT_GT(of_forged, 0u) << run.out;
        EXPECT_GT(of_odd, 0u) << run.out;
    }
}

// Marks given at run time: the references are theirs (here the built-in two
// swapped, so mark 0 is heard as reference 1), and a weak pair is warned of.
TEST(SonelDetectOutput, MarksGivenAtRunTime) {
    TempDir dir;
    const std::string marks = std::string(SONEL_SOURCE_DIR) + "/marks/";
    const Recording r = mark_in_noise(0);
    write_wav16(dir.file("m0.wav"), r.samples);
    const Outcome swapped = run_sonel(
        dir, {"detect", "--marks", marks + "mark1.wav", marks + "mark0.wav", dir.file("m0.wav")});
    EXPECT_EQ(swapped.status, 0) << swapped.err;
    EXPECT_EQ(swapped.err, "");
    const auto found = parse_detect(swapped.out);
    ASSERT_FALSE(found.empty());
    for (const auto& d : found) EXPECT_EQ(d.mark, 1);

    const Outcome same = run_sonel(
        dir, {"detect", "--marks", marks + "mark0.wav", marks + "mark0.wav", dir.file("m0.wav")});
    EXPECT_EQ(same.status, 0);
    EXPECT_NE(same.err.find("sonel detect: warning: the two references are only 0 bits apart"),
              std::string::npos)
        << same.err;

    const Outcome bad = run_sonel(
        dir, {"detect", "--marks", dir.file("none.wav"), marks + "mark0.wav", dir.file("m0.wav")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind(dir.file("none.wav") + ": no such file", 0), 0u) << bad.err;
}

TEST(SonelTool, VersionAndManual) {
    TempDir dir;
    const Outcome version = run_sonel(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("sonel " SONEL_VERSION "\n", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("\nlibavformat "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\nlibsndfile"), std::string::npos) << version.out;

    // Every command that `sonel --help` lists, and every option its own
    // --help names, is in the manual page.
    const std::string manual = slurp(std::string(SONEL_SOURCE_DIR) + "/docs/sonel.1");
    ASSERT_FALSE(manual.empty());
    const Outcome usage = run_sonel(dir, {"--help"});
    ASSERT_EQ(usage.status, 0);
    std::vector<std::string> commands;
    bool listing = false;
    for (const auto& line : lines(usage.out)) {
        if (line == "Commands:") {
            listing = true;
        } else if (listing && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (listing) {
            break;
        }
    }
    EXPECT_GE(commands.size(), 9u) << usage.out;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // An unknown command would be refused with status 2.
        const Outcome help = run_sonel(dir, {command, "--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(manual.find(".SS \"sonel " + command), std::string::npos);
        // Every "-x", "--word" or single-dash word ("-c:a", whole) after a
        // space or comma on the option lines.
        std::set<std::string> names;
        for (const auto& line : lines(help.out)) {
            if (line.rfind("  -", 0) != 0) continue;
            for (size_t i = 0; i + 1 < line.size(); ++i) {
                if (line[i] != '-' || (i > 0 && line[i - 1] != ' ' && line[i - 1] != ',')) continue;
                size_t end = i + 1;
                if (line[end] == '-') ++end;
                if (end >= line.size() || line[end] < 'a' || line[end] > 'z') continue;
                auto lower = [&](size_t at) {
                    return at < line.size() && line[at] >= 'a' && line[at] <= 'z';
                };
                while (lower(end) || (end < line.size() && line[end] == '-') ||
                       (end < line.size() && line[end] == ':' && lower(end + 1)))
                    ++end;
                names.insert(line.substr(i, end - i));
                i = end;
            }
        }
        EXPECT_FALSE(names.empty());
        for (const auto& name : names) {
            // In roff a minus is written \-.
            std::string roff;
            for (const char ch : name) roff += ch == '-' ? "\\-" : std::string(1, ch);
            EXPECT_NE(manual.find(roff), std::string::npos) << name;
        }
    }
}

}  // namespace
