// What the tests of the `sonel` program share: running it (alone, or at the
// end of a pipeline of real tools) with its output captured, parsing what it
// prints, and recordings with a mark in them.
#ifndef SONEL_TESTS_SONEL_CLI_SUPPORT_H
#define SONEL_TESTS_SONEL_CLI_SUPPORT_H

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_audio.h"
#include "tools/common/mark_synth.h"

namespace sonel::test {

inline constexpr double kRate = 44100.0;
// The detector's history covers 8185 + 185 * 512 samples; a mark can be
// reported until that long after it ends.
inline constexpr double kHistorySeconds = (8185.0 + 185 * 512) / kRate;

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunOptions {
    std::string stdin_path = "/dev/null";
    // Run without the power to read files regardless of their permissions,
    // which root has (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH).
    bool honour_permissions = false;
};

// Runs `program` with `args`, stdout and stderr captured in files of `dir`.
inline Outcome run_program_in(const TempDir& dir, const std::string& program,
                              const std::vector<std::string>& args,
                              const RunOptions& options = {}) {
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out_path = dir.file("stdout.txt"), err_path = dir.file("stderr.txt");
    Outcome run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(options.stdin_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.honour_permissions) {
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

inline Outcome run_sonel(const TempDir& dir, const std::vector<std::string>& args,
                         const RunOptions& options = {}) {
    return run_program_in(dir, SONEL_BINARY, args, options);
}

// Runs a shell script with "$0" the sonel program and "$1"... `args`, for
// pipelines of real tools into it.
inline Outcome run_pipeline(const TempDir& dir, const std::string& script,
                            const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", script, SONEL_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return run_program_in(dir, "/bin/sh", all);
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The JSON lines of reports and occurrences, without the per-file records.
inline std::vector<std::string> json_reports(const std::string& text) {
    std::vector<std::string> out;
    for (auto& line : lines(text))
        if (line.find("\"status\":") == std::string::npos) out.push_back(line);
    return out;
}

// A second of soft noise, the mark, and another second of noise, at 44.1 kHz.
struct Recording {
    std::vector<float> samples;
    double mark_start, mark_end;  // seconds
};

struct Placed {
    int index;
    double start, end;  // seconds
};

// Soft noise of `seconds` with the marks played at the given times.
inline std::vector<float> marks_in_noise(const std::vector<std::pair<int, double>>& marks,
                                         double seconds, std::vector<Placed>* placed = nullptr) {
    std::vector<float> s(static_cast<size_t>(seconds * kRate));
    uint32_t seed = 4242;
    for (float& x : s) {
        seed = seed * 1664525u + 1013904223u;
        x = 0.01f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    for (const auto& [index, at] : marks) {
        const std::vector<float> mark = to_float(sonel::tools::synthesize_mark(index));
        const auto first = static_cast<size_t>(at * kRate);
        for (size_t i = 0; i < mark.size() && first + i < s.size(); ++i)
            s[first + i] += 0.7f * mark[i];
        if (placed) placed->push_back({index, at, at + static_cast<double>(mark.size()) / kRate});
    }
    return s;
}

inline Recording mark_in_noise(int index) {
    const std::vector<float> mark = sonel::test::to_float(sonel::tools::synthesize_mark(index));
    Recording r;
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return 0.01f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    };
    for (int i = 0; i < 44100; ++i) r.samples.push_back(noise());
    r.mark_start = r.samples.size() / kRate;
    for (float x : mark) r.samples.push_back(0.7f * x + noise());
    r.mark_end = r.samples.size() / kRate;
    for (int i = 0; i < 44100; ++i) r.samples.push_back(noise());
    return r;
}

struct DetectLine {
    std::string file;
    double time;
    int mark, event, distance;
};

// Parses "FILE TIME mark=M event=E distance=D" (TIME with three decimals);
// fails the test on any other line.
inline std::vector<DetectLine> parse_detect(const std::string& out) {
    std::vector<DetectLine> parsed;
    for (const auto& line : lines(out)) {
        const size_t tail = line.rfind(" mark=");
        const size_t time_at = tail == std::string::npos ? tail : line.rfind(' ', tail - 1);
        DetectLine d{};
        char again[512];
        const bool fields = time_at != std::string::npos &&
                            std::sscanf(line.c_str() + time_at, " %lf mark=%d event=%d distance=%d",
                                        &d.time, &d.mark, &d.event, &d.distance) == 4;
        d.file = fields ? line.substr(0, time_at) : "";
        // The line must be exactly what these fields print as.
        std::snprintf(again, sizeof again, "%s %.3f mark=%d event=%d distance=%d", d.file.c_str(),
                      d.time, d.mark, d.event, d.distance);
        EXPECT_TRUE(fields && line == again) << "unexpected line: " << line;
        if (fields) parsed.push_back(d);
    }
    return parsed;
}

// The number after "key": in a one-line JSON object; NaN when absent.
inline double json_number(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    const char* start = line.c_str() + at + key.size() + 3;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    return end != start && (*end == ',' || *end == '}') ? v : std::nan("");
}

inline void expect_mark_found(const std::vector<DetectLine>& found, const Recording& r, int index) {
    ASSERT_FALSE(found.empty()) << "mark " << index << " not detected";
    for (const auto& d : found) {
        EXPECT_EQ(d.mark, index);
        EXPECT_EQ(d.event, 351 + index);
        EXPECT_LE(d.distance, 2600);
        EXPECT_GT(d.time, r.mark_start);
        EXPECT_LE(d.time, r.mark_end + kHistorySeconds);
    }
}

}  // namespace sonel::test

#endif
