// sonel check: each occurrence of a mark in a recording, put through the
// conditions a phone meets, and whether it is still detected.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/check_run.h"
#include "tools/common/degrade.h"
#include "tools/common/figure.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/live_detect.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

using sonel::tools::check_occurrences;
using sonel::tools::CheckedOccurrence;
using sonel::tools::ConditionResult;
using sonel::tools::kNotCounted;
using sonel::tools::required_margin;

constexpr Command kCheck = {
    .name = "check",
    .operands = "FILE",
    .usage = "FILE [--json] [--plot PICTURE.png|PICTURE.svg] [--marks M0 M1]",
    .about =
        "Finds the occurrences of the marks in the recording (as 'sonel detect\n"
        "--occurrences' does), then puts the stretch of sound around each through\n"
        "the conditions a phone meets and runs the detector again, as on a phone\n"
        "(buffers of 2048 samples). Each occurrence is named by where its mark\n"
        "starts, as 'sonel embed --at' puts it. The rule an occurrence passes, per\n"
        "condition (margin = 2600 - distance):\n"
        "\n"
        "  clean        the file as it is                              margin >= 400\n"
        "  noise-5dB    white noise 5 dB above the sound, in band      detected\n"
        "               (300 Hz-2 kHz)\n"
        "  noise-10dB   white noise 10 dB above it                     not counted\n"
        "  reverb       room reverberation (libsox reverb 50 %)        margin >= 400\n"
        "  bandpass     300 Hz to 3.4 kHz, a phone's microphone path   margin >= 400\n"
        "  mp3-32k      MP3 at 32 kbit/s                               margin >= 400\n"
        "  gsm          GSM 06.10 at 8 kHz                             margin >= 400\n"
        "  speed+2%     played 2 % fast; speed-2% 2 % slow             margin >= 400\n"
        "  gain-45dB    45 dB quieter, in 16 bits                      margin >= 400\n"
        "  48kHz        resampled to 48 kHz and back                   margin >= 400\n"
        "\n"
        "These are the figures embed's default level (+3 dB) was chosen by; noise\n"
        "10 dB above the sound is missed at most levels, as it is scaled to the\n"
        "sound, mark included, so it is shown but does not count.\n"
        "\n"
        "The noise level is taken against the sound (programme and mark) over\n"
        "the 2.3 s the detector's history covered at the occurrence's best report.\n"
        "Every condition comes from libsox. For each occurrence and condition it\n"
        "prints the best distance and 'ok' (the rule is met), 'LOW' (detected\n"
        "with less margin than the rule asks), 'MISSED', or 'missed' where the\n"
        "condition does not count, with the closest approach when missed; then\n"
        "the occurrences from the most fragile: those that fail first, then fewest\n"
        "conditions detected, then smallest margin; then the verdict.\n",
    .notes =
        "Exit status: 0 when the file holds an occurrence and every occurrence\n"
        "passes the rule; 3 when one fails it or the file holds no occurrence; 1\n"
        "when the file or a mark cannot be read, a condition cannot be applied or\n"
        "the picture cannot be written; 2 on bad arguments.\n",
    .max_operands = -1,
};

struct CheckOptions {
    std::string file, plot;
    std::vector<std::string> mark_files;
    bool json = false;
};

std::optional<int> parse_check(int argc, char** argv, CheckOptions* o) {
    const Option options[] = {
        {"--json", 0, flag(&o->json), "",
         "JSON objects instead: one per occurrence, with the keys file, reference, start (where "
         "the mark starts), first and last (the times of its first and last clean report), best, "
         "passed (conditions detected), worst_margin, pass (the rule is met) and conditions (a "
         "list of objects with condition, detected, distance, margin, required: the margin the "
         "rule asks for, null where it does not count, and pass); then one record for the file, "
         "also when it holds no occurrence or cannot be read: file, status (\"ok\" or "
         "\"error\"), reason (null when ok), occurrences, failing (how many fail the rule) and "
         "pass"},
        {"--plot", 0, path(&o->plot), "PICTURE",
         "also draw the best distance per condition and occurrence"},
        {"--marks", 0, path(&o->mark_files), "M0 M1",
         "look for the marks recorded in M0 and M1 instead of this build's (as 'sonel detect "
         "--marks' does)"},
    };
    std::vector<std::string> files;
    if (const auto stop = parse_command(kCheck, options, argc, argv, &files)) return stop;
    if (files.empty()) return usage_error("check", "needs a recording");
    if (files.size() > 1) return usage_error("check", "takes one recording");
    o->file = files[0];
    return std::nullopt;
}

