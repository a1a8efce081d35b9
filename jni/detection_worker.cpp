// The detection worker: takes each handed-off buffer, runs the detector over
// it, carries out deferred resets and posts events to Java.
#include <android/log.h>
#include <pthread.h>
#include <unistd.h>

#include <bit>

#include "jni/fp_service.h"
#include "jni/sonel_jni.h"

namespace sonel::jni {
namespace {

thread_local bool t_on_worker = false;
// The distance of the report being delivered; -1 outside a report.
thread_local int32_t t_report_distance = -1;

// The two JNI headers in use disagree on the type of the environment
// argument of AttachCurrentThread.
jint attach_current_thread(JavaVM* vm, JNIEnv** env) {
#if defined(__ANDROID__)
    return vm->AttachCurrentThread(env, nullptr);
#else
    return vm->AttachCurrentThread(reinterpret_cast<void**>(env), nullptr);
#endif
}

// Recomputed after a report rather than kept by the detector, so that the
// per-frame path stays as it is: 372 population counts per report.
int32_t distance_to(const uint32_t* history, int32_t reference) {
    const uint32_t* ref = refHash + reference * SONELFP_HISTORY_LENGTH;
    int32_t bits = 0;
    for (int j = 0; j < SONELFP_HISTORY_LENGTH; ++j) bits += std::popcount(history[j] ^ ref[j]);
    return bits;
}

void post_report(FpServiceState& s, int32_t reference) {
    t_report_distance = distance_to(s.detector.history, reference);
    set_event(reference == 0 ? EVENT_REFERENCE_0_DETECTED : EVENT_REFERENCE_1_DETECTED);
    t_report_distance = -1;
}

}  // namespace

bool on_worker_thread() { return t_on_worker; }

int32_t report_distance() { return t_report_distance; }

void* detection_thread_main(void*) {
    t_on_worker = true;
#if defined(__linux__)
    // A name that tools and tests can find the worker by.
    pthread_setname_np(pthread_self(), "sonel-worker");
#endif
    FpServiceState& s = service_state();
    // fpInit makes the service idle before this thread starts, so a buffer
    // may already have been handed off when the first pass gets here; marking
    // the slot free then would lose that buffer.
    bool first_pass = true;
    for (;;) {
        // Testing the phase and starting to wait under the lock of the stop
        // request, so a stop cannot slip in between the two.
        pthread_mutex_lock(&s.mutex);
        if (!service_initialized(s.phase)) {
            pthread_mutex_unlock(&s.mutex);
            break;
        }
        if (!first_pass) move_phase(s, ServiceEvent::buffer_done);
        first_pass = false;
        while (s.phase == ServicePhase::idle) pthread_cond_wait(&s.cond, &s.mutex);
        const bool stop_requested = s.phase != ServicePhase::busy;
        pthread_mutex_unlock(&s.mutex);
        if (stop_requested) break;

        const int32_t found = detectFingerPrint_fxp(&s.detector, &s.input);
        // A stop request during the run holds its detection event back ...
        if ((found == 0 || found == 1) && s.phase == ServicePhase::busy) post_report(s, found);
        // ... but a deferred reset is still carried out and reported, unless
        // the listener itself stopped the service: then nobody waits for the
        // 301 and the detector is released.
        if (stopped_by_its_listener(s.phase)) break;
        if (s.reset_pending.exchange(0) == 1) {
            SonelFp_reset(&s.detector);
            set_event(EVENT_RESET_DONE);
        }
    }

    // The worker's final pause before it reports its end.
    usleep(50000);
    pthread_mutex_lock(&s.mutex);
    // Stopped by its own listener and nobody waiting to join it: the thread
    // reclaims itself.
    if (s.phase == ServicePhase::stopped_by_listener) pthread_detach(pthread_self());
    move_phase(s, ServiceEvent::worker_ended);
    pthread_mutex_unlock(&s.mutex);
    return nullptr;
}

}  // namespace sonel::jni

extern "C" void set_event(int32_t event_code) {
    sonel::jni::FpServiceState& s = sonel::jni::service_state();
    jobject peer = s.java_peer;
    if (peer == nullptr) return;
    JavaVM* vm = s.java_vm;
    if (vm == nullptr) return;

    JNIEnv* env = nullptr;
    if (sonel::jni::attach_current_thread(vm, &env) != JNI_OK) {
        __android_log_print(ANDROID_LOG_ERROR, "libsonel", "AttachCurrentThread failed!");
        return;
    }
    // Looked up anew for every event: the handler belongs to the class of
    // whatever object started the service.
    jclass cls = env->GetObjectClass(peer);
    jmethodID handler = env->GetStaticMethodID(cls, "eventHandlerStatic", "(I)V");
    if (handler != nullptr) {
        env->CallStaticVoidMethod(cls, handler, static_cast<jint>(event_code));
    } else {
        __android_log_print(ANDROID_LOG_ERROR, "libsonel", "Unable to find event handling method!");
    }
    // A handler's exception, or the failed lookup's, must not stay pending
    // on a thread we are about to detach.
    if (env->ExceptionOccurred() != nullptr) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    vm->DetachCurrentThread();  // also frees the local references made here
}
