#include "kernels/sse2/sse2.h"

namespace sonel::kernels::sse2 {

#if defined(__SSE2__)
const Kernels* table() {
    static constexpr Kernels kTable = {"sse2",        decimate,  weighted_input,
                                       input_bound,   transform, power_sums,
                                       band_energies, word,      distances};
    return &kTable;
}
#else
const Kernels* table() { return nullptr; }
#endif

}  // namespace sonel::kernels::sse2