std::string label(const CheckedOccurrence& o) {
    char text[64];
    std::snprintf(text, sizeof text, "mark %d at %.2f s", o.reference, o.start_time);
    return text;
}

std::string check_figure(const std::string& file, const std::vector<CheckedOccurrence>& checked) {
    std::string json =
        "{\"kind\":\"check\",\"file\":" + json_string(file) +
        ",\"width\":1200,\"height\":500,\"threshold\":" + std::to_string(kThreshold) +
        ",\"conditions\":[";
    const auto& conditions = sonel::tools::all_conditions();
    for (size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0) json += ',';
        json += json_string(conditions[i].name);
    }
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

// The last JSON line: what became of the file as a whole.
void print_file_record(const std::string& file, const std::string& problem,
                       const std::vector<CheckedOccurrence>& checked) {
    size_t failing = 0;
    for (const CheckedOccurrence& o : checked) failing += o.pass ? 0 : 1;
    std::printf(
        "{\"file\":%s,\"status\":%s,\"reason\":%s,\"occurrences\":%zu,\"failing\":%zu,"
        "\"pass\":%s}\n",
        json_string(file).c_str(), problem.empty() ? "\"ok\"" : "\"error\"",
        problem.empty() ? "null" : json_string(problem).c_str(), checked.size(), failing,
        problem.empty() && !checked.empty() && failing == 0 ? "true" : "false");
}

void print_json(const std::string& file, const std::vector<CheckedOccurrence>& checked) {
    const auto& conditions = sonel::tools::all_conditions();
    for (const CheckedOccurrence& o : checked) {
        std::printf(
            "{\"file\":%s,\"reference\":%d,\"start\":%.6f,\"first\":%.6f,\"last\":%.6f,"
            "\"best\":%d,\"passed\":%zu,\"worst_margin\":%d,\"pass\":%s,\"conditions\":[",
            json_string(file).c_str(), o.reference, o.start_time, o.first_time, o.last_time, o.best,
            o.passed, o.worst_margin, o.pass ? "true" : "false");
        for (size_t i = 0; i < o.results.size(); ++i) {
            const ConditionResult& r = o.results[i];
            const std::string required = r.counts() ? std::to_string(r.required) : "null";
            const char* pass = !r.counts() ? "null" : r.meets() ? "true" : "false";
            std::printf(
                "%s{\"condition\":%s,\"detected\":%s,\"distance\":%d,\"margin\":%d,"
                "\"required\":%s,\"pass\":%s}",
                i ? "," : "", json_string(conditions[i].name).c_str(),
                r.detected ? "true" : "false", r.distance(), r.margin(), required.c_str(), pass);
        }
        std::printf("]}\n");
    }
    print_file_record(file, "", checked);
}

std::string cell(const ConditionResult& r) {
    const char* word = r.meets()    ? "ok"
                       : r.detected ? (r.counts() ? "LOW" : "ok")
                       : r.counts() ? "MISSED"
                                    : "missed";
    char text[40];
    std::snprintf(text, sizeof text, "%4d %s", r.distance(), word);
    return text;
}

