// Deterministic synthesis of the audio marks.
//
// Two families of marks, both confined to the fingerprint's bands (about
// 300 Hz to 2 kHz at 44.1 kHz):
//   - hopping voices: a few sine voices, each hopping to a random frequency
//     every few tens of milliseconds, with short glides between notes;
//   - tone events: the mark is cut into events of a few tens of milliseconds,
//     each sounding a few tones in bands that are not neighbours (and, where
//     possible, were silent in the event before), with raised-cosine edges
//     or cross-fades.
// The synthesis is integer-only and draws its random numbers from its own
// generator, so a given seed and design yield the same samples, bit for bit,
// on every platform.
#ifndef SONEL_TOOLS_MARK_SYNTH_H
#define SONEL_TOOLS_MARK_SYNTH_H

#include <cstdint>
#include <vector>

#include "tools/common/audio_io.h"  // kMarkRate

namespace sonel::tools {

enum class MarkFamily { HoppingVoices, ToneEvents };

// Shape of a mark; the seed chooses the notes.
struct MarkDesign {
    MarkFamily family = MarkFamily::HoppingVoices;
    int duration_ms = 2800;  // length of the mark
    int fade_ms = 20;        // linear fade in and out
    int peak = 23197;        // peak sample magnitude (-3 dBFS)

    // Hopping voices.
    int voices = 6;        // simultaneous sine voices
    int min_note_ms = 30;  // a voice holds a note for a random time in
    int max_note_ms = 70;  //   [min_note_ms, max_note_ms]
    int glide_ms = 4;      // frequency and level glide into the next note

    // Tone events.
    int tones = 5;            // tones per event, in bands that are not neighbours
    int min_event_ms = 80;    // an event lasts a random time in
    int max_event_ms = 80;    //   [min_event_ms, max_event_ms]
    int ramp_ms = 10;         // raised-cosine rise and fall at each event's ends
    bool fresh_bands = true;  // prefer bands silent in the previous event
    bool event_peak = false;  // scale each event to the same peak (less crest)
    int phase_tries = 1;      // draws of the tones' phases per event; the lowest peak wins
    // Cross-fade neighbouring events: each event's tones rise over the 2 x
    // ramp_ms around its start and fall over the 2 x ramp_ms around its end
    // (at most half the shortest event each), the level sums staying
    // constant; event_peak does not apply.
    bool overlap = false;
    // Level of the in-band floor: in every band without a tone, one tone at
    // this fraction of a mark tone's amplitude (Q15; 0 for none).
    int floor_level = 0;
};

// The mark that `seed` selects, 44.1 kHz mono.
std::vector<int16_t> synthesize_mark_candidate(uint64_t seed, const MarkDesign& design = {});

// The design and seeds of the two marks in use (marks/mark0.wav and marks/mark1.wav).
const MarkDesign& mark_design();
uint64_t mark_seed(int index);

// Mark 0 or 1: synthesize_mark_candidate(mark_seed(index), mark_design()).
std::vector<int16_t> synthesize_mark(int index);

}  // namespace sonel::tools

#endif
