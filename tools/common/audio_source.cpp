// Opening an input and choosing its decoder. FFmpeg's libraries bring some
// 130 shared libraries with them, whose loading alone costs about 30 ms of
// CPU, as much as detecting in three minutes of audio; they live in a module
// of their own that is loaded only when a file needs them. A plain 16-bit
// 44.1 kHz PCM WAV does not: libsndfile reads it (pcm_file_source.cpp).
#include "tools/common/audio_source.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "tools/common/audio_backends.h"

namespace sonel::tools {
namespace {

std::string errno_reason(int code) {
    std::string s = std::strerror(code);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

struct FfmpegModule {
    detail::FfmpegOpenFn open = nullptr;
    detail::FfmpegVersionsFn versions = nullptr;
    detail::FfmpegProgrammeFn programme = nullptr;
    std::string failure;  // why it could not be loaded
};

// Installed, a module lies in ../lib/sonel beside the program's directory;
// in the build tree, where the build put it.
std::vector<std::string> module_paths(const char* name, const char* built) {
    std::vector<std::string> paths;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) paths.push_back((exe.parent_path() / ".." / "lib" / "sonel" / name).string());
    paths.push_back(built);
    return paths;
}

const FfmpegModule& ffmpeg_module() {
    static FfmpegModule module;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const std::string& path :
             module_paths("libsonel_ffmpeg.so", SONEL_FFMPEG_MODULE_PATH)) {
            if (!std::filesystem::exists(path)) continue;
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                module.failure = dlerror();
                continue;
            }
            module.open =
                reinterpret_cast<detail::FfmpegOpenFn>(dlsym(handle, detail::kFfmpegOpenSymbol));
            module.versions = reinterpret_cast<detail::FfmpegVersionsFn>(
                dlsym(handle, detail::kFfmpegVersionsSymbol));
            module.programme = reinterpret_cast<detail::FfmpegProgrammeFn>(
                dlsym(handle, detail::kFfmpegProgrammeSymbol));
            if (module.open && module.versions && module.programme) return;
            module.failure = path + " lacks its entry points";
            module.open = nullptr;
            module.versions = nullptr;
            module.programme = nullptr;
        }
        if (module.failure.empty()) module.failure = "libsonel_ffmpeg.so not found";
    });
    return module;
}

std::unique_ptr<AudioSource> open_through_ffmpeg(detail::OpenedInput* input,
                                                 const SourceOptions& options, std::string* error) {
    const FfmpegModule& module = ffmpeg_module();
    if (!module.open) {
        if (input->fd >= 0) close(input->fd);
        *error = "cannot load the FFmpeg decoder (" + module.failure + ")";
        return nullptr;
    }
    return std::unique_ptr<AudioSource>(module.open(input, &options, error));
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

bool is_url(const std::string& path) {
    const size_t colon = path.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = path[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return false;
    }
    return true;
}

std::unique_ptr<AudioSource> open_audio_source(const std::string& path,
                                               const SourceOptions& options, std::string* error) {
    detail::OpenedInput input;
    if (is_url(path)) {
        const std::string scheme = lower(path.substr(0, path.find("://")));
        if (scheme != "http" && scheme != "https") {
            *error = "a URL of " + scheme + " is not read (only http and https)";
            return nullptr;
        }
        if (options.raw) {
            *error = "headerless PCM is read from a file or pipe, not a URL";
            return nullptr;
        }
        input.url = path;
        input.name = path;
        return open_through_ffmpeg(&input, options, error);
    }
    if (path == "-") {
        input.fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        input.name = "pipe:";
    } else {
        // The name is a file name here, never a protocol of FFmpeg's.
        input.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        input.name = path;
    }
    if (input.fd < 0) {
        *error = path == "-" ? "standard input is closed" : errno_reason(errno);
        return nullptr;
    }
    struct stat st {};
    std::string refusal;
    if (fstat(input.fd, &st) != 0)
        refusal = errno_reason(errno);
    else if (S_ISDIR(st.st_mode))
        refusal = "is a directory";
    else if (S_ISREG(st.st_mode) && st.st_size == 0)
        refusal = "empty file";
    if (!refusal.empty()) {
        close(input.fd);
        *error = refusal;
        return nullptr;
    }
    input.regular = S_ISREG(st.st_mode);
    input.size = input.regular ? static_cast<int64_t>(st.st_size) : -1;

    if (!options.raw)
        if (auto source = detail::open_pcm_file(&input)) return source;
    return open_through_ffmpeg(&input, options, error);
}

namespace detail {

std::unique_ptr<MonoResampler> load_mono_resampler(int rate, std::string* error) {
    static MakeMonoResamplerFn make = nullptr;
    static std::string failure = "libsonel_resample.so not found";
    static std::once_flag once;
    std::call_once(once, [] {
        for (const std::string& path :
             module_paths("libsonel_resample.so", SONEL_RESAMPLE_MODULE_PATH)) {
            if (!std::filesystem::exists(path)) continue;
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                failure = dlerror();
                continue;
            }
            make = reinterpret_cast<MakeMonoResamplerFn>(dlsym(handle, kResampleModuleSymbol));
            if (make) return;
            failure = path + " lacks its entry point";
        }
    });
    if (!make) {
        *error = "cannot load the resampler (" + failure + ")";
        return nullptr;
    }
    return std::unique_ptr<MonoResampler>(make(rate, error));
}

const ProgrammeIo* ffmpeg_programme_io(std::string* failure) {
    const FfmpegModule& module = ffmpeg_module();
    if (module.programme) return module.programme();
    *failure = module.failure;
    return nullptr;
}

}  // namespace detail

std::string decoder_versions() {
    std::string out = std::string(sf_version_string()) + "\n";
    const FfmpegModule& module = ffmpeg_module();
    if (!module.versions) return out + "FFmpeg: not loaded (" + module.failure + ")\n";
    std::string ffmpeg;
    module.versions(&ffmpeg);
    return out + ffmpeg;
}

}  // namespace sonel::tools
