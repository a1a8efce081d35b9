// The transforms, forward and inverse, at every size: bit-exact against the
// literal implementation (tests/reference/), and on a refusal (a size out of
// range, an input vector of the wrong length) with nothing touched.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fft/fft_fxp.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/reference/reference.h"

namespace {

using namespace sonel::fuzz;
namespace reference = sonel::reference;

// Values from the input bytes, repeated as needed; a few patterns that the
// scan and the wrap-around care about are mixed in.
class Values {
  public:
    // Takes all the bytes left in the provider, so lengths, sizes and flags have to be drawn
    // before a Values is built; a later draw would just give the low end of its range.
    explicit Values(FuzzedDataProvider& in)
        : kind_(in.ConsumeIntegralInRange<int>(0, 3)),
          bytes_(in.ConsumeRemainingBytes<uint8_t>()) {}
    int16_t next() {
        // Also keeps the modulo below from dividing by zero.
        if (bytes_.size() < 2) return 0;
        // Masking off the low bit keeps pairs whole: 5 bytes count as 4, so the offsets run 0, 2,
        // 0, 2 and i + 1 stays inside the array.
        const size_t i = (at_ * 2) % (bytes_.size() & ~size_t{1});
        ++at_;
        const int16_t v = static_cast<int16_t>(bytes_[i] | (bytes_[i + 1] << 8));
        switch (kind_) {
            case 1:
                return static_cast<int16_t>(v >> 4);  // small: fewer stages halve
            case 2:
                return v < 0 ? int16_t{-32768} : int16_t{32767};  // full scale
            default:
                return v;
        }
    }
    void fill(int16_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = next();
    }
    void fill(cplx16* p, size_t n) {
        // Braces fix the order of the two next() calls, left to right, so the same input gives the
        // same element with any compiler.
        for (size_t i = 0; i < n; ++i) p[i] = cplx16{next(), next()};
    }

  private:
    // Declared before bytes_ because members are initialised in this order: the kind must be drawn
    // before the rest is consumed.
    int kind_;
    std::vector<uint8_t> bytes_;
    // Counts values, not bytes, and runs on across fill() calls, so a second array continues where
    // the first stopped.
    size_t at_ = 0;
};

// Snapshot for before-and-after comparison. Its size follows the vector's length, so comparing two
// snapshots catches a changed length as well as changed elements.
template <class V>
std::vector<uint8_t> bytes_of(const V& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(v.data);
    return std::vector<uint8_t>(p, p + sizeof *v.data * static_cast<size_t>(v.length));
}

// A vector of `n` elements filled from the input (n <= 0: empty).
vec16 make16(int32_t n, Values& val) {
    // The caller owns the result and releases it with vec16_free.
    vec16 v;
    vec16_init(&v);
    vec16_set_length(&v, n);
    if (n > 0) val.fill(v.data, static_cast<size_t>(n));
    return v;
}
cvec16 makec(int32_t n, Values& val) {
    cvec16 v;
    cvec16_init(&v);
    cvec16_set_length(&v, n);
    if (n > 0) val.fill(v.data, static_cast<size_t>(n));
    return v;
}

// Mostly the transform's own length, sometimes any other.
int32_t length_near(FuzzedDataProvider& in, int32_t right) {
    // Six of the eight draws give the right length, and case 1 can still land on it with an offset
    // of 0, so callers test the length itself.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            return in.ConsumeIntegralInRange<int32_t>(-2, 2 * right + 2);
        case 1:
            return right + in.ConsumeIntegralInRange<int32_t>(-2, 2);
        default:
            return right;
    }
}

void split_transform(FuzzedDataProvider& in, int32_t m, bool ifft) {
    // Drawn over the whole int8_t range because any nonzero value, say -5, must act as the inverse
    // direction.
    const int32_t inverse = ifft ? 1 : in.ConsumeIntegral<int8_t>();
    Values val(in);
    // m = 10 gives 1024 elements. The refused sizes 14 and 15 still get full arrays, while a
    // negative m gets one element and is never used as a shift count.
    const size_t n = m >= 0 && m <= 15 ? size_t{1} << m : 1;
    std::vector<int16_t> re(n), im(n);
    val.fill(re.data(), n);
    val.fill(im.data(), n);
    // The transforms work in place, so these copies serve as the untouched input on a refusal and
    // as the reference's working arrays otherwise.
    std::vector<int16_t> mre = re, mim = im;
    const int32_t e =
        ifft ? fix_ifft(re.data(), im.data(), m) : fix_fft(re.data(), im.data(), m, inverse);
    if (m < 0 || m > 13) {
        FUZZ_CHECK(e == -1);
        FUZZ_CHECK(re == mre && im == mim);
        return;
    }
    // An inverse asked of fix_fft still uses the forward limit; kInverseLimit goes with fix_ifft
    // alone.
    const int32_t me =
        reference::radix2(mre.data(), mim.data(), m, ifft || inverse != 0,
                          ifft ? reference::kInverseLimit : reference::kForwardLimit);
    FUZZ_CHECK(e == me);
    // At most one per radix-2 stage: m = 0 allows only 0, m = 13 up to 13.
    FUZZ_CHECK(e >= 0 && e <= m);
    FUZZ_CHECK(re == mre && im == mim);
}

