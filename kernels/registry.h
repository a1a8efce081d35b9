// The registry of the tables of kernels built into this binary
// (registry.cpp): which there are, which this processor runs, and the
// library's choice.
#ifndef SONEL_KERNELS_REGISTRY_H
#define SONEL_KERNELS_REGISTRY_H

#include <span>
#include <string_view>

#include "kernels/kernels.h"

namespace sonel::kernels {

// Every table built into this binary that this processor can run, from the
// portable one to the most capable.
std::span<const Kernels* const> paths();

// The table of that name among paths(), or null.
const Kernels* find(std::string_view name);

// The library's choice: without SIMD (the SONEL_SIMD build option) the
// portable table, otherwise the last of paths() (NEON on ARM; on x86-64 AVX2
// where the processor has it, else SSE2).
const Kernels& selected();

}  // namespace sonel::kernels

#endif
