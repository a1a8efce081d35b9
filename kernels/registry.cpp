// The registry of kernel tables: which are built in, which this processor
// runs, and the library's choice. The one processor check of the library is
// here.
#include "kernels/registry.h"

#include <iterator>

#include "kernels/avx2/avx2.h"
#include "kernels/neon/neon.h"
#include "kernels/neon64/neon64.h"
#include "kernels/portable/portable.h"
#include "kernels/sse2/sse2.h"

namespace sonel::kernels {
namespace {

bool always() { return true; }

// Built into every x86-64 binary (its sources alone get AVX2 code
// generation) but run only where the processor has it. Nothing compiled for
// AVX2 runs before this check.
bool processor_has_avx2() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// One line per instruction set, from the portable table to the most capable:
// its table (null where this build has none) and whether this processor runs
// it. The table is asked for only where it runs.
struct Entry {
    const Kernels* (*table)();
    bool (*runs_here)();
};
constexpr Entry kEntries[] = {
    {portable::table, always}, {sse2::table, always},   {avx2::table, processor_has_avx2},
    {neon::table, always},     {neon64::table, always},
};

struct PathList {
    const Kernels* list[std::size(kEntries)];
    int count = 0;
    PathList() : list() {
        for (const Entry& e : kEntries) {
            if (!e.runs_here()) continue;
            if (const Kernels* k = e.table()) list[count++] = k;
        }
    }
};

const PathList& path_list() {
    static const PathList p;
    return p;
}

}  // namespace

std::span<const Kernels* const> paths() {
    const PathList& p = path_list();
    return {p.list, static_cast<size_t>(p.count)};
}

const Kernels* find(std::string_view name) {
    for (const Kernels* k : paths())
        if (name == k->name) return k;
    return nullptr;
}

const Kernels& selected() {
#if SONEL_SIMD
    static const Kernels& k = *paths().back();
    return k;
#else
    return *portable::table();
#endif
}

}  // namespace sonel::kernels
