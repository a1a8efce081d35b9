package com.tornvale.sonel.Services;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

/**
 * start() and stop(), the lifecycle an app calls from its UI thread, on the
 * real library. A worker held inside a listener ({@link TransmitterTest.Gate})
 * makes any fpDestroy wait: a stop() that ran it on the caller's thread would
 * hang these tests instead of returning.
 */
@Timeout(value = 120, unit = TimeUnit.SECONDS)
class LifecycleTest {
    static final BlockingQueue<Integer> events = TransmitterTest.events;
    Transmitter service;
    ExecutorService ui;

    @BeforeAll
    static void loadAudio() throws Exception {
        TransmitterTest.loadAudio();
    }

    @BeforeEach
    void setUp() {
        events.clear();
        service = new Transmitter();
        ui = Executors.newSingleThreadExecutor(r -> new Thread(r, "ui"));
    }

    @AfterEach
    void tearDown() throws Exception {
        service.stop();
        Transmitter.awaitLifecycle();
        ui.shutdownNow();
    }

    /** Samples fed while the service does not listen; each test's share, from the never-reset count. */
    static long stoppedSince(long before) {
        return Transmitter.samplesFedWhileStopped() - before;
    }

    @Test
    void stopReturnsWhileTheServiceIsStillBusyAndTheServiceThenEnds() throws Exception {
        TransmitterTest.Gate gate = new TransmitterTest.Gate();
        Transmitter.setEventListener(gate);
        service.start();
        Transmitter.awaitLifecycle();
        service.fpSetData(TransmitterTest.markBuffers[0]);
        gate.awaitInside();
        long before = Transmitter.samplesFedWhileStopped();
        service.stop();  // the worker is held: fpDestroy could not return
        service.fpSetData(new byte[2 * 1000]);
        assertEquals(1000, stoppedSince(before));
        gate.release();
        Transmitter.awaitLifecycle();
        TransmitterTest.Threads.awaitWorkers(0);
        service.fpSetData(new byte[2 * 500]);
        assertEquals(1500, stoppedSince(before));
    }

    /**
     * A start while the previous stop is still waiting for the worker (or
     * before it began): the service listens afterwards, and what was fed
     * after the start is examined, not counted as fed while stopped.
     */
    @Test
    void aStartBeforeThePreviousStopHasFinishedListens() throws Exception {
        TransmitterTest.Gate gate = new TransmitterTest.Gate();
        Transmitter.setEventListener(gate);
        service.start();
        Transmitter.awaitLifecycle();
        service.fpSetData(TransmitterTest.markBuffers[0]);
        gate.awaitInside();
        service.stop();
        Transmitter.setEventListener(events::add);
        service.start();
        long before = Transmitter.samplesFedWhileStopped();
        // Less than the class keeps while the worker is busy or the service down.
        service.fpSetData(Pcm.bytes(Pcm.concat(TransmitterTest.marks[1], new short[Pcm.RATE / 10])));
        gate.release();
        Transmitter.awaitLifecycle();
        TransmitterTest.examineAll(service);
        assertEquals(0, stoppedSince(before));
        // Examined: a start that came before the stop began keeps the
        // history of mark 0, whose reports may end the one hand-off of the
        // gathered samples before mark 1 is reached (the rest of a hand-off
        // after a report is not examined); a start after it hears mark 1.
        assertTrue(events.contains(Transmitter.EVENT_REFERENCE_0_DETECTED)
                        || events.contains(Transmitter.EVENT_REFERENCE_1_DETECTED),
                events.toString());
        // Listening: from a fresh history, as the kept one may still be near
        // mark 0, whose report would end mark 1's hand-off early.
        service.fpReset();
        TransmitterTest.examineAll(service);
        events.clear();
        TransmitterTest.assertHearsMark1(service);
    }

