/* The library's face to Java: the natives of
 * com.tornvale.sonel.Services.Transmitter, the VM's load hooks and the
 * routine through which the detection worker posts events. */
#ifndef SONEL_JNI_SONEL_JNI_H
#define SONEL_JNI_SONEL_JNI_H

#include <jni.h>
#include <stdint.h>

#include "common/sonel_api.h"

SONEL_EXTERN_C_BEGIN

/* Event codes handed to the Java method "eventHandlerStatic" (signature "(I)V"). */
#define EVENT_REFERENCE_0_DETECTED 351
#define EVENT_REFERENCE_1_DETECTED 352
#define EVENT_RESET_DONE 301

/* The natives of the class, bound by the names JNI derives from it. They may
 * be called from any threads at once, the listener's (the worker's) own
 * included: fpDestroy called by the listener asks the worker to stop and
 * returns at once, and fpInit called by it after that restarts the service
 * with the same worker thread. */

/* Starts the service: 1 when this call started it; 0 when it was already
 * started or no worker thread could be created (then nothing stays set up). */
SONEL_API JNIEXPORT jint JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpInit(JNIEnv* env,
                                                                                     jobject self);
/* Hands one buffer of 16-bit PCM, low byte first, to the worker; dropped
 * silently when the service is not started, the worker is busy, or the array
 * is null, empty or of odd length. */
SONEL_API JNIEXPORT void JNICALL
Java_com_tornvale_sonel_Services_Transmitter_fpSetData(JNIEnv* env, jobject self, jbyteArray pcm);
/* Restarts the detector's history: at once when the worker is idle, otherwise
 * after its current buffer, followed by EVENT_RESET_DONE. */
SONEL_API JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpReset(JNIEnv* env,
                                                                                      jobject self);
/* Stops the worker (waits for it, at least 50 ms) and releases everything. */
SONEL_API JNIEXPORT void JNICALL
Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(JNIEnv* env, jobject self);

/* The natives behind the public methods of the Java class, which gathers
 * the app's buffers before handing them off. nativeInit, nativeReset and
 * nativeDestroy are fpInit, fpReset and fpDestroy. */
SONEL_API JNIEXPORT jint JNICALL
Java_com_tornvale_sonel_Services_Transmitter_nativeInit(JNIEnv* env, jobject self);
/* Hands the first `byte_count` bytes of `pcm` to the worker: 1 when handed
 * off; 0 when the worker still holds the previous buffer (nothing is taken,
 * the caller may offer the samples again); -1 when refused: the service is
 * not started, or the array is null or the count is not an even number
 * from 2 to the array's length. */
SONEL_API JNIEXPORT jint JNICALL Java_com_tornvale_sonel_Services_Transmitter_nativeSetData(
    JNIEnv* env, jclass cls, jbyteArray pcm, jint byte_count);
SONEL_API JNIEXPORT void JNICALL
Java_com_tornvale_sonel_Services_Transmitter_nativeReset(JNIEnv* env, jclass cls);
SONEL_API JNIEXPORT void JNICALL
Java_com_tornvale_sonel_Services_Transmitter_nativeDestroy(JNIEnv* env, jclass cls);
/* Inside "eventHandlerStatic" for 351 or 352: the Hamming distance in bits
 * (0 to 2600) between the detector's history and the reported reference.
 * -1 on any other thread or event. */
SONEL_API JNIEXPORT jint JNICALL
Java_com_tornvale_sonel_Services_Transmitter_nativeReportDistance(JNIEnv* env, jclass cls);

SONEL_API JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);
/* Stops a started service, then forgets the VM. */
SONEL_API JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* reserved);

/* Delivers one event code to Java on the calling thread (the worker). */
SONEL_API void set_event(int32_t event_code);

SONEL_EXTERN_C_END

#endif
