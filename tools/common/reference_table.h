// References of audio marks: the 186 sub-fingerprints that the detector
// compares with its history, and the C++ source of the table that holds two.
#ifndef SONEL_TOOLS_REFERENCE_TABLE_H
#define SONEL_TOOLS_REFERENCE_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace sonel::tools {

// Every sub-fingerprint of `samples` (44.1 kHz mono) as the library's offline
// generation gives it from a freshly opened and reset record.
std::vector<uint32_t> mark_words(const std::vector<int16_t>& samples);

// Where the reference lies within mark_words() of a mark of `samples`
// samples, after quiet ends are trimmed: the index of its first word, or -1
// when the mark is too short to hold a reference with its margins.
int reference_start(int64_t samples);

// Samples from a mark's first sample (quiet ends included) to the first one
// its reference's oldest word was taken from: a detector whose history
// matches the reference best began hearing the mark this long before the
// history's sound. -1 when the mark is too short for a reference.
int64_t reference_lead(const std::vector<int16_t>& mark_44k);

// The mark without the quiet samples at its ends (about -60 dBFS), which are
// not part of it; mark_reference() takes the reference from what is left.
std::vector<int16_t> trim_quiet_ends(const std::vector<int16_t>& mark_44k);

// The reference of a mark (44.1 kHz mono): 186 consecutive sub-fingerprints,
// oldest first. Empty when the mark is too short (see reference_start).
std::vector<uint32_t> mark_reference(const std::vector<int16_t>& mark_44k);

// Shortest mark, in samples at 44.1 kHz, that holds a reference.
int64_t minimum_mark_samples();

// C++ source that defines `refHash` from two references of 186 words each.
// `origin` says what generated it and from what, for the header comment.
std::string reference_table_source(const std::vector<uint32_t>& ref0,
                                   const std::vector<uint32_t>& ref1,
                                   const std::string& origin = "tools/generators/make_marks.cpp");

}  // namespace sonel::tools

#endif
