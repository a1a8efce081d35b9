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

/* Starts the service: 1 when this call started it; 0 when it was already
 * started or no worker thread could be created (then nothing stays set up). */
SONEL_API JNIEXPORT jint JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpInit(JNIEnv* env,
                                                                                     jobject self);
/* Hands one buffer of 16-bit PCM, low byte first, to the worker; dropped
 * silently when the service is not started, the worker is busy, or the array
 * is empty or of odd length. */
SONEL_API JNIEXPORT void JNICALL
Java_com_tornvale_sonel_Services_Transmitter_fpSetData(JNIEnv* env, jobject self, jbyteArray pcm);
/* Restarts the detector's history: at once when the worker is idle, otherwise
 * after its current buffer, followed by EVENT_RESET_DONE. */
SONEL_API JNIEXPORT void JNICALL Java_com_tornvale_sonel_Services_Transmitter_fpReset(JNIEnv* env,
                                                                                      jobject self);
/* Stops the worker (waits for it, at least 50 ms) and releases everything. */
SONEL_API JNIEXPORT void JNICALL
Java_com_tornvale_sonel_Services_Transmitter_fpDestroy(JNIEnv* env, jobject self);

SONEL_API JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);
/* Stops a started service, then forgets the VM. */
SONEL_API JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* reserved);

/* Delivers one event code to Java on the calling thread (the worker). */
SONEL_API void set_event(int32_t event_code);

SONEL_EXTERN_C_END

#endif
