#include "kernels/neon64/neon64.h"

namespace sonel::kernels::neon64 {

#if defined(__aarch64__)
const Kernels* table() {
    static constexpr Kernels kTable = {"neon64",      decimate,  weighted_input,
                                       input_bound,   transform, power_sums,
                                       band_energies, word,      distances};
    return &kTable;
}
#else
const Kernels* table() { return nullptr; }
#endif

}  // namespace sonel::kernels::neon64
