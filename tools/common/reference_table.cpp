#include "tools/common/reference_table.h"

#include <cstdio>
#include <cstdlib>

#include "fingerprint/detector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/printable.h"

namespace sonel::tools {
namespace {

// Samples at either end quieter than this (about -60 dBFS) are not part of
// the mark; trimming them keeps padding in a user's file out of the reference.
constexpr int kQuiet = 32;

constexpr int64_t kHop = SONELFP_HOP * SONELFP_DECIMATION;                 // 512
constexpr int64_t kFrameSpan = SONELFP_FRAME_LENGTH * SONELFP_DECIMATION;  // 8192
// A fade of up to 20 ms at each end is kept out of the reference.
constexpr int64_t kFade = 882;
// Hops of margin on each side of the reference (see reference_start).
constexpr int64_t kMarginHops = 3;

}  // namespace

std::vector<uint32_t> mark_words(const std::vector<int16_t>& samples) {
    SonelFp fp{};
    SonelFp_open(&fp);
    SonelFp_reset(&fp);
    vec16 in;
    vec32 out;
    vec16_init(&in);
    vec32_init(&out);
    std::vector<uint32_t> words;
    if (!samples.empty() && vec16_set_length(&in, static_cast<int32_t>(samples.size())) == 1) {
        for (size_t i = 0; i < samples.size(); ++i) in.data[i] = samples[i];
        const int32_t count = generateFingerPrint_fxp(&fp, &in, &out);
        for (int32_t i = 0; i < count; ++i) words.push_back(static_cast<uint32_t>(out.data[i]));
    }
    vec16_free(&in);
    vec32_free(&out);
    SonelFp_close(&fp);
    return words;
}

// Which words form the reference. Word m of the generation is taken over
// input samples 512 m - 36 to 512 m + 8184 and compares that frame with the
// one a hop earlier, so it depends on samples 512 m - 548 to 512 m + 8184.
//
// In a stream the detector meets the mark at an arbitrary offset: its frames
// fall up to half a hop either side of the ones generated here, a speed
// change of 2 % drifts the ends of the 186-word window by about two hops
// against its middle, and reverberation smears the sound that precedes the
// mark into its start. Words that reach into the sound around the mark (or
// into its fades) would differ from stream to stream, so every word of the
// reference, and each of its neighbours up to 3 hops away, must lie wholly
// inside the mark. The first word after a reset (compared with zero
// energies, not with a previous frame) is excluded by the same rule.
//
// Within the range that this leaves, the window is centred, so the slack is
// shared between the two ends. When the mark has just been heard the
// detector's history then holds the reference aligned with its newest words:
// the best match comes a little before the mark ends (at the frame that ends
// 3 hops plus half the slack before the fade-out), and neighbouring frames
// match too, so reports begin before the mark ends and the last comes soon
// after. Matching runs against reset words (0x55555555) for the first 185
// frames after a reset; the references are chosen to lie far from those (and
// from silence), so a mark heard right after a reset is reported only once
// the history holds most of it.
int reference_start(int64_t samples) {
    const int64_t first = (kFade + 548 + kMarginHops * kHop + kHop - 1) / kHop;
    const int64_t last_end = samples - kFade - kMarginHops * kHop;  // newest frame must end before
    if (last_end < kFrameSpan) return -1;
    const int64_t last = (last_end - kFrameSpan) / kHop;
    const int64_t slack = last - first + 1 - SONELFP_HISTORY_LENGTH;
    if (slack < 0) return -1;
    return static_cast<int>(first + slack / 2);
}

int64_t minimum_mark_samples() {
    int64_t n = kFrameSpan;
    while (reference_start(n) < 0) n += 1;
    return n;
}

std::vector<int16_t> trim_quiet_ends(const std::vector<int16_t>& mark_44k) {
    size_t begin = 0, end = mark_44k.size();
    while (begin < end && std::abs(mark_44k[begin]) < kQuiet) ++begin;
    while (end > begin && std::abs(mark_44k[end - 1]) < kQuiet) --end;
    return {mark_44k.begin() + static_cast<std::ptrdiff_t>(begin),
            mark_44k.begin() + static_cast<std::ptrdiff_t>(end)};
}

int64_t reference_lead(const std::vector<int16_t>& mark_44k) {
    size_t quiet = 0;
    while (quiet < mark_44k.size() && std::abs(mark_44k[quiet]) < kQuiet) ++quiet;
    const int start = reference_start(static_cast<int64_t>(trim_quiet_ends(mark_44k).size()));
    return start < 0 ? -1 : static_cast<int64_t>(quiet) + kHop * start;
}

std::vector<uint32_t> mark_reference(const std::vector<int16_t>& mark_44k) {
    const std::vector<int16_t> trimmed = trim_quiet_ends(mark_44k);
    const int start = reference_start(static_cast<int64_t>(trimmed.size()));
    if (start < 0) return {};
    const std::vector<uint32_t> words = mark_words(trimmed);
    if (words.size() < static_cast<size_t>(start + SONELFP_HISTORY_LENGTH)) return {};
    return {words.begin() + start, words.begin() + start + SONELFP_HISTORY_LENGTH};
}

std::string reference_table_source(const std::vector<uint32_t>& ref0,
                                   const std::vector<uint32_t>& ref1, const std::string& origin) {
    // File names in the origin must not end the comment's line.
    std::string s = "// Generated by " + printable(origin) + "; do not edit.\n";
    s += "// The references of the two marks, 186 sub-fingerprints each, oldest first.\n";
    s += "#include \"common/fingerprint_constants.h\"\n\n";
    s += "extern \"C\" const uint32_t refHash[2 * SONELFP_HISTORY_LENGTH] = {";
    const std::vector<uint32_t>* refs[2] = {&ref0, &ref1};
    for (int r = 0; r < 2; ++r) {
        s += r == 0 ? "\n    // reference 0" : "\n    // reference 1";
        for (size_t i = 0; i < refs[r]->size(); ++i) {
            char word[16];
            std::snprintf(word, sizeof word, " 0x%08Xu,", static_cast<unsigned>((*refs[r])[i]));
            s += (i % 6 == 0 ? "\n   " : "");
            s += word;
        }
    }
    s += "\n};\n";
    return s;
}

}  // namespace sonel::tools
