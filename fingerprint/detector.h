// The streaming detector: the stages that detection and offline generation
// share (decimating filter, framing, history), and where every stage of the
// pipeline lives. A Kernels:: entry is a function of the table of kernels
// the call runs on (kernels/kernels.h; the library's choice unless a table
// is given), defined in the folder of each instruction set, ISA below:
// kernels/portable/, kernels/sse2/, kernels/avx2/, kernels/neon/ and
// kernels/neon64/. The SSE2 and AVX2 files are thin: they instantiate the
// templates of kernels/x86/, and the NEON and NEON64 ones those of
// kernels/arm/ (second table). tests/stage_map_test.cpp keeps both tables
// true: each file exists and defines every name on its row.
//
// stage            function                                     file
// input            Java_..._fpSetData                           jni/fp_service.cpp
//                  detection_thread_main                        jni/detection_worker.cpp
//                  detectFingerPrint_fxp, detect                fingerprint/detector.cpp
//                  generateFingerPrint_fxp                      fingerprint/generation.cpp
//                  generate                                     fingerprint/detector.cpp
// filter/decimate  Stream                                       fingerprint/stream.h
//                  Kernels::decimate                            kernels/ISA/decimate.cpp
// frame, history   run                                          fingerprint/detector.cpp
//                  CallHistory                                  fingerprint/stream.h
// window           sub_fingerprint                              fingerprint/sub_fingerprint.cpp
//                  Kernels::weighted_input                      kernels/ISA/window.cpp
// FFT              Kernels::input_bound, Kernels::transform     kernels/ISA/transform.cpp
//                  run_stages, Twiddles                         kernels/fft512.h
//                  kTwiddles                                    kernels/tables.cpp
// bands            Kernels::power_sums, Kernels::band_energies  kernels/ISA/bands.cpp
// bits             Kernels::word                                kernels/ISA/word.cpp
//                  derive_bits                                  fingerprint/sub_fingerprint.cpp
// match            Kernels::distances                           kernels/ISA/distances.cpp
//                  match                                        fingerprint/detector.cpp
// event            set_event                                    jni/detection_worker.cpp
//
// template         function                   file
// filter/decimate  decimate                   kernels/arm/decimate.h
// window           weighted_input             kernels/x86/window.h, kernels/arm/window.h
// FFT              input_bound, transform     kernels/x86/transform.h, kernels/arm/transform.h
// bands            power_sums, band_energies  kernels/x86/bands.h, kernels/arm/bands.h
// bits             word                       kernels/x86/word.h, kernels/arm/word.h
// match            distances                  kernels/arm/distances.h
//
// The literal forms that every table is checked against are in
// tests/reference/.
#ifndef SONEL_FINGERPRINT_DETECTOR_H
#define SONEL_FINGERPRINT_DETECTOR_H

#include <cstdint>

#include "fingerprint/fingerprint_fxp.h"
#include "kernels/kernels.h"

namespace sonel::fp {

// Value of every history word after a reset: alternating bits, 16 of 32 set.
constexpr uint32_t kResetHistoryWord = 0x55555555u;

// Frame samples kept when the frame advances by one hop.
constexpr int kRetainedSamples = SONELFP_FRAME_LENGTH - SONELFP_HOP;

// Streaming detection of n samples against `refs` (two references laid out
// as refHash): the reference's index at the first match, the rest of the
// samples dropped; -1 when n <= 0 (nothing changes) or nothing matched.
int32_t detect(SonelFp* fp, const int16_t* samples, int32_t n, const uint32_t* refs);

// Filter, framing and history over n samples without matching; the words
// completed are written to out (room for all of them), counted in
// `generated` (set to 0 first). Returns their number.
int32_t generate(SonelFp* fp, const int16_t* samples, int32_t n, int32_t* out);

// The same two through a given table of kernels; the forms above use the
// library's choice, tests pass each table.
int32_t detect(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
               const uint32_t* refs);
int32_t generate(const kernels::Kernels& k, SonelFp* fp, const int16_t* samples, int32_t n,
                 int32_t* out);

// The index of the closer of the two references in `refs` if its Hamming
// distance from `history` is at most the detector's threshold, else -1.
int32_t match(const kernels::Kernels& k, const uint32_t* history, const uint32_t* refs);

}  // namespace sonel::fp

#endif
