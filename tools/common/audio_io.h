// Whole recordings in the detector's input form (44100 Hz, mono, 16-bit),
// for what is short (marks, test material), and writing such samples as
// WAV. Long recordings are read block by block with audio_source.h instead.
#ifndef SONEL_TOOLS_AUDIO_IO_H
#define SONEL_TOOLS_AUDIO_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/audio_source.h"

namespace sonel::tools {

struct Audio {
    std::vector<int16_t> samples;  // 44100 Hz mono
    int source_rate = 0;
    int source_channels = 0;
};

// Reads a whole recording through open_audio_source(): channels averaged to
// mono, other rates converted to 44100 Hz; a 16-bit 44100 Hz mono file comes
// back sample for sample. A file that does not decode to its end is refused.
// On failure returns false, leaves *out empty and sets *error to a reason
// meant to follow "FILE: " (no file name in it).
bool read_audio(const std::string& path, Audio* out, std::string* error,
                const SourceOptions& options = {});

// Writes 44100 Hz mono 16-bit PCM WAV. On failure returns false with a reason.
bool write_wav(const std::string& path, const std::vector<int16_t>& samples_44k_mono,
               std::string* error);

}  // namespace sonel::tools

#endif