    /** Many starts and stops in a row, as fast as a UI can make them: they end in the last one's state. */
    @Test
    void aBurstOfStartsAndStopsEndsInTheLastOnesState() throws Exception {
        for (int i = 0; i < 20; i++) {
            service.start();
            service.stop();
        }
        service.start();
        Transmitter.awaitLifecycle();
        Transmitter.setEventListener(events::add);
        TransmitterTest.assertHearsMark1(service);
        service.stop();
        Transmitter.awaitLifecycle();
        TransmitterTest.Threads.awaitWorkers(0);
    }

    /**
     * A UI thread that starts and stops 300 times at random moments while a
     * recording thread feeds marks and the listeners run on the UI thread:
     * nothing throws or hangs, and the last start listens.
     */
    @Test
    void startsAndStopsAmidFeedingAndCallbacks() throws Exception {
        java.util.concurrent.atomic.AtomicBoolean done = new java.util.concurrent.atomic.AtomicBoolean();
        java.util.concurrent.atomic.AtomicReference<Throwable> failure = new java.util.concurrent.atomic.AtomicReference<>();
        Thread feeder = new Thread(() -> {
            byte[] mark = TransmitterTest.markBuffers[0];
            while (!done.get()) {
                for (int at = 0; at < mark.length && !done.get(); at += 1764) {
                    service.fpSetData(java.util.Arrays.copyOfRange(mark, at, Math.min(mark.length, at + 1764)));
                }
            }
        }, "feeder");
        feeder.setUncaughtExceptionHandler((t, e) -> failure.set(e));
        feeder.start();
        java.util.Random random = new java.util.Random(3);
        for (int i = 0; i < 300; i++) {
            ui.submit(() -> {
                Transmitter.setEventListener(ui, code -> { });
                Transmitter.setOccurrenceListener(ui, (reference, firstMs, best, reports) -> { });
                service.start();
            }).get();
            TransmitterStressTest.sleepMicros(random.nextInt(20_000));
            ui.submit(service::stop).get();
            TransmitterStressTest.sleepMicros(random.nextInt(5_000));
        }
        done.set(true);
        feeder.join();
        assertEquals(null, failure.get());
        service.start();
        Transmitter.awaitLifecycle();
        Transmitter.setEventListener(events::add);
        events.clear();
        TransmitterTest.assertHearsMark1(service);
        service.stop();
        Transmitter.awaitLifecycle();
        TransmitterTest.Threads.awaitWorkers(0);
    }

    /** The count of samples fed while stopped grows across starts and is never reset, not even by fpInit. */
    @Test
    void samplesFedWhileStoppedAreNeverReset() throws Exception {
        long before = Transmitter.samplesFedWhileStopped();
        service.fpSetData(new byte[2 * 300]);  // never started
        service.start();
        Transmitter.awaitLifecycle();
        service.fpSetData(new byte[7]);  // odd: lost, but not "while stopped"
        service.fpSetData(new byte[2 * 4096]);
        assertEquals(300, stoppedSince(before));
        assertEquals(3, Transmitter.lostSamples());
        service.stop();
        service.fpSetData(new byte[2 * 200]);
        Transmitter.awaitLifecycle();
        service.fpSetData(new byte[2 * 100]);
        assertEquals(600, stoppedSince(before));
        assertEquals(1, service.fpInit());  // the app's own start resets lostSamples only
        assertEquals(0, Transmitter.lostSamples());
        assertEquals(600, stoppedSince(before));
        service.fpDestroy();
        service.fpSetData(new byte[2 * 50]);
        assertEquals(650, stoppedSince(before));
    }

