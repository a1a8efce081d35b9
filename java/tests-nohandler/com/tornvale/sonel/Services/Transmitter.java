package com.tornvale.sonel.Services;

/**
 * A peer class that binds the natives but has no "eventHandlerStatic", as an
 * app's copy of the class with the four natives of the first releases.
 */
public class Transmitter {
    static {
        System.loadLibrary("sonel_fp");
    }

    public native int fpInit();

    public native void fpSetData(byte[] pcm);

    public native void fpReset();

    public native void fpDestroy();

    /** The counted hand-off: 1 when the library took the bytes. */
    static native int nativeSetData(byte[] pcm, int byteCount);
}
