#include <algorithm>
#include <utility>

#include "fft/fft_fxp.h"
#include "tests/reference/reference.h"

namespace sonel::reference {
namespace {

int16_t lo16(int32_t v) { return static_cast<int16_t>(v); }

// The split step of the real-input transforms on the half-size transform
// (a, b) with a[half] = a[0], b[half] = b[0]: 1024 samples (step 8, the
// conjugated imaginary parts) or 8192 (step 1, the ordinary sign).
void split(const int16_t* a, const int16_t* b, int half, int step, bool conjugate, cplx16* y) {
    for (int k = 0; k < half; ++k) {
        const int32_t ak = a[k], bk = b[k], u = a[half - k], v = b[half - k];
        const int32_t co = Sinewave[step * k + 2048], si = Sinewave[step * k];
        const int32_t p = (bk + v) >> 1, q = (ak - u) >> 1;
        y[k].real = lo16(((ak + u) >> 1) + ((co * p) >> 15) - ((si * q) >> 15));
        if (conjugate) {
            y[k].imag = lo16(((si * p) >> 15) + ((co * q) >> 15) - ((bk - v) >> 1));
        } else {
            y[k].imag = lo16(((bk - v) >> 1) - ((si * p) >> 15) - ((co * q) >> 15));
        }
    }
}

// The real-input forward transforms: 2^(m+1) samples, the even ones as real
// parts and the odd ones as imaginary parts of one 2^m-point transform, then
// the split step (the 1024-sample transform conjugated, the 8192-sample one
// with the ordinary sign).
int32_t real_forward(const int16_t* x, int m, bool conjugate, cplx16* y) {
    const int half = 1 << m;
    int16_t a[4097], b[4097];  // half <= 4096
    for (int t = 0; t < half; ++t) {
        a[t] = x[2 * t];
        b[t] = x[2 * t + 1];
    }
    const int32_t e = radix2(a, b, m, false, kForwardLimit);
    a[half] = a[0];
    b[half] = b[0];
    split(a, b, half, 4096 >> m, conjugate, y);
    return e;
}

}  // namespace

int32_t radix2(int16_t* re, int16_t* im, int m, bool inverse, int32_t limit, int32_t* peak) {
    const int n = 1 << m;
    // Bit reversal with the running counter.
    int r = 0;
    for (int t = 1; t < n; ++t) {
        int l = n;
        do l >>= 1;
        while (r + l > n - 1);
        r = (r % l) + l;
        if (r > t) {
            std::swap(re[t], re[r]);
            std::swap(im[t], im[r]);
        }
    }
    if (n <= 1) return 0;

    int32_t e = 0;
    for (int l = 1, s = 12; l < n; l *= 2, --s) {
        // Magnitudes at full width: -32768 counts as 32768.
        int32_t most = 0;
        for (int t = 0; t < n; ++t) {
            const int32_t a = re[t] < 0 ? -re[t] : re[t];
            const int32_t b = im[t] < 0 ? -im[t] : im[t];
            if (a > most) most = a;
            if (b > most) most = b;
        }
        if (peak) *peak++ = most;
        const int h = most > limit;
        e += h;
        for (int q = 0; q < l; ++q) {
            const int j = q << s;
            int16_t wr = Sinewave[j + 2048];
            int16_t wi = inverse ? Sinewave[j] : lo16(-Sinewave[j]);
            if (h) {
                wr = static_cast<int16_t>(wr >> 1);
                wi = static_cast<int16_t>(wi >> 1);
            }
            for (int i = q; i < n; i += 2 * l) {
                const int p = i + l;
                const int16_t tr = lo16((int32_t{wr} * re[p] - int32_t{wi} * im[p]) >> 15);
                const int16_t ti = lo16((int32_t{wr} * im[p] + int32_t{wi} * re[p]) >> 15);
                int32_t qr = re[i], qi = im[i];
                if (h) {
                    qr >>= 1;
                    qi >>= 1;
                }
                re[p] = lo16(qr - tr);
                im[p] = lo16(qi - ti);
                re[i] = lo16(qr + tr);
                im[i] = lo16(qi + ti);
            }
        }
    }
    return e;
}

int32_t real_fft_1024(const int16_t* x, cplx16* y) { return real_forward(x, 9, true, y); }

void split_1024(const cplx16* z, cplx16* y) {
    int16_t a[513], b[513];
    for (int t = 0; t < 512; ++t) {
        a[t] = z[t].real;
        b[t] = z[t].imag;
    }
    a[512] = a[0];
    b[512] = b[0];
    split(a, b, 512, 8, true, y);
}

int32_t inverse_fft_1024(const cplx16* y, int16_t* out, bool saturate) {
    // The bins' imaginary parts go in as the real parts and their real parts
    // as the imaginary parts; the samples are read from the latter.
    int16_t lo[1024] = {}, hi[1024] = {};
    for (int k = 0; k < 512; ++k) {
        lo[k] = y[k].real;
        hi[k] = y[k].imag;
    }
    const int32_t s = radix2(hi, lo, 10, true, kInverseLimit) - 2;
    if (s < 0) {
        for (int t = 0; t < 1024; ++t) out[t] = lo16(lo[t] >> -s);
        return -s;
    }
    for (int t = 0; t < 1024; ++t) {
        int32_t v = lo[t] * (1 << s);
        if (saturate) v = std::clamp(v, -32768, 32767);
        out[t] = lo16(v);
    }
    return s;
}

int32_t long_fft_8192(const int16_t* x, cplx16* y) { return real_forward(x, 12, false, y); }

int32_t long_ifft_8192(const cplx16* y, int16_t* x) {
    int16_t a[4096], b[4096];
    for (int k = 0; k < 4096; ++k) {
        const int p = (4096 - k) % 4096;
        const int32_t ak = y[k].real, bk = y[k].imag, u = y[p].real, v = y[p].imag;
        const int32_t si = Sinewave[k], co = Sinewave[k + 2048];
        const int32_t d = (ak - u) >> 1, q = (bk + v) >> 1;
        a[k] = lo16(((ak + u) >> 1) - ((si * d) >> 15) - ((co * q) >> 15));
        b[k] = lo16(((bk - v) >> 1) + ((co * d) >> 15) - ((si * q) >> 15));
    }
    const int32_t e = radix2(a, b, 12, true, kForwardLimit);
    for (int t = 0; t < 4096; ++t) {
        x[2 * t] = a[t];
        x[2 * t + 1] = b[t];
    }
    return e;
}

}  // namespace sonel::reference
