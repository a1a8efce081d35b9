// Text from outside the program (file names, device names, messages that
// quote what a file holds) made safe to print as plain text: it can neither
// break a line, and so forge one, nor send a terminal commands, and what it
// was can be told back exactly.
#ifndef SONEL_TOOLS_COMMON_PRINTABLE_H
#define SONEL_TOOLS_COMMON_PRINTABLE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sonel::tools {

// Length of the valid UTF-8 sequence at s[i], or 0 (overlong forms,
// surrogates and code points past U+10FFFF are not valid).
inline size_t utf8_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// `s` with a backslash as \\, newline, carriage return and tab as \n, \r
// and \t, and as \xNN for each of their bytes: the other control characters
// (C0, DEL, and C1 as UTF-8 encodes them), the bidirectional controls
// (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which reorder what
// a terminal shows, and bytes that are not part of valid UTF-8. Everything
// else, other scripts included, is left as it is.
inline std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto escape_bytes = [&](size_t at, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[at + k]));
            out += buf;
        }
    };
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(s, i);
        const auto c = static_cast<unsigned char>(s[i]);
        if (n == 0) {
            escape_bytes(i, 1);
            i += 1;
            continue;
        }
        if (n == 1) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c == 0x7F)
                escape_bytes(i, 1);
            else
                out += static_cast<char>(c);
            i += 1;
            continue;
        }
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        const bool c1 = n == 2 && c == 0xC2 && b1 < 0xA0;  // U+0080 to U+009F
        bool bidi = false;
        if (n == 3 && c == 0xE2) {
            const auto b2 = static_cast<unsigned char>(s[i + 2]);
            bidi = (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
                   (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
        }
        if (c1 || bidi)
            escape_bytes(i, n);
        else
            out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace sonel::tools

#endif
