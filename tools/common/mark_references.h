// References of marks read from audio files at run time, as `sonel
// reference` writes them into a table and `sonel detect --marks` detects
// against them, and the checks that tell a weak pair.
//
// Use:
//   sonel::tools::MarkReferences refs;
//   std::string error;
//   if (!sonel::tools::load_mark_references(path0, path1, &refs, &error)) fail(error);
//   detector(refs.table.data(), ...);                  // laid out as refHash
//   for (const std::string& w : sonel::tools::weak_pair_warnings(refs)) warn(w);
#ifndef SONEL_TOOLS_COMMON_MARK_REFERENCES_H
#define SONEL_TOOLS_COMMON_MARK_REFERENCES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_fxp.h"

namespace sonel::tools {

struct MarkReferences {
    std::array<uint32_t, SONELFP_REFERENCES * SONELFP_HISTORY_LENGTH> table{};  // as refHash
    std::array<std::vector<uint32_t>, SONELFP_REFERENCES> words;  // every word of each mark
    // Each mark as read (44.1 kHz mono), quiet ends trimmed: the sound the
    // words were taken from.
    std::array<std::vector<int16_t>, SONELFP_REFERENCES> sound;
    std::array<int, SONELFP_REFERENCES> start{};  // where its reference lies in words
    std::array<std::string, SONELFP_REFERENCES> paths;
    const uint32_t* reference(int r) const { return table.data() + r * SONELFP_HISTORY_LENGTH; }
};

// Reads one mark and takes its reference. On failure returns false with
// "FILE: reason" in *error. Messages and warnings quote file names as
// printable() escapes them, ready for plain-text output.
bool load_mark_reference(const std::string& path, int index, MarkReferences* refs,
                         std::string* error);

// Both marks; every failure is reported, one "FILE: reason" per line.
bool load_mark_references(const std::string& path0, const std::string& path1, MarkReferences* refs,
                          std::string* error);

// Distances closer than this make a pair weak (the detector's threshold is
// 2600; the built-in marks lie 2948 to 3084 bits from each other, from the
// history after a reset and from silence).
inline constexpr int32_t kWeakDistance = 2830;
// A reference moved by this many frames (35 ms) must differ from itself by
// at least kSteadyDistance bits. The built-in marks, three tones that change
// every 50 to 70 ms, give 1879 and 1975; a sweep gives about 300, a held
// tone 250.
inline constexpr int kSteadyShift = 3;
inline constexpr int32_t kSteadyDistance = 1800;

// One sentence per weakness of the pair: references too close to each other,
// to the history after a reset or to silence, with a share of set bits outside
// 49 to 53 %, or of a mark too steady to place in time. Empty for a good pair.
std::vector<std::string> weak_pair_warnings(const MarkReferences& refs);

}  // namespace sonel::tools

#endif