void real_forward(FuzzedDataProvider& in) {
    const int32_t xn = length_near(in, 1024), yn = length_near(in, 512);
    Values val(in);
    vec16 x = make16(xn, val);
    cvec16 y = makec(yn, val);
    const auto x0 = bytes_of(x), y0 = bytes_of(y);
    // Kept to tell reused storage from a new allocation.
    const cplx16* ydata = y.data;
    const int32_t e = LumoFft_fft_fxp_new(&x, &y);
    FUZZ_CHECK(bytes_of(x) == x0);  // the right length passes unchanged, a refusal too
    if (xn != 1024) {
        FUZZ_CHECK(e == -1);
        FUZZ_CHECK(y.length == (yn > 0 ? yn : 0) && y.data == ydata && bytes_of(y) == y0);
    } else {
        std::vector<cplx16> my(512);
        FUZZ_CHECK(e == reference::real_fft_1024(x.data, my.data()));
        FUZZ_CHECK(y.length == 512);
        if (yn == 512) FUZZ_CHECK(y.data == ydata);  // storage of the right length is reused
        FUZZ_CHECK(std::memcmp(y.data, my.data(), 512 * sizeof(cplx16)) == 0);
        // The zero-frequency bin of a real signal has no imaginary part, and nothing else may be
        // packed there.
        FUZZ_CHECK(y.data[0].imag == 0);
    }
    vec16_free(&x);
    cvec16_free(&y);
}

void real_inverse(FuzzedDataProvider& in, bool saturate) {
    const int32_t yn = length_near(in, 512), outn = length_near(in, 1024);
    Values val(in);
    cvec16 y = makec(yn, val);
    vec16 out = make16(outn, val);
    const auto y0 = bytes_of(y), out0 = bytes_of(out);
    const int32_t e = saturate ? Psycho_ifft_fxp(&y, &out) : LumoFft_ifft_fxp(&y, &out);
    FUZZ_CHECK(bytes_of(y) == y0);
    // Only a short spectrum is refused; 513 or more elements are accepted, unlike in long_inverse,
    // which needs the exact length.
    if (yn < 512) {
        FUZZ_CHECK(e == -1);
        FUZZ_CHECK(bytes_of(out) == out0);
    } else {
        std::vector<int16_t> mo(1024);
        FUZZ_CHECK(e == reference::inverse_fft_1024(y.data, mo.data(), saturate));
        // A shorter output must have grown, while a longer one may keep its length. With outn =
        // 1026 the tail comparison covers 2052 - 2048 = 4 bytes.
        FUZZ_CHECK(out.length >= 1024);
        FUZZ_CHECK(std::memcmp(out.data, mo.data(), 1024 * sizeof(int16_t)) == 0);
        // Room beyond 1024 samples is not written.
        if (outn > 1024)
            FUZZ_CHECK(std::memcmp(out.data + 1024, out0.data() + 2048, out0.size() - 2048) == 0);
    }
    cvec16_free(&y);
    vec16_free(&out);
}

void long_forward(FuzzedDataProvider& in) {
    const int32_t xn = length_near(in, 8192), yn = length_near(in, 4096);
    Values val(in);
    vec16 x = make16(xn, val);
    cvec16 y = makec(yn, val);
    const auto x0 = bytes_of(x), y0 = bytes_of(y);
    const cplx16* ydata = y.data;
    const int32_t e = LumoFft_fftSync_fxp(&x, &y);
    FUZZ_CHECK(bytes_of(x) == x0);
    if (xn != 8192) {
        FUZZ_CHECK(e == -1);
        // The pointer is compared only on refusal; a successful call may replace the storage.
        FUZZ_CHECK(y.data == ydata && bytes_of(y) == y0);
    } else {
        std::vector<cplx16> my(4096);
        FUZZ_CHECK(e == reference::long_fft_8192(x.data, my.data()));
        FUZZ_CHECK(y.length == 4096);
        FUZZ_CHECK(std::memcmp(y.data, my.data(), 4096 * sizeof(cplx16)) == 0);
    }
    vec16_free(&x);
    cvec16_free(&y);
}

void long_inverse(FuzzedDataProvider& in) {
    const int32_t yn = length_near(in, 4096), xn = length_near(in, 8192);
    Values val(in);
    cvec16 y = makec(yn, val);
    vec16 x = make16(xn, val);
    const auto y0 = bytes_of(y), x0 = bytes_of(x);
    const int16_t* xdata = x.data;
    const int32_t e = LumoFft_ifftSync_fxp(&y, &x);
    FUZZ_CHECK(bytes_of(y) == y0);
    // Both neighbours, 4095 and 4097, must be refused.
    if (yn != 4096) {
        FUZZ_CHECK(e == -1);
        FUZZ_CHECK(x.data == xdata && bytes_of(x) == x0);
    } else {
        std::vector<int16_t> mx(8192);
        FUZZ_CHECK(e == reference::long_ifft_8192(y.data, mx.data()));
        FUZZ_CHECK(x.length == 8192);
        FUZZ_CHECK(std::memcmp(x.data, mx.data(), 8192 * sizeof(int16_t)) == 0);
    }
    cvec16_free(&y);
    vec16_free(&x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Empty input draws the low end each time: case 0 with m = -3, a refusal.
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            // The range reaches past both ends of the accepted 0 to 13, so refusals are exercised
            // too. The draw happens before the call, ahead of the Values inside.
            split_transform(in, in.ConsumeIntegralInRange<int32_t>(-3, 15), false);
            break;
        case 1:
            split_transform(in, in.ConsumeIntegralInRange<int32_t>(-3, 15), true);
            break;
        case 2:
            real_forward(in);
            break;
        case 3:
            real_inverse(in, false);
            break;
        case 4:
            real_inverse(in, true);
            break;
        case 5:
            long_forward(in);
            break;
        default:
            long_inverse(in);
            break;
    }
    return 0;
}
