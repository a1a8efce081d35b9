// Whatever is at a command's output path, sonel leaves it sound: a file is
// replaced whole (its permission bits kept), a symbolic link is written
// through, a device or FIFO is written into and stays what it was, and a
// failure (a full disk, a folder it may not write, a signal) leaves the old
// state and no temporary file. Devices and full disks are made here, in the
// test's own folder (the tests run as root).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "tests/sonel_cli_support.h"

namespace {

using namespace sonel::test;
namespace fs = std::filesystem;

// Every name under `root`, relative to it.
std::set<std::string> listing(const std::string& root) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        names.insert(it->path().lexically_relative(root).string());
    return names;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool write_whole(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A small tmpfs mounted over `dir` and filled up, with `keep` (if given)
// holding "old" in it; unmounted when done.
class FullDisk {
  public:
    FullDisk(const std::string& dir, const std::string& keep) : dir_(dir) {
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return;
        mounted_ = true;
        if (!keep.empty()) write_bytes(dir + "/" + keep, {'o', 'l', 'd'});
        const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::vector<char> block(4096, 'x');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) close(fd);
    }
    ~FullDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    std::string dir_;
    bool mounted_ = false;
};

enum class Kind {
    kNew,
    kPrivate,
    kReadOnly,
    kSymlink,
    kFifo,
    kNullDevice,
    kFullDevice,
    kFolderReadOnly,
    kFullDisk
};

struct KindCase {
    Kind kind;
    const char* name;
    bool succeeds;
    const char* reason;  // in the message of a failure (any case)
};

const KindCase kKinds[] = {
    {Kind::kNew, "new file", true, ""},
    {Kind::kPrivate, "existing file of mode 0600", true, ""},
    {Kind::kReadOnly, "file made read-only", false, "permission denied"},
    {Kind::kSymlink, "symbolic link", true, ""},
    {Kind::kFifo, "FIFO", true, ""},
    {Kind::kNullDevice, "character device that takes everything", true, ""},
    {Kind::kFullDevice, "character device that is always full", false, "no space left on device"},
    {Kind::kFolderReadOnly, "folder it may not write", false, "permission denied"},
    {Kind::kFullDisk, "full disk", false, "no space left on device"},
};

struct Command {
    const char* name;
    std::string out_name;  // the file the command writes, in the work folder
    // The arguments, given the work folder and the output's path.
    std::function<std::vector<std::string>(const std::string&, const std::string&)> args;
    std::string signature;  // what the output starts with
};

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

TEST(SonelOutput, EveryKindOfDestinationForEveryCommandThatWritesOne) {
    TempDir inputs;
    const std::string programme = inputs.file("programme.wav");
    ASSERT_TRUE(write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 marks_in_noise({}, 6.0)));
    const std::string marks = std::string(SONEL_SOURCE_DIR) + "/marks/";
    const Command commands[] = {
        {"embed", "out.wav",
         [&](const std::string&, const std::string& out) {
             return std::vector<std::string>{"embed", programme, out, "--mark", "0", "--at", "1"};
         },
         "RIFF"},
        {"plot", "out.png",
         [&](const std::string&, const std::string& out) {
             return std::vector<std::string>{"plot", programme, "-o", out, "--size", "200x100"};
         },
         "\x89PNG"},
        {"reference", "out.cpp",
         [&](const std::string&, const std::string& out) {
             return std::vector<std::string>{"reference", marks + "mark0.wav", marks + "mark1.wav",
                                             "-o", out};
         },
         "// Generated by sonel reference"},
        {"marks", "mark0.wav",
         [&](const std::string& work, const std::string&) {
             return std::vector<std::string>{"marks", work};
         },
         "RIFF"},
    };
    const mode_t mask = umask(0);
    umask(mask);

