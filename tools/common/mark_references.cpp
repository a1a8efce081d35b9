#include "tools/common/mark_references.h"

#include <algorithm>
#include <cstdio>

#include "tools/common/audio_io.h"
#include "tools/common/reference_table.h"
#include "tools/common/stream_detector.h"

namespace sonel::tools {

bool load_mark_reference(const std::string& path, int index, MarkReferences* refs,
                         std::string* error) {
    Audio audio;
    std::string reason;
    if (!read_audio(path, &audio, &reason)) {
        *error = path + ": " + reason;
        return false;
    }
    // As mark_reference() takes it, keeping the words around it.
    const std::vector<int16_t> trimmed = trim_quiet_ends(audio.samples);
    const int start = reference_start(static_cast<int64_t>(trimmed.size()));
    std::vector<uint32_t> words = start >= 0 ? mark_words(trimmed) : std::vector<uint32_t>{};
    if (start < 0 || words.size() < static_cast<size_t>(start + SONELFP_HISTORY_LENGTH)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "too short for a reference (%.3f s of sound; at least %.3f s are needed)",
                      static_cast<double>(audio.samples.size()) / kMarkRate,
                      static_cast<double>(minimum_mark_samples()) / kMarkRate);
        *error = path + ": " + text;
        return false;
    }
    std::copy(words.begin() + start, words.begin() + start + SONELFP_HISTORY_LENGTH,
              refs->table.begin() + index * SONELFP_HISTORY_LENGTH);
    refs->words[index] = std::move(words);
    refs->start[index] = start;
    return true;
}

bool load_mark_references(const std::string& path0, const std::string& path1, MarkReferences* refs,
                          std::string* error) {
    std::string e0, e1;
    const bool ok0 = load_mark_reference(path0, 0, refs, &e0);
    const bool ok1 = load_mark_reference(path1, 1, refs, &e1);
    *error = e0 + (!e0.empty() && !e1.empty() ? "\n" : "") + e1;
    return ok0 && ok1;
}

std::vector<std::string> weak_pair_warnings(const MarkReferences&) { return {}; }

}  // namespace sonel::tools
