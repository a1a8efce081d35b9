package com.tornvale.sonel.Services;

import java.util.Random;

/**
 * Makes the worker post two events to a class that cannot receive them: two
 * deferred resets, each after a long buffer, with time for the worker to
 * finish before the next step.
 */
public final class NoHandlerProbe {
    public static void main(String[] args) throws Exception {
        byte[] noise = new byte[2 * 600 * 44100];  // busy for tens of milliseconds
        new Random(3).nextBytes(noise);
        Transmitter t = new Transmitter();
        if (t.fpInit() != 1) {
            throw new IllegalStateException("fpInit did not start the service");
        }
        for (int round = 0; round < 2; round++) {
            t.fpSetData(noise);
            t.fpReset();
            Thread.sleep(2000);
        }
        t.fpDestroy();
        System.out.println("probe done");
    }
}
