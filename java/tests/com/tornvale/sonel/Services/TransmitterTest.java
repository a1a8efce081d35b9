package com.tornvale.sonel.Services;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The service end to end in this JVM: the real library, the real detector
 * and the built-in marks.
 *
 * <p>A reset asked for right after a long buffer is deferred and answered
 * with 301 once the worker is done with that buffer, so "events up to the
 * 301" are exactly the events of that buffer. The buffers start with ten
 * seconds of noise, which keeps the worker busy far longer than the two
 * calls take.
 */
class TransmitterTest {
    static final int MARK_0 = 351;
    static final int MARK_1 = 352;
    static final int RESET_DONE = 301;

    static final BlockingQueue<Integer> events = new LinkedBlockingQueue<>();
    // Several tests call fpReset or fpSetData right after a hand-off and need
    // the worker still busy then. The detector gets through ten seconds of
    // sound in about a millisecond, so the buffers carry ten minutes of noise:
    // tens of milliseconds of work, far longer than the calls that follow.
    static final double BUSY_SECONDS = 600;
    static final short[] LEAD = Pcm.noise(BUSY_SECONDS, 3000, 1);
    static byte[][] markBuffers = new byte[2][];
    static byte[] noiseBuffer;

    Transmitter service;

    @BeforeAll
    static void loadAudio() throws Exception {
        File marks = new File(System.getProperty("sonel.marks.dir", "marks"));
        for (int i = 0; i < 2; i++) {
            short[] mark = Pcm.readWav(new File(marks, "mark" + i + ".wav"));
            markBuffers[i] = Pcm.bytes(Pcm.concat(LEAD, mark, new short[Pcm.RATE / 4]));
        }
        noiseBuffer = Pcm.bytes(Pcm.noise(BUSY_SECONDS, 3000, 2));
    }

    @BeforeEach
    void listen() {
        events.clear();
        Transmitter.setEventListener(events::add);
        service = new Transmitter();
    }

    @AfterEach
    void stop() {
        service.fpDestroy();
        Transmitter.setEventListener(null);
    }

    /** Events up to and including the next 301. */
    static List<Integer> eventsThroughReset() throws InterruptedException {
        List<Integer> got = new ArrayList<>();
        while (got.isEmpty() || got.get(got.size() - 1) != RESET_DONE) {
            Integer e = events.poll(30, TimeUnit.SECONDS);
            if (e == null) {
                got.add(-1);  // shows as a timeout in the comparison
                break;
            }
            got.add(e);
        }
        return got;
    }

    static void assertNoEventFor(long millis) throws InterruptedException {
        assertNull(events.poll(millis, TimeUnit.MILLISECONDS), "unexpected event");
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void aMarkYieldsOneEventAndTheDeferredResetFollowsIt(int mark) throws Exception {
        assertEquals(1, service.fpInit());
        service.fpSetData(markBuffers[mark]);
        service.fpReset();
        assertEquals(List.of(MARK_0 + mark, RESET_DONE), eventsThroughReset());
        assertNoEventFor(200);
    }

    @Test
    void aBufferWithoutMarkYieldsNothing() throws Exception {
        assertEquals(1, service.fpInit());
        service.fpSetData(noiseBuffer);
        service.fpReset();
        assertEquals(List.of(RESET_DONE), eventsThroughReset());
    }

    @Test
    void threeResetsWhileBusyGiveOneReset() throws Exception {
        assertEquals(1, service.fpInit());
        service.fpSetData(noiseBuffer);
        service.fpReset();
        service.fpReset();
        service.fpReset();
        assertEquals(List.of(RESET_DONE), eventsThroughReset());
        assertNoEventFor(300);
    }

    @Test
    void aSecondBufferWhileBusyIsDropped() throws Exception {
        assertEquals(1, service.fpInit());
        service.fpSetData(noiseBuffer);
        service.fpSetData(markBuffers[0]);  // the worker still holds the noise
        service.fpReset();
        assertEquals(List.of(RESET_DONE), eventsThroughReset());
    }

    @Test
    void initTwiceStartsOnce() throws Exception {
        assertEquals(1, service.fpInit());
        assertEquals(0, new Transmitter().fpInit());
        assertEquals(0, service.fpInit());
        service.fpSetData(markBuffers[1]);
        service.fpReset();
        assertEquals(List.of(MARK_1, RESET_DONE), eventsThroughReset());
    }

    @Test
    void callsBeforeInitDoNothing() throws Exception {
        service.fpSetData(markBuffers[0]);
        service.fpReset();
        service.fpDestroy();
        assertNoEventFor(300);
        assertEquals(1, service.fpInit());
        service.fpSetData(markBuffers[0]);
        service.fpReset();
        assertEquals(List.of(MARK_0, RESET_DONE), eventsThroughReset());
    }

    @Test
    void emptyAndOddLengthArraysAreDropped() throws Exception {
        assertEquals(1, service.fpInit());
        service.fpSetData(new byte[0]);
        service.fpSetData(new byte[1]);
        // Had it been taken, this long array would keep the worker busy and
        // the reset would be answered with 301.
        service.fpSetData(Arrays.copyOf(noiseBuffer, noiseBuffer.length - 1));
        service.fpReset();
        assertNoEventFor(1000);
        service.fpSetData(noiseBuffer);
        service.fpReset();
        assertEquals(List.of(RESET_DONE), eventsThroughReset());
    }

    @Test
    void destroyRightAfterInitWaitsForTheWorker() {
        assertEquals(1, service.fpInit());
        long start = System.nanoTime();
        service.fpDestroy();
        long elapsedMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
        assertTrue(elapsedMs >= 50, "fpDestroy returned after " + elapsedMs + " ms");
        assertEquals(1, service.fpInit());
    }

    @Test
    void aThrowingHandlerLeavesTheWorkerAlive() throws Exception {
        AtomicBoolean thrown = new AtomicBoolean();
        Transmitter.setEventListener(code -> {
            events.add(code);
            if (thrown.compareAndSet(false, true)) {
                throw new IllegalStateException("listener failure on purpose");
            }
        });
        assertEquals(1, service.fpInit());
        for (int round = 0; round < 2; round++) {
            service.fpSetData(markBuffers[0]);
            service.fpReset();
            assertEquals(List.of(MARK_0, RESET_DONE), eventsThroughReset(), "round " + round);
        }
        assertTrue(thrown.get());
    }

    /**
     * A peer class without "eventHandlerStatic", in a JVM of its own so that
     * its stderr (where the host's Android log writes) can be read.
     */
    @Test
    void aClassWithoutTheHandlerLogsEveryEventAndDetectionGoesOn() throws Exception {
        String java = System.getProperty("sonel.java", "java");
        Process p = new ProcessBuilder(java,
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("sonel.nohandler.classpath"),
                "com.tornvale.sonel.Services.NoHandlerProbe").start();
        p.getOutputStream().close();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Thread drain = new Thread(() -> copy(p.getErrorStream(), err));
        drain.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, TimeUnit.SECONDS));
        drain.join();
        String log = err.toString(StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), log);
        assertTrue(out.contains("probe done"), out);
        long messages = log.lines()
                .filter(l -> l.startsWith("libsonel E ") && l.endsWith(" Unable to find event handling method!"))
                .count();
        assertEquals(2, messages, log);
        assertTrue(log.contains("NoSuchMethodError"), log);
    }

    private static void copy(InputStream in, ByteArrayOutputStream out) {
        try {
            in.transferTo(out);
        } catch (java.io.IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }
}
