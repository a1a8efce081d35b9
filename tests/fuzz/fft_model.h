// The transforms' stage arithmetic written out step by step, plainly and
// without shortcuts, as the fuzz target's model: each routine follows the
// documented steps literally (running-counter bit reversal, full-width scan
// before every stage, exact 16 x 16 -> 32-bit products, arithmetic shifts,
// low-16-bit stores).
#ifndef SONEL_TESTS_FUZZ_FFT_MODEL_H
#define SONEL_TESTS_FUZZ_FFT_MODEL_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "containers/complex16.h"
#include "fft/fft_fxp.h"

namespace sonel::fuzz::model {

// Low 16 bits of a 32-bit value.
inline int16_t low16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

// The in-place radix-2 transform with the halving limit (14000 forward and
// for fix_fft's inverse, 16383 for fix_ifft).
inline int32_t radix2(int16_t* re, int16_t* im, int m, bool inverse, int32_t limit) {
    const int n = 1 << m;
    int r = 0;
    for (int t = 1; t <= n - 1; ++t) {
        int l = n;
        do {
            l >>= 1;
        } while (r + l > n - 1);
        r = (r % l) + l;
        if (r > t) {
            int16_t a = re[t];
            re[t] = re[r];
            re[r] = a;
            a = im[t];
            im[t] = im[r];
            im[r] = a;
        }
    }
    if (n <= 1) return 0;
    int32_t e = 0;
    int s = 12;
    for (int l = 1; l < n; l *= 2) {
        int h = 0;
        for (int t = 0; t < n; ++t) {
            if (std::abs(int32_t{re[t]}) > limit || std::abs(int32_t{im[t]}) > limit) h = 1;
        }
        e += h;
        for (int q = 0; q < l; ++q) {
            const int j = q * (1 << s);
            int32_t wr = Sinewave[j + 2048];
            int32_t wi = inverse ? int32_t{Sinewave[j]} : -int32_t{Sinewave[j]};
            wr = low16(wr);
            wi = low16(wi);
            if (h == 1) {
                wr >>= 1;
                wi >>= 1;
            }
            for (int i = q; i < n; i += 2 * l) {
                const int p = i + l;
                const int16_t tr = low16((wr * re[p] - wi * im[p]) >> 15);
                const int16_t ti = low16((wr * im[p] + wi * re[p]) >> 15);
                int32_t qr = re[i];
                int32_t qi = im[i];
                if (h == 1) {
                    qr >>= 1;
                    qi >>= 1;
                }
                re[p] = low16(qr - tr);
                im[p] = low16(qi - ti);
                re[i] = low16(qr + tr);
                im[i] = low16(qi + ti);
            }
        }
        s -= 1;
    }
    return e;
}

// The split step of the real-input transforms: 1024 samples (step 8,
// conjugated imaginary parts) or 8192 (step 1, ordinary sign).
inline void split(const int16_t* A, const int16_t* B, int half, int step, bool conjugate,
                  cplx16* Y) {
    for (int k = 0; k < half; ++k) {
        const int32_t a = A[k], b = B[k], u = A[half - k], v = B[half - k];
        const int32_t co = Sinewave[step * k + 2048], si = Sinewave[step * k];
        const int32_t P = (b + v) >> 1, Q = (a - u) >> 1;
        Y[k].real = low16(((a + u) >> 1) + ((co * P) >> 15) - ((si * Q) >> 15));
        if (conjugate) {
            Y[k].imag = low16(((si * P) >> 15) + ((co * Q) >> 15) - ((b - v) >> 1));
        } else {
            Y[k].imag = low16(((b - v) >> 1) - ((si * P) >> 15) - ((co * Q) >> 15));
        }
    }
}

// LumoFft_fft_fxp_new on exactly 1024 samples.
inline int32_t real_fft_1024(const int16_t* x, cplx16* Y) {
    std::vector<int16_t> A(513), B(513);
    for (int t = 0; t < 512; ++t) {
        A[t] = x[2 * t];
        B[t] = x[2 * t + 1];
    }
    const int32_t e = radix2(A.data(), B.data(), 9, false, 14000);
    A[512] = A[0];
    B[512] = B[0];
    split(A.data(), B.data(), 512, 8, true, Y);
    return e;
}

// LumoFft_ifft_fxp (saturate false) and Psycho_ifft_fxp (true).
inline int32_t inverse_1024(const cplx16* Y, int16_t* out, bool saturate) {
    std::vector<int16_t> L(1024, 0), H(1024, 0);
    for (int k = 0; k < 512; ++k) {
        L[k] = Y[k].real;
        H[k] = Y[k].imag;
    }
    const int32_t e = radix2(H.data(), L.data(), 10, true, 16383);
    const int32_t s = e - 2;
    if (s < 0) {
        for (int t = 0; t < 1024; ++t) out[t] = low16(L[t] >> -s);
        return -s;
    }
    for (int t = 0; t < 1024; ++t) {
        int32_t v = L[t] * (1 << s);
        if (saturate) v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
        out[t] = low16(v);
    }
    return s;
}

// LumoFft_fftSync_fxp on exactly 8192 samples.
inline int32_t fft_sync(const int16_t* x, cplx16* Y) {
    std::vector<int16_t> A(4097), B(4097);
    for (int t = 0; t < 4096; ++t) {
        A[t] = x[2 * t];
        B[t] = x[2 * t + 1];
    }
    const int32_t e = radix2(A.data(), B.data(), 12, false, 14000);
    A[4096] = A[0];
    B[4096] = B[0];
    split(A.data(), B.data(), 4096, 1, false, Y);
    return e;
}

// LumoFft_ifftSync_fxp on exactly 4096 bins.
inline int32_t ifft_sync(const cplx16* Y, int16_t* x) {
    std::vector<int16_t> A(4097), B(4097);
    for (int k = 0; k < 4096; ++k) {
        const int p = (4096 - k) % 4096;
        const int32_t a = Y[k].real, b = Y[k].imag, u = Y[p].real, v = Y[p].imag;
        const int32_t si = Sinewave[k], co = Sinewave[k + 2048];
        const int32_t D = (a - u) >> 1, P = (b + v) >> 1;
        A[k] = low16(((a + u) >> 1) - ((si * D) >> 15) - ((co * P) >> 15));
        B[k] = low16(((b - v) >> 1) + ((co * D) >> 15) - ((si * P) >> 15));
    }
    const int32_t e = radix2(A.data(), B.data(), 12, true, 14000);
    for (int t = 0; t < 4096; ++t) {
        x[2 * t] = A[t];
        x[2 * t + 1] = B[t];
    }
    return e;
}

}  // namespace sonel::fuzz::model

#endif
