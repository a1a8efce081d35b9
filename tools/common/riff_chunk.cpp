#include "tools/common/riff_chunk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sonel::tools {
namespace {

uint32_t little_endian(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool read_at(int fd, void* to, size_t n, off_t at) {
    auto* p = static_cast<unsigned char*>(to);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, at);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return false;
        }
        p += got;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Where chunk `id`'s payload starts and how long it is; false if absent.
bool find_chunk(int fd, const char* id, off_t* offset, uint32_t* size) {
    unsigned char head[12];
    if (!read_at(fd, head, sizeof head, 0) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    for (off_t at = 12;;) {
        unsigned char chunk[8];
        if (!read_at(fd, chunk, sizeof chunk, at)) return false;
        const uint32_t n = little_endian(chunk + 4);
        if (std::memcmp(chunk, id, 4) == 0) {
            *offset = at + 8;
            *size = n;
            return true;
        }
        // The data chunk comes after the header chunks that matter here.
        if (std::memcmp(chunk, "data", 4) == 0) return false;
        at += 8 + static_cast<off_t>(n) + (n & 1);
    }
}

}  // namespace

std::optional<std::string> read_riff_chunk(const std::string& path, const char* id) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    off_t offset = 0;
    uint32_t size = 0;
    std::optional<std::string> payload;
    if (find_chunk(fd, id, &offset, &size) && size <= (1u << 20)) {
        std::string bytes(size, '\0');
        if (read_at(fd, bytes.data(), size, offset)) payload = std::move(bytes);
    }
    close(fd);
    return payload;
}

bool overwrite_riff_chunk(const std::string& path, const char* id, const std::string& payload,
                          std::string* error) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    off_t offset = 0;
    uint32_t size = 0;
    bool ok = find_chunk(fd, id, &offset, &size) && size == payload.size();
    if (!ok) *error = std::string("its ") + id + " chunk was not written as reserved";
    for (size_t done = 0; ok && done < payload.size();) {
        const ssize_t n = pwrite(fd, payload.data() + done, payload.size() - done,
                                 offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = std::string("writing failed (") + std::strerror(errno) + ")";
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (close(fd) != 0 && ok) {
        *error = std::string("writing failed (") + std::strerror(errno) + ")";
        ok = false;
    }
    return ok;
}

}  // namespace sonel::tools
