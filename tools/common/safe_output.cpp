#include "tools/common/safe_output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace sonel::tools {
namespace {

// What the signal handler removes: fixed slots, as a handler may neither
// allocate nor lock. A slot is claimed (1) while its path is filled in and
// only seen by the handler once armed (2).
constexpr int kSlots = 32;
constexpr int kFree = 0, kClaimed = 1, kArmed = 2;
struct PathSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
PathSlot path_slots[kSlots];
std::atomic<pid_t> child_slots[4];

// SIGPIPE too: a closed pipe on standard output ends the command as before,
// without leaving the temporary file.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void on_signal(int sig) {
    for (auto& child : child_slots) {
        const pid_t pid = child.load();
        if (pid > 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    for (auto& slot : path_slots)
        if (slot.state.load() == kArmed) unlink(slot.path);
    // Ended by the signal, as without this handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int sig : kSignals) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) != 0) continue;
            // An ignored signal stays ignored; a command's own handler stays.
            if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = on_signal;
            sigemptyset(&action.sa_mask);
            for (const int other : kSignals) sigaddset(&action.sa_mask, other);
            sigaction(sig, &action, nullptr);
        }
    });
}

int arm_path(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    install_handlers();
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!path_slots[i].state.compare_exchange_strong(expected, kClaimed)) continue;
        std::memcpy(path_slots[i].path, path.c_str(), path.size() + 1);
        path_slots[i].state.store(kArmed);
        return i;
    }
    return -1;
}

void disarm_path(int slot) {
    if (slot >= 0) path_slots[slot].state.store(kFree);
}

std::string reason(int code) {
    std::string why = std::strerror(code);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return "cannot be written (" + why + ")";
}

bool write_all(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// `path` with its symbolic links followed to the file they end at (which
// need not exist). False with errno on a loop or an unreadable link.
bool follow_links(const std::string& path, std::string* target) {
    std::filesystem::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = p.string();
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n < 0) return false;
        link[n] = '\0';
        const std::filesystem::path next(link);
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    errno = ELOOP;
    return false;
}

// Copies the file `from` into `to` as it is (a device, a FIFO); 0 or errno.
int copy_into(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // Opening a FIFO waits for its reader, as any writer of one does.
    const int out = ::open(to.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    int why = out < 0 ? errno : 0;
    char buffer[1 << 16];
    while (!why) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) why = errno;
            break;
        }
        if (!write_all(out, buffer, static_cast<size_t>(n))) why = errno;
    }
    if (out >= 0 && close(out) != 0 && !why) why = errno;
    close(in);
    return why;
}

}  // namespace

bool OutputFile::open(const std::string& destination, std::string* error) {
    discard();
    return examine(destination, error) && create_temporary(error);
}

