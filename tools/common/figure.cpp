#include "tools/common/figure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "tools/common/safe_output.h"

extern char** environ;

namespace sonel::tools {
namespace {

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The script beside the running program (the build tree), or where an
// installation puts it.
std::string plot_script() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const auto& candidate :
             {exe.parent_path() / "sonel_plot.py",
              exe.parent_path() / ".." / "share" / "sonel" / "sonel_plot.py"})
            if (std::filesystem::exists(candidate, ec)) return candidate.string();
    }
    return SONEL_PLOT_SCRIPT;
}

std::string python() {
    const char* chosen = std::getenv("SONEL_PYTHON");
    return chosen && *chosen ? chosen : SONEL_PYTHON;
}

std::string last_line(const std::string& text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

bool write_data(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    const int why = errno;
    if (close(fd) != 0 && ok) return false;
    errno = why;
    return ok;
}

}  // namespace

bool draw_figure(const std::string& data_json, const std::string& out, std::string* error) {
    const std::string ext = lower_extension(out);
    if (ext != ".png" && ext != ".svg") {
        *error = "the picture must be a .png or .svg file";
        return false;
    }
    OutputFile picture;
    if (!picture.open(out, error)) return false;
    // The script's input and log beside the picture's temporary file, gone
    // with it on every path.
    const RemovedOnSignal data_file(picture.path() + ".json"), log_file(picture.path() + ".log");
    const std::string &data_path = data_file.path(), &log_path = log_file.path();
    if (!write_data(data_path, data_json)) {
        *error = std::string("its data cannot be written beside it (") + std::strerror(errno) + ")";
        return false;
    }

    // The script runs without a shell, so no name can change what it does.
    const std::string interpreter = python(), script = plot_script();
    std::vector<std::string> args = {interpreter, script, data_path, picture.path(), ext.substr(1)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Signals held until the child is known to the handler, which kills it
    // before removing the files it writes; the child starts with none held.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    std::optional<ChildWatched> watched;
    int spawned = 0;
    {
        const SignalsHeld held;
        spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        if (spawned == 0) watched.emplace(pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = "cannot run " + interpreter + " to draw it (" + std::strerror(spawned) + ")";
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    watched.reset();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(log_path);
        std::stringstream text;
        text << log.rdbuf();
        std::string why = last_line(text.str());
        if (why.find("No module named 'matplotlib'") != std::string::npos)
            why = interpreter + " has no matplotlib (Debian: python3-matplotlib)";
        *error = "drawing failed: " + (why.empty() ? std::string("the script failed") : why);
        return false;
    }
    return picture.commit(error);
}

}  // namespace sonel::tools
