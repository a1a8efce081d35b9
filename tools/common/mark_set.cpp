#include "tools/common/mark_set.h"

#include <algorithm>

#include "fingerprint/fingerprint_fxp.h"
#include "tools/common/mark_synth.h"
#include "tools/common/printable.h"

// Set by tools/CMakeLists.txt: the files a build for marks of one's own was
// made from (absolute paths), or that its table came ready-made.
#ifndef SONEL_BUILD_MARK0
#define SONEL_BUILD_MARK0 ""
#define SONEL_BUILD_MARK1 ""
#endif
#ifndef SONEL_BUILD_TABLE_ONLY
#define SONEL_BUILD_TABLE_ONLY 0
#endif

namespace sonel::tools {
namespace {

constexpr const char* kBuildMarks[SONELFP_REFERENCES] = {SONEL_BUILD_MARK0, SONEL_BUILD_MARK1};
constexpr bool kBuildOwnMarks = kBuildMarks[0][0] != '\0';

// Each line of `text` with `note` added to it.
std::string noted(const std::string& text, const std::string& note) {
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        if (!out.empty()) out += '\n';
        out += text.substr(from, end - from) + note;
        from = end + 1;
    }
    return out;
}

bool load_build_marks(MarkSet* set, std::string* error) {
    if (!load_mark_references(kBuildMarks[0], kBuildMarks[1], &set->refs, error)) {
        *error = noted(*error, " (a mark this build was made for; give --marks M0 M1)");
        return false;
    }
    // The files may have changed since the build: then they are not what
    // the library listens for.
    std::string changed;
    for (int r = 0; r < SONELFP_REFERENCES; ++r) {
        const uint32_t* built = refHash + r * SONELFP_HISTORY_LENGTH;
        if (!std::equal(built, built + SONELFP_HISTORY_LENGTH, set->refs.reference(r)))
            changed += std::string(changed.empty() ? "" : "\n") + printable(kBuildMarks[r]) +
                       ": no longer the mark this build was made from (its reference differs "
                       "from the library's table); rebuild, or give --marks M0 M1";
    }
    *error = changed;
    return changed.empty();
}

}  // namespace

double MarkSet::seconds(int m) const {
    if (!refs.sound[m].empty()) return static_cast<double>(refs.sound[m].size()) / kMarkRate;
    return mark_design().duration_ms / 1000.0;
}

bool load_mark_set(const std::vector<std::string>& files, MarkSet* set, std::string* error) {
    *set = MarkSet{};
    if (!files.empty()) {
        set->from_files = true;
        return load_mark_references(files[0], files[1], &set->refs, error);
    }
    if (kBuildOwnMarks) {
        set->from_files = true;
        return load_build_marks(set, error);
    }
    std::copy(refHash, refHash + set->refs.table.size(), set->refs.table.begin());
    if (!SONEL_BUILD_TABLE_ONLY)
        for (int m = 0; m < SONELFP_REFERENCES; ++m) set->refs.sound[m] = synthesize_mark(m);
    return true;
}

}  // namespace sonel::tools
