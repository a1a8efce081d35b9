// Double-precision DFT: the independent reference for the fixed-point
// transforms. It shares no code or table with them.
#ifndef SONEL_TESTS_DFT_REFERENCE_H
#define SONEL_TESTS_DFT_REFERENCE_H

#include <complex>
#include <vector>

namespace sonel::test {

// X[k] = sum_t x[t] e^(sign 2 pi i k t / n), sign -1 forward, +1 inverse.
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x, int sign);

// Forward DFT of a real sequence.
std::vector<std::complex<double>> dft_real(const std::vector<double>& x);

}  // namespace sonel::test

#endif
