// The sonel tool's input path: any bytes as the audio file of
// `sonel detect` and `sonel fingerprint`, run in-process, and as the
// programme embed decodes. Either the file is read and the command succeeds,
// or it is refused with a reason and the command's exit status says so;
// never a crash or a hang.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tools/common/audio_io.h"
#include "tools/common/programme_io.h"
#include "tools/sonel/cli.h"

namespace {

std::string g_path;

int run(std::vector<std::string> args, int (*command)(int, char**)) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return command(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("TMPDIR");
    g_path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/sonel_fuzz_audio_" +
             std::to_string(getpid()) + ".wav";
    // The commands' reports are of no interest here.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int buffer = in.ConsumeBool() ? 2048 : in.ConsumeIntegralInRange<int>(1, 70000);
    const std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();
    FILE* f = std::fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    if (!file.empty()) FUZZ_CHECK(std::fwrite(file.data(), 1, file.size(), f) == file.size());
    FUZZ_CHECK(std::fclose(f) == 0);

    sonel::tools::Audio audio;
    std::string error;
    const bool read = sonel::tools::read_audio(g_path, &audio, &error);
    if (read) {
        FUZZ_CHECK(audio.source_rate >= 1000 && audio.source_channels >= 1);
    } else {
        FUZZ_CHECK(audio.samples.empty());
        FUZZ_CHECK(!error.empty());
    }
    const int want = read ? sonel::cli::kExitOk : sonel::cli::kExitFailed;
    FUZZ_CHECK(run({"detect", "--buffer", std::to_string(buffer), g_path},
                   sonel::cli::cmd_detect) == want);
    FUZZ_CHECK(run({"fingerprint", "--json", g_path}, sonel::cli::cmd_fingerprint) == want);
    sonel::tools::ProgrammeFormat programme;
    if (sonel::tools::decode_programme(g_path, &programme, {}, &error))
        FUZZ_CHECK(programme.rate > 0 && programme.channels > 0);
    else
        FUZZ_CHECK(!error.empty());
    std::remove(g_path.c_str());
    return 0;
}
