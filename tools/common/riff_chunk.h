// Top-level chunks of a RIFF WAVE file, read and written back as bytes: how
// a programme's broadcast extension (bext) reaches the result unchanged,
// fields FFmpeg does not know (loudness, reserved bytes) included.
#ifndef SONEL_TOOLS_COMMON_RIFF_CHUNK_H
#define SONEL_TOOLS_COMMON_RIFF_CHUNK_H

#include <optional>
#include <string>

namespace sonel::tools {

// The payload of the first chunk `id` (four characters) of the RIFF WAVE
// file at `path`; none when the file is not one or has no such chunk.
std::optional<std::string> read_riff_chunk(const std::string& path, const char* id);

// Overwrites the payload of the first chunk `id` of the RIFF WAVE file at
// `path` with `payload`, which must be of the same size. False with *error
// otherwise.
bool overwrite_riff_chunk(const std::string& path, const char* id, const std::string& payload,
                          std::string* error);

}  // namespace sonel::tools

#endif
