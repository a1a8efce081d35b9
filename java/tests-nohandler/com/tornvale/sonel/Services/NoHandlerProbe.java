package com.tornvale.sonel.Services;

import java.io.File;
import java.util.Random;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/**
 * Makes the worker post two events to a class that cannot receive them: mark
 * 0 after a second of noise, handed off twice, each time only once the
 * worker is free to take it and followed by one sample, which it takes only
 * once it has examined the buffer. The worker is given the same samples on
 * every run: it reports mark 0 in the first buffer, and again at the start
 * of the second, whose first frames still meet the history the first left
 * (nothing resets it between).
 */
public final class NoHandlerProbe {
    public static void main(String[] args) throws Exception {
        File wav = new File(System.getProperty("sonel.marks.dir", "marks"), "mark0.wav");
        byte[] mark;
        try (AudioInputStream in = AudioSystem.getAudioInputStream(wav)) {
            mark = in.readAllBytes();  // 16-bit little-endian mono, as the library takes it
        }
        byte[] buffer = new byte[2 * 44100 + mark.length];
        new Random(3).nextBytes(buffer);
        for (int i = 0; i < 2 * 44100; i += 2) {
            buffer[i + 1] >>= 4;  // quieter noise: the mark is heard over it
        }
        System.arraycopy(mark, 0, buffer, 2 * 44100, mark.length);
        Transmitter t = new Transmitter();
        if (t.fpInit() != 1) {
            throw new IllegalStateException("fpInit did not start the service");
        }
        byte[] one = new byte[2];
        for (int round = 0; round < 2; round++) {
            // Taken once the worker is done with what it holds (in the second
            // round, the one sample after the first buffer).
            while (Transmitter.nativeSetData(buffer, buffer.length) != 1) {
                Thread.onSpinWait();
            }
            // Taken once the worker has examined the buffer and posted its event.
            while (Transmitter.nativeSetData(one, 2) != 1) {
                Thread.onSpinWait();
            }
        }
        t.fpDestroy();
        System.out.println("probe done");
    }
}
