// Deterministic synthesis of the audio marks.
//
// A mark is a few seconds of sine voices, each hopping to a random frequency
// inside the fingerprint's bands (about 300 Hz to 2 kHz at 44.1 kHz) every few
// tens of milliseconds, with short glides between notes. The synthesis is
// integer-only and draws its random numbers from its own generator, so a
// given seed yields the same samples, bit for bit, on every platform.
#ifndef SONEL_TOOLS_MARK_SYNTH_H
#define SONEL_TOOLS_MARK_SYNTH_H

#include <cstdint>
#include <vector>

#include "tools/common/audio_io.h"  // kMarkRate

namespace sonel::tools {

// Shape of a mark; every candidate of one selection run shares it.
struct MarkDesign {
    int voices = 6;          // simultaneous sine voices
    int min_note_ms = 30;    // a voice holds a note for a random time in
    int max_note_ms = 70;    //   [min_note_ms, max_note_ms]
    int glide_ms = 4;        // frequency and level glide into the next note
    int duration_ms = 2800;  // length of the mark
    int fade_ms = 20;        // linear fade in and out
    int peak = 23197;        // peak sample magnitude (-3 dBFS)
};

// The mark that `seed` selects, 44.1 kHz mono.
std::vector<int16_t> synthesize_mark_candidate(uint64_t seed, const MarkDesign& design = {});

// The seeds of the two marks in use (marks/mark0.wav and marks/mark1.wav).
uint64_t mark_seed(int index);

// Mark 0 or 1: synthesize_mark_candidate(mark_seed(index)).
std::vector<int16_t> synthesize_mark(int index);

}  // namespace sonel::tools

#endif
