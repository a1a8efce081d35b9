#include "fingerprint/detector.h"

#include "fingerprint/entry_checks.h"
#include "fingerprint/matching.h"
#include "fingerprint/stream.h"
#include "fingerprint/sub_fingerprint.h"
#include "kernels/registry.h"

namespace sonel::fp {

int32_t match(const kernels::Kernels& k, const uint32_t* history, const uint32_t* refs) {
    int32_t distance[SONELFP_REFERENCES];
    k.distances(history, refs, distance);
    int32_t best = kMaxDistance;
    int32_t index = -1;
    for (int32_t r = 0; r < SONELFP_REFERENCES; ++r) {
        if (distance[r] < best) {
            best = distance[r];
            index = r;
        }
    }
    return best <= SONELFP_MATCH_THRESHOLD ? index : -1;
}

// The filter reads every 8th window of the stream (fingerprint/stream.h)
// straight into the frame, and writes the delay line back when the call
// ends (or a match ends it). The window moves the frame on by a hop as it
// reads it. Once a call has completed a frame, the history lives in the
// call's own buffer (CallHistory) and returns to the record when the call
// ends. `on_word` sees each new sub-fingerprint with the history that ends
// with it; a result other than -1 ends the call after the frame has
// advanced.
template <class OnWord>
int32_t run(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
            OnWord&& on_word) {
    const Stream stream(fp, samples, n);
    CallHistory history(fp);
    int32_t fill = fp->frame_fill;
    int32_t result = -1;
    // Positions are unsigned: the last one passes n by up to 7.
    const uint32_t end = static_cast<uint32_t>(n);
    uint32_t i = static_cast<uint32_t>(SONELFP_DECIMATION - fp->decim_phase) % SONELFP_DECIMATION;
    while (i < end) {
        const int32_t available = static_cast<int32_t>((end - 1 - i) / SONELFP_DECIMATION + 1);
        const int32_t room = SONELFP_FRAME_LENGTH - fill;
        const int32_t count = available < room ? available : room;
        stream.decimate(k, i, count, fp->frame + fill);
        fill += count;
        i += SONELFP_DECIMATION * count;
        if (fill < SONELFP_FRAME_LENGTH) continue;
        const uint32_t word = sub_fingerprint(k, fp, fp->frame, fp->frame);
        fill = kRetainedSamples;
        result = on_word(word, history.push(word));
        if (result != -1) break;
    }
    if (result != -1) {
        // The call ends with the sample that completed the frame.
        stream.store_line(fp, i - SONELFP_DECIMATION);
        fp->decim_phase = 1;
    } else {
        stream.store_line(fp, end - 1);
        fp->decim_phase = (fp->decim_phase + n % SONELFP_DECIMATION) % SONELFP_DECIMATION;
    }
    history.store();
    fp->frame_fill = fill;
    return result;
}

int32_t detect(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
               const uint32_t* refs) {
    if (n <= 0) return -1;
    return run(k, fp, samples, n,
               [&](uint32_t, const uint32_t* history) { return match(k, history, refs); });
}

int32_t generate(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
                 int32_t* out) {
    fp->generated = 0;
    if (n <= 0) return 0;
    run(k, fp, samples, n, [&](uint32_t word, const uint32_t*) {
        out[fp->generated++] = static_cast<int32_t>(word);
        return -1;
    });
    return fp->generated;
}

int32_t detect(SonelFp* fp, const int16_t* samples, int32_t n, const uint32_t* refs) {
    return detect(kernels::selected(), fp, samples, n, refs);
}

int32_t generate(SonelFp* fp, const int16_t* samples, int32_t n, int32_t* out) {
    return generate(kernels::selected(), fp, samples, n, out);
}

}  // namespace sonel::fp

extern "C" {

int32_t detectFingerPrint_fxp(SonelFp* fp, const vec16* input) {
    if (!sonel::fp::usable_record(fp) || !sonel::fp::usable_vector(input)) return -1;
    return sonel::fp::detect(fp, input->data, input->length, refHash);
}

}  // extern "C"
