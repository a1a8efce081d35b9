// Figures drawn by matplotlib: the tool writes a figure's data as JSON and
// tools/common/sonel_plot.py draws it. The script and the Python that runs
// it are found as the build put them (SONEL_PYTHON overrides the Python).
#ifndef SONEL_TOOLS_COMMON_FIGURE_H
#define SONEL_TOOLS_COMMON_FIGURE_H

#include <string>

namespace sonel::tools {

// Draws the figure that `data_json` describes (sonel_plot.py lists the
// kinds) into `out`, a .png or .svg file, through an OutputFile
// (safe_output.h). On failure returns false with a reason; nothing is left.
bool draw_figure(const std::string& data_json, const std::string& out, std::string* error);

// A JSON array of numbers with `decimals` places.
template <typename It>
std::string json_numbers(It begin, It end, int decimals);

}  // namespace sonel::tools

#include <cstdio>

template <typename It>
std::string sonel::tools::json_numbers(It begin, It end, int decimals) {
    std::string s = "[";
    char text[64];
    for (It it = begin; it != end; ++it) {
        std::snprintf(text, sizeof text, "%s%.*f", it == begin ? "" : ",", decimals,
                      static_cast<double>(*it));
        s += text;
    }
    return s + "]";
}

#endif
