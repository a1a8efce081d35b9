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

void release_resources(FpServiceState& s) {
    vec16_free(&s.input);
    SonelFp_close(&s.detector);
    pthread_mutex_destroy(&s.mutex);
    pthread_cond_destroy(&s.cond);
}

}  // namespace

FpServiceState& service_state() { return g_service; }

int32_t worker_priority(int32_t round_robin_max) {
    return static_cast<int32_t>(static_cast<double>(round_robin_max) * 0.85);
}

void stop_service(JNIEnv* env) {
    FpServiceState& s = g_service;
    if (s.initialized == 0) return;

    // The stop request: a waiting worker wakes and ends, a busy one ends
    // after its current buffer.
    pthread_mutex_lock(&s.mutex);
    s.initialized = 0;
    s.worker_waiting = 0;
    pthread_cond_signal(&s.cond);
    pthread_mutex_unlock(&s.mutex);

    pthread_mutex_lock(&s.mutex);
    while (s.worker_running != 0) pthread_cond_wait(&s.cond, &s.mutex);
    pthread_mutex_unlock(&s.mutex);
    // The worker has done its last step; joining reclaims the thread and
    // ensures it is out of the mutex before the mutex is destroyed.
    pthread_join(s.worker_thread, nullptr);

    release_resources(s);
    if (jobject peer = s.java_peer.exchange(nullptr); peer != nullptr && env != nullptr) {
        env->DeleteGlobalRef(peer);
    }
}

}  // namespace sonel::jni

using sonel::jni::FpServiceState;
using sonel::jni::service_state;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpInit(JNIEnv* env,
                                                                           jobject self) {
    FpServiceState& s = service_state();
    if (s.initialized == 1) return 0;

    vec16_init(&s.input);
    memset(&s.detector, 0, sizeof s.detector);
    SonelFp_open(&s.detector);
    SonelFp_reset(&s.detector);
    pthread_mutex_init(&s.mutex, nullptr);
    pthread_cond_init(&s.cond, nullptr);
    // Set before the worker starts: its first step tests `initialized`.
    s.worker_waiting = 1;
    s.initialized = 1;
    s.worker_running = 1;

    if (!sonel::jni::start_worker(s)) {
        // Without a worker nothing would ever be detected: report the
        // failure and leave the service unstarted so the app can retry.
        s.worker_running = 0;
        s.initialized = 0;
        s.worker_waiting = 0;
        sonel::jni::release_resources(s);
        return 0;
    }
    s.java_peer = env->NewGlobalRef(self);
    return 1;
}

JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpSetData(JNIEnv* env, jobject,
                                                                              jbyteArray pcm) {
    FpServiceState& s = service_state();
    if (s.initialized == 0 || s.worker_waiting == 0) return;
    // A null array is unusable input like an empty one; the VM would fault
    // on its length.
    if (pcm == nullptr) return;
    const jsize n = env->GetArrayLength(pcm);
    if (n <= 0 || (n & 1) != 0) return;
    vec16_set_length(&s.input, n / 2);
    if (s.input.data == nullptr) return;
    jbyte* bytes = env->GetByteArrayElements(pcm, nullptr);
    if (bytes == nullptr) return;
    // Outside the lock: the worker does not read `input` while it waits.
    memcpy(s.input.data, bytes, static_cast<size_t>(n));

    pthread_mutex_lock(&s.mutex);
    s.worker_waiting = 0;
    pthread_cond_signal(&s.cond);
    pthread_mutex_unlock(&s.mutex);

    env->ReleaseByteArrayElements(pcm, bytes, JNI_ABORT);
}

JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpReset(JNIEnv*, jobject) {
    FpServiceState& s = service_state();
    if (s.initialized == 0) return;
    if (s.worker_waiting == 1) {
        // The worker holds no buffer, so the detector is ours for now.
        SonelFp_reset(&s.detector);
    } else {
        s.reset_pending = 1;
    }
}

JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(JNIEnv* env,
                                                                              jobject) {
    sonel::jni::stop_service(env);
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    service_state().java_vm = vm;
    return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
    FpServiceState& s = service_state();
    if (s.initialized == 1) {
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