    /** stop() clears both listeners: after it, a restarted service reports to neither. */
    @Test
    void stopClearsTheListeners() throws Exception {
        List<Integer> old = new ArrayList<>();
        CountDownLatch heard = new CountDownLatch(1);
        Transmitter.setEventListener(code -> {
            synchronized (old) {
                old.add(code);
            }
            heard.countDown();
        });
        Transmitter.setOccurrenceListener((reference, firstMs, best, reports) -> {
            synchronized (old) {
                old.add(-1);
            }
        });
        service.start();
        Transmitter.awaitLifecycle();
        service.fpSetData(TransmitterTest.markBuffers[0]);
        heard.await();
        service.stop();
        Transmitter.awaitLifecycle();
        int seen;
        synchronized (old) {
            seen = old.size();
        }
        service.start();
        Transmitter.awaitLifecycle();
        service.fpSetData(TransmitterTest.markBuffers[0]);
        TransmitterTest.examineAll(service);
        service.fpSetData(new byte[2 * 44100]);  // ends the chain
        TransmitterTest.examineAll(service);
        synchronized (old) {
            assertEquals(seen, old.size(), "the listeners were called after stop(): " + old);
        }
    }

    /** With an executor every callback runs on its thread, occurrences in order after their events. */
    @Test
    void listenersWithAnExecutorRunOnIt() throws Exception {
        List<String> threads = new ArrayList<>();
        BlockingQueue<int[]> occurrences = new LinkedBlockingQueue<>();
        Transmitter.setEventListener(ui, code -> {
            threads.add(Thread.currentThread().getName());
            events.add(code);
        });
        Transmitter.setOccurrenceListener(ui, (reference, firstMs, best, reports) -> {
            threads.add(Thread.currentThread().getName());
            occurrences.add(new int[] {reference, reports});
        });
        service.start();
        Transmitter.awaitLifecycle();
        TransmitterTest.feedSteadily(service, Pcm.concat(TransmitterTest.marks[0], new short[Pcm.RATE]), 2048);
        int[] o = occurrences.take();
        assertEquals(0, o[0]);
        assertEquals(TransmitterTest.MARK0_REPORTS, o[1]);
        List<Integer> got = new ArrayList<>();
        events.drainTo(got);
        assertEquals(TransmitterTest.MARK0_REPORTS, got.size(), "the events came before their occurrence");
        ui.submit(() -> { }).get();
        assertEquals(List.of("ui"), threads.stream().distinct().toList());
    }

    /** What the worker posted before the app cleared its listener is not delivered, though it waits in the executor. */
    @Test
    void nothingPostedBeforeTheListenerIsClearedIsDeliveredAfter() throws Exception {
        CountDownLatch uiBusy = new CountDownLatch(1);
        CountDownLatch posted = new CountDownLatch(1);
        ui.execute(() -> {
            try {
                uiBusy.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        List<Integer> delivered = new ArrayList<>();
        Transmitter.setEventListener(command -> {
            posted.countDown();
            ui.execute(command);
        }, delivered::add);
        service.start();
        Transmitter.awaitLifecycle();
        service.fpSetData(TransmitterTest.markBuffers[0]);
        posted.await();  // a report waits behind the busy UI thread
        Transmitter.setEventListener(null);
        uiBusy.countDown();
        ui.submit(() -> { }).get();
        assertEquals(List.of(), delivered);
    }

    /**
     * A mark whose reports were still coming when stop() was called is not
     * lost: stopping ends its chain, and the occurrence reaches the listener
     * registered at the stop, on its executor, before the listener is cleared.
     */
    @Test
    void aMarkHeardJustBeforeStopIsDelivered() throws Exception {
        BlockingQueue<String> heard = new LinkedBlockingQueue<>();
        Transmitter.setOccurrenceListener(ui, (reference, firstMs, best, reports) ->
                heard.add(reference + " on " + Thread.currentThread().getName()));
        service.start();
        Transmitter.awaitLifecycle();
        // The clean mark alone: its chain of reports runs to its last samples.
        TransmitterTest.feedSteadily(service, TransmitterTest.marks[0], 2048);
        service.stop();
        Transmitter.awaitLifecycle();
        ui.submit(() -> { }).get();
        assertEquals(List.of("0 on ui"), new ArrayList<>(heard));
    }
}
