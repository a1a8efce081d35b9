// The two marks a producer's command puts into programmes and detects: their
// sound and the references the detector compares its history with.
//
// Without --marks a command takes the marks its build is for: the built-in
// ones in an ordinary build; in a build for marks of one's own
// (-DSONEL_MARK0=... -DSONEL_MARK1=...) the two files it was made from,
// read again and checked against the table compiled into the library. With
// --marks M0 M1 the two files given, their references taken as `sonel
// reference` takes them.
//
// Use:
//   sonel::tools::MarkSet marks;
//   std::string error;
//   if (!sonel::tools::load_mark_set(files_of_marks_option, &marks, &error)) fail(error);
//   for (const std::string& w : sonel::tools::weak_pair_warnings(marks.refs)) warn(w);
//   StreamDetector detector(marks.references(), 2048);
//   mix(marks.refs.sound[0]);
#ifndef SONEL_TOOLS_COMMON_MARK_SET_H
#define SONEL_TOOLS_COMMON_MARK_SET_H

#include <string>
#include <vector>

#include "tools/common/mark_references.h"

namespace sonel::tools {

struct MarkSet {
    // The table the detector uses, and each mark's sound (44.1 kHz mono);
    // paths are empty for the built-in marks. A build given only a ready
    // table (SONEL_REF_HASH_SOURCE) knows no sound: then sound is empty.
    MarkReferences refs;
    bool from_files = false;  // read from audio files (--marks, or the build's own)

    const uint32_t* references() const { return refs.table.data(); }
    bool has_sound() const { return !refs.sound[0].empty() && !refs.sound[1].empty(); }
    // How long mark `m` lasts; the built-in design's length when its sound
    // is unknown.
    double seconds(int m) const;
};

// `files`: the two files of --marks, or none for the build's marks. On
// failure false with one "FILE: reason" line per problem in *error.
bool load_mark_set(const std::vector<std::string>& files, MarkSet* set, std::string* error);

}  // namespace sonel::tools

#endif
