// The chunk headers of a WAV file, walked from one to the next. Only their
// sizes are read, and the block size and rate of "fmt " to turn a byte
// count into seconds; the samples are the readers' business.
#include "tools/common/wav_layout.h"

#include <unistd.h>

#include <cstring>

namespace sonel::tools::detail {
namespace {

constexpr int kMostChunks = 4096;  // a damaged file ends the walk early
// Format tags of "fmt " whose samples take a fixed number of bytes.
constexpr unsigned kPcm = 1, kFloat = 3, kAlaw = 6, kMulaw = 7, kExtensible = 0xFFFE;

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::string WavLayout::unread() const {
    if (data_chunks < 2) return "";
    return "the file holds " + std::to_string(data_chunks) + " data chunks, which are not all read";
}

bool riff_wave(int fd) {
    char head[12] = {};
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
    return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

WavLayout wav_layout(int fd, int64_t size) {
    WavLayout layout;
    if (size < 12 || !riff_wave(fd)) return layout;
    uint32_t rate = 0, block = 0;
    int64_t at = 12;
    for (int n = 0; n < kMostChunks && at + 8 <= size; ++n) {
        unsigned char head[16] = {};
        const ssize_t got = pread(fd, head, sizeof head, static_cast<off_t>(at));
        if (got < 8) break;
        const uint32_t length = le32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0 && got == 16 && length >= 16) {
            unsigned char rest[20] = {};  // block size, ..., the extensible format's codec
            const ssize_t more = pread(fd, rest, sizeof rest, static_cast<off_t>(at + 20));
            unsigned tag = head[8] | head[9] << 8;
            if (tag == kExtensible && length >= 40 && more == sizeof rest)
                tag = rest[12] | rest[13] << 8;
            // A byte count gives the length of uncompressed samples only.
            const bool samples = tag == kPcm || tag == kFloat || tag == kAlaw || tag == kMulaw;
            rate = samples ? le32(head + 12) : 0;
            block = more >= 2 ? rest[0] | rest[1] << 8 : 0;
        }
        if (std::memcmp(head, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF: the length of a stream, not known when written.
            if (length == 0 || length == 0xFFFFFFFFu) break;
            if (++layout.data_chunks == 1 && at + 8 + length > size && rate > 0 && block > 0)
                layout.cut_declared = static_cast<double>(length / block) / rate;
        }
        at += 8 + static_cast<int64_t>(length) + (length & 1);
    }
    return layout;
}

}  // namespace sonel::tools::detail
