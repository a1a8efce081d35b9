package com.tornvale.sonel.shrinkdemo;

import com.tornvale.sonel.Services.Transmitter;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.LockSupport;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.UnsupportedAudioFileException;

/**
 * A small app as the shrinker sees it: it uses Transmitter only through its
 * public methods and lives in a package of its own. It feeds a second of
 * noise and each given mark after it, then a second of silence, and exits
 * with 0 only when every mark was heard, as events and as one occurrence
 * each, in the order fed.
 *
 * <p>Usage: ShrunkDemo mark0.wav mark1.wav
 */
public final class ShrunkDemo {
    private static final int RATE = 44100;
    private static final int BUFFER_SAMPLES = 2048;

    private ShrunkDemo() {}

    public static void main(String[] args) throws Exception {
        final AtomicInteger[] events = {new AtomicInteger(), new AtomicInteger()};
        final List<Integer> occurrences = new ArrayList<>();
        Transmitter.setEventListener(code -> {
            if (code == Transmitter.EVENT_REFERENCE_0_DETECTED || code == Transmitter.EVENT_REFERENCE_1_DETECTED) {
                events[code - Transmitter.EVENT_REFERENCE_0_DETECTED].incrementAndGet();
            }
        });
        Transmitter.setOccurrenceListener((mark, timeMs, best, reports) -> {
            synchronized (occurrences) {
                occurrences.add(mark);
            }
            System.out.println("occurrence: mark " + mark + " at " + timeMs + " ms, best distance " + best
                    + ", " + reports + " reports");
        });

        Transmitter tx = new Transmitter();
        if (tx.fpInit() != 1) {
            System.out.println("the service did not start");
            System.exit(1);
        }
        List<Integer> fed = new ArrayList<>();
        Random noise = new Random(1);
        for (String arg : args) {
            feed(tx, noise(RATE, 3000, noise));
            feed(tx, readWav(new File(arg)));
            fed.add(fed.size());
        }
        feed(tx, new short[RATE]);
        tx.fpDestroy();  // ends the last chain; nothing is delivered after it

        System.out.println("events: mark 0 " + events[0].get() + ", mark 1 " + events[1].get());
        boolean heard;
        synchronized (occurrences) {
            heard = occurrences.equals(fed);
        }
        for (int mark : fed) {
            heard &= events[mark].get() > 0;
        }
        System.out.println(heard ? "heard every mark" : "DEAF: fed marks " + fed + ", occurrences " + occurrences);
        System.exit(heard ? 0 : 1);
    }

    /** Feeds the samples in buffers of BUFFER_SAMPLES, each taken before the next. */
    private static void feed(Transmitter tx, short[] samples) {
        for (int at = 0; at < samples.length; at += BUFFER_SAMPLES) {
            int n = Math.min(BUFFER_SAMPLES, samples.length - at);
            byte[] pcm = new byte[2 * n];
            for (int i = 0; i < n; i++) {
                pcm[2 * i] = (byte) samples[at + i];
                pcm[2 * i + 1] = (byte) (samples[at + i] >> 8);
            }
            tx.fpSetData(pcm);
            while (!tx.flush()) {
                LockSupport.parkNanos(50_000);
            }
        }
    }

    private static short[] noise(int n, int amplitude, Random r) {
        short[] s = new short[n];
        for (int i = 0; i < n; i++) {
            s[i] = (short) (r.nextInt(2 * amplitude + 1) - amplitude);
        }
        return s;
    }

    private static short[] readWav(File file) throws IOException, UnsupportedAudioFileException {
        try (AudioInputStream in = AudioSystem.getAudioInputStream(file)) {
            AudioFormat f = in.getFormat();
            if (f.getEncoding() != AudioFormat.Encoding.PCM_SIGNED || f.getSampleSizeInBits() != 16
                    || f.getChannels() != 1 || f.getSampleRate() != RATE || f.isBigEndian()) {
                throw new IOException(file + ": expected 44.1 kHz mono 16-bit little-endian PCM, found " + f);
            }
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            byte[] chunk = new byte[8192];
            for (int n; (n = in.read(chunk)) > 0;) {
                bytes.write(chunk, 0, n);
            }
            byte[] b = bytes.toByteArray();
            short[] s = new short[b.length / 2];
            for (int i = 0; i < s.length; i++) {
                s[i] = (short) ((b[2 * i + 1] << 8) | (b[2 * i] & 0xff));
            }
            return s;
        }
    }
}
