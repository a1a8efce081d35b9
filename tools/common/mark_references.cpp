#include "tools/common/mark_references.h"

#include <algorithm>
#include <cstdio>

#include "tools/common/audio_io.h"
#include "tools/common/printable.h"
#include "tools/common/reference_table.h"
#include "tools/common/stream_detector.h"

namespace sonel::tools {

bool load_mark_reference(const std::string& path, int index, MarkReferences* refs,
                         std::string* error) {
    Audio audio;
    std::string reason;
    if (!read_audio(path, &audio, &reason)) {
        *error = printable(path) + ": " + printable(reason);
        return false;
    }
    // As mark_reference() takes it, keeping the words around it.
    std::vector<int16_t> trimmed = trim_quiet_ends(audio.samples);
    const int start = reference_start(static_cast<int64_t>(trimmed.size()));
    std::vector<uint32_t> words = start >= 0 ? mark_words(trimmed) : std::vector<uint32_t>{};
    if (start < 0 || words.size() < static_cast<size_t>(start + SONELFP_HISTORY_LENGTH)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "too short for a reference (%.3f s of sound; at least %.3f s are needed)",
                      static_cast<double>(audio.samples.size()) / kMarkRate,
                      static_cast<double>(minimum_mark_samples()) / kMarkRate);
        *error = printable(path) + ": " + text;
        return false;
    }
    std::copy(words.begin() + start, words.begin() + start + SONELFP_HISTORY_LENGTH,
              refs->table.begin() + index * SONELFP_HISTORY_LENGTH);
    refs->words[index] = std::move(words);
    refs->start[index] = start;
    refs->sound[index] = std::move(trimmed);
    refs->paths[index] = path;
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

namespace {

std::string printed(const char* format, double a, double b = 0, double c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The history after a long silence: what a quiet room gives.
std::vector<uint32_t> silence_history() {
    const std::vector<int16_t> zeros(8185 + 512 * (SONELFP_HISTORY_LENGTH + 4), 0);
    const std::vector<uint32_t> words = mark_words(zeros);
    return {words.end() - SONELFP_HISTORY_LENGTH, words.end()};
}

}  // namespace

std::vector<std::string> weak_pair_warnings(const MarkReferences& refs) {
    std::vector<std::string> warnings;
    const std::vector<uint32_t> reset(SONELFP_HISTORY_LENGTH, 0x55555555u);
    const std::vector<uint32_t> silence = silence_history();
    auto name = [&](int r) {
        return "mark " + std::to_string(r) + " (" + printable(refs.paths[r]) + ")";
    };

    const int32_t apart = history_distance(refs.reference(0), refs.reference(1));
    if (apart < kWeakDistance)
        warnings.push_back(
            printed("the two references are only %.0f bits apart (a pair should be "
                    "%.0f or more): the detector may take one mark for the other",
                    apart, kWeakDistance));
    for (int r = 0; r < SONELFP_REFERENCES; ++r) {
        const uint32_t* ref = refs.reference(r);
        const int32_t to_reset = history_distance(ref, reset.data());
        if (to_reset < kWeakDistance)
            warnings.push_back(name(r) +
                               printed(" is only %.0f bits from the history after a reset "
                                       "(%.0f or more wanted): it may be reported before "
                                       "any sound was heard",
                                       to_reset, kWeakDistance));
        const int32_t to_silence = history_distance(ref, silence.data());
        if (to_silence < kWeakDistance)
            warnings.push_back(name(r) + printed(" is only %.0f bits from silence (%.0f or more "
                                                 "wanted): quiet passages may be reported as it",
                                                 to_silence, kWeakDistance));
        int32_t set = 0;
        for (int j = 0; j < SONELFP_HISTORY_LENGTH; ++j) set += countOnes(ref[j]);
        const double share = 100.0 * set / (32.0 * SONELFP_HISTORY_LENGTH);
        if (share < 49.0 || share > 53.0)
            warnings.push_back(name(r) + printed(" has %.1f %% of its reference's bits set (49 to "
                                                 "53 %% wanted): its sound is uneven across the "
                                                 "bands from 300 Hz to 2 kHz, or too steady",
                                                 share));
        const std::vector<uint32_t>& words = refs.words[r];
        const int start = refs.start[r];
        int32_t moved = INT32_MAX;
        for (const int shift : {-kSteadyShift, kSteadyShift}) {
            const int at = start + shift;
            if (at >= 0 && static_cast<size_t>(at + SONELFP_HISTORY_LENGTH) <= words.size())
                moved = std::min(moved, history_distance(ref, words.data() + at));
        }
        if (moved < kSteadyDistance)
            warnings.push_back(name(r) + printed(" is too steady: moved by %.0f frames (35 ms) its "
                                                 "reference is still only %.0f bits from itself "
                                                 "(%.0f or more wanted), so it cannot be placed in "
                                                 "time and resembles held sounds",
                                                 kSteadyShift, moved, kSteadyDistance));
    }
    return warnings;
}

}  // namespace sonel::tools
