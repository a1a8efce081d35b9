// JNI entry points of the service and its process-wide state.
#include <android/log.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <bit>

#include "jni/fp_service.h"
#include "jni/sonel_jni.h"

#if defined(SONEL_FAULT_INJECTION)
#include <errno.h>

#include "common/fault_injection.h"
#endif

// Samples arrive as little-endian bytes and are copied into `input` as they
// are, which is only right on a little-endian target.
static_assert(std::endian::native == std::endian::little);

namespace sonel::jni {
namespace {

constinit FpServiceState g_service{};

struct Lock {
    explicit Lock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Lock() { pthread_mutex_unlock(&m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    pthread_mutex_t& m_;
};

int create_worker(pthread_t* thread, const pthread_attr_t* attr) {
#if defined(SONEL_FAULT_INJECTION)
    // A planned failure, as a device out of threads refuses.
    if (sonel::fault::call_fails(sonel::fault::Site::thread_creation)) return EAGAIN;
#endif
    return pthread_create(thread, attr, detection_thread_main, nullptr);
}

// Starts detection_thread_main into `worker_thread`, asking for a raised
// priority; a device that refuses the request still gets a worker with
// default attributes. False when no thread could be created.
bool start_worker(FpServiceState& s) {
    pthread_attr_t attr;
    sched_param param;
    const bool have_attr = pthread_attr_init(&attr) == 0;
    bool created = false;
    if (have_attr && pthread_attr_getschedparam(&attr, &param) == 0) {
        // Only the priority changes; policy and inheritance stay at their defaults.
        param.sched_priority = worker_priority(sched_get_priority_max(SCHED_RR));
        (void)pthread_attr_setschedparam(&attr, &param);
        created = create_worker(&s.worker_thread, &attr) == 0;
    } else {
        __android_log_print(ANDROID_LOG_ERROR, "libsonel", "Could not set thread's priority");
    }
    if (!created) created = create_worker(&s.worker_thread, nullptr) == 0;
    if (have_attr) pthread_attr_destroy(&attr);
    return created;
}

void set_up_detector(FpServiceState& s) {
    vec16_init(&s.input);
    memset(&s.detector, 0, sizeof s.detector);
    SonelFp_open(&s.detector);
    SonelFp_reset(&s.detector);
}

void release_resources(FpServiceState& s, JNIEnv* env) {
    vec16_free(&s.input);
    SonelFp_close(&s.detector);
    if (jobject peer = s.java_peer.exchange(nullptr); peer != nullptr && env != nullptr) {
        env->DeleteGlobalRef(peer);
    }
}

// Under `mutex`, on an app thread: waits out a worker that is still ending,
// unless the service is started again meanwhile (by that worker's listener),
// and joins the thread of one that has ended.
void await_worker_end(FpServiceState& s) {
    for (;;) {
        const ServicePhase phase = s.phase;
        if (phase == ServicePhase::stopped_by_listener) {
            move_phase(s, ServiceEvent::await_worker);
        } else if (phase != ServicePhase::stopping &&
                   phase != ServicePhase::listener_stop_awaited) {
            break;
        }
        pthread_cond_wait(&s.cond, &s.mutex);
    }
    if (s.phase == ServicePhase::ended) {
        // The worker has taken its last step under the lock we hold now;
        // what is left of it needs nothing of ours.
        pthread_join(s.worker_thread, nullptr);
        move_phase(s, ServiceEvent::joined);
    }
}

// fpInit from inside the listener. The worker is the caller itself, so it
// can be neither started nor waited for: when the listener has just
// stopped the service, this thread simply goes on as the new start's worker.
// The slot stays taken until the worker is back in its wait: a buffer handed
// off before that would be marked free again and lost.
jint restart_from_listener(FpServiceState& s, JNIEnv* env, jobject self) {
    Lock lock(s.mutex);
    if (!move_phase(s, ServiceEvent::listener_start)) return 0;
    set_up_detector(s);
    s.java_peer = env->NewGlobalRef(self);
    return 1;
}

// fpDestroy from inside the listener: the stop request, and everything
// released that the worker no longer needs (the listener runs after
// detection); the worker ends once the listener returns, and nobody waits
// for it.
void stop_from_listener(FpServiceState& s, JNIEnv* env) {
    Lock lock(s.mutex);
    if (move_phase(s, ServiceEvent::listener_stop)) release_resources(s, env);
}

}  // namespace

FpServiceState& service_state() { return g_service; }

bool move_phase(FpServiceState& s, ServiceEvent event) {
    const ServicePhase from = s.phase;
    const std::optional<ServicePhase> to = next_phase(from, event);
    if (!to) return false;
    if (*to == from) return true;
    s.phase = *to;
    s.initialized = service_initialized(*to) ? 1 : 0;
    s.worker_running = worker_runs(*to) ? 1 : 0;
    s.worker_waiting = slot_free(*to) ? 1 : 0;
    pthread_cond_broadcast(&s.cond);
    return true;
}

int32_t worker_priority(int32_t round_robin_max) {
    return static_cast<int32_t>(static_cast<double>(round_robin_max) * 0.85);
}

jint start_service(JNIEnv* env, jobject self) {
    FpServiceState& s = g_service;
    if (on_worker_thread()) return restart_from_listener(s, env, self);

    Lock life(s.lifecycle);
    Lock lock(s.mutex);
    // A worker that its own listener stopped may still be ending.
    await_worker_end(s);
    // Set before the worker starts: its first step tests the phase.
    if (!move_phase(s, ServiceEvent::start)) return 0;
    set_up_detector(s);
    if (!start_worker(s)) {
        // Without a worker nothing would ever be detected: report the
        // failure and leave the service unstarted so the app can retry.
        move_phase(s, ServiceEvent::no_worker);
        release_resources(s, env);
        return 0;
    }
    move_phase(s, ServiceEvent::worker_started);
    s.java_peer = env->NewGlobalRef(self);
    return 1;
}

void stop_service(JNIEnv* env) {
    FpServiceState& s = g_service;
    if (on_worker_thread()) {
        stop_from_listener(s, env);
        return;
    }
    Lock life(s.lifecycle);
    Lock lock(s.mutex);
    bool stopped_here = false;
    // Also when nothing is started: a worker stopped by its listener may
    // still be ending, and none is to be alive once this returns. A
    // listener may restart the service meanwhile; then that start is stopped.
    do {
        // The stop request: a waiting worker wakes and ends, a busy one ends
        // after its current buffer.
        if (move_phase(s, ServiceEvent::stop)) stopped_here = true;
        await_worker_end(s);
    } while (s.phase != ServicePhase::stopped);
    if (stopped_here) release_resources(s, env);
}

jint hand_off(JNIEnv* env, jbyteArray pcm, jint byte_count, bool whole_array) {
    FpServiceState& s = g_service;
    // A null array is unusable input like an empty one; the VM would fault
    // on its length.
    if (s.initialized == 0 || pcm == nullptr) return -1;
    if (s.worker_waiting == 0) return 0;
    const jsize length = env->GetArrayLength(pcm);
    const jsize n = whole_array ? length : byte_count;
    if (n <= 0 || (n & 1) != 0 || n > length) return -1;

    // The bytes of the whole array are obtained outside the lock, as they
    // may be copied; a count of them is copied straight into the slot.
    jbyte* bytes = nullptr;
    if (whole_array) {
        bytes = env->GetByteArrayElements(pcm, nullptr);
        if (bytes == nullptr) return -1;
    }
    jint result = -1;
    {
        Lock lock(s.mutex);
        if (s.phase == ServicePhase::busy) {
            result = 0;
        } else if (s.phase != ServicePhase::idle) {
            result = -1;
        } else if (vec16_set_length(&s.input, n / 2); s.input.data != nullptr) {
            if (whole_array) {
                memcpy(s.input.data, bytes, static_cast<size_t>(n));
            } else {
                env->GetByteArrayRegion(pcm, 0, n, reinterpret_cast<jbyte*>(s.input.data));
            }
            // The hand-off: from here the worker owns `input`.
            move_phase(s, ServiceEvent::hand_off);
            result = 1;
        }
    }
    if (bytes != nullptr) env->ReleaseByteArrayElements(pcm, bytes, JNI_ABORT);
    return result;
}

void reset_service() {
    FpServiceState& s = g_service;
    Lock lock(s.mutex);
    if (!move_phase(s, ServiceEvent::reset)) return;
    if (s.phase == ServicePhase::idle) {
        // The worker holds no buffer and cannot take one while we hold the
        // lock, so the detector is ours for now.
        SonelFp_reset(&s.detector);
    } else {
        s.reset_pending = 1;
    }
}

}  // namespace sonel::jni

extern "C" {

JNIEXPORT jint JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpInit(JNIEnv* env,
                                                                           jobject self) {
    return sonel::jni::start_service(env, self);
}

JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpSetData(JNIEnv* env, jobject,
                                                                              jbyteArray pcm) {
    sonel::jni::hand_off(env, pcm, 0, true);
}

JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpReset(JNIEnv*, jobject) {
    sonel::jni::reset_service();
}

JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(JNIEnv* env,
                                                                              jobject) {
    sonel::jni::stop_service(env);
}

JNIEXPORT jint JNICALL Java_com_tornvale_sonel_Services_Transmitter_nativeInit(JNIEnv* env,
                                                                               jobject self) {
    return sonel::jni::start_service(env, self);
}

JNIEXPORT jint JNICALL Java_com_tornvale_sonel_Services_Transmitter_nativeSetData(JNIEnv* env,
                                                                                  jclass,
                                                                                  jbyteArray pcm,
                                                                                  jint byte_count) {
    return sonel::jni::hand_off(env, pcm, byte_count, false);
}

JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_nativeReset(JNIEnv*, jclass) {
    sonel::jni::reset_service();
}

JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_nativeDestroy(JNIEnv* env,
                                                                                  jclass) {
    sonel::jni::stop_service(env);
}

JNIEXPORT jint JNICALL Java_com_tornvale_sonel_Services_Transmitter_nativeReportDistance(JNIEnv*,
                                                                                         jclass) {
    return sonel::jni::report_distance();
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    sonel::jni::service_state().java_vm = vm;
    return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
    sonel::jni::FpServiceState& s = sonel::jni::service_state();
    if (s.initialized == 1 || s.worker_running == 1) {
        // The worker must not outlive the library's code: stop it as
        // fpDestroy would, with an environment from the VM we were given.
        void* env = nullptr;
        bool attached = false;
        if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) {
#if defined(__ANDROID__)
            attached = vm->AttachCurrentThread(reinterpret_cast<JNIEnv**>(&env), nullptr) == JNI_OK;
#else
            attached = vm->AttachCurrentThread(&env, nullptr) == JNI_OK;
#endif
            if (!attached) env = nullptr;
        }
        sonel::jni::stop_service(static_cast<JNIEnv*>(env));
        if (attached) vm->DetachCurrentThread();
    }
    s.java_vm = nullptr;
}

}  // extern "C"
