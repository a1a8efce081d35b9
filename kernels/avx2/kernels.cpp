#include "kernels/avx2/avx2.h"

namespace sonel::kernels::avx2 {

#if defined(__AVX2__)
const Kernels* table() {
    static constexpr Kernels kTable = {"avx2",        decimate,  weighted_input,
                                       input_bound,   transform, power_sums,
                                       band_energies, word,      distances};
    return &kTable;
}
#else
const Kernels* table() { return nullptr; }
#endif

}  // namespace sonel::kernels::avx2
