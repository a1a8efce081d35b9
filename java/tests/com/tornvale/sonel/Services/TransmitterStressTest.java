package com.tornvale.sonel.Services;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;

/**
 * Everything an app can do to the class at once, for SONEL_STRESS_SECONDS
 * seconds from the environment, else sonel.stress.seconds (20 by default): four threads feed buffers of random lengths (null, empty,
 * odd, 1 to 16384 bytes) with the marks in them, one resets, one stops and
 * starts, and the listener now and then stops and restarts the service
 * itself. No crash, no hang, no event or occurrence while the service is
 * stopped, and the worker threads and the process's memory do not grow.
 */
class TransmitterStressTest {
    @Test
    void appThreadsDoEverythingAtOnce() throws Exception {
        String fromEnv = System.getenv("SONEL_STRESS_SECONDS");
        long seconds = fromEnv != null ? Long.parseLong(fromEnv) : Long.getLong("sonel.stress.seconds", 20);
        File dir = new File(System.getProperty("sonel.marks.dir", "marks"));
        byte[][] marks = new byte[2][];
        for (int i = 0; i < 2; i++) {
            marks[i] = Pcm.bytes(Pcm.concat(Pcm.noise(0.5, 2000, i), Pcm.readWav(new File(dir, "mark" + i + ".wav"))));
        }

        Transmitter service = new Transmitter();
        AtomicBoolean stopped = new AtomicBoolean(true);
        AtomicInteger whileStopped = new AtomicInteger();
        AtomicInteger badCodes = new AtomicInteger();
        AtomicLong reports = new AtomicLong();
        AtomicLong resetsDone = new AtomicLong();
        AtomicLong occurrences = new AtomicLong();
        AtomicLong listenerRestarts = new AtomicLong();
        Transmitter.setEventListener(code -> {
            if (stopped.get()) {
                whileStopped.incrementAndGet();
            }
            if (code == Transmitter.EVENT_RESET_DONE) {
                resetsDone.incrementAndGet();
            } else if (code == Transmitter.EVENT_REFERENCE_0_DETECTED
                    || code == Transmitter.EVENT_REFERENCE_1_DETECTED) {
                if (reports.incrementAndGet() % 25 == 0) {
                    listenerRestarts.incrementAndGet();
                    service.fpDestroy();
                    service.fpInit();
                }
            } else {
                badCodes.incrementAndGet();
            }
        });
        Transmitter.setOccurrenceListener((reference, firstMs, best, n) -> {
            if (stopped.get()) {
                whileStopped.incrementAndGet();
            }
            if (reference < 0 || reference > 1 || best < 0 || best > Transmitter.MATCH_THRESHOLD || n < 1) {
                badCodes.incrementAndGet();
            }
            occurrences.incrementAndGet();
        });

        assertEquals(1, service.fpInit());
        stopped.set(false);
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        long warmedUp = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds) / 4;
        AtomicReference<Throwable> failure = new AtomicReference<>();
        AtomicLong rssAfterWarmUp = new AtomicLong(-1);
        AtomicLong vmAfterWarmUp = new AtomicLong(-1);
        AtomicLong cycles = new AtomicLong();
        List<Thread> threads = new ArrayList<>();
        for (int f = 0; f < 4; f++) {
            long seed = f;
            threads.add(new Thread(() -> {
                Random r = new Random(seed);
                while (System.nanoTime() < deadline) {
                    int kind = r.nextInt(40);
                    if (kind == 0) {
                        service.fpSetData(null);
                    } else if (kind == 1) {
                        service.fpSetData(new byte[0]);
                    } else if (kind == 2) {
                        service.fpSetData(new byte[1 + 2 * r.nextInt(4000)]);  // odd
                    } else if (kind == 3) {
                        byte[] mark = marks[r.nextInt(2)];
                        for (int at = 0; at < mark.length; at += 4096) {
                            service.fpSetData(java.util.Arrays.copyOfRange(mark, at, Math.min(mark.length, at + 4096)));
                        }
                    } else {
                        byte[] b = new byte[1 + r.nextInt(16384)];
                        r.nextBytes(b);
                        service.fpSetData(b);
                    }
                    if (r.nextInt(4) == 0) {
                        Thread.yield();
                    }
                }
            }, "feeder-" + f));
        }
        threads.add(new Thread(() -> {
            Random r = new Random(9);
            while (System.nanoTime() < deadline) {
                service.fpReset();
                if (r.nextBoolean()) {
                    service.flush();
                }
                sleepMicros(r.nextInt(3000));
            }
        }, "resetter"));
        threads.add(new Thread(() -> {
            Random r = new Random(10);
            while (System.nanoTime() < deadline) {
                sleepMicros(r.nextInt(200_000));
                service.fpDestroy();
                stopped.set(true);
                service.fpSetData(marks[0]);
                service.fpReset();
                if (rssAfterWarmUp.get() < 0 && System.nanoTime() > warmedUp) {
                    vmAfterWarmUp.set(Memory.kib("VmSize:"));
                    rssAfterWarmUp.set(Memory.kib("VmRSS:"));
                }
                stopped.set(false);
                if (service.fpInit() != 1) {
                    failure.compareAndSet(null, new AssertionError("fpInit on a stopped service gave 0"));
                }
                cycles.incrementAndGet();
            }
        }, "start-stop"));
        for (Thread t : threads) {
            t.setUncaughtExceptionHandler((th, e) -> failure.compareAndSet(null, e));
            t.start();
        }
        // A watchdog for a hang: the run ends by itself at the deadline.
        for (Thread t : threads) {
            t.join(TimeUnit.SECONDS.toMillis(seconds + 120));
            assertTrue(!t.isAlive(), t.getName() + " hangs");
        }
        service.fpDestroy();
        stopped.set(true);
        if (failure.get() != null) {
            throw new AssertionError(failure.get());
        }