    for (const Command& command : commands) {
        std::string baseline;  // what the command writes into a new file
        for (const KindCase& k : kKinds) {
            SCOPED_TRACE(std::string(command.name) + " into a " + k.name);
            TempDir dir;
            const std::string work = dir.file("work"), tmp = dir.file("tmp");
            ASSERT_TRUE(fs::create_directory(work) && fs::create_directory(tmp));
            // Where a device's or FIFO's result waits to be written into it.
            setenv("TMPDIR", tmp.c_str(), 1);
            const std::string out = work + "/" + command.out_name;
            std::set<std::string> expected = {command.out_name};
            if (command.name == std::string("marks") && k.succeeds) expected.insert("mark1.wav");
            std::string written_at = out;  // where a regular result lands
            std::optional<FullDisk> disk;
            RunOptions options;
            switch (k.kind) {
                case Kind::kNew:
                    break;
                case Kind::kPrivate:
                    write_bytes(out, {'o', 'l', 'd'});
                    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
                    break;
                case Kind::kReadOnly:
                    write_bytes(out, {'o', 'l', 'd'});
                    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
                    options.honour_permissions = true;
                    break;
                case Kind::kSymlink:
                    ASSERT_TRUE(fs::create_directory(work + "/target"));
                    fs::create_symlink("target/real" + fs::path(out).extension().string(), out);
                    written_at = work + "/target/real" + fs::path(out).extension().string();
                    expected.insert(
                        {"target", fs::path(written_at).lexically_relative(work).string()});
                    break;
                case Kind::kFifo:
                    ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
                    break;
                case Kind::kNullDevice:
                    ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                    break;
                case Kind::kFullDevice:
                    ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
                    break;
                case Kind::kFolderReadOnly:
                    ASSERT_EQ(chmod(work.c_str(), 0555), 0);
                    options.honour_permissions = true;
                    expected.clear();
                    break;
                case Kind::kFullDisk:
                    disk.emplace(work, command.out_name);
                    ASSERT_TRUE(disk->mounted()) << "cannot mount a tmpfs (the tests run as root)";
                    expected.insert("filler");
                    break;
            }
            struct stat before {};
            lstat(out.c_str(), &before);

            // A FIFO's reader; let go by a writer that comes and goes if
            // the command never opens it.
            std::string received;
            std::thread reader;
            if (k.kind == Kind::kFifo) reader = std::thread([&] { received = slurp(out); });
            const Outcome run = run_sonel(dir, command.args(work, out), options);
            if (reader.joinable()) {
                const int fd = open(out.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) close(fd);
                reader.join();
            }
            unsetenv("TMPDIR");
            chmod(work.c_str(), 0755);

            if (k.succeeds) {
                ASSERT_EQ(run.status, 0) << run.err;
            } else {
                EXPECT_EQ(run.status, 1) << run.out;
                EXPECT_NE(run.err.find(out + ": "), std::string::npos) << run.err;
                EXPECT_NE(lower(run.err).find(k.reason), std::string::npos) << run.err;
            }
            EXPECT_EQ(listing(work), expected);
            EXPECT_EQ(listing(tmp), std::set<std::string>{}) << "a temporary file was left";

            struct stat after {};
            const bool there = lstat(out.c_str(), &after) == 0;
            switch (k.kind) {
                case Kind::kNew:
                    ASSERT_TRUE(there);
                    EXPECT_TRUE(S_ISREG(after.st_mode));
                    EXPECT_EQ(mode_text(after.st_mode), mode_text(0666 & ~mask));
                    baseline = slurp(out);
                    EXPECT_EQ(baseline.rfind(command.signature, 0), 0u);
                    break;
                case Kind::kPrivate:
                    EXPECT_EQ(mode_text(after.st_mode), "0600");
                    EXPECT_EQ(slurp(out), baseline);
                    break;
                case Kind::kReadOnly:
                    EXPECT_EQ(mode_text(after.st_mode), "0444");
                    EXPECT_EQ(slurp(out), "old");
                    break;
                case Kind::kSymlink:
                    EXPECT_TRUE(S_ISLNK(after.st_mode));
                    EXPECT_EQ(slurp(written_at), baseline);
                    break;
                case Kind::kFifo:
                    EXPECT_TRUE(S_ISFIFO(after.st_mode));
                    EXPECT_EQ(received, baseline);
                    break;
                case Kind::kNullDevice:
                case Kind::kFullDevice:
                    EXPECT_TRUE(S_ISCHR(after.st_mode));
                    EXPECT_EQ(after.st_rdev, before.st_rdev);
                    break;
                case Kind::kFolderReadOnly:
                    EXPECT_FALSE(there);
                    break;
                case Kind::kFullDisk:
                    EXPECT_EQ(slurp(out), "old");  // the file that was there, untouched
                    break;
            }
        }
    }
}