bool OutputFile::examine(const std::string& destination, std::string* error) {
    if (destination.empty()) {
        *error = "an empty file name";
        return false;
    }
    // What the name leads to, links followed by the system: a device or FIFO
    // is written through the name itself (so /dev/stdout, whose link
    // names no file, works); a file is replaced where the links end.
    struct stat st {};
    existed_ = stat(destination.c_str(), &st) == 0;
    if (existed_ && !S_ISREG(st.st_mode)) {
        target_ = destination;
    } else if (!follow_links(destination, &target_)) {
        *error = reason(errno);
        return false;
    } else {
        existed_ = stat(target_.c_str(), &st) == 0;
    }
    if (!existed_ && errno != ENOENT) {
        *error = reason(errno);
        return false;
    }
    if (existed_ && S_ISDIR(st.st_mode)) {
        *error = "is a directory";
        return false;
    }
    if (existed_ && S_ISSOCK(st.st_mode)) {
        *error = "is a socket, not a file";
        return false;
    }
    if (!existed_ && destination.back() == '/') {
        *error = "names a directory";
        return false;
    }
    in_place_ = existed_ && !S_ISREG(st.st_mode);
    // A file its owner made read-only is not replaced either, as writing into
    // it would not be allowed.
    if (existed_ && access(target_.c_str(), W_OK) != 0) {
        *error = reason(errno);
        return false;
    }
    if (existed_) {
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    return true;
}

bool OutputFile::create_temporary(std::string* error) {
    // Beside the target, so the rename stays in one file system; for a
    // device or FIFO, where temporary files belong.
    const std::filesystem::path target(target_);
    std::filesystem::path dir = target.parent_path();
    if (in_place_) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    if (dir.empty()) dir = ".";
    const std::string ext = target.extension().string();
    std::string name = ".";
    name.append(target.filename().string()).append(".XXXXXX").append(ext);
    std::string temp = (dir / name).string();
    if (temp.size() >= PATH_MAX) {
        *error = reason(ENAMETOOLONG);
        return false;
    }
    // No signal between the file's creation and its being known to the handler.
    SignalsHeld held;
    const int fd = mkstemps(temp.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        // The folder is what refused: say which.
        std::string why = reason(errno);
        why.insert(why.size() - 1, " in " + dir.string());
        *error = why;
        return false;
    }
    close(fd);
    slot_ = arm_path(temp);
    if (slot_ < 0) {
        unlink(temp.c_str());
        *error = "cannot be written (too many files at once)";
        return false;
    }
    temp_ = temp;
    return true;
}

void OutputFile::discard() {
    if (temp_.empty()) return;
    unlink(temp_.c_str());
    disarm_path(slot_);
    slot_ = -1;
    temp_.clear();
}

bool OutputFile::commit(std::string* error) {
    if (temp_.empty()) {
        *error = "cannot be written (nothing to write)";
        return false;
    }
    int why = 0;
    const std::filesystem::path target(target_);
    if (in_place_) {
        why = copy_into(temp_, target_);
    } else {
        // On disk before it replaces anything, and only a file replaced.
        const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat now {};
        if (fd < 0 || fsync(fd) != 0)
            why = errno;
        else if (lstat(target_.c_str(), &now) == 0 && !S_ISREG(now.st_mode))
            why = -1;
        if (fd >= 0) close(fd);
        if (!why && existed_ && geteuid() == 0) (void)!chown(temp_.c_str(), uid_, gid_);
        if (!why &&
            (chmod(temp_.c_str(), mode_) != 0 || rename(temp_.c_str(), target_.c_str()) != 0))
            why = errno;
        if (!why) {
            // The rename itself on disk too.
            const int folder =
                ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                fsync(folder);
                close(folder);
            }
            disarm_path(slot_);
            slot_ = -1;
            temp_.clear();
        }
    }
    discard();
    if (why < 0)
        *error = "was replaced by something other than a file while being written; left as it is";
    else if (why)
        *error = reason(why);
    return !why;
}

bool write_output(const std::string& destination, const std::string& bytes, std::string* error) {
    OutputFile file;
    if (!file.open(destination, error)) return false;
    const int fd = ::open(file.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int why = fd < 0 ? errno : 0;
    if (!why && !write_all(fd, bytes.data(), bytes.size())) why = errno;
    if (fd >= 0 && close(fd) != 0 && !why) why = errno;
    if (why) {
        *error = reason(why);
        return false;
    }
    return file.commit(error);
}

RemovedOnSignal::RemovedOnSignal(std::string path) : path_(std::move(path)) {
    slot_ = arm_path(path_);
}

RemovedOnSignal::~RemovedOnSignal() {
    unlink(path_.c_str());
    disarm_path(slot_);
}

ChildWatched::ChildWatched(pid_t pid) {
    install_handlers();
    for (int i = 0; i < static_cast<int>(std::size(child_slots)); ++i) {
        pid_t expected = 0;
        if (child_slots[i].compare_exchange_strong(expected, pid)) {
            slot_ = i;
            return;
        }
    }
}

ChildWatched::~ChildWatched() {
    if (slot_ >= 0) child_slots[slot_].store(0);
}

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace sonel::tools
