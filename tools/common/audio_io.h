// Reading recordings into the detector's input form (44100 Hz, mono, 16-bit)
// and writing such samples as WAV. Decoding is libsndfile's, rate conversion
// soxr's; nothing here decodes or resamples by hand.
#ifndef SONEL_TOOLS_AUDIO_IO_H
#define SONEL_TOOLS_AUDIO_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace sonel::tools {

inline constexpr int kMarkRate = 44100;  // the rate of the marks and the detector

struct Audio {
    std::vector<int16_t> samples;  // 44100 Hz mono
    int source_rate = 0;
    int source_channels = 0;
};

// Reads any format libsndfile reads. Channels are averaged to mono, other
// rates converted to 44100 Hz (soxr, high quality), values rounded to 16 bits
// with clipping; a 44100 Hz mono 16-bit file comes back sample for sample.
// Rates below 1000 Hz are refused as no recording's.
// On failure returns false, leaves *out empty and sets *error to a reason
// meant to follow "FILE: " (no file name in it).
bool read_audio(const std::string& path, Audio* out, std::string* error);

// Writes 44100 Hz mono 16-bit PCM WAV. On failure returns false with a reason.
bool write_wav(const std::string& path, const std::vector<int16_t>& samples_44k_mono,
               std::string* error);

}  // namespace sonel::tools

#endif
