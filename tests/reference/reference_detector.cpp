#include <cstring>

#include "tests/reference/reference.h"

namespace sonel::reference {
namespace {

bool push_sample(SonelFp* fp, int16_t x) {
    int16_t* delay = fp->lpf_delay;
    delay[0] = x;
    if (fp->decim_phase != 0) {
        std::memmove(delay + 1, delay, 36 * sizeof *delay);
        if (++fp->decim_phase > 7) fp->decim_phase = 0;
        return false;
    }
    int32_t y = 0;
    for (int k = 0; k < 37; ++k) y += int32_t{fpLpfCoef_fxp[k]} * delay[k];
    std::memmove(delay + 1, delay, 36 * sizeof *delay);
    fp->frame[fp->frame_fill++] = static_cast<int16_t>(y >> 15);
    fp->decim_phase = 1;
    return fp->frame_fill >= 1024;
}

int32_t count_ones(uint32_t v) {
    const uint32_t t = v - ((v >> 1) & 0x55555555u);
    const uint32_t u = (t & 0x33333333u) + ((t >> 2) & 0x33333333u);
    uint32_t w = (u + (u >> 4)) & 0x0F0F0F0Fu;
    w = w + (w >> 8);
    w = w + (w >> 16);
    return static_cast<int32_t>(w & 0x3Fu);
}

int32_t check_hash_match(const uint32_t* history, const uint32_t* refs, int32_t threshold) {
    int32_t best = 5952, index = -1;
    for (int r = 0; r < 2; ++r) {
        const int32_t distance = hamming_distance(history, refs + 186 * r);
        if (distance < best) {
            best = distance;
            index = r;
        }
    }
    return best <= threshold ? index : -1;
}

uint32_t next_word(SonelFp* fp) {
    std::memmove(fp->history, fp->history + 1, 185 * sizeof *fp->history);
    const uint32_t w = sub_fingerprint(fp, fp->frame);
    fp->history[185] = w;
    return w;
}

void advance_frame(SonelFp* fp) {
    std::memmove(fp->frame, fp->frame + 64, 960 * sizeof *fp->frame);
    fp->frame_fill = 960;
}

}  // namespace

int32_t hamming_distance(const uint32_t* a, const uint32_t* b) {
    int32_t distance = 0;
    for (int j = 0; j < 186; ++j) distance += count_ones(a[j] ^ b[j]);
    return distance;
}

int32_t detect(SonelFp* fp, const int16_t* samples, int32_t n, const uint32_t* refs) {
    if (n <= 0) return -1;
    for (int32_t i = 0; i < n; ++i) {
        if (!push_sample(fp, samples[i])) continue;
        next_word(fp);
        const int32_t r = check_hash_match(fp->history, refs, 2600);
        advance_frame(fp);
        if (r != -1) return r;
    }
    return -1;
}

int32_t generate(SonelFp* fp, const int16_t* samples, int32_t n, uint32_t* out) {
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!push_sample(fp, samples[i])) continue;
        out[count++] = next_word(fp);
        advance_frame(fp);
    }
    return count;
}

}  // namespace sonel::reference
