// Programs run by tests: to completion with their output captured, or in the
// background with their standard output read line by line as it comes.
#ifndef SONEL_TESTS_CHILD_PROCESS_H
#define SONEL_TESTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace sonel::test {

// This process's environment with some variables replaced or added.
class Environment {
  public:
    explicit Environment(const std::map<std::string, std::string>& overrides = {}) {
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!overrides.count(name)) entries_.push_back(entry);
        }
        for (const auto& [name, value] : overrides) entries_.push_back(name + "=" + value);
    }
    // A null-terminated array for exec, valid while this object is unchanged.
    char** get() {
        pointers_.clear();
        for (std::string& e : entries_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

struct Finished {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

inline int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

inline std::string read_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program started in the background. Its standard output goes to a pipe
// read by next_line(), its standard error to `err_path`; standard input is
// /dev/null. The destructor kills it if it still runs.
class Child {
  public:
    Child(const std::vector<std::string>& args, Environment env, const std::string& err_path,
          bool capture_stdout = true) {
        std::vector<std::string> a = args;
        std::vector<char*> argv;
        for (std::string& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        int fds[2] = {-1, -1};
        if (capture_stdout && pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (capture_stdout)
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.get()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (capture_stdout) {
            close(fds[1]);
            out_ = fds[0];
        }
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) {
        if (pid_ > 0 && !status_) kill(pid_, sig);
    }

    // The next line of its standard output, without the line end; nothing
    // when the output ended or nothing came before `deadline`.
    std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            if (out_ < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                close(out_);
                out_ = -1;
                if (pending_.empty()) return std::nullopt;
                std::string line = pending_;
                pending_.clear();
                return line;
            }
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits for the program to end; its exit status (128 + signal if killed).
    int wait() {
        if (!status_ && pid_ > 0) {
            int s = 0;
            waitpid(pid_, &s, 0);
            status_ = exit_status(s);
        }
        return status_.value_or(-1);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

// Runs a program to its end, its output and errors collected in `dir_prefix`
// + ".out" and ".err".
inline Finished run_program(const std::vector<std::string>& args, Environment env,
                            const std::string& file_prefix) {
    Finished f;
    {
        Child child(args, std::move(env), file_prefix + ".err");
        if (!child.started()) return f;
        const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
        while (auto line = child.next_line(far)) f.out += *line + "\n";
        f.status = child.wait();
    }
    f.err = read_file_text(file_prefix + ".err");
    return f;
}

}  // namespace sonel::test

#endif
