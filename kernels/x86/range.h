// The largest and smallest 16-bit part stored by an x86 stage loop, which
// decides whether the next transform stage halves. Included only by the
// SSE2 and AVX2 sources (internal linkage, one copy per instruction set).
#ifndef SONEL_KERNELS_X86_RANGE_H
#define SONEL_KERNELS_X86_RANGE_H

#include "kernels/fft512.h"

namespace sonel::kernels::x86 {
namespace {

using fft512::kLimit;

template <class V>
struct Range {
    typename V::reg max = V::zero();
    typename V::reg min = V::zero();
    void add(typename V::reg a, typename V::reg b) {
        max = V::max16(max, V::max16(a, b));
        min = V::min16(min, V::min16(a, b));
    }
    bool exceeds() const { return V::any_beyond(max, min, kLimit); }
};

}  // namespace
}  // namespace sonel::kernels::x86

#endif
