package com.tornvale.sonel.demo;

import com.tornvale.sonel.Services.Transmitter;
import java.io.File;
import java.io.IOException;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.UnsupportedAudioFileException;

/**
 * Plays a recorded scene through the detection service as a microphone
 * would: buffers of 2048 samples (46 ms at 44.1 kHz) handed over at the pace
 * of the audio, or a given number of times faster. Prints every event with
 * its time in the scene, and each occurrence of a mark once its chain of
 * reports has ended.
 *
 * <p>Usage: ScenePlayer SCENE.wav [SPEED]  (SPEED 1 = real time, the default)
 */
public final class ScenePlayer {
    static final int RATE = 44100;
    static final int BUFFER_SAMPLES = 2048;
    // The pace of a microphone, up to a few times faster.
    static final double MAX_SPEED = 4;
    static final String[] NAMES = {"reference 0 detected", "reference 1 detected"};

    // Samples handed over so far; an event belongs to the last buffer handed over.
    private static volatile long fedSamples;
    private static volatile int eventCount;

    public static void main(String[] args) throws Exception {
        if (args.length < 1 || args.length > 2) {
            System.err.println("usage: ScenePlayer SCENE.wav [SPEED]");
            System.exit(2);
        }
        File scene = new File(args[0]);
        double speed = args.length > 1 ? Double.parseDouble(args[1]) : 1.0;
        if (!(speed > 0 && speed <= MAX_SPEED)) {
            System.err.println(scene + ": SPEED must be above 0 and at most " + MAX_SPEED);
            System.exit(2);
        }
        byte[] pcm;
        try {
            pcm = readScene(scene);
        } catch (IOException | UnsupportedAudioFileException e) {
            System.err.println(scene + ": " + e.getMessage());
            System.exit(1);
            return;
        }

        Transmitter.setEventListener(code -> {
            eventCount++;
            String what = code == Transmitter.EVENT_RESET_DONE ? "reset done"
                    : NAMES[code - Transmitter.EVENT_REFERENCE_0_DETECTED];
            System.out.printf("%8.2f s  event %d (%s)%n", fedSamples / (double) RATE, code, what);
        });
        Transmitter.setOccurrenceListener((reference, firstMs, best, reports) -> System.out.printf(
                "%8.2f s  mark %d heard: %d reports, best distance %d%n", firstMs / 1000.0, reference,
                reports, best));
        Transmitter service = new Transmitter();
        if (service.fpInit() != 1) {
            System.err.println("the detection service could not be started");
            System.exit(1);
        }
        System.out.printf("playing %s: %.1f s at %sx real time%n", scene, pcm.length / 2.0 / RATE,
                speed == 1.0 ? "1" : String.valueOf(speed));

        final int bufferBytes = 2 * BUFFER_SAMPLES;
        final long start = System.nanoTime();
        long buffers = 0;
        for (int at = 0; at < pcm.length; at += bufferBytes) {
            int n = Math.min(bufferBytes, pcm.length - at);
            byte[] buffer = new byte[n];
            System.arraycopy(pcm, at, buffer, 0, n);
            // A microphone delivers a buffer once its last sample is recorded.
            long due = start + (long) ((at + n) / 2 / (double) RATE / speed * 1e9);
            for (long wait; (wait = due - System.nanoTime()) > 0; ) {
                Thread.sleep(wait / 1_000_000, (int) (wait % 1_000_000));
            }
            fedSamples = (at + n) / 2;
            service.fpSetData(buffer);
            buffers++;
        }
        // The end of the scene, shorter than a hand-off, once the worker takes it.
        while (!service.flush()) {
            Thread.sleep(1);
        }
        service.fpDestroy();
        System.out.printf("done: %d buffers, %d events, %d hand-offs offered again, %d samples lost%n",
                buffers, eventCount, Transmitter.droppedHandOffs(), Transmitter.lostSamples());
    }

    static byte[] readScene(File file) throws IOException, UnsupportedAudioFileException {
        try (AudioInputStream in = AudioSystem.getAudioInputStream(file)) {
            AudioFormat f = in.getFormat();
            if (f.getEncoding() != AudioFormat.Encoding.PCM_SIGNED || f.getSampleSizeInBits() != 16
                    || f.getChannels() != 1 || f.getSampleRate() != RATE) {
                throw new IOException("expected 44.1 kHz mono 16-bit PCM, found " + f);
            }
            byte[] bytes = in.readAllBytes();
            if (f.isBigEndian()) {
                for (int i = 0; i + 1 < bytes.length; i += 2) {
                    byte b = bytes[i];
                    bytes[i] = bytes[i + 1];
                    bytes[i + 1] = b;
                }
            }
            return bytes;
        }
    }
}
