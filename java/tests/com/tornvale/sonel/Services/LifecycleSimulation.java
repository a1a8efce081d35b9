package com.tornvale.sonel.Services;

import java.io.File;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.locks.LockSupport;

/**
 * An app that listens through configuration changes: a programme with a mark
 * every 13.3 s, captured by {@link AudioCapture} in 20 ms buffers delivered
 * with jitter and now and then a 300 ms stall, and every 7 s an activity
 * restart on a "UI" thread: onStop (capture and service stopped), 250 ms of
 * audio not captured, onStart (listeners set on the UI executor, service and
 * capture started). Occurrences go to the UI thread.
 *
 * <p>It measures the UI thread's time in the lifecycle's stop and counts the
 * marks heard, those that a restart cut apart separately. The audio clock may
 * run faster than the wall clock ({@code speed}); the library's own waits
 * (the 50 ms of fpDestroy) do not, so only speed 1 gives figures for a
 * phone's timing. Mode {@code blocking} stops as the earlier documentation
 * said: fpDestroy and fpInit on the UI thread; mode {@code owner} keeps
 * capture, service and listeners in an owner that outlives the activity (a
 * ViewModel), so a restart only stops and starts the activity.
 *
 * <p>Usage: LifecycleSimulation MARKS_DIR [CYCLES [SPEED [blocking|owner]]]
 */
final class LifecycleSimulation {
    static final double CYCLE_S = 7.0;
    static final double GAP_S = 0.25;
    static final double MARK_EVERY_S = 13.3;
    static final double FIRST_MARK_S = 1.5;

    /** What one run gives. */
    static final class Result {
        final List<Long> stopNanos = Collections.synchronizedList(new ArrayList<>());
        final Set<String> callbackThreads = Collections.synchronizedSet(new TreeSet<>());
        // reference and audio time of arrival, in seconds
        final List<double[]> heard = Collections.synchronizedList(new ArrayList<>());
        int marks;
        int marksHeard;
        int marksCut;  // a restart fell inside the mark
        int marksCutHeard;
        int unmatched;
        long samplesFedWhileStopped;

        long medianStopNanos() {
            List<Long> s = new ArrayList<>(stopNanos);
            Collections.sort(s);
            return s.get(s.size() / 2);
        }

        long maxStopNanos() {
            return Collections.max(stopNanos);
        }
    }

    /** The recorder: the programme by an audio clock, read where the clock stands when opened. */
    static final class ClockedRecorder implements AudioCapture.Recorder {
        final short[] programme;
        final double speed;
        final long startNanos;
        final Random jitter = new Random(7);
        long position;  // samples

        ClockedRecorder(short[] programme, double speed, long startNanos) {
            this.programme = programme;
            this.speed = speed;
            this.startNanos = startNanos;
        }

        long clockSamples() {
            return (long) ((System.nanoTime() - startNanos) * speed * Pcm.RATE / 1e9);
        }

        void waitForClock(long samples) {
            long due = startNanos + (long) (samples * 1e9 / (speed * Pcm.RATE));
            for (long left; (left = due - System.nanoTime()) > 0;) {
                LockSupport.parkNanos(left);
            }
        }

        @Override
        public int apiLevel() {
            return 21;
        }

        @Override
        public boolean supportsUnprocessed() {
            return false;
        }

        @Override
        public boolean open(int source, int rate, int bufferBytes) {
            position = clockSamples();
            return true;
        }

        @Override
        public int read(byte[] buffer, int offset, int length) {
            int n = length / 2;
            // Delivered when the buffer is complete, up to 5 ms late, and one
            // buffer in 200 after a 300 ms stall; the recorder keeps the audio.
            long late = jitter.nextInt(200) == 0 ? Pcm.RATE * 3 / 10 : jitter.nextInt(Pcm.RATE / 200);
            waitForClock(position + n + late);
            for (int i = 0; i < n; i++) {
                long at = position + i;
                short v = at < programme.length ? programme[(int) at] : 0;
                buffer[offset + 2 * i] = (byte) v;
                buffer[offset + 2 * i + 1] = (byte) (v >> 8);
            }
            position += n;
            return length;
        }

        @Override
        public boolean isSilencedBySystem() {
            return false;
        }

        @Override
        public void close() {}

        @Override
        public void pause(long millis) throws InterruptedException {
            Thread.sleep(Math.max(1, (long) (millis / speed)));
        }
    }

