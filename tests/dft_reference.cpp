#include "tests/dft_reference.h"

#include <cmath>

namespace sonel::test {

std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x, int sign) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> acc = 0.0;
        for (size_t t = 0; t < n; ++t) {
            // Reduce k t modulo n first so the angle stays accurate for large n.
            const double angle = sign * 2.0 * M_PI * static_cast<double>((k * t) % n) / n;
            acc += x[t] * std::polar(1.0, angle);
        }
        out[k] = acc;
    }
    return out;
}

std::vector<std::complex<double>> dft_real(const std::vector<double>& x) {
    std::vector<std::complex<double>> c(x.begin(), x.end());
    return dft(c, -1);
}

}  // namespace sonel::test
