// What a recording goes through on its way to a phone's microphone: noise,
// a room, the microphone's band, lossy codecs, playback speed, a low level and
// resampling. Every condition is libsox's (effects and formats); nothing here
// filters, codes or resamples by hand.
#ifndef SONEL_TOOLS_COMMON_DEGRADE_H
#define SONEL_TOOLS_COMMON_DEGRADE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonel::tools {

// The band whose level the marks are placed and measured against: the
// fingerprint's bands lie between these edges.
inline constexpr double kBandLowHz = 300.0;
inline constexpr double kBandHighHz = 2000.0;

enum class Condition {
    kClean,
    kNoise5,     // white noise 5 dB above the sound, in band
    kNoise10,    // white noise 10 dB above the sound, in band
    kReverb,     // a living room's reverberation
    kBandPass,   // 300 Hz to 3.4 kHz, a phone's microphone path
    kMp3,        // MP3 at 32 kbit/s
    kGsm,        // GSM 06.10 at 8 kHz
    kSpeedUp,    // played 2 % fast
    kSpeedDown,  // played 2 % slow
    kGain45,     // 45 dB quieter, then 16-bit again
    kResample,   // to 48 kHz and back
};

struct ConditionInfo {
    Condition id;
    const char* name;         // short key, as in JSON output and on plots
    const char* description;  // what it is, for people
};

// Every condition, clean first, in the order reports list them.
const std::vector<ConditionInfo>& all_conditions();

// The condition of that key, or null.
const ConditionInfo* find_condition(std::string_view name);

// `samples` (44.1 kHz mono 16-bit) through condition `c`, back at 44.1 kHz
// mono 16-bit. The noise conditions take their level from
// `in_band_rms_reference` (the RMS, in 16-bit units, of the sound that the
// noise is to cover, over 300 Hz to 2 kHz) and their noise from `seed`; the
// result is lowered as a whole where noise and sound together would clip.
// A speed change gives a result of another length. On failure returns false
// with a reason (a missing codec, a full temporary directory).
bool degrade(const std::vector<int16_t>& samples, Condition c, double in_band_rms_reference,
             uint64_t seed, std::vector<int16_t>* out, std::string* error);

// RMS over samples [from, to) of `samples` (any rate, full scale 1.0) after a
// band-pass of 300 Hz to 2 kHz (libsox's sinc). The filter sees the whole
// signal, so the edges of the range are measured as they sound in context.
double in_band_rms(const std::vector<float>& samples, double rate, int64_t from, int64_t to);

// The same for 16-bit samples, in 16-bit units.
double in_band_rms(const std::vector<int16_t>& samples, double rate, int64_t from, int64_t to);

// White noise from libsox's synthesiser, `count` samples of full scale 1.0
// (uniform), the same for the same seed.
std::vector<float> white_noise(int64_t count, uint64_t seed);

}  // namespace sonel::tools

#endif