    static Result run(File marksDir, int cycles, double speed, String mode) throws Exception {
        boolean blocking = mode.equals("blocking");
        boolean owner = mode.equals("owner");
        short[][] marks = {Pcm.readWav(new File(marksDir, "mark0.wav")), Pcm.readWav(new File(marksDir, "mark1.wav"))};
        double total = cycles * CYCLE_S + 3;
        short[] programme = Pcm.gaussian(total, 300, 11);
        List<double[]> placed = new ArrayList<>();  // reference, start, end (s)
        for (int i = 0; FIRST_MARK_S + i * MARK_EVERY_S + 3 < total; i++) {
            double at = FIRST_MARK_S + i * MARK_EVERY_S;
            programme = Pcm.mix(programme, marks[i % 2], (int) (at * Pcm.RATE));
            placed.add(new double[] {i % 2, at, at + marks[i % 2].length / (double) Pcm.RATE});
        }

        Result result = new Result();
        long stoppedBefore = Transmitter.samplesFedWhileStopped();
        ExecutorService ui = Executors.newSingleThreadExecutor(r -> new Thread(r, "ui"));
        long start = System.nanoTime();
        ClockedRecorder recorder = new ClockedRecorder(programme, speed, start);
        Transmitter tx = new Transmitter();
        AudioCapture capture = new AudioCapture(recorder, tx, new AudioCapture.Listener() {
            @Override
            public void onSilenced(boolean silenced, int reason) {}

            @Override
            public void onFailed(int code) {
                throw new IllegalStateException("the capture failed with " + code);
            }
        });
        Runnable onStart = () -> {
            if (owner && result.stopNanos.size() > 0) {
                return;  // the owner listens on
            }
            Transmitter.setOccurrenceListener(ui, (reference, firstMs, best, reports) -> {
                result.callbackThreads.add(Thread.currentThread().getName());
                result.heard.add(new double[] {reference, recorder.clockSamples() / (double) Pcm.RATE});
            });
            Transmitter.setEventListener(ui, code -> result.callbackThreads.add(Thread.currentThread().getName()));
            if (blocking) {
                tx.fpInit();
            } else {
                tx.start();
            }
            capture.start();
        };
        Runnable onStop = () -> {
            long t0 = System.nanoTime();
            if (owner && result.stopNanos.size() < cycles) {
                result.stopNanos.add(System.nanoTime() - t0);
                return;
            }
            capture.stop();
            if (blocking) {
                tx.fpDestroy();
            } else {
                tx.stop();
            }
            result.stopNanos.add(System.nanoTime() - t0);
        };
        ui.execute(onStart);
        for (int k = 1; k <= cycles; k++) {
            recorder.waitForClock((long) (k * CYCLE_S * Pcm.RATE));
            ui.execute(onStop);
            recorder.waitForClock((long) ((k * CYCLE_S + GAP_S) * Pcm.RATE));
            ui.execute(onStart);
        }
        recorder.waitForClock((long) (total * Pcm.RATE));
        ui.submit(onStop).get();
        capture.awaitStopped();
        Transmitter.awaitLifecycle();
        ui.submit(() -> { }).get();
        ui.shutdown();
        result.samplesFedWhileStopped = Transmitter.samplesFedWhileStopped() - stoppedBefore;

        // A mark is heard when its occurrence reaches the UI from its start
        // to 4 s after its end.
        List<double[]> heard = new ArrayList<>(result.heard);
        for (double[] m : placed) {
            boolean cut = Math.floor(m[1] / CYCLE_S) != Math.floor(m[2] / CYCLE_S);
            boolean found = false;
            for (double[] h : heard) {
                if (h[0] == m[0] && h[1] >= m[1] && h[1] <= m[2] + 4) {
                    found = true;
                    heard.remove(h);
                    break;
                }
            }
            result.marks++;
            result.marksCut += cut ? 1 : 0;
            result.marksHeard += found ? 1 : 0;
            result.marksCutHeard += cut && found ? 1 : 0;
        }
        result.unmatched = heard.size();
        return result;
    }

    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        int cycles = args.length > 1 ? Integer.parseInt(args[1]) : 40;
        double speed = args.length > 2 ? Double.parseDouble(args[2]) : 1;
        String mode = args.length > 3 ? args[3] : "";
        Result r = run(dir, cycles, speed, mode);
        System.out.printf("%d cycles of %.0f s at %.1fx real time, %s: the UI thread's time in the stop:"
                + " median %.3f ms, max %.3f ms%n", cycles, CYCLE_S, speed,
                mode.equals("blocking") ? "fpDestroy/fpInit on the UI thread"
                        : mode.equals("owner") ? "a ViewModel-like owner, no restart" : "stop()/start()",
                r.medianStopNanos() / 1e6, r.maxStopNanos() / 1e6);
        System.out.printf("marks heard: %d of %d; of those a restart cut, %d of %d; other occurrences: %d;"
                + " callbacks on %s; samples fed while stopped: %d%n", r.marksHeard, r.marks, r.marksCutHeard,
                r.marksCut, r.unmatched, r.callbackThreads, r.samplesFedWhileStopped);
    }
}
