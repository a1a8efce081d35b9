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
#include <sstream>
#include <vector>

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

}  // namespace

bool draw_figure(const std::string& data_json, const std::string& out, std::string* error) {
    const std::string ext = lower_extension(out);
    if (ext != ".png" && ext != ".svg") {
        *error = "the picture must be a .png or .svg file";
        return false;
    }
    const std::filesystem::path target(out);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string name = ".";
    name.append(target.filename().string()).append(".XXXXXX").append(ext);
    std::string pending = (dir / name).string();
    const int fd = mkstemps(pending.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        *error = std::string("cannot be written (") + std::strerror(errno) + ")";
        return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    const std::string data_path = pending + ".json", log_path = pending + ".log";
    auto fail = [&](const std::string& reason) {
        unlink(pending.c_str());
        unlink(data_path.c_str());
        unlink(log_path.c_str());
        *error = reason;
        return false;
    };
    {
        std::ofstream data(data_path, std::ios::binary | std::ios::trunc);
        data << data_json;
        if (!data.flush()) return fail("its data cannot be written beside it");
    }

    // The script runs without a shell, so no name can change what it does.
    const std::string interpreter = python(), script = plot_script();
    std::vector<std::string> args = {interpreter, script, data_path, pending, ext.substr(1)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return fail("cannot run " + interpreter + " to draw it (" + std::strerror(spawned) + ")");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(log_path);
        std::stringstream text;
        text << log.rdbuf();
        std::string why = last_line(text.str());
        if (why.find("No module named 'matplotlib'") != std::string::npos)
            why = interpreter + " has no matplotlib (Debian: python3-matplotlib)";
        return fail("drawing failed: " + (why.empty() ? std::string("the script failed") : why));
    }
    unlink(data_path.c_str());
    unlink(log_path.c_str());
    if (std::rename(pending.c_str(), out.c_str()) != 0)
        return fail(std::string("cannot be written (") + std::strerror(errno) + ")");
    return true;
}

}  // namespace sonel::tools
