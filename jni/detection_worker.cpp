// The detection worker: takes each handed-off buffer, runs the detector over
// it, carries out deferred resets and posts events to Java.
#include <android/log.h>
#include <pthread.h>
#include <unistd.h>

#include "jni/fp_service.h"
#include "jni/sonel_jni.h"

namespace sonel::jni {
namespace {

// The two JNI headers in use disagree on the type of the environment
// argument of AttachCurrentThread.
jint attach_current_thread(JavaVM* vm, JNIEnv** env) {
#if defined(__ANDROID__)
    return vm->AttachCurrentThread(env, nullptr);
#else
    return vm->AttachCurrentThread(reinterpret_cast<void**>(env), nullptr);
#endif
}

}  // namespace

void* detection_thread_main(void*) {
    FpServiceState& s = service_state();
    // fpInit marks the slot free before this thread starts, so a buffer may
    // already have been handed off when the first pass gets here; marking
    // the slot free again then would lose that buffer.
    bool slot_marked_by_init = true;
    for (;;) {
        // Testing `initialized` and starting to wait under the lock of the
        // stop request, so a stop cannot slip in between the two.
        pthread_mutex_lock(&s.mutex);
        if (s.initialized == 0) {
            pthread_mutex_unlock(&s.mutex);
            break;
        }
        if (!slot_marked_by_init) s.worker_waiting = 1;
        slot_marked_by_init = false;
        while (s.worker_waiting == 1) pthread_cond_wait(&s.cond, &s.mutex);
        pthread_mutex_unlock(&s.mutex);

        if (s.initialized == 0) break;  // woken by the stop request

        const int32_t found = detectFingerPrint_fxp(&s.detector, &s.input);
        // A stop request during the run holds its detection event back ...
        if (found != -1 && s.initialized == 1) {
            if (found == 0) set_event(EVENT_REFERENCE_0_DETECTED);
            if (found == 1) set_event(EVENT_REFERENCE_1_DETECTED);
        }
        // ... but a deferred reset is still carried out and reported.
        if (s.reset_pending.exchange(0) == 1) {
            SonelFp_reset(&s.detector);
            set_event(EVENT_RESET_DONE);
        }
    }

    usleep(50000);
    pthread_mutex_lock(&s.mutex);
    s.worker_running = 0;
    pthread_cond_signal(&s.cond);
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
