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

namespace sonel::jni {

// The flags, the VM pointer and the peer reference are also read without
// `mutex` (quick tests in the entry points, the worker between buffers), so
// each is an atomic word of the plain type's size.
struct FpServiceState {
    std::atomic<JavaVM*> java_vm;      // the VM that loaded us; null before load and after unload
    std::atomic<int32_t> initialized;  // 1 from a successful fpInit until fpDestroy
    vec16 input;                       // the single slot from fpSetData to the worker
    SonelFp detector;
    pthread_mutex_t mutex;  // guards the buffer hand-off, the stop request, the worker's end
    pthread_cond_t cond;
    std::atomic<int32_t> worker_waiting;  // 1 while the worker holds no buffer: the slot is free
    std::atomic<int32_t> worker_running;  // 1 from the start of a worker until its last step
    pthread_t worker_thread;
    std::atomic<jobject> java_peer;      // global reference to fpInit's receiver
    std::atomic<int32_t> reset_pending;  // a reset was asked for while the worker held a buffer
};

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
              std::atomic<int32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<JavaVM*>) == sizeof(JavaVM*) &&
              std::atomic<JavaVM*>::is_always_lock_free);
// jobject is a pointer: the record holds it as one word.
// NOLINTNEXTLINE(bugprone-sizeof-expression)
static_assert(sizeof(std::atomic<jobject>) == sizeof(jobject) &&
              std::atomic<jobject>::is_always_lock_free);

FpServiceState& service_state();

// The worker's start routine: argument unused, returns null.
void* detection_thread_main(void* unused);

// The priority asked for the worker: the round-robin maximum times 0.85,
// truncated toward zero.
int32_t worker_priority(int32_t round_robin_max);

// Stops a started service and releases everything; `env` deletes the peer
// reference (when null the reference is left to the unloading VM).
void stop_service(JNIEnv* env);

}  // namespace sonel::jni

#endif
