#include "kernels/portable/portable.h"

namespace sonel::kernels::portable {

const Kernels* table() {
    static constexpr Kernels kTable = {"portable",    decimate,  weighted_input,
                                       input_bound,   transform, power_sums,
                                       band_energies, word,      distances};
    return &kTable;
}

}  // namespace sonel::kernels::portable
