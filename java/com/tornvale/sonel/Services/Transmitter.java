package com.tornvale.sonel.Services;

/**
 * Java peer of libsonel_fp: starts the detection service, feeds it microphone
 * buffers and passes the events that the library posts to a listener.
 *
 * <p>Call {@link #fpInit()} once, then {@link #fpSetData(byte[])} with each
 * buffer of 16-bit PCM (44.1 kHz mono, low byte first) and {@link #fpReset()}
 * whenever the stream restarts, and {@link #fpDestroy()} at the end. There is
 * one service per process.
 *
 * <p>Events arrive on the library's worker thread, synchronously: while the
 * listener runs, no buffer is taken, and buffers handed over meanwhile are
 * dropped. A listener must return quickly and must never wait for a thread
 * that is inside {@link #fpDestroy()}.
 */
public class Transmitter {
    /** The first stored mark was heard. */
    public static final int EVENT_REFERENCE_0_DETECTED = 351;
    /** The second stored mark was heard. */
    public static final int EVENT_REFERENCE_1_DETECTED = 352;
    /** A reset that had to wait for the worker has been carried out. */
    public static final int EVENT_RESET_DONE = 301;

    /** Receives the event codes, on the library's worker thread. */
    public interface EventListener {
        void onEvent(int eventCode);
    }

    static {
        System.loadLibrary("sonel_fp");
    }

    private static volatile EventListener listener;

    /** Registers the listener for all later events; null stops delivery. */
    public static void setEventListener(EventListener l) {
        listener = l;
    }

    /**
     * Starts the service. Returns 1 when this call started it, 0 when it was
     * already started or could not be started.
     */
    public native int fpInit();

    /**
     * Hands one buffer of 16-bit PCM, low byte first, to the detector. The
     * buffer is dropped without notice when the service is not started, when
     * the worker is still busy with the previous buffer, or when the array is
     * empty or of odd length.
     */
    public native void fpSetData(byte[] pcm);

    /** Restarts the detector's history (see {@link #EVENT_RESET_DONE}). */
    public native void fpReset();

    /** Stops the service and releases it; blocks for at least 50 ms. */
    public native void fpDestroy();

    /** Called by the library on its worker thread with each event code. */
    static void eventHandlerStatic(int eventCode) {
        EventListener l = listener;
        if (l != null) {
            l.onEvent(eventCode);
        }
    }
}
