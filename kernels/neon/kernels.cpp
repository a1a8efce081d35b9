#include "kernels/neon/neon.h"

namespace sonel::kernels::neon {

#if defined(__ARM_NEON) && !defined(__aarch64__)
const Kernels* table() {
    static constexpr Kernels kTable = {"neon",        decimate,  weighted_input,
                                       input_bound,   transform, power_sums,
                                       band_energies, word,      distances};
    return &kTable;
}
#else
const Kernels* table() { return nullptr; }
#endif

}  // namespace sonel::kernels::neon
