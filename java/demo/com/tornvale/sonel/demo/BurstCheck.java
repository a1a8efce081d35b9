package com.tornvale.sonel.demo;

import com.tornvale.sonel.Services.Transmitter;
import java.io.File;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.locks.LockSupport;

/**
 * Feeds the service as a microphone thread would, at the pace of the audio,
 * in buffers of a given size, and counts the marks it misses. A feeding
 * thread that is descheduled catches up with the buffers it owes back to
 * back, so on a loaded machine the buffers arrive in bursts.
 *
 * <p>The stream: MARKS occurrences of the two built-in marks in turn, each
 * after two seconds of white noise, the marks SNR dB over the noise (by RMS).
 *
 * <p>Usage: BurstCheck MARKS_DIR BUFFER_SAMPLES [MARKS [SNR]]
 */
public final class BurstCheck {
    static final int RATE = 44100;
    static final int GAP = 2 * RATE;

    private static volatile long fedSamples;
    private static final List<long[]> reports = new ArrayList<>();

    static short[] samples(byte[] pcm) {
        short[] s = new short[pcm.length / 2];
        for (int i = 0; i < s.length; i++) {
            s[i] = (short) ((pcm[2 * i] & 0xff) | (pcm[2 * i + 1] << 8));
        }
        return s;
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 2 || args.length > 4) {
            System.err.println("usage: BurstCheck MARKS_DIR BUFFER_SAMPLES [MARKS [SNR]]");
            System.exit(2);
        }
        File dir = new File(args[0]);
        int bufferSamples = Integer.parseInt(args[1]);
        int count = args.length > 2 ? Integer.parseInt(args[2]) : 28;
        double snr = args.length > 3 ? Double.parseDouble(args[3]) : 12;
        short[][] marks = {samples(ScenePlayer.readScene(new File(dir, "mark0.wav"))),
            samples(ScenePlayer.readScene(new File(dir, "mark1.wav")))};

        int markLength = marks[0].length;
        int period = GAP + markLength;
        short[] stream = new short[count * period + GAP];
        long[] markEnd = new long[count];
        double power = 0;
        for (short v : marks[0]) {
            power += (double) v * v;
        }
        double sigma = Math.sqrt(power / markLength) * Math.pow(10, -snr / 20);
        Random r = new Random(7);
        for (int i = 0; i < stream.length; i++) {
            stream[i] = (short) Math.max(-32768, Math.min(32767, Math.round(r.nextGaussian() * sigma)));
        }
        for (int m = 0; m < count; m++) {
            int at = m * period + GAP;
            short[] mark = marks[m % 2];
            for (int i = 0; i < mark.length; i++) {
                int v = stream[at + i] + mark[i];
                stream[at + i] = (short) Math.max(-32768, Math.min(32767, v));
            }
            markEnd[m] = at + mark.length;
        }

        Transmitter.setEventListener(code -> {
            if (code != Transmitter.EVENT_RESET_DONE) {
                synchronized (reports) {
                    reports.add(new long[] {code, fedSamples});
                }
            }
        });
        Transmitter service = new Transmitter();
        if (service.fpInit() != 1) {
            throw new IllegalStateException("the service could not be started");
        }
        long start = System.nanoTime();
        long late = 0;
        for (int at = 0; at + bufferSamples <= stream.length; at += bufferSamples) {
            byte[] buffer = new byte[2 * bufferSamples];
            for (int i = 0; i < bufferSamples; i++) {
                buffer[2 * i] = (byte) stream[at + i];
                buffer[2 * i + 1] = (byte) (stream[at + i] >> 8);
            }
            long due = start + (long) ((at + bufferSamples) * 1e9 / RATE);
            long wait = due - System.nanoTime();
            if (wait > 0) {
                LockSupport.parkNanos(wait);
            } else if (wait < -1_000_000) {
                late++;
            }
            fedSamples = at + bufferSamples;
            service.fpSetData(buffer);
        }
        LockSupport.parkNanos(300_000_000L);
        service.fpDestroy();

        int missed = 0;
        for (int m = 0; m < count; m++) {
            long from = markEnd[m] - markLength;
            long to = markEnd[m] + RATE;
            boolean found = false;
            synchronized (reports) {
                for (long[] rep : reports) {
                    found |= rep[0] == Transmitter.EVENT_REFERENCE_0_DETECTED + m % 2 && rep[1] >= from
                            && rep[1] <= to;
                }
            }
            if (!found) {
                missed++;
            }
        }
        System.out.printf("buffer %d samples, SNR %.1f dB: %d of %d marks missed, %d reports, %d buffers late by over 1 ms%s%n",
                bufferSamples, snr, missed, count, reports.size(), late, Counts.describe(service));
    }
}
