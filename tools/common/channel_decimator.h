// The channel-cancellation measure's front end (channel_cancellation.h):
// each channel low-passed and decimated by 4, an output for every group of
// 4 frames, from that group and the one before (8 taps).
//
// The taps (least squares over the bands that fold onto 0 .. 2 kHz, at
// 48 kHz; the same fractions of any rate) keep out what would: 38 dB down
// over 10 .. 14 kHz, 30 dB at 9.5 and 35 dB at 14.5 kHz, 49 dB over
// 22 .. 24 kHz. In band they droop (0.9 dB at 2 kHz, 3.6 dB at 4 kHz),
// which the measure weighs back. They sum to 2^15, so that 16-bit samples
// through them are exact in 32 bits (at most 2^30). Every path gives the
// same outputs but for float rounding: one output at a time (history_
// holding the frames of the groups not yet complete), or with AVX2 many.
#ifndef SONEL_TOOLS_COMMON_CHANNEL_DECIMATOR_H
#define SONEL_TOOLS_COMMON_CHANNEL_DECIMATOR_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace sonel::tools {

inline constexpr int kDecimation = 4;

class ChannelDecimator {
  public:
    static constexpr int kTaps = 2 * kDecimation;
    static constexpr int16_t kTap[kTaps] = {1176, 3191, 5134, 6883, 6883, 5134, 3191, 1176};
    static constexpr float kScale = 1.0f / 32768;  // of the taps, and of a 16-bit sample

    // |response|^2 at f, in cycles a sample.
    static double power(double f) {
        // Symmetric taps: the amplitude is the sum of 2 tap[t] cos((3.5 - t) w).
        const double half = std::cos(std::numbers::pi * f), c = 2 * half * half - 1;
        double before = half, now = half, amplitude = 0;  // cos (k - 1/2) w, cos (k + 1/2) w
        for (int k = 0; k < kDecimation; ++k) {
            amplitude += 2 * kTap[kDecimation - 1 - k] * now;
            const double next = 2 * c * now - before;
            before = now;
            now = next;
        }
        return amplitude * amplitude / (32768.0 * 32768.0);
    }

    static bool has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        return avx2;
#else
        return false;
#endif
    }

    void reset(int channels) {
        history_.assign(static_cast<size_t>(channels) * kTaps, 0.0f);
        phase_ = 0;
    }
    // Frames taken of the group under way.
    int phase() const { return phase_; }
    // After every channel has had the same n frames.
    void advance(int n) { phase_ = (phase_ + n) % kDecimation; }
    // A group left incomplete where the input ends is not measured.
    void drop_partial() { phase_ = 0; }

    // n frames of channel c; the outputs they complete go to out[0..).
    void planar(int c, const float* x, int n, float* out) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (has_avx2()) {
            blocks(
                n, [&](int from, int count, int to) { run_planar(c, x + from, count, out + to); },
                [&](int from, int groups, int to) { planar_avx2(x + from, groups, out + to); },
                [&](int at) {
                    for (int i = 0; i < kDecimation; ++i) history_[slot(c) + i] = x[at + i];
                });
            return;
        }
#endif
        run_planar(c, x, n, out);
    }
    void interleaved(int c, const int16_t* x, int stride, int n, float* out) {
        run(c, n, out, [&](int i) {
            return static_cast<float>(x[static_cast<ptrdiff_t>(i) * stride]) * kScale;
        });
    }
    // Two interleaved channels at once.
    void stereo(const int16_t* frames, int n, float* left, float* right) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (has_avx2()) {
            blocks(
                n,
                [&](int from, int count, int to) {
                    interleaved(0, frames + 2 * from, 2, count, left + to);
                    interleaved(1, frames + 2 * from + 1, 2, count, right + to);
                },
                [&](int from, int groups, int to) {
                    stereo_avx2(frames + 2 * from, groups, left + to, right + to);
                },
                [&](int at) {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < kDecimation; ++i)
                            history_[slot(c) + i] =
                                static_cast<float>(frames[2 * (at + i) + c]) * kScale;
                });
            return;
        }
#endif
        interleaved(0, frames, 2, n, left);
        interleaved(1, frames + 1, 2, n, right);
    }

  private:
    static size_t slot(int c) { return static_cast<size_t>(c) * kTaps; }
    void run_planar(int c, const float* x, int n, float* out) {
        run(c, n, out, [&](int i) { return x[i]; });
    }

    // n frames through `scalar` (from, count, first output) up to the end
    // of the first whole group, whose frames are then in the block, and
    // after the last; the whole groups between through `vector` (from,
    // groups, first output), which reads the 4 frames before each group;
    // keep(at) puts the last whole group, at frame `at`, in history_.
    template <typename Scalar, typename Vector, typename Keep>
    void blocks(int n, Scalar scalar, Vector vector, Keep keep) {
        const int head = std::min(n, (kDecimation - phase_) % kDecimation + kDecimation);
        const int made = (phase_ + head) / kDecimation;
        scalar(0, head, 0);
        const int groups = (n - head) / kDecimation, rest = head + groups * kDecimation;
        if (groups > 0) {
            vector(head, groups, made);
            keep(rest - kDecimation);
        }
        int phase = (phase_ + head) % kDecimation;  // 0 when a group was whole
        std::swap(phase, phase_);
        scalar(rest, n - rest, made + groups);
        phase_ = phase;
    }

    template <typename Sample>
    void run(int c, int n, float* out, Sample sample) {
        float* g =
            history_.data() + static_cast<ptrdiff_t>(c) * kTaps;  // the group before, then this
        int phase = phase_;
        for (int i = 0; i < n; ++i) {
            g[kDecimation + phase] = sample(i);
            if (++phase < kDecimation) continue;
            float y = 0;
            for (int t = 0; t < kTaps; ++t) y += static_cast<float>(kTap[t]) * g[t];
            *out++ = y * kScale;
            for (int t = 0; t < kDecimation; ++t) g[t] = g[kDecimation + t];
            phase = 0;
        }
    }

