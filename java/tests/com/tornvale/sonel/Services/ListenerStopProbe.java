package com.tornvale.sonel.Services;

import java.io.File;
import java.util.concurrent.CountDownLatch;

/**
 * An app that stops listening once the mark is heard: the listener calls
 * fpDestroy, and main returns without stopping anything. The JVM must exit.
 */
public final class ListenerStopProbe {
    public static void main(String[] args) throws Exception {
        short[] mark = Pcm.readWav(new File(System.getProperty("sonel.marks.dir", "marks"), "mark0.wav"));
        Transmitter t = new Transmitter();
        CountDownLatch heard = new CountDownLatch(1);
        Transmitter.setEventListener(code -> {
            if (heard.getCount() == 1) {
                t.fpDestroy();
                System.out.println("event " + code + ", service stopped by the listener");
                heard.countDown();
            }
        });
        if (t.fpInit() != 1) {
            throw new IllegalStateException("fpInit did not start the service");
        }
        t.fpSetData(Pcm.bytes(Pcm.concat(Pcm.noise(1.0, 3000, 1), mark)));
        heard.await();
    }
}
