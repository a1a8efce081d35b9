package com.tornvale.sonel.Services;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.LockSupport;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The service end to end in this JVM: the real library, the real detector
 * and the built-in marks.
 *
 * <p>Nothing here waits for time. A test that needs the worker busy holds it
 * inside the listener of a report ({@link Gate}); a test that needs every
 * buffer so far examined hands off one more and waits until the library
 * takes it ({@link #examineAll}), since the worker takes a buffer only once
 * it is done with the previous one and has delivered its events.
 */
@Timeout(value = 120, unit = TimeUnit.SECONDS)
class TransmitterTest {
    static final int MARK_0 = 351;
    static final int MARK_1 = 352;
    static final int RESET_DONE = 301;

    static final BlockingQueue<Integer> events = new LinkedBlockingQueue<>();
    static final BlockingQueue<int[]> occurrences = new LinkedBlockingQueue<>();
    static short[][] marks = new short[2][];
    // A second of noise, then the mark: the mark is reported in it.
    static byte[][] markBuffers = new byte[2][];

    Transmitter service;

    @BeforeAll
    static void loadAudio() throws Exception {
        File dir = new File(System.getProperty("sonel.marks.dir", "marks"));
        for (int i = 0; i < 2; i++) {
            marks[i] = Pcm.readWav(new File(dir, "mark" + i + ".wav"));
            markBuffers[i] = Pcm.bytes(Pcm.concat(Pcm.noise(1.0, 3000, 1), marks[i], new short[Pcm.RATE / 4]));
        }
    }

    @BeforeEach
    void listen() {
        events.clear();
        occurrences.clear();
        Transmitter.setEventListener(events::add);
        Transmitter.setOccurrenceListener((reference, firstMs, best, reports) ->
                occurrences.add(new int[] {reference, (int) firstMs, best, reports}));
        Transmitter.setMinReports(1);
        Transmitter.setMaxBestDistance(Transmitter.MATCH_THRESHOLD);
        service = new Transmitter();
    }

    @AfterEach
    void stop() {
        service.fpDestroy();
        Transmitter.setEventListener(null);
        Transmitter.setOccurrenceListener(null);
    }

    /**
     * Holds the worker inside the listener of the first report until opened,
     * so that calls can be made while it is certainly busy.
     */
    static final class Gate implements Transmitter.EventListener {
        final CountDownLatch inside = new CountDownLatch(1);
        final CountDownLatch open = new CountDownLatch(1);
        final AtomicBoolean held = new AtomicBoolean();

        @Override
        public void onEvent(int code) {
            events.add(code);
            if (code != RESET_DONE && held.compareAndSet(false, true)) {
                inside.countDown();
                try {
                    open.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }

        void awaitInside() throws InterruptedException {
            inside.await();
        }

        void release() {
            open.countDown();
        }
    }

    /**
     * Hands off one more sample and waits until the library takes it: every
     * buffer before it has then been examined and its events delivered.
     */
    static void examineAll(Transmitter t) {
        awaitTaken(t);  // everything gathered so far is handed off
        t.fpSetData(new byte[2]);  // fewer than a hand-off: only flush offers it
        awaitTaken(t);
    }

    /** The started service reports mark 1 fed to it: it is listening. */
    static void assertHearsMark1(Transmitter t) {
        t.fpSetData(markBuffers[1]);
        examineAll(t);
        assertTrue(drainEvents().contains(MARK_1));
    }

    static void awaitTaken(Transmitter t) {
        while (!t.flush()) {
            LockSupport.parkNanos(50_000);
        }
    }

    /** Feeds the samples in hand-offs of exactly {@code size}, each taken before the next. */
    static void feedSteadily(Transmitter t, short[] samples, int size) {
        byte[] all = Pcm.bytes(samples);
        for (int at = 0; at < all.length; at += 2 * size) {
            t.fpSetData(Arrays.copyOfRange(all, at, Math.min(all.length, at + 2 * size)));
            awaitTaken(t);
        }
    }

    static List<Integer> drainEvents() {
        List<Integer> got = new ArrayList<>();
        events.drainTo(got);
        return got;
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void aMarkYieldsItsEventAndAResetWhileBusyFollowsIt(int mark) throws Exception {
        Gate gate = new Gate();
        Transmitter.setEventListener(gate);
        assertEquals(1, service.fpInit());
        service.fpSetData(markBuffers[mark]);
        gate.awaitInside();
        service.fpReset();
        service.fpReset();  // requests while busy merge into one
        gate.release();
        assertEquals(MARK_0 + mark, events.take());
        assertEquals(RESET_DONE, events.take());
        examineAll(service);
        assertEquals(List.of(), drainEvents());
    }

    @Test
    void aBufferWithoutMarkYieldsNothing() throws Exception {
        assertEquals(1, service.fpInit());
        service.fpSetData(Pcm.bytes(Pcm.noise(10, 3000, 2)));
        service.fpReset();  // idle or deferred: no report either way
        examineAll(service);
        assertEquals(List.of(), drainEvents().stream().filter(e -> e != RESET_DONE).toList());
    }

    @Test
    void initTwiceStartsOnce() throws Exception {
        assertEquals(1, service.fpInit());
        assertEquals(0, new Transmitter().fpInit());
        assertEquals(0, service.fpInit());
        assertHearsMark1(service);
    }

    @Test
    void callsBeforeInitDoNothing() throws Exception {
        service.fpSetData(markBuffers[0]);
        service.fpReset();
        assertTrue(service.flush());
        service.fpDestroy();
        assertEquals(1, service.fpInit());
        examineAll(service);
        assertEquals(List.of(), drainEvents(), "the buffer fed before the start was kept");
        service.fpSetData(markBuffers[0]);
        examineAll(service);
        assertTrue(drainEvents().contains(MARK_0));
    }

    /**
     * Buffers of any size are gathered into hand-offs: a mark fed two bytes at
     * a time is heard. Null and empty arrays are nothing; an odd-length array
     * is dropped whole and counted.
     */
    @Test
    void tinyBuffersAreGatheredAndOddOnesDropped() throws Exception {
        assertEquals(1, service.fpInit());
        service.fpSetData(null);
        service.fpSetData(new byte[0]);
        service.fpSetData(new byte[7]);
        assertEquals(3, Transmitter.lostSamples());
        byte[] mark = markBuffers[0];
        for (int at = 0; at < mark.length; at += 2) {
            service.fpSetData(new byte[] {mark[at], mark[at + 1]});
        }
        examineAll(service);
        assertTrue(drainEvents().contains(MARK_0));
        assertEquals(3, Transmitter.lostSamples());
    }

    /**
     * A burst arrives while the worker is busy: the library refuses the
     * hand-offs, the class keeps their samples and offers them again, and the
     * mark in them is heard.
     */
    @Test
    void aBurstWhileTheWorkerIsBusyLosesNothing() throws Exception {
        Gate gate = new Gate();
        Transmitter.setEventListener(gate);
        assertEquals(1, service.fpInit());
        service.fpSetData(markBuffers[0]);
        gate.awaitInside();
        service.fpReset();  // deferred: the mark-1 history starts afresh
        // Less than the class keeps while the worker is busy.
        byte[] burst = Pcm.bytes(Pcm.concat(marks[1], new short[Pcm.RATE / 20]));
        for (int at = 0; at < burst.length; at += 256) {
            service.fpSetData(Arrays.copyOfRange(burst, at, at + 256));
        }
        assertTrue(Transmitter.droppedHandOffs() > 0, "the burst met a busy worker");
        gate.release();
        examineAll(service);
        assertEquals(List.of(MARK_0, RESET_DONE, MARK_1), drainEvents().stream().distinct().toList());
        assertEquals(0, Transmitter.lostSamples());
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
            service.fpReset();
            service.fpSetData(markBuffers[0]);
            examineAll(service);
            assertTrue(drainEvents().contains(MARK_0), "round " + round);
        }
        assertTrue(thrown.get());
    }

    /**
     * "Stop listening once the mark is heard": the listener calls fpDestroy.
     * It returns at once, nothing more is delivered, the worker's thread goes,
     * and a later start works.
     */
    @Test
    void aListenerThatStopsTheServiceLetsItEnd() throws Exception {
        AtomicInteger calls = new AtomicInteger();
        Transmitter.setEventListener(code -> {
            events.add(code);
            if (calls.incrementAndGet() == 1) {
                service.fpDestroy();
                service.fpSetData(markBuffers[1]);  // stopped: ignored
            }
        });
        assertEquals(1, service.fpInit());
        service.fpSetData(markBuffers[0]);
        assertEquals(MARK_0, events.take());
        Threads.awaitWorkers(0);
        assertEquals(1, calls.get(), "nothing after the listener's fpDestroy");
        assertEquals(1, occurrences.size(), "the chain so far is one occurrence");

        assertEquals(1, service.fpInit());
        assertHearsMark1(service);
    }

    /** The listener stops and restarts the service: it goes on listening. */
    @Test
    void aListenerThatRestartsTheServiceKeepsListening() throws Exception {
        AtomicInteger restarted = new AtomicInteger(-1);
        CountDownLatch done = new CountDownLatch(1);
        Transmitter.setEventListener(code -> {
            events.add(code);
            if (restarted.get() == -1) {
                service.fpDestroy();
                restarted.set(service.fpInit());
                done.countDown();
            }
        });
        assertEquals(1, service.fpInit());
        service.fpSetData(markBuffers[0]);
        done.await();
        assertEquals(MARK_0, events.take());
        assertEquals(1, restarted.get());
        examineAll(service);
        drainEvents();
        assertHearsMark1(service);
    }

    /**
     * What the tool reports for the clean mark 0 and a second of silence
     * after it, from a reset in buffers of 2048 samples (sox marks/mark0.wav
     * m.wav pad 0 1; sonel detect --occurrences m.wav): nine reports, the
     * first at 2.519 s, the closest at distance 56. Fed the same way through
     * the class, the occurrence must say the same.
     */
    static final int MARK0_REPORTS = 9;
    static final int MARK0_FIRST_MS = 2519;
    static final int MARK0_BEST = 56;

    /** The clean mark 0: one occurrence, as the tool reports it (above). */
    @Test
    void aChainOfReportsIsOneOccurrence() throws Exception {
        assertEquals(1, service.fpInit());
        feedSteadily(service, Pcm.concat(marks[0], new short[Pcm.RATE]), 2048);
        int[] o = occurrences.take();
        assertEquals(0, o[0]);
        assertTrue(o[1] >= MARK0_FIRST_MS && o[1] <= MARK0_FIRST_MS + 47,
                "first report at " + o[1] + " ms");
        assertEquals(MARK0_BEST, o[2]);
        assertEquals(MARK0_REPORTS, o[3]);
        assertEquals(MARK0_REPORTS, drainEvents().size());
        examineAll(service);
        assertNull(occurrences.poll());
    }

    /**
     * Strict mode on marks at known levels: the clean mark 0 (nine reports,
     * best distance 56, as the tool reports it) and mark 1 in noise (as loud as the mark, by RMS).
     * Each setting passes exactly the chains that meet it.
     */
    @Test
    void strictModeConfirmsOnlyChainsThatMeetIt() throws Exception {
        short[] noisy = Pcm.mix(Pcm.gaussian(4.3, Pcm.rms(marks[1]), 4), marks[1], Pcm.RATE);
        short[] stream = Pcm.concat(marks[0], new short[Pcm.RATE], noisy, new short[Pcm.RATE]);
        final int k = MARK0_REPORTS;
        final int d = MARK0_BEST;
        int[][] settings = {{1, 2600}, {k, 2600}, {k + 1, 2600}, {1, 500}, {k, d}, {1, d - 1}, {3, 1500}};
        int[] noisyChain = null;
        for (int[] s : settings) {
            Transmitter.setMinReports(s[0]);
            Transmitter.setMaxBestDistance(s[1]);
            assertEquals(1, service.fpInit());
            feedSteadily(service, stream, 2048);
            service.fpDestroy();
            List<int[]> heard = new ArrayList<>();
            occurrences.drainTo(heard);
            String what = "K = " + s[0] + ", D = " + s[1];
            if (noisyChain == null) {
                // The defaults pass every chain: both marks, one occurrence each.
                assertEquals(List.of(0, 1), heard.stream().map(o -> o[0]).toList(), what);
                assertEquals(MARK0_BEST, heard.get(0)[2]);
                noisyChain = heard.get(1);
                assertTrue(noisyChain[2] > 500, "mark 1 in noise, best distance " + noisyChain[2]);
            }
            List<Integer> expected = new ArrayList<>();
            if (k >= s[0] && d <= s[1]) {
                expected.add(0);
            }
            if (noisyChain[3] >= s[0] && noisyChain[2] <= s[1]) {
                expected.add(1);
            }
            assertEquals(expected, heard.stream().map(o -> o[0]).toList(), what);
        }
        Transmitter.setMinReports(1);
        Transmitter.setMaxBestDistance(Transmitter.MATCH_THRESHOLD);
    }

    @Test
    void strictSettingsOutOfRangeAreRefused() {
        Transmitter.setMinReports(3);
        Transmitter.setMaxBestDistance(2500);
        assertThrows(IllegalArgumentException.class, () -> Transmitter.setMinReports(0));
        assertThrows(IllegalArgumentException.class, () -> Transmitter.setMinReports(-5));
        assertThrows(IllegalArgumentException.class, () -> Transmitter.setMaxBestDistance(-1));
        assertThrows(IllegalArgumentException.class, () -> Transmitter.setMaxBestDistance(5953));
        assertEquals(3, Transmitter.minReports());
        assertEquals(2500, Transmitter.maxBestDistance());
        Transmitter.setMaxBestDistance(0);
        Transmitter.setMaxBestDistance(5952);
        Transmitter.setMinReports(1);
        assertEquals(5952, Transmitter.maxBestDistance());
    }

    /** An occurrence listener that throws is logged, and the next occurrence arrives. */
    @Test
    void aThrowingOccurrenceListenerIsLoggedAndTheServiceGoesOn() throws Exception {
        List<LogRecord> logged = new ArrayList<>();
        Handler capture = new Handler() {
            @Override
            public void publish(LogRecord r) {
                synchronized (logged) {
                    logged.add(r);
                }
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        Logger log = Logger.getLogger(Transmitter.class.getName());
        log.addHandler(capture);
        try {
            AtomicInteger calls = new AtomicInteger();
            Transmitter.setOccurrenceListener((reference, firstMs, best, reports) -> {
                occurrences.add(new int[] {reference});
                if (calls.incrementAndGet() == 1) {
                    throw new IllegalStateException("occurrence listener failure on purpose");
                }
            });
            assertEquals(1, service.fpInit());
            feedSteadily(service, Pcm.concat(marks[0], new short[Pcm.RATE], marks[1], new short[Pcm.RATE]), 4096);
            assertEquals(0, occurrences.take()[0]);
            assertEquals(1, occurrences.take()[0]);
            synchronized (logged) {
                assertEquals(1, logged.size());
                assertTrue(logged.get(0).getThrown() instanceof IllegalStateException);
            }
        } finally {
            log.removeHandler(capture);
        }
    }

    /**
     * A peer class without "eventHandlerStatic", in a JVM of its own so that
     * its stderr (where the host's Android log writes) can be read.
     */
    @Test
    void aClassWithoutTheHandlerLogsEveryEventAndDetectionGoesOn() throws Exception {
        Probe p = Probe.run("com.tornvale.sonel.Services.NoHandlerProbe",
                System.getProperty("sonel.nohandler.classpath"));
        assertEquals(0, p.exit, p.err);
        assertTrue(p.out.contains("probe done"), p.out);
        long messages = p.err.lines()
                .filter(l -> l.startsWith("libsonel E ") && l.endsWith(" Unable to find event handling method!"))
                .count();
        assertEquals(2, messages, p.err);
        assertTrue(p.err.contains("NoSuchMethodError"), p.err);
    }

    /**
     * A listener stops the service and the program's main thread simply
     * returns without stopping anything: the JVM exits.
     */
    @Test
    void theJvmExitsAfterTheListenerStoppedTheService() throws Exception {
        Probe p = Probe.run("com.tornvale.sonel.Services.ListenerStopProbe",
                System.getProperty("sonel.classpath"));
        assertEquals(0, p.exit, p.err);
        assertTrue(p.out.contains("event 351, service stopped by the listener"), p.out);
    }

    /** A child JVM on the test's library. */
    static final class Probe {
        int exit;
        String out;
        String err;

        static Probe run(String mainClass, String classPath) throws Exception {
            String java = System.getProperty("sonel.java", "java");
            Process p = new ProcessBuilder(java,
                    "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-Dsonel.marks.dir=" + System.getProperty("sonel.marks.dir", "marks"),
                    "-cp", classPath, mainClass).start();
            p.getOutputStream().close();
            ByteArrayOutputStream err = new ByteArrayOutputStream();
            Thread drain = new Thread(() -> copy(p.getErrorStream(), err));
            drain.start();
            Probe r = new Probe();
            r.out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            // A watchdog for a hang, far beyond the probe's few seconds.
            assertTrue(p.waitFor(100, TimeUnit.SECONDS), mainClass + " did not exit");
            drain.join();
            r.err = err.toString(StandardCharsets.UTF_8);
            r.exit = p.exitValue();
            return r;
        }

        private static void copy(InputStream in, ByteArrayOutputStream out) {
            try {
                in.transferTo(out);
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        }
    }

    /** The library's worker threads in this process, by the name the library gives them. */
    static final class Threads {
        static long workers() throws java.io.IOException {
            long n = 0;
            try (var tasks = Files.list(Path.of("/proc/self/task"))) {
                for (Path t : (Iterable<Path>) tasks::iterator) {
                    try {
                        if (Files.readString(t.resolve("comm")).trim().equals("sonel-worker")) {
                            n++;
                        }
                    } catch (java.io.IOException gone) {
                        // The thread ended while we looked: its entry is gone
                        // (NoSuchFileException) or no longer readable (ESRCH).
                    }
                }
            }
            return n;
        }

        /** Waits until {@code n} workers are left: an ended worker's thread has gone. */
        static void awaitWorkers(long n) throws Exception {
            while (workers() != n) {
                Thread.sleep(1);
            }
        }
    }
}
