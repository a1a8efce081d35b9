package com.tornvale.sonel.Services;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Deque;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The capture's logic driven by a scripted recorder: no platform, no clock. */
@Timeout(value = 60, unit = TimeUnit.SECONDS)
class AudioCaptureTest {
    static final int BYTES = 2 * AudioCapture.BUFFER_SAMPLES;
    // Script steps of a read: a full buffer of this sample value, or a code.
    static final int ZEROS = 0;
    static final int SOUND = 1000;

    /** A recorder that plays a script of reads and records what is done to it. */
    static class ScriptedRecorder implements AudioCapture.Recorder {
        final int api;
        final boolean unprocessed;
        final Deque<Boolean> opens = new ArrayDeque<>();  // results of open(), true when empty
        final Deque<int[]> reads = new ArrayDeque<>();  // {kind, value}: 0 sound of value, 1 code
        final List<Integer> sources = new ArrayList<>();
        final List<Long> pauses = new ArrayList<>();
        boolean systemSilenced;
        int open;
        int closes;
        int readCalls;
        AudioCapture capture;

        ScriptedRecorder(int api, boolean unprocessed) {
            this.api = api;
            this.unprocessed = unprocessed;
        }

        ScriptedRecorder sound(int buffers, int value) {
            for (int i = 0; i < buffers; i++) {
                reads.add(new int[] {0, value});
            }
            return this;
        }

        ScriptedRecorder code(int code) {
            reads.add(new int[] {1, code});
            return this;
        }

        @Override
        public int apiLevel() {
            return api;
        }

        @Override
        public boolean supportsUnprocessed() {
            assertTrue(api >= 24, "asked for the unprocessed source's support at API " + api);
            return unprocessed;
        }

        @Override
        public boolean open(int source, int rate, int bufferBytes) {
            assertEquals(0, open, "opened twice without a close");
            assertEquals(44100, rate);
            assertTrue(bufferBytes >= BYTES);
            sources.add(source);
            boolean ok = opens.isEmpty() || opens.poll();
            open = ok ? 1 : 0;
            return ok;
        }

        @Override
        public int read(byte[] buffer, int offset, int length) {
            assertEquals(1, open, "read without an open recorder");
            readCalls++;
            int[] step = reads.poll();
            if (step == null) {
                capture.stop();
                step = new int[] {0, SOUND};
            }
            if (step[0] == 1) {
                return step[1];
            }
            for (int i = offset; i < offset + length; i += 2) {
                buffer[i] = (byte) step[1];
                buffer[i + 1] = (byte) (step[1] >> 8);
            }
            return length;
        }

        @Override
        public boolean isSilencedBySystem() {
            assertTrue(api >= 29, "asked whether the system silences at API " + api);
            return systemSilenced;
        }

        @Override
        public void close() {
            assertEquals(1, open, "closed without an open recorder");
            open = 0;
            closes++;
        }

        @Override
        public void pause(long millis) {
            pauses.add(millis);
        }
    }

    /** What the capture told the app and fed the sink. */
    static final class Heard implements AudioCapture.Listener, AudioCapture.Sink {
        final List<String> told = new ArrayList<>();
        long bytes;

        @Override
        public void onSilenced(boolean silenced, int reason) {
            told.add((silenced ? "silenced " : "heard ") + reason);
        }

        @Override
        public void onFailed(int code) {
            told.add("failed " + code);
        }

        @Override
        public void onPcm(byte[] pcm, int n) {
            assertEquals(BYTES, n);
            bytes += n;
        }
    }

    static Heard run(ScriptedRecorder r) throws InterruptedException {
        Heard h = new Heard();
        AudioCapture c = new AudioCapture(r, (AudioCapture.Sink) h, h);
        r.capture = c;
        c.runHere();
        assertEquals(0, r.open, "the recorder was left open");
        return h;
    }

