// sonel check: each occurrence of a mark in a recording, put through the
// conditions a phone meets, and whether it is still detected.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/degrade.h"
#include "tools/common/figure.h"
#include "tools/sonel/check_run.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/live_detect.h"

namespace sonel::cli {
namespace {

constexpr char kHelp[] =
    "Usage: sonel check FILE [--json] [--plot PICTURE.png|PICTURE.svg] [--marks M0 M1]\n"
    "\n"
    "Finds the occurrences of the marks in the recording (reports of one\n"
    "reference less than 1 s apart), then puts the stretch of sound around\n"
    "each through the conditions a phone meets and runs the detector again,\n"
    "as on a phone (buffers of 2048 samples):\n"
    "\n"
    "  clean        the file as it is\n"
    "  noise-5dB    white noise 5 dB above the sound, in band (300 Hz-2 kHz)\n"
    "  noise-10dB   white noise 10 dB above it\n"
    "  reverb       room reverberation (libsox reverb 50 %)\n"
    "  bandpass     300 Hz to 3.4 kHz, a phone's microphone path\n"
    "  mp3-32k      MP3 at 32 kbit/s\n"
    "  gsm          GSM 06.10 at 8 kHz\n"
    "  speed+2%     played 2 % fast; speed-2% 2 % slow\n"
    "  gain-45dB    45 dB quieter, in 16 bits\n"
    "  48kHz        resampled to 48 kHz and back\n"
    "\n"
    "The noise level is taken against the sound (programme and mark) over\n"
    "the 2.3 s the detector's history covered at the occurrence's best report.\n"
    "Every condition comes from libsox. For each occurrence and condition it\n"
    "prints the best distance and 'ok', or 'MISSED' with the closest approach;\n"
    "then the occurrences from the most fragile: fewest conditions passed,\n"
    "then smallest margin.\n"
    "\n"
    "Options:\n"
    "  --json        one JSON object per occurrence instead, with the keys file,\n"
    "                reference, first, last, best, passed, worst_margin and\n"
    "                conditions (a list of objects with condition, detected,\n"
    "                distance, margin)\n"
    "  --plot FILE   also draw the best distance per condition and occurrence\n"
    "  --marks M0 M1 look for the marks recorded in M0 and M1 instead of this\n"
    "                build's (as 'sonel detect --marks' does)\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit status: 0 when every occurrence was detected under every condition;\n"
    "1 when one was missed under some condition, when the file holds no\n"
    "occurrence, or it cannot be read; 2 on bad arguments.\n";

std::string label(const CheckedOccurrence& o) {
    char text[64];
    std::snprintf(text, sizeof text, "mark %d at %.1f s", o.reference, o.first_time);
    return text;
}

std::string check_figure(const std::string& file, const std::vector<CheckedOccurrence>& checked) {
    std::string json =
        "{\"kind\":\"check\",\"file\":" + json_string(file) +
        ",\"width\":1200,\"height\":500,\"threshold\":" + std::to_string(kThreshold) +
        ",\"conditions\":[";
    const auto& conditions = sonel::tools::all_conditions();
    for (size_t i = 0; i < conditions.size(); ++i)
        json += (i ? "," : "") + json_string(conditions[i].name);
    json += "],\"occurrences\":[";
    for (size_t k = 0; k < checked.size(); ++k) {
        std::vector<int32_t> best;
        std::string detected = "[";
        for (size_t i = 0; i < checked[k].results.size(); ++i) {
            const ConditionResult& r = checked[k].results[i];
            best.push_back(r.detected ? r.best : r.closest);
            detected += std::string(i ? "," : "") + (r.detected ? "true" : "false");
        }
        json += std::string(k ? "," : "") + "{\"label\":" + json_string(label(checked[k])) +
                ",\"best\":" + sonel::tools::json_numbers(best.begin(), best.end(), 0) +
                ",\"detected\":" + detected + "]}";
    }
    return json + "]}\n";
}

}  // namespace

int cmd_check(int argc, char** argv) {
    std::string file, plot;
    std::vector<std::string> mark_files;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (is_help(arg)) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (arg == "--json") {
            json = true;
        } else if (arg == "--marks") {
            if (i + 2 >= argc) return usage_error("check", "--marks needs two recordings");
            mark_files = {argv[i + 1], argv[i + 2]};
            i += 2;
        } else if (arg == "--plot") {
            if (i + 1 >= argc) return usage_error("check", "--plot needs a picture file");
            plot = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("check", "unknown option '" + arg + "'");
        } else if (file.empty()) {
            file = arg;
        } else {
            return usage_error("check", "takes one recording");
        }
    }
    if (file.empty()) return usage_error("check", "needs a recording");
    sonel::tools::MarkSet marks;
    if (!load_marks("check", mark_files, &marks)) return kExitFailed;