void print_text(const std::string& file, const std::vector<CheckedOccurrence>& checked) {
    const auto& conditions = sonel::tools::all_conditions();
    std::printf("%s: %zu occurrence%s\n\n%-12s %-12s", printable(file).c_str(), checked.size(),
                checked.size() == 1 ? "" : "s", "condition", "rule");
    for (const CheckedOccurrence& o : checked) std::printf("  %-20s", label(o).c_str());
    std::printf("\n");
    for (size_t i = 0; i < conditions.size(); ++i) {
        const int32_t required = required_margin(conditions[i].id);
        char rule[24];
        if (required == kNotCounted)
            std::snprintf(rule, sizeof rule, "not counted");
        else if (required == 0)
            std::snprintf(rule, sizeof rule, "detected");
        else
            std::snprintf(rule, sizeof rule, "margin>=%d", required);
        std::printf("%-12s %-12s", conditions[i].name, rule);
        for (const CheckedOccurrence& o : checked)
            std::printf("  %-20s", cell(o.results[i]).c_str());
        std::printf("\n");
    }
    std::vector<const CheckedOccurrence*> ranked;
    for (const CheckedOccurrence& o : checked) ranked.push_back(&o);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto* a, const auto* b) {
        if (a->pass != b->pass) return !a->pass;
        return a->passed != b->passed ? a->passed < b->passed : a->worst_margin < b->worst_margin;
    });
    std::printf(
        "\nFrom the most fragile (distances are best distances, or the closest\n"
        "approach where missed; margin = 2600 - distance):\n");
    size_t failing = 0;
    for (const CheckedOccurrence* o : ranked) {
        std::string missed, short_of;
        for (size_t i = 0; i < conditions.size(); ++i) {
            const ConditionResult& r = o->results[i];
            if (!r.detected) missed += std::string(missed.empty() ? "" : ", ") + conditions[i].name;
            if (r.counts() && !r.meets())
                short_of += std::string(short_of.empty() ? "" : ", ") + conditions[i].name;
        }
        failing += o->pass ? 0 : 1;
        std::string verdict = "passes";
        if (!o->pass) verdict = "FAILS under " + short_of;
        std::printf("  %-20s %s; detected under %zu of %zu, smallest margin %d (%s)%s%s\n",
                    label(*o).c_str(), verdict.c_str(), o->passed, o->results.size(),
                    o->worst_margin, conditions[o->worst_condition].name,
                    missed.empty() ? "" : "; missed: ", missed.c_str());
    }
    if (failing == 0)
        std::printf("\nVerdict: every occurrence passes the rule.\n");
    else
        std::printf("\nVerdict: %zu of %zu occurrence%s fail%s the rule.\n", failing,
                    checked.size(), checked.size() == 1 ? "" : "s", failing == 1 ? "s" : "");
}

int run_check(const CheckOptions& o) {
    const std::string& file = o.file;
    sonel::tools::MarkSet marks;
    if (!load_marks("check", o.mark_files, &marks)) return kExitFailed;

    sonel::tools::Audio audio;
    std::string error;
    std::vector<CheckedOccurrence> checked;
    if (!sonel::tools::read_audio(file, &audio, &error) ||
        !check_occurrences(audio.samples, marks, &checked, &error)) {
        if (o.json) print_file_record(file, error, {});
        file_error(file, error);
        return kExitFailed;
    }
    if (checked.empty()) {
        if (o.json) print_file_record(file, "", checked);
        file_error(file, "no mark is detected in it, so there is nothing to check");
        return finish_stdout() ? kExitFailsRule : kExitFailed;
    }
    bool all = true;
    for (const CheckedOccurrence& c : checked) all = all && c.pass;
    if (o.json)
        print_json(file, checked);
    else
        print_text(file, checked);
    if (!o.plot.empty() &&
        !sonel::tools::draw_figure(check_figure(file, checked), o.plot, &error)) {
        file_error(o.plot, error);
        return kExitFailed;
    }
    if (!finish_stdout()) return kExitFailed;
    return all ? kExitOk : kExitFailsRule;
}

}  // namespace

int cmd_check(int argc, char** argv) { return parse_and_run(argc, argv, parse_check, run_check); }

}  // namespace sonel::cli
