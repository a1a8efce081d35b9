// sonel plot: the detector's distance to each reference over a recording,
// drawn by matplotlib.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/audio_io.h"
#include "tools/common/figure.h"
#include "tools/common/safe_output.h"
#include "tools/common/scan.h"
#include "tools/sonel/cli.h"
#include "tools/sonel/live_detect.h"
#include "tools/sonel/options.h"

namespace sonel::cli {
namespace {

using sonel::tools::FrameDistance;
using sonel::tools::group_reports;
using sonel::tools::Occurrence;
using sonel::tools::Report;
using sonel::tools::scan_frames;

constexpr Command kPlot = {
    .name = "plot",
    .operands = "FILE",
    .usage =
        "FILE -o PICTURE.png|PICTURE.svg [--size WxH] [--data FILE.json]\n"
        "                  [--marks M0 M1]",
    .about =
        "Runs the streaming detector over the recording as on a phone (buffers of\n"
        "2048 samples) and draws, over time, the Hamming distance of its history\n"
        "to each reference after every frame (a line per reference), the\n"
        "threshold of 2600, each report as a point, and each occurrence (reports\n"
        "of one reference less than 1 s apart) shaded.\n"
        "\n"
        "A recording of more than 20000 frames (about 4 minutes) is drawn with\n"
        "one point per stretch of frames, the smallest distance of the stretch.\n",
    .notes =
        "Needs Python with matplotlib (Debian: python3-matplotlib).\n"
        "\n"
        "Exit status: 0 when the picture was written; 1 when the recording cannot\n"
        "be read or the picture cannot be drawn or written; 2 on bad arguments.\n",
    .max_operands = -1,
};

struct PlotOptions {
    std::string file, out, data;
    std::vector<std::string> mark_files;
    int width = 1200, height = 500;
};

std::optional<int> parse_plot(int argc, char** argv, PlotOptions* o) {
    const Handler size = [o](const std::string& name, const std::string& value) -> std::string {
        if (parse_size(value, &o->width, &o->height)) return "";
        return name + " takes WxH in pixels, 100 to 10000 each, not '" + value + "'";
    };
    const Option options[] = {
        {"", 'o', path(&o->out), "PICTURE", "the picture to write, PNG or SVG by its name"},
        {"--size", 0, text(size), "WxH", "its size in pixels (default 1200x500)"},
        {"--data", 0, path(&o->data), "FILE",
         "also write the figure's data as JSON (see tools/common/sonel_plot.py for its fields)"},
        {"--marks", 0, path(&o->mark_files), "M0 M1",
         "the distances to the marks recorded in M0 and M1 instead of this build's (as "
         "'sonel detect --marks' takes them)"},
    };
    std::vector<std::string> files;
    if (const auto stop = parse_command(kPlot, options, argc, argv, &files)) return stop;
    if (files.empty()) return usage_error("plot", "needs a recording");
    if (files.size() > 1) return usage_error("plot", "takes one recording");
    if (o->out.empty()) return usage_error("plot", "needs -o PICTURE.png or PICTURE.svg");
    o->file = files[0];
    return std::nullopt;
}

constexpr size_t kMostPoints = 20000;

}  // namespace

bool parse_size(const std::string& text, int* width, int* height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    int64_t w = 0, h = 0;
    if (!parse_int(text.substr(0, x), 100, 10000, &w) ||
        !parse_int(text.substr(x + 1), 100, 10000, &h))
        return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

std::string distance_figure(const std::string& file, const std::vector<int16_t>& samples,
                            const uint32_t* references, const sonel::tools::MarkLeads& leads,
                            int width, int height) {
    std::vector<FrameDistance> frames;
    const std::vector<Report> reports = scan_frames(samples, 2048, &frames, references);
    const std::vector<Occurrence> occurrences = group_reports(reports, leads);
    // Long recordings: the smallest distance of each stretch of frames.
    const size_t stretch = (frames.size() + kMostPoints - 1) / kMostPoints;
    std::vector<double> times;
    std::vector<int32_t> d0, d1;
    for (size_t i = 0; i < frames.size(); i += std::max<size_t>(stretch, 1)) {
        int32_t m0 = 5952, m1 = 5952;
        for (size_t j = i; j < std::min(frames.size(), i + std::max<size_t>(stretch, 1)); ++j) {
            m0 = std::min(m0, frames[j].distance[0]);
            m1 = std::min(m1, frames[j].distance[1]);
        }
        times.push_back(sample_end_time(frames[i].sample));
        d0.push_back(m0);
        d1.push_back(m1);
    }
    std::string json =
        "{\"kind\":\"distance\",\"file\":" + json_string(file) +
        ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
        ",\"threshold\":" + std::to_string(kThreshold) +
        ",\"frames\":{\"time\":" + sonel::tools::json_numbers(times.begin(), times.end(), 6) +
        ",\"distance\":[" + sonel::tools::json_numbers(d0.begin(), d0.end(), 0) + "," +
        sonel::tools::json_numbers(d1.begin(), d1.end(), 0) + "]},\"reports\":[";
    char text[200];
    for (size_t i = 0; i < reports.size(); ++i) {
        std::snprintf(text, sizeof text, "%s{\"time\":%.6f,\"reference\":%d,\"distance\":%d}",
                      i ? "," : "", sample_end_time(reports[i].sample), reports[i].reference,
                      reports[i].distance);
        json += text;
    }
    json += "],\"occurrences\":[";
    for (size_t i = 0; i < occurrences.size(); ++i) {
        const Occurrence& o = occurrences[i];
        std::snprintf(text, sizeof text,
                      "%s{\"reference\":%d,\"start\":%.6f,\"first\":%.6f,\"last\":%.6f,"
                      "\"reports\":%d,\"best\":%d}",
                      i ? "," : "", o.reference,
                      static_cast<double>(o.start_sample) / sonel::tools::kMarkRate,
                      sample_end_time(o.first_sample), sample_end_time(o.last_sample), o.reports,
                      o.best_distance);
        json += text;
    }
    return json + "]}\n";
}

bool write_text_file(const std::string& path, const std::string& text, std::string* error) {
    return sonel::tools::write_output(path, text, error);
}

namespace {

int run_plot(const PlotOptions& o) {
    // Only the references are needed: the build's own table unless --marks.
    sonel::tools::MarkSet marks;
    if (!o.mark_files.empty() && !load_marks("plot", o.mark_files, &marks)) return kExitFailed;
    const uint32_t* references = o.mark_files.empty() ? refHash : marks.references();

    sonel::tools::Audio audio;
    std::string error;
    if (!sonel::tools::read_audio(o.file, &audio, &error)) {
        file_error(o.file, error);
        return kExitFailed;
    }
    const sonel::tools::MarkLeads leads =
        o.mark_files.empty() ? sonel::tools::design_leads() : sonel::tools::mark_leads(marks.refs);
    const std::string json =
        distance_figure(o.file, audio.samples, references, leads, o.width, o.height);
    if (!o.data.empty() && !write_text_file(o.data, json, &error)) {
        file_error(o.data, error);
        return kExitFailed;
    }
    if (!sonel::tools::draw_figure(json, o.out, &error)) {
        file_error(o.out, error);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int cmd_plot(int argc, char** argv) { return parse_and_run(argc, argv, parse_plot, run_plot); }

}  // namespace sonel::cli
