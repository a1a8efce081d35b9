/* The one process-wide record of the Java service and the pieces of it that
 * the entry points and the detection worker share. Internal to the library. */
#ifndef SONEL_JNI_FP_SERVICE_H
#define SONEL_JNI_FP_SERVICE_H

#include <jni.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "containers/vector.h"
#include "fingerprint/fingerprint_fxp.h"
#include "jni/service_phase.h"

namespace sonel::jni {

// The service's phase (jni/service_phase.h) says what is set up and what
// the worker does; move_phase alone changes it, and with it the three flags
// that mirror it for the quick tests made without `mutex` (in the entry
// points, by the worker between buffers). Those, the VM pointer and the peer
// reference are atomic words of the plain type's size.
//
// The entry points may be called from any threads at once, the worker's
// own (the Java listener) included. `mutex` guards every change of the
// record; `lifecycle` serialises starting and stopping on the app's threads
// and is never taken on the worker, so a listener that starts or stops the
// service cannot deadlock against a thread that waits for the worker.
struct FpServiceState {
    std::atomic<JavaVM*> java_vm;      // the VM that loaded us; null before load and after unload
    std::atomic<int32_t> initialized;  // 1 from a successful fpInit until fpDestroy (mirror)
    vec16 input;                       // the single slot from fpSetData to the worker
    SonelFp detector;
    // Both live as long as the library: a worker that ends on its own may
    // still be leaving the mutex when the next start begins.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;  // every change of phase is broadcast on it
    // 1 while the worker holds no buffer: the slot is free (mirror).
    std::atomic<int32_t> worker_waiting;
    std::atomic<int32_t>
        worker_running;  // 1 from the start of a worker until its last step (mirror)
    // The worker's thread: joined by the app thread that waited for its end,
    // or detached by the worker itself when nobody waits.
    pthread_t worker_thread;
    std::atomic<jobject> java_peer;      // global reference to fpInit's receiver
    std::atomic<int32_t> reset_pending;  // a reset was asked for while the worker held a buffer

    pthread_mutex_t lifecycle = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<ServicePhase> phase;  // stopped in the zero-filled record
};

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
              std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<ServicePhase>::is_always_lock_free);
static_assert(sizeof(std::atomic<JavaVM*>) == sizeof(JavaVM*) &&
              std::atomic<JavaVM*>::is_always_lock_free);
// jobject is a pointer: the record holds it as one word.
// NOLINTNEXTLINE(bugprone-sizeof-expression)
static_assert(sizeof(std::atomic<jobject>) == sizeof(jobject) &&
              std::atomic<jobject>::is_always_lock_free);

FpServiceState& service_state();

// Under `mutex`: moves the service by `event` as next_phase says, sets the
// flags that mirror the new phase and wakes every thread waiting on `cond`.
// False, with nothing changed, when the phase refuses the event.
bool move_phase(FpServiceState& s, ServiceEvent event);

// The worker's start routine: argument unused, returns null.
void* detection_thread_main(void* unused);

// True on the thread of a detection worker, where the Java listener runs.
bool on_worker_thread();

// Distance in bits between the detector's history and the reference just
// reported, on the worker while it delivers that report; -1 elsewhere.
int32_t report_distance();

// The priority asked for the worker: the round-robin maximum times 0.85,
// truncated toward zero.
int32_t worker_priority(int32_t round_robin_max);

// Starts the service on receiver `self`: 1 when this call started it.
jint start_service(JNIEnv* env, jobject self);

// Stops a started service and releases everything; `env` deletes the peer
// reference (when null the reference is left to the unloading VM). On the
// worker thread it only asks the worker to stop and returns.
void stop_service(JNIEnv* env);

// Hands `byte_count` bytes at the start of `pcm` to the worker: 1 when
// handed off, 0 when the worker still holds the previous buffer, -1 when
// refused (service not started, unusable array or count).
jint hand_off(JNIEnv* env, jbyteArray pcm, jint byte_count, bool whole_array);

void reset_service();

}  // namespace sonel::jni

#endif