        System.out.printf("%d s: %d start/stop cycles, %d restarts by the listener, %d reports, %d occurrences,"
                + " %d resets reported, %d hand-offs offered again%n", seconds, cycles.get(), listenerRestarts.get(),
                reports.get(), occurrences.get(), resetsDone.get(), Transmitter.droppedHandOffs());
        assertEquals(0, whileStopped.get(), "events while the service was stopped");
        assertEquals(0, badCodes.get());
        assertTrue(reports.get() > 0 && occurrences.get() > 0 && resetsDone.get() > 0 && cycles.get() > 0,
                "the run exercised too little to have tested anything");
        TransmitterTest.Threads.awaitWorkers(0);
        // The test command gives the JVM a fixed heap, touched at the start,
        // so resident memory grows with what the library keeps: a leak per
        // start, per hand-off or per worker would show over thousands of them.
        long grown = Memory.kib("VmRSS:") - rssAfterWarmUp.get();
        long mapped = Memory.kib("VmSize:") - vmAfterWarmUp.get();
        System.out.printf("after the warm-up quarter: resident %d KiB, mapped %d KiB; at the end %+d and %+d KiB%n",
                rssAfterWarmUp.get(), vmAfterWarmUp.get(), grown, mapped);
        assertTrue(grown < 32 * 1024, "resident memory grew by " + grown + " KiB");
        // A worker's thread that is never reclaimed keeps its stack mapped (8 MiB).
        assertTrue(mapped < 256 * 1024, "mapped memory grew by " + mapped + " KiB");
    }

    static void sleepMicros(long us) {
        try {
            TimeUnit.MICROSECONDS.sleep(us);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static final class Memory {
        static long kib(String field) {
            try {
                for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                    if (line.startsWith(field)) {
                        return Long.parseLong(line.replaceAll("[^0-9]", ""));
                    }
                }
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
            return -1;
        }
    }
}
