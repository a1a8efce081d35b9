// The tables of kernels that the tests, the fuzz target, the benchmark and
// the instruction counter run: every one that kernels::paths() lists, or,
// when the environment variable SONEL_KERNELS is set, only those it names
// (comma-separated: SONEL_KERNELS=sse2, SONEL_KERNELS=portable,avx2). The
// library itself reads no environment: it only offers the lookup by name.
#ifndef SONEL_TESTS_KERNEL_CHOICE_H
#define SONEL_TESTS_KERNEL_CHOICE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/registry.h"

namespace sonel::test {

// The names of every table here, space-separated.
inline std::string kernel_names() {
    std::string names;
    for (const kernels::Kernels* k : kernels::paths())
        names += std::string(names.empty() ? "" : " ") + k->name;
    return names;
}

// Whether SONEL_KERNELS names tables (set and not empty).
inline bool kernels_named() {
    const char* env = std::getenv("SONEL_KERNELS");
    return env != nullptr && *env != '\0';
}

// A name that is not here ends the program with a message naming the ones
// that are (a comparison that silently ran nothing would pass).
inline std::vector<const kernels::Kernels*> chosen_kernels() {
    const char* env = std::getenv("SONEL_KERNELS");
    if (!kernels_named()) {
        const auto all = kernels::paths();
        return {all.begin(), all.end()};
    }
    std::vector<const kernels::Kernels*> out;
    std::string_view rest = env;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        const kernels::Kernels* k = kernels::find(name);
        if (k == nullptr) {
            std::fprintf(stderr, "SONEL_KERNELS: no kernels '%.*s' here (there are: %s)\n",
                         static_cast<int>(name.size()), name.data(), kernel_names().c_str());
            std::exit(2);
        }
        out.push_back(k);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return out;
}

}  // namespace sonel::test

#endif