#if defined(__x86_64__) && defined(__GNUC__)
    // The products of the group at `at` and the one before with the taps:
    // [L pairs, R pairs | the same for the second group].
    [[gnu::target("avx2,fma"), gnu::always_inline]] static inline __m256i group_products(
        const int16_t* at, __m256i order, __m256i taps) {
        const __m256i x =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 2 * kDecimation));
        return _mm256_madd_epi16(_mm256_shuffle_epi8(x, order), taps);
    }
    // `groups` outputs of one channel, the first from the group at x and
    // the one before it.
    [[gnu::target("avx2,fma")]] static void planar_avx2(const float* x, int groups, float* out) {
        const __m256 taps =
            _mm256_setr_ps(kTap[0], kTap[1], kTap[2], kTap[3], kTap[4], kTap[5], kTap[6], kTap[7]);
        const __m256 scale = _mm256_set1_ps(kScale);
        int g = 0;
        for (; g + 8 <= groups; g += 8) {
            __m256 p[8];
            for (int k = 0; k < 8; ++k)
                p[k] = _mm256_mul_ps(_mm256_loadu_ps(x + (g + k - 1) * kDecimation), taps);
            // Eight sums of eight: pairs, then fours, then the halves.
            const __m256 a = _mm256_hadd_ps(_mm256_hadd_ps(p[0], p[1]), _mm256_hadd_ps(p[2], p[3]));
            const __m256 b = _mm256_hadd_ps(_mm256_hadd_ps(p[4], p[5]), _mm256_hadd_ps(p[6], p[7]));
            const __m256 sum = _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20),
                                             _mm256_permute2f128_ps(a, b, 0x31));
            _mm256_storeu_ps(out + g, _mm256_mul_ps(sum, scale));
        }
        for (; g < groups; ++g) {
            float y = 0;
            for (int t = 0; t < kTaps; ++t)
                y += static_cast<float>(kTap[t]) * x[(g - 1) * kDecimation + t];
            out[g] = y * kScale;
        }
    }

    // `groups` outputs, the first from the group at `frames` and the one
    // before it (frames[-8..0) also readable), exact in 32 bits.
    [[gnu::target("avx2,fma")]] static void stereo_avx2(const int16_t* frames, int groups,
                                                        float* left, float* right) {
        // In each half: L0 L1 L2 L3 R0 R1 R2 R3 of its four frames, so that
        // pairs of taps multiply pairs of one channel's samples.
        const __m256i order =
            _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9,
                             12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        const __m256i taps = _mm256_setr_epi16(kTap[0], kTap[1], kTap[2], kTap[3], kTap[0], kTap[1],
                                               kTap[2], kTap[3], kTap[4], kTap[5], kTap[6], kTap[7],
                                               kTap[4], kTap[5], kTap[6], kTap[7]);
        const __m256 scale = _mm256_set1_ps(kScale * kScale);
        const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        int g = 0;
        for (; g + 4 <= groups; g += 4) {
            const int16_t* at = frames + 2 * static_cast<ptrdiff_t>(g) * kDecimation;
            const __m256i a = group_products(at, order, taps),
                          b = group_products(at + 8, order, taps),
                          c = group_products(at + 16, order, taps),
                          d = group_products(at + 24, order, taps);
            // [La Ra Lb Rb | La Ra Lb Rb] of each half's taps, then both halves.
            const __m256i ab = _mm256_hadd_epi32(a, b), cd = _mm256_hadd_epi32(c, d);
            const __m256i sum = _mm256_add_epi32(_mm256_permute2x128_si256(ab, cd, 0x20),
                                                 _mm256_permute2x128_si256(ab, cd, 0x31));
            const __m256 y =
                _mm256_permutevar8x32_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), scale), split);
            _mm_storeu_ps(left + g, _mm256_castps256_ps128(y));
            _mm_storeu_ps(right + g, _mm256_extractf128_ps(y, 1));
        }
        for (; g < groups; ++g) {
            const int16_t* at = frames + 2 * static_cast<ptrdiff_t>(g) * kDecimation;
            const __m256i a = group_products(at, order, taps);
            const __m128i half =
                _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
            const __m128i pairs = _mm_hadd_epi32(half, half);  // L R L R
            left[g] = static_cast<float>(_mm_cvtsi128_si32(pairs)) * (kScale * kScale);
            right[g] = static_cast<float>(_mm_extract_epi32(pairs, 1)) * (kScale * kScale);
        }
    }
#endif

    std::vector<float> history_;  // per channel, kTaps: the group before, then this one
    int phase_ = 0;
};

}  // namespace sonel::tools

#endif
