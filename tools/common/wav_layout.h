// What a WAV file's chunks say of its length: a data chunk announced longer
// than the file holds (a cut file, which FFmpeg's WAV reader and libsndfile
// both take without a word) and data chunks after the first (which neither
// reads whole). Shared by the detector's input and the programme decoder, so that
// both judge a WAV alike.
#ifndef SONEL_TOOLS_COMMON_WAV_LAYOUT_H
#define SONEL_TOOLS_COMMON_WAV_LAYOUT_H

#include <cstdint>
#include <string>

namespace sonel::tools::detail {

struct WavLayout {
    // Seconds the first data chunk announces where the file ends before
    // them; negative when it does not (or announces the "unknown" length of
    // a stream written to a pipe).
    double cut_declared = -1;
    int data_chunks = 0;
    // "" or why the file holds more than is read.
    std::string unread() const;
};

// RIFF/WAVE at the start of the file open at `fd` (read with pread).
bool riff_wave(int fd);

// The chunks of the regular file of `size` bytes open at `fd`, read with
// pread (its position is left alone). Anything but a RIFF/WAVE file gives
// the empty layout.
WavLayout wav_layout(int fd, int64_t size);

}  // namespace sonel::tools::detail

#endif