    @ParameterizedTest
    @CsvSource({"21, true, 6", "23, true, 6", "24, false, 6", "24, true, 9", "29, true, 9", "34, false, 6"})
    void theSourceIsUnprocessedOnlyWhereSupported(int api, boolean supported, int source) throws Exception {
        assertEquals(source, AudioCapture.chooseSource(api, supported));
        ScriptedRecorder r = new ScriptedRecorder(api, supported);
        run(r);
        assertEquals(List.of(source), r.sources);
    }

    @Test
    void anUnprocessedSourceThatDoesNotOpenFallsBackToVoiceRecognition() throws Exception {
        ScriptedRecorder r = new ScriptedRecorder(28, true);
        r.opens.add(false);
        Heard h = run(r);
        assertEquals(List.of(9, 6), r.sources);
        assertEquals(List.of(AudioCapture.FIRST_BACKOFF_MS), r.pauses);
        assertEquals(List.of(), h.told);
    }

    /** Every read error but a bad value closes the recorder, waits and reopens it. */
    @ParameterizedTest
    @ValueSource(ints = {-1, -3, -6, -7, -1000})
    void aReadErrorReopensTheRecorderAfterAWait(int code) throws Exception {
        ScriptedRecorder r = new ScriptedRecorder(21, false).sound(3, SOUND).code(code).sound(3, SOUND);
        Heard h = run(r);
        assertEquals(2, r.sources.size());
        assertEquals(2, r.closes);
        assertEquals(List.of(AudioCapture.FIRST_BACKOFF_MS), r.pauses);
        assertEquals(7 * BYTES, h.bytes);  // 6 scripted and the one read as it stops
        assertEquals(List.of(), h.told);
    }

    @Test
    void aBadValueEndsTheCaptureWithoutReopening() throws Exception {
        ScriptedRecorder r = new ScriptedRecorder(21, false).sound(2, SOUND).code(AudioCapture.ERROR_BAD_VALUE);
        Heard h = run(r);
        assertEquals(1, r.sources.size());
        assertEquals(1, r.closes);
        assertEquals(List.of("failed -2"), h.told);
    }

    /**
     * A recorder that dies at once, every time: waits that double up to the
     * cap, then the capture gives up and says so. One read per open: no spin.
     */
    @Test
    void aDeadRecorderIsRetriedWithGrowingWaitsThenGivenUp() throws Exception {
        ScriptedRecorder r = new ScriptedRecorder(21, false);
        for (int i = 0; i < 20; i++) {
            r.code(AudioCapture.ERROR_DEAD_OBJECT);
        }
        Heard h = run(r);
        assertEquals(AudioCapture.MAX_FAILURES, r.sources.size());
        assertEquals(AudioCapture.MAX_FAILURES, r.readCalls);
        assertEquals(AudioCapture.MAX_FAILURES, r.closes);
        assertEquals(List.of(100L, 200L, 400L, 800L, 1600L, 3200L, 5000L), r.pauses);
        assertEquals(List.of("failed -6"), h.told);
    }

    @Test
    void aRecorderThatNeverOpensIsGivenUp() throws Exception {
        ScriptedRecorder r = new ScriptedRecorder(21, false);
        for (int i = 0; i < 20; i++) {
            r.opens.add(false);
        }
        Heard h = run(r);
        assertEquals(AudioCapture.MAX_FAILURES, r.sources.size());
        assertEquals(0, r.closes);
        assertEquals(AudioCapture.MAX_FAILURES - 1, r.pauses.size());
        assertEquals(List.of("failed " + AudioCapture.OPEN_FAILED), h.told);
    }

    /** A second of audio after a reopen shows the recorder works: the waits start again from the first. */
    @Test
    void aSecondOfAudioResetsTheBackoff() throws Exception {
        int second = AudioCapture.RATE / AudioCapture.BUFFER_SAMPLES;
        ScriptedRecorder r = new ScriptedRecorder(21, false)
                .code(-6).code(-6).sound(second - 1, SOUND).code(-6).sound(second, SOUND).code(-6).code(-6);
        run(r);
        assertEquals(List.of(100L, 200L, 400L, 100L, 200L), r.pauses);
    }

