#include "tests/dft_reference.h"

#include <cmath>

namespace sonel::test {

std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x, int sign) {
    const size_t n = x.size();
    // Every angle is a multiple of 2 pi / n: take each of the n twiddles once
    // and index them by k t modulo n, which also keeps the angles accurate for
    // large n (and the reference fast enough under emulation).
    std::vector<std::complex<double>> twiddle(n);
    for (size_t j = 0; j < n; ++j) {
        twiddle[j] = std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>(j) / n);
    }
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        // Plain products: std::complex's operator* goes through the library's
        // NaN-aware routine, which the finite values here never need.
        double re = 0.0, im = 0.0;
        size_t j = 0;  // k t modulo n
        for (size_t t = 0; t < n; ++t, j = (j + k >= n) ? j + k - n : j + k) {
            const std::complex<double> w = twiddle[j];
            re += x[t].real() * w.real() - x[t].imag() * w.imag();
            im += x[t].real() * w.imag() + x[t].imag() * w.real();
        }
        out[k] = {re, im};
    }
    return out;
}

std::vector<std::complex<double>> dft_real(const std::vector<double>& x) {
    std::vector<std::complex<double>> c(x.begin(), x.end());
    return dft(c, -1);
}

}  // namespace sonel::test
