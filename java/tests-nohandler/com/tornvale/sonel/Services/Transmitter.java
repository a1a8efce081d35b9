package com.tornvale.sonel.Services;

/** A peer class that binds the natives but has no "eventHandlerStatic". */
public class Transmitter {
    static {
        System.loadLibrary("sonel_fp");
    }

    public native int fpInit();

    public native void fpSetData(byte[] pcm);

    public native void fpReset();

    public native void fpDestroy();
}
