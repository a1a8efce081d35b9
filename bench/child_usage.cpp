// Runs a command and prints "CPU seconds, peak KiB, wall seconds" of it:
// its own resource use as the kernel counts it (wait4), CPU to the
// microsecond, where GNU time prints 10 ms steps, too coarse for runs of a
// few tens of milliseconds. A small process of its own forks the command:
// the kernel counts the peak of the memory the child had before it ran the
// command too, which from an interpreter would be the interpreter's. The
// command's output goes to /dev/null; its exit status does not matter
// (some peers exit non-zero on success).
// Usage: child_usage CMD [ARG...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: child_usage CMD [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "child_usage: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            std::fprintf(stderr, "child_usage: wait4: %s\n", std::strerror(errno));
            return 1;
        }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "child_usage: %s: cannot be run\n", argv[1]);
        return 1;
    }
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    std::printf("%.4f %ld %.4f\n", seconds(usage.ru_utime) + seconds(usage.ru_stime),
                usage.ru_maxrss, wall);
    return 0;
}
