// How a mark is put into a programme: at a level relative to what the
// programme itself plays in the fingerprint's band while the mark sounds,
// the same in every channel, and lowered where it would make the programme
// clip.
#ifndef SONEL_TOOLS_COMMON_EMBEDDING_H
#define SONEL_TOOLS_COMMON_EMBEDDING_H

#include <cstdint>
#include <vector>

namespace sonel::tools {

// The mark's in-band RMS over the programme's, in dB, when none is asked.
// The lowest level at which every placement in the synthetic programmes of
// tools/research/report_data.cpp (docs/robustness.md) kept a margin of 400
// bits under each condition of sonel check but the two noise conditions, and
// was still detected under white noise 5 dB above the sound. At 0 dB the
// marks' short tone events leave only 320 bits under speed +2 %.
inline constexpr double kDefaultLevelDb = 3.0;
inline constexpr double kDefaultFadeMs = 10.0;
// A programme quieter than this in band counts as this loud, so that a mark
// put into silence is still heard.
inline constexpr double kQuietestProgrammeDbfs = -50.0;
// A placement lowered to more than this below the level asked, or below
// the default level where more was asked (a limited, hot master leaves no
// headroom), is refused before anything is written: the mark would be too
// weak to be heard. --duck makes the room.
inline constexpr double kMostLoweringDb = 6.0;
// The ramps into and out of a ducked span, in seconds.
inline constexpr double kDuckRampSeconds = 0.05;
// Samples stay within this, in full scale 1.0 (the largest 16-bit value).
inline constexpr double kCeiling = 32767.0 / 32768.0;

struct PlacementPlan {
    int mark = 0;
    int64_t start = 0;             // first sample in the programme, at its rate
    double asked_db = 0;           // the level asked for
    double level_db = 0;           // the level used (lower when clipping was avoided)
    double programme_dbfs = 0;     // the programme's in-band RMS over the mark's span
    bool programme_quiet = false;  // below kQuietestProgrammeDbfs
    bool lowered = false;          // lowered to avoid clipping
    bool impossible = false;       // the programme is at full scale where the mark goes
    double shortfall_db = 0;       // how far below asked the level had to go
    double duck_db = 0;            // the programme lowered by this under the mark
    int64_t duck_ramp = 0;         // samples of each ramp, outside the mark's span
    std::vector<float> signal;     // what is added to every channel from `start`
};

// A mark's samples (44.1 kHz mono) at `rate`, with raised-cosine fades of
// `fade_ms` at both ends, before any level is applied.
std::vector<float> mark_at_rate(const std::vector<int16_t>& mark_44k, int rate, double fade_ms);
// The same for built-in mark 0 or 1.
std::vector<float> mark_at_rate(int mark, int rate, double fade_ms);

// Plans one placement. `window[c]` is channel c of the programme from
// sample `window_start`, covering at least the mark's span (more on either
// side only improves the measurement of its level); `start` is where the
// mark begins. With `duck_db`, the programme is lowered by that much under
// the mark (raised-cosine ramps of kDuckRampSeconds on either side), and
// the level is measured over what is left; the window should then reach
// that far beyond the mark.
PlacementPlan plan_placement(int mark, int64_t start, const std::vector<float>& mark_signal,
                             int rate, const std::vector<std::vector<float>>& window,
                             int64_t window_start, double level_db, double duck_db = 0);

// Adds the planned marks to a block of the programme (as PlaneBlockFn gets
// it), ducking the programme under them where planned.
void mix_block(const std::vector<PlacementPlan>& plans, float* const* planes, int channels,
               int count, int64_t first);

}  // namespace sonel::tools

#endif
