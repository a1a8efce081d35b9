// The converter of polyphase_converter.h: the filter's design, the block
// handling that makes any split of the input give the same samples, and the
// portable kernel, which the AVX2 one (x86/polyphase_converter_avx2.cpp)
// matches bit for bit.
#include "tools/common/polyphase_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace sonel::tools::detail {
namespace {

// The filter: a sinc cut off at kCutoff (0.42) cycles per input frame under
// a Kaiser window of kBeta (10) spanning the 8 taps. Only the output's band
// up to about 2.75 kHz reaches the detector, so the filter needs to be flat
// to 2.5 kHz and to reject the input's images that fold into that band:
// those lie within 2.75 kHz of 44.1 kHz and its multiples (0.86 .. 0.98
// cycles per frame from 48 kHz, and so on up). Of the cutoffs 0.20 .. 0.46
// and betas 5 .. 11 (the continuous filter's response computed), this pair
// droops 0.003 dB at 2.5 kHz and keeps all those bands 100 dB down: a lower
// cutoff gains little there (the short window's main lobe sets the
// transition) and droops the passband (0.27 dB at 0.22), a smaller beta
// raises the side lobes (70 dB needs about 6.5). Quantised to Q14, the
// taps still leave the tests' images 99 to 117 dB down.
constexpr double kCutoff = PolyphaseFilter::kCutoff;
constexpr double kBeta = PolyphaseFilter::kBeta;
constexpr int kPadFrames = PolyphaseFilter::kTaps / 2 - 1;  // zeros before frame 0
// The block's first frames joined to the carry (at most 15 frames: 7 the
// filter's, 8 those of up to 7 outputs held back to end on a whole group):
// enough for the group of the last output whose window starts in the carry
// (8 outputs' windows span at most 8 * 48 / 44.1 + 8 < 17 frames).
constexpr int kHeadFrames = 24;

int16_t saturate(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The continuous filter, at distance d (in input frames) from the output.
double polyphase_prototype(double d) {
    constexpr double kHalf = PolyphaseFilter::kTaps / 2.0;
    if (std::fabs(d) >= kHalf) return 0.0;
    const double x = 2.0 * kCutoff * d;
    const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    const double r = d / kHalf;
    return sinc * bessel_i0(kBeta * std::sqrt(1.0 - r * r)) / bessel_i0(kBeta);
}

// The taps of the phase at `fraction` of a frame past floor(t): tap j
// weighs frame floor(t) - 3 + j, at distance j - 3 - fraction from t. Each
// rounded to Q14, then the rounding's total put right on the taps it moved
// the most (one unit each at most), so that DC passes exactly.
void quantise_phase(double fraction, int16_t* taps) {
    constexpr int kTaps = PolyphaseFilter::kTaps;
    constexpr int kOne = 1 << PolyphaseFilter::kFracBits;
    double exact[kTaps];
    double total = 0.0;
    for (int j = 0; j < kTaps; ++j) {
        exact[j] = polyphase_prototype(j - (kPadFrames + fraction));
        total += exact[j];
    }
    int sum = 0;
    int q[kTaps];
    for (int j = 0; j < kTaps; ++j) {
        exact[j] *= kOne / total;
        q[j] = static_cast<int>(std::lround(exact[j]));
        sum += q[j];
    }
    while (sum != kOne) {
        const int dir = sum < kOne ? 1 : -1;
        int best = 0;
        for (int j = 1; j < kTaps; ++j) {
            if ((exact[j] - q[j]) * dir > (exact[best] - q[best]) * dir) best = j;
        }
        q[best] += dir;
        sum += dir;
    }
    for (int j = 0; j < kTaps; ++j) taps[j] = static_cast<int16_t>(q[j]);
}

bool design(int rate, int channels, PolyphaseFilter* f) {
    constexpr int kTaps = PolyphaseFilter::kTaps;
    const int g = std::gcd(rate, PolyphaseFilter::kOutputRate);
    f->phases = PolyphaseFilter::kOutputRate / g;
    f->step = rate / g;
    f->channels = channels;
    const int phases = f->phases;
    f->phase_taps.resize(static_cast<size_t>(phases) * kTaps);
    int max_abs_sum = 0;
    for (int p = 0; p < phases; ++p) {
        int16_t* taps = &f->phase_taps[static_cast<size_t>(p) * kTaps];
        quantise_phase(static_cast<double>(p) / phases, taps);
        int abs_sum = 0;
        for (int j = 0; j < kTaps; ++j) abs_sum += std::abs(taps[j]);
        max_abs_sum = std::max(max_abs_sum, abs_sum);
    }
    // No int32 overflow for any input: a sum is at most max_abs_sum times
    // |L + R| <= 65536 (every partial sum of the kernels' adds too, being a
    // sum of some of the same terms), plus the rounding's 1 << 14. The
    // design's taps sum in magnitude to about 1.1 << 14, far inside the
    // bound of 32767 checked here.
    if (static_cast<int64_t>(max_abs_sum) * 65536 + (1 << 14) > INT32_MAX) return false;

    if (channels == 2) {
        // 8 outputs' windows start at most 8 frames apart (rate / 44100 is
        // below 9 / 8), so each starts i or i + 1 frames after the first.
        f->groups.resize(2 * static_cast<size_t>(phases));
        for (int gi = 0; gi < 2 * phases; ++gi) {
            const int64_t k = 8 * static_cast<int64_t>(gi);
            const int64_t first = f->window_start(k);
            int skip = 8;
            for (int i = 1; i < 8; ++i) {
                const int64_t offset = f->window_start(k + i) - first;
                if (offset != i + (i >= skip ? 1 : 0)) {
                    if (skip != 8 || offset != i + 1) return false;
                    skip = i;
                }
            }
            PolyphaseFilter::Group& group = f->groups[static_cast<size_t>(gi)];
            for (int i = 0; i < 8; ++i) {
                const int64_t phase = (k + i) * f->step % phases;
                for (int j = 0; j < kTaps; ++j) {
                    const int16_t c = f->phase_taps[static_cast<size_t>(phase) * kTaps + j];
                    group.rows[i][2 * j] = c;
                    group.rows[i][2 * j + 1] = c;
                }
            }
            group.first_frame = static_cast<int32_t>(first);
            group.skip = skip % 8;
        }
        const int32_t stretch_frames = 16 * f->step;
        for (size_t gi = 0; gi < f->groups.size(); ++gi) {
            PolyphaseFilter::Group& group = f->groups[gi];
            const PolyphaseFilter::Group& before =
                f->groups[(gi + f->groups.size() - 1) % f->groups.size()];
            group.frame_step =
                static_cast<int64_t>(sizeof(int16_t)) * 2 *
                (group.first_frame - before.first_frame + (gi == 0 ? stretch_frames : 0));
        }
    }
    return true;
}

}  // namespace

void polyphase_kernel_portable(const PolyphaseFilter& f, const int16_t* frames, int64_t first_frame,
                               int64_t k0, int64_t count, int16_t* out) {
    constexpr int kTaps = PolyphaseFilter::kTaps;
    // Stereo is mixed first (L + R, in int32), once per frame rather than
    // once per tap, in chunks of outputs whose frames fit kMixFrames.
    constexpr int kChunk = 256;
    constexpr int kMixFrames = kChunk * 9 / 8 + kTaps + 1;
    const int whole = f.step / f.phases;
    const int rest = f.step % f.phases;
    int64_t start = f.window_start(k0);
    int phase = static_cast<int>(k0 * f.step % f.phases);
    int32_t mixed[kMixFrames];
    for (int64_t done = 0; done < count;) {
        const int64_t n = std::min<int64_t>(kChunk, count - done);
        const int16_t* x = frames + (start - first_frame) * f.channels;
        const int64_t chunk_first = start;
        if (f.channels == 2) {
            const int64_t span = f.window_start(k0 + done + n - 1) + kTaps - chunk_first;
            for (int64_t i = 0; i < span; ++i) mixed[i] = x[2 * i] + x[2 * i + 1];
        }
        for (int64_t i = 0; i < n; ++i) {
            const int16_t* c = &f.phase_taps[static_cast<size_t>(phase) * kTaps];
            int32_t sum = 0;
            if (f.channels == 2) {
                const int32_t* m = mixed + (start - chunk_first);
                for (int j = 0; j < kTaps; ++j) sum += c[j] * m[j];
                out[done + i] = saturate((sum + (1 << 14)) >> 15);
            } else {
                const int16_t* m = x + (start - chunk_first);
                for (int j = 0; j < kTaps; ++j) sum += c[j] * m[j];
                out[done + i] = saturate((sum + (1 << 13)) >> 14);
            }
            start += whole;
            phase += rest;
            if (phase >= f.phases) {
                phase -= f.phases;
                ++start;
            }
        }
        done += n;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
void polyphase_kernel_avx2_form(const PolyphaseFilter& filter, const int16_t* frames,
                                int64_t first_frame, int64_t k0, int64_t count, int16_t* out);
PolyphaseKernel polyphase_kernel_avx2() {
    // Asked here, in code built for any x86-64, not in the AVX2 file.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? &polyphase_kernel_avx2_form : nullptr;
}
#else
PolyphaseKernel polyphase_kernel_avx2() { return nullptr; }
#endif

std::unique_ptr<PolyphaseConverter> PolyphaseConverter::make(int rate, int channels, Form form) {
    if (rate <= PolyphaseFilter::kOutputRate || rate > 48000) return nullptr;
    if (channels != 1 && channels != 2) return nullptr;
    if (PolyphaseFilter::kOutputRate / std::gcd(rate, PolyphaseFilter::kOutputRate) > kMaxPhases) {
        return nullptr;
    }
    PolyphaseFilter filter;
    if (!design(rate, channels, &filter)) return nullptr;
    PolyphaseKernel kernel = &polyphase_kernel_portable;
    if (form == Form::kBest && channels == 2) {
        if (PolyphaseKernel avx2 = polyphase_kernel_avx2()) kernel = avx2;
    }
    return std::unique_ptr<PolyphaseConverter>(new PolyphaseConverter(std::move(filter), kernel));
}

PolyphaseConverter::PolyphaseConverter(PolyphaseFilter filter, PolyphaseKernel kernel)
    : filter_(std::move(filter)), kernel_(kernel) {
    reset();
}

void PolyphaseConverter::reset() {
    carry_.assign(static_cast<size_t>(kPadFrames) * filter_.channels, 0);
    carry_first_ = 0;
    end_ = kPadFrames;
    next_ = 0;
    draining_ = false;
}

int64_t PolyphaseConverter::outputs_before(int64_t end) const {
    // Output k's window ends by `end` when floor(k * step / phases) + 8 <= end.
    const int64_t room = end - (PolyphaseFilter::kTaps - 1);
    if (room <= 0) return 0;
    return (room * filter_.phases + filter_.step - 1) / filter_.step;
}

void PolyphaseConverter::run(const int16_t* frames, int64_t first_frame, int64_t end,
                             int16_t* out) {
    int64_t last = outputs_before(end);
    // Until the drain, whole groups of 8 (the AVX2 kernel's), so that no
    // output of the middle of the stream is made one by one at a block's edge.
    if (!draining_) last -= last % 8;
    const int64_t count = last - next_;
    if (count <= 0) return;
    kernel_(filter_, frames, first_frame, next_, count, out + out_count_);
    next_ += count;
    out_count_ += count;
}

std::span<const int16_t> PolyphaseConverter::convert(const int16_t* frames, int n) {
    const int ch = filter_.channels;
    out_count_ = 0;
    if (n <= 0) return {};
    if (out_.size() < static_cast<size_t>(n) + kHeadFrames) {
        out_.resize(static_cast<size_t>(n) + kHeadFrames);
    }
    const int64_t block_first = end_;
    const int64_t block_end = end_ + n;

    // The outputs whose windows start in the carried frames, from the carry
    // joined with the block's first frames (all of the block if short):
    // kHeadFrames reach the end of the group of the last of those.
    const int head = std::min(n, kHeadFrames);
    const size_t carried = carry_.size();
    join_.resize(carried + static_cast<size_t>(head) * ch);
    std::memcpy(join_.data(), carry_.data(), carried * sizeof(int16_t));
    std::memcpy(join_.data() + carried, frames, static_cast<size_t>(head) * ch * sizeof(int16_t));
    run(join_.data(), carry_first_, block_first + head, out_.data());
    // The rest straight from the block.
    if (n > head) run(frames, block_first, block_end, out_.data());

    const int64_t keep_first = filter_.window_start(next_);
    const int16_t* from = n > head ? frames + (keep_first - block_first) * ch
                                   : join_.data() + (keep_first - carry_first_) * ch;
    carry_.assign(from, from + (block_end - keep_first) * ch);
    carry_first_ = keep_first;
    end_ = block_end;
    return {out_.data(), static_cast<size_t>(out_count_)};
}

std::span<const int16_t> PolyphaseConverter::drain() {
    constexpr int kTaps = PolyphaseFilter::kTaps;
    const int64_t frames = end_ - kPadFrames;
    // ceil(frames * 44100 / rate) in all.
    const int64_t total = (frames * filter_.phases + filter_.step - 1) / filter_.step;
    const int64_t before = next_;
    // The zeros after the last frame, as far as the last output's window.
    const int16_t zeros[kTaps * 2] = {};
    draining_ = true;
    convert(zeros, kTaps);
    out_count_ = std::min(out_count_, total - before);
    reset();
    return {out_.data(), static_cast<size_t>(out_count_)};
}

}  // namespace sonel::tools::detail