    sonel::tools::Audio audio;
    std::string error;
    if (!sonel::tools::read_audio(file, &audio, &error)) {
        file_error(file, error);
        return kExitFailed;
    }
    std::vector<CheckedOccurrence> checked;
    if (!check_occurrences(audio.samples, marks, &checked, &error)) {
        file_error(file, error);
        return kExitFailed;
    }
    if (checked.empty()) {
        file_error(file, "no mark is detected in it, so there is nothing to check");
        return kExitFailed;
    }
    const auto& conditions = sonel::tools::all_conditions();
    bool all = true;
    for (const CheckedOccurrence& o : checked) all = all && o.passed == o.results.size();

    if (json) {
        for (const CheckedOccurrence& o : checked) {
            std::printf(
                "{\"file\":%s,\"reference\":%d,\"first\":%.6f,\"last\":%.6f,\"best\":%d,"
                "\"passed\":%zu,\"worst_margin\":%d,\"conditions\":[",
                json_string(file).c_str(), o.reference, o.first_time, o.last_time, o.best, o.passed,
                o.worst_margin);
            for (size_t i = 0; i < o.results.size(); ++i) {
                const ConditionResult& r = o.results[i];
                std::printf("%s{\"condition\":%s,\"detected\":%s,\"distance\":%d,\"margin\":%d}",
                            i ? "," : "", json_string(conditions[i].name).c_str(),
                            r.detected ? "true" : "false", r.detected ? r.best : r.closest,
                            kThreshold - (r.detected ? r.best : r.closest));
            }
            std::printf("]}\n");
        }
    } else {
        std::printf("%s: %zu occurrence%s\n\n%-12s", printable(file).c_str(), checked.size(),
                    checked.size() == 1 ? "" : "s", "condition");
        for (const CheckedOccurrence& o : checked) std::printf("  %-20s", label(o).c_str());
        std::printf("\n");
        for (size_t i = 0; i < conditions.size(); ++i) {
            std::printf("%-12s", conditions[i].name);
            for (const CheckedOccurrence& o : checked) {
                const ConditionResult& r = o.results[i];
                char cell[40];
                if (r.detected)
                    std::snprintf(cell, sizeof cell, "%4d ok", r.best);
                else
                    std::snprintf(cell, sizeof cell, "%4d MISSED", r.closest);
                std::printf("  %-20s", cell);
            }
            std::printf("\n");
        }
        std::vector<const CheckedOccurrence*> ranked;
        for (const CheckedOccurrence& o : checked) ranked.push_back(&o);
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto* a, const auto* b) {
            return a->passed != b->passed ? a->passed < b->passed
                                          : a->worst_margin < b->worst_margin;
        });
        std::printf(
            "\nFrom the most fragile (distances are best distances, or the closest\n"
            "approach where missed; margin = 2600 - distance):\n");
        for (const CheckedOccurrence* o : ranked) {
            std::string missed;
            for (size_t i = 0; i < conditions.size(); ++i)
                if (!o->results[i].detected)
                    missed += std::string(missed.empty() ? "" : ", ") + conditions[i].name;
            std::printf("  %-20s passes %zu of %zu, smallest margin %d (%s)%s%s\n",
                        label(*o).c_str(), o->passed, o->results.size(), o->worst_margin,
                        conditions[o->worst_condition].name,
                        missed.empty() ? "" : "; missed: ", missed.c_str());
        }
    }
    if (!plot.empty() && !sonel::tools::draw_figure(check_figure(file, checked), plot, &error)) {
        file_error(plot, error);
        return kExitFailed;
    }
    if (!finish_stdout()) return kExitFailed;
    return all ? kExitOk : kExitFailed;
}

}  // namespace sonel::cli