// sonel started with default signal dispositions (a test runner may ignore
// SIGINT), its standard output and errors thrown away.
pid_t start_sonel(std::vector<std::string> args) {
    args.insert(args.begin(), SONEL_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether process `pid` has a descriptor open on `path`.
bool holds_open(pid_t pid, const std::string& path) {
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        if (fs::read_symlink(entry.path(), ec) == fs::path(path)) return true;
    }
    return false;
}

// embed reads its programme twice (to measure it, then to write the result).
// Given through a FIFO, the programme holds embed in the middle of writing
// its result for as long as the test wants: the second pass has begun when
// the FIFO is opened again, and it waits for the rest of the programme.
TEST(SonelOutput, SignalDuringEmbedLeavesOutAsItWasAndNoTemporaryFile) {
    TempDir inputs;
    const std::string source = inputs.file("programme.wav");
    ASSERT_TRUE(write_audio_file(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 marks_in_noise({}, 20.0)));
    const std::string programme_bytes = slurp(source);
    // A write after embed stopped reading fails rather than ends the test.
    signal(SIGPIPE, SIG_IGN);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        const std::string fifo = dir.file("programme.wav"), work = dir.file("work"),
                          out = work + "/out.wav";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_TRUE(fs::create_directory(work));
        write_bytes(out, {'o', 'l', 'd'});
        ASSERT_EQ(chmod(out.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(stat(out.c_str(), &before), 0);

        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_CLOSE_NOWRITE), 0);
        const pid_t pid = start_sonel({"embed", fifo, out, "--mark", "0", "--at", "5"});
        ASSERT_GT(pid, 0);
        // The first pass: all of it, and embed done with it before the FIFO
        // is opened again: at a close of a reading end (inotify), no
        // descriptor of embed's left on the FIFO (it may hold several).
        int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(write_whole(fd, programme_bytes.data(), programme_bytes.size()));
        close(fd);
        do {
            alignas(inotify_event) char events[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
            const ssize_t n = read(watch, events, sizeof events);
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0);
        } while (holds_open(pid, fifo));
        // The second pass: a quarter, then the FIFO kept open with no more.
        fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(write_whole(fd, programme_bytes.data(), programme_bytes.size() / 4));
        const std::set<std::string> writing = listing(work);
        EXPECT_EQ(writing.size(), 2u) << "no temporary result beside OUT";

        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(fd);
        close(watch);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(listing(work), std::set<std::string>{"out.wav"});
        struct stat after {};
        ASSERT_EQ(stat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(mode_text(after.st_mode), "0640");
        EXPECT_EQ(slurp(out), "old");
    }
}

// What ffprobe (not sonel) says of a file's audio: "codec bits_per_sample ".
std::string probe(const TempDir& dir, const std::string& file) {
    const std::string where = dir.file("probe.txt");
    if (!run_program({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                      "stream=codec_name,bits_per_sample", "-of",
                      "default=noprint_wrappers=1:nokey=1", file},
                     where))
        return "unreadable";
    std::string text = slurp(where);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// OUT's name chooses the container and its usual codec; a codec the name
// also allows, or any codec under a name that asks for none, is kept.
TEST(SonelOutput, EmbedWritesTheCodecOfOutsNameOrTheOneAskedFor) {
    TempDir dir;
    const std::string wav = dir.file("p.wav");
    std::vector<float> stereo;
    for (float x : marks_in_noise({}, 6.0)) {
        stereo.push_back(x * 8);
        stereo.push_back(x * 6);
    }
    ASSERT_TRUE(write_audio_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, stereo));
    const std::string mp3 = dir.file("p.mp3"), flac = dir.file("p.flac"), m4a = dir.file("p.m4a"),
                      opus = dir.file("p.ogg");
    ASSERT_TRUE(ffmpeg_convert(wav, {"-c:a", "libmp3lame"}, mp3));
    ASSERT_TRUE(ffmpeg_convert(wav, {"-c:a", "flac", "-sample_fmt", "s32"}, flac));  // 24 bits
    ASSERT_TRUE(ffmpeg_convert(wav, {"-c:a", "aac"}, m4a));
    ASSERT_TRUE(ffmpeg_convert(wav, {"-c:a", "libopus"}, opus));
    const struct {
        std::string programme, out;
        std::vector<std::string> options;
        std::string codec;
    } cases[] = {
        {mp3, "a.wav", {}, "pcm_s16le 16 "},
        {flac, "b.wav", {}, "pcm_s24le 24 "},
        {m4a, "c.wav", {}, "pcm_s16le 16 "},
        {wav, "d.ogg", {}, "vorbis 0 "},
        {wav, "e.opus", {}, "opus 0 "},
        {wav, "f.m4a", {}, "aac 0 "},
        {opus, "g.ogg", {}, "opus 0 "},
        {mp3, "h.mkv", {}, "mp3 0 "},
        {wav, "i.wav", {"-c:a", "pcm_s24le"}, "pcm_s24le 24 "},
        {wav, "j.mka", {"--codec", "flac"}, "flac 0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programme + " -> " + c.out);
        std::vector<std::string> args = {"embed", c.programme, dir.file(c.out), "--mark", "1",
                                         "--at",  "1.5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = run_sonel(dir, args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(probe(dir, dir.file(c.out)), c.codec);
        // sonel itself reads it back and finds the mark there.
        const Outcome found = run_sonel(dir, {"detect", dir.file(c.out)});
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_NE(found.out.find(" mark=1 "), std::string::npos) << found.out;
    }

    // The bit rate asked for; a PCM programme's is never handed on.
    ASSERT_EQ(
        run_sonel(dir, {"embed", wav, dir.file("k.mp3"), "-b:a", "64k", "--mark", "0", "--at", "1"})
            .status,
        0);
    ASSERT_TRUE(run_program({"ffprobe", "-v", "error", "-show_entries", "stream=bit_rate", "-of",
                             "default=noprint_wrappers=1:nokey=1", dir.file("k.mp3")},
                            dir.file("rate.txt")));
    EXPECT_EQ(slurp(dir.file("rate.txt")), "64000\n");

    // What cannot be written leaves nothing under OUT's name.
    const struct {
        std::vector<std::string> options;
        int status;
        std::string message;
    } refused[] = {
        {{"-c:a", "no_such_codec"}, 1, "no audio encoder named 'no_such_codec'"},
        {{"-c:a", "libvorbis"}, 1, "the result does not decode"},  // Vorbis in WAV
        {{"-c:a", "copy"}, 2, "-c:a takes an encoder's name"},
        {{"-b:a", "fast"}, 2, "-b:a takes a bit rate"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args = {"embed", wav, dir.file("bad.wav"), "--mark", "0",
                                         "--at",  "1"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const Outcome run = run_sonel(dir, args);
        EXPECT_EQ(run.status, r.status) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir.file("bad.wav")));
    }
    for (const auto& name : listing(dir.path())) EXPECT_NE(name[0], '.') << name;
}

// A result in which a mark is not found is not put in place as OUT unless
// --keep-failed asks for it; the exit status says so either way.
TEST(SonelOutput, EmbedKeepsAFailedResultOnlyWhenAsked) {
    TempDir dir;
    const std::string programme = dir.file("p.wav"), out = dir.file("out.wav");
    ASSERT_TRUE(write_audio_file(programme, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 marks_in_noise({}, 6.0)));
    write_bytes(out, {'o', 'l', 'd'});
    // 40 dB under the quietest programme counted: below the 16-bit step.
    const std::vector<std::string> args = {"embed", programme, out,       "--mark", "0",
                                           "--at",  "1",       "--level", "-40"};
    const Outcome dropped = run_sonel(dir, args);
    EXPECT_EQ(dropped.status, 1);
    EXPECT_NE(dropped.out.find("NOT DETECTED"), std::string::npos) << dropped.out;
    EXPECT_NE(dropped.err.find("not written; --keep-failed keeps such a result"), std::string::npos)
        << dropped.err;
    EXPECT_EQ(slurp(out), "old");

    std::vector<std::string> keep = args;
    keep.push_back("--keep-failed");
    const Outcome kept = run_sonel(dir, keep);
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("kept, as --keep-failed asks"), std::string::npos) << kept.err;
    EXPECT_EQ(slurp(out).rfind("RIFF", 0), 0u);
    EXPECT_EQ(listing(dir.path()),
              (std::set<std::string>{"out.wav", "p.wav", "stderr.txt", "stdout.txt"}));
}

}  // namespace