    /** A blocking read that returns nothing is waited on a buffer's time each, then taken for an error. */
    @Test
    void emptyReadsWaitThenReopen() throws Exception {
        ScriptedRecorder r = new ScriptedRecorder(21, false);
        for (int i = 0; i < AudioCapture.ZERO_READS_LIMIT; i++) {
            r.code(0);
        }
        run(r);
        assertEquals(2, r.sources.size());
        assertEquals(AudioCapture.ZERO_READS_LIMIT - 1 + 1, r.pauses.size());
        assertEquals(20L, r.pauses.get(0));
        assertEquals(AudioCapture.FIRST_BACKOFF_MS, r.pauses.get(r.pauses.size() - 1));
    }

    /** Zero samples for a whole second (50 buffers of 20 ms), not one buffer less, mean silenced. */
    @Test
    void aSecondOfZerosIsSilenceAndSoundEndsIt() throws Exception {
        int second = AudioCapture.RATE / AudioCapture.BUFFER_SAMPLES;
        assertEquals(50, second);
        ScriptedRecorder r = new ScriptedRecorder(21, false)
                .sound(second - 1, ZEROS).sound(1, SOUND)  // 0.98 s: not yet
                .sound(second, ZEROS).sound(5, ZEROS).sound(1, SOUND).sound(second, ZEROS);
        Heard h = run(r);
        assertEquals(List.of("silenced 2", "heard 2", "silenced 2", "heard 2"), h.told);
    }

    /** At API 29 the system's silencing is asked once a second and reported as it changes. */
    @Test
    void theSystemsSilencingIsReportedAtApi29() throws Exception {
        int second = AudioCapture.RATE / AudioCapture.BUFFER_SAMPLES;
        ScriptedRecorder r = new ScriptedRecorder(29, false) {
            @Override
            public int read(byte[] buffer, int offset, int length) {
                // Silenced from the third second on, heard again from the fifth.
                systemSilenced = readCalls >= 2 * second && readCalls < 4 * second;
                return super.read(buffer, offset, length);
            }
        };
        r.sound(6 * second, SOUND);
        Heard h = run(r);
        assertEquals(List.of("silenced 1", "heard 1"), h.told);
    }

    @Test
    void belowApi29TheSystemIsNeverAsked() throws Exception {
        ScriptedRecorder r = new ScriptedRecorder(28, true).sound(200, SOUND);
        Heard h = run(r);  // the recorder fails the test if asked
        assertEquals(List.of(), h.told);
    }

    /** On its own thread: stop returns at once, the thread releases the recorder, a new start opens again. */
    @Test
    void startAndStopOnTheCaptureThread() throws Exception {
        CountDownLatch reading = new CountDownLatch(10);
        ScriptedRecorder r = new ScriptedRecorder(21, false) {
            @Override
            public synchronized int read(byte[] buffer, int offset, int length) {
                reading.countDown();
                Arrays.fill(buffer, offset, offset + length, (byte) 1);
                return length;
            }

            @Override
            public synchronized boolean open(int source, int rate, int bufferBytes) {
                return super.open(source, rate, bufferBytes);
            }

            @Override
            public synchronized void close() {
                super.close();
            }
        };
        Heard h = new Heard();
        AudioCapture c = new AudioCapture(r, (AudioCapture.Sink) h, h);
        c.start();
        c.start();  // already capturing: nothing
        reading.await();
        c.stop();
        c.start();  // waits for the previous capture's release, then opens again
        c.stop();
        c.awaitStopped();
        synchronized (r) {
            assertEquals(r.sources.size(), r.closes);
            assertTrue(r.sources.size() >= 1 && r.sources.size() <= 2, "opened " + r.sources.size() + " times");
            assertEquals(0, r.open);
        }
    }
}
