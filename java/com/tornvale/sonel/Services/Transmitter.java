package com.tornvale.sonel.Services;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Executor;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.ReentrantLock;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * Java peer of libsonel_fp: starts the detection service, feeds it microphone
 * buffers and passes what it hears to listeners.
 *
 * <p>Call {@link #start()} (or, on a thread that may wait, {@link #fpInit()}),
 * then {@link #fpSetData(byte[])} with each buffer of 16-bit PCM (44.1 kHz
 * mono, low byte first) and {@link #fpReset()} whenever the stream restarts,
 * and {@link #stop()} (or {@link #fpDestroy()}) at the end. start() and
 * stop() return at once and are meant for the UI thread; the class's own
 * thread carries them out in order. There is one service per process. Every
 * method may be called from any thread, also from inside a listener.
 *
 * <p>The class gathers the app's buffers, of any size, into hand-offs of at
 * least {@link #HAND_OFF_SAMPLES} samples. The library takes one hand-off at
 * a time and drops one that arrives while it is still busy with the previous
 * one; the class then keeps the samples and offers them again, with the
 * next buffer's, so a burst of buffers from a feeding thread that fell
 * behind loses nothing. {@link #droppedHandOffs()} counts those refusals,
 * {@link #lostSamples()} the samples that never reached the detector.
 *
 * <p>Two listeners, each run by an executor if one is given with it (for
 * instance the main thread's), else as follows. The {@link EventListener}
 * receives every event code of the library on its worker thread,
 * synchronously: while it runs no buffer is taken. A mark is reported by
 * several consecutive hand-offs (a chain of reports); the
 * {@link OccurrenceListener} receives one call per chain, once the chain has
 * ended, on the thread that calls {@link #fpSetData(byte[])} or
 * {@link #flush()}, or that stops the service ({@link #fpDestroy()}'s
 * caller, or the class's own thread after {@link #stop()}). Listeners
 * without an executor must return quickly and must never wait for a thread
 * that is inside {@link #fpInit()} or {@link #fpDestroy()}. The listeners
 * are static: one that refers to an Activity keeps it alive until it is
 * cleared, which {@link #stop()} does.
 */
public class Transmitter {
    /** The first stored mark was heard. */
    public static final int EVENT_REFERENCE_0_DETECTED = 351;
    /** The second stored mark was heard. */
    public static final int EVENT_REFERENCE_1_DETECTED = 352;
    /** A reset that had to wait for the worker has been carried out. */
    public static final int EVENT_RESET_DONE = 301;

    /** Fewest samples handed to the library at once (46 ms at 44.1 kHz). */
    public static final int HAND_OFF_SAMPLES = 2048;
    /**
     * Most samples kept while the library is busy (about 3 s); beyond that the
     * oldest are given up and counted in {@link #lostSamples()}.
     */
    public static final int MAX_PENDING_SAMPLES = 1 << 17;

    /** The largest Hamming distance that the detector reports, in bits. */
    public static final int MATCH_THRESHOLD = 2600;
    /** The largest distance there is: 186 words of 32 bits. */
    public static final int MAX_DISTANCE = 5952;

    /** Receives the event codes: on the library's worker thread, or run by the executor given with it. */
    public interface EventListener {
        void onEvent(int eventCode);
    }

    /** Receives one call per occurrence of a mark. */
    public interface OccurrenceListener {
        /**
         * @param reference the mark, 0 or 1
         * @param timeOfFirstReportMs position in the stream, in milliseconds of
         *     audio fed since {@link #fpInit()}, of the end of the hand-off in
         *     which the mark was first reported
         * @param bestDistance the smallest distance of the chain's reports, in
         *     bits (0 to {@link #MATCH_THRESHOLD}); smaller is surer
         * @param reports the number of reports in the chain
         */
        void onMark(int reference, long timeOfFirstReportMs, int bestDistance, int reports);
    }

    static {
        System.loadLibrary("sonel_fp");
    }

    private static final Logger LOG = Logger.getLogger(Transmitter.class.getName());
    private static final int RATE = 44100;
    private static final int MAX_PENDING_BYTES = 2 * MAX_PENDING_SAMPLES;
    // End positions of the latest hand-offs, by sequence number modulo the
    // size; a chain's first report is looked up at most one hand-off later.
    private static final int POSITIONS = 16;

    // A listener and the executor that runs it, null for the delivering
    // thread itself. A task posted to the executor calls the listener only
    // if the app has not replaced or cleared it since. Written under
    // LISTENERS, read without it.
    private static volatile Registration<EventListener> eventListener;
    private static volatile Registration<OccurrenceListener> occurrenceListener;
    private static final Object LISTENERS = new Object();
    private static volatile int minReports = 1;
    private static volatile int maxBestDistance = MATCH_THRESHOLD;

    // Everything below is guarded by LOCK. It is never held while the
    // library waits for its worker, nor while a listener runs.
    private static final Object LOCK = new Object();
    private static boolean running;
    private static byte[] pending = new byte[4 * HAND_OFF_SAMPLES];
    private static int pendingBytes;
    private static long fedSamples;  // since fpInit
    private static long handOffs;  // taken by the library since fpInit: the last one's sequence number
    private static final long[] handOffEnd = new long[POSITIONS];
    private static long droppedHandOffs;
    private static long lostSamples;
    private static long samplesFedWhileStopped;  // never reset
    // What the app last asked of start() and stop(); NONE until it uses them.
    private static final int NONE = 0;
    private static final int STARTED = 1;
    private static final int STOPPED = 2;
    private static int wanted = NONE;
    private static Transmitter wantedPeer;
    // Reports delivered on the worker and not yet joined to a chain:
    // reference, distance, sequence number of the hand-off.
    private static final List<long[]> reports = new ArrayList<>();
    private static final Chain[] chains = {new Chain(), new Chain()};
    // Ended occurrences that passed strict mode, not yet delivered.
    private static final List<Occurrence> outbox = new ArrayList<>();
    private static final ReentrantLock DELIVERY = new ReentrantLock();
    // Set on the worker while it is inside the event handler; unset elsewhere.
    private static final ThreadLocal<Boolean> inEventHandler = new ThreadLocal<Boolean>();

    private static final class Registration<L> {
        final Executor executor;
        final L listener;
        volatile boolean cancelled;  // replaced or cleared by the app

        Registration(Executor executor, L listener) {
            this.executor = executor;
            this.listener = listener;
        }
    }

    private static final class Chain {
        boolean open;
        long lastHandOff;
        long firstMs;
        int reports;
        int best;
    }

    private static final class Occurrence {
        final int reference;
        final long firstMs;
        final int best;
        final int reports;

        Occurrence(int reference, Chain c) {
            this.reference = reference;
            this.firstMs = c.firstMs;
            this.best = c.best;
            this.reports = c.reports;
        }
    }

    /**
     * Registers the listener for all later event codes; null stops delivery.
     * It runs on the library's worker thread, synchronously: while it runs
     * the worker takes no buffer, so it must return quickly. The listener is
     * held in a static field: one that refers to an Activity keeps it alive
     * until it is replaced or cleared, which {@link #stop()} does.
     */
    public static void setEventListener(EventListener l) {
        setEventListener(null, l);
    }

    /**
     * Registers the listener for all later event codes, run by
     * {@code executor} (for instance the main thread's executor). The worker
     * only posts each code and goes on. A code posted before the app replaced
     * or cleared the listener is not delivered. Null {@code executor}: as
     * {@link #setEventListener(EventListener)}; null {@code l} stops delivery.
     */
    public static void setEventListener(Executor executor, EventListener l) {
        synchronized (LISTENERS) {
            if (eventListener != null) {
                eventListener.cancelled = true;
            }
            eventListener = l == null ? null : new Registration<EventListener>(executor, l);
        }
    }

    /**
     * Registers the listener for all later occurrences; null stops delivery.
     * It runs on the thread whose call ended the occurrence: the one in
     * {@link #fpSetData(byte[])} or {@link #flush()} (usually the recording
     * thread), or the one that stops the service ({@link #fpDestroy()}, or
     * the class's own thread after {@link #stop()}). Held in a static field,
     * as the event listener is.
     */
    public static void setOccurrenceListener(OccurrenceListener l) {
        setOccurrenceListener(null, l);
    }

    /**
     * Registers the listener for all later occurrences, run by
     * {@code executor}, in order when the executor runs its tasks in order.
     * An occurrence posted before the app replaced or cleared the listener is
     * not delivered. Null {@code executor}: as
     * {@link #setOccurrenceListener(OccurrenceListener)}.
     */
    public static void setOccurrenceListener(Executor executor, OccurrenceListener l) {
        synchronized (LISTENERS) {
            if (occurrenceListener != null) {
                occurrenceListener.cancelled = true;
            }
            occurrenceListener = l == null ? null : new Registration<OccurrenceListener>(executor, l);
        }
    }

    /**
     * Strict mode: an occurrence reaches the {@link OccurrenceListener} only
     * when its chain has at least {@code k} reports. The default, 1, passes
     * every chain. Fewer false alarms, but faint or short occurrences are
     * missed too (see docs/android.md).
     *
     * @throws IllegalArgumentException if {@code k} is below 1
     */
    public static void setMinReports(int k) {
        if (k < 1) {
            throw new IllegalArgumentException("minimum reports must be at least 1, not " + k);
        }
        minReports = k;
    }

    /**
     * Strict mode: an occurrence reaches the {@link OccurrenceListener} only
     * when the best distance of its chain is at most {@code d} bits. The
     * default, {@link #MATCH_THRESHOLD}, passes every chain.
     *
     * @throws IllegalArgumentException if {@code d} is outside 0 to {@link #MAX_DISTANCE}
     */
    public static void setMaxBestDistance(int d) {
        if (d < 0 || d > MAX_DISTANCE) {
            throw new IllegalArgumentException(
                    "best distance must be from 0 to " + MAX_DISTANCE + ", not " + d);
        }
        maxBestDistance = d;
    }

    public static int minReports() {
        return minReports;
    }

    public static int maxBestDistance() {
        return maxBestDistance;
    }

    /**
     * Starts the service. Returns 1 when this call started it, 0 when it was
     * already started or could not be started. A listener may call it after
     * {@link #fpDestroy()} to start listening again. It blocks while the
     * worker starts; from the UI thread use {@link #start()}. An app that
     * calls it or {@link #fpDestroy()} starts and stops the service itself:
     * what {@link #start()} and {@link #stop()} asked for is forgotten.
     */
    public int fpInit() {
        synchronized (LOCK) {
            wanted = NONE;  // the app's own calls take over from start() and stop()
        }
        return init(false);
    }

    /**
     * Starts the service; with {@code keepGathered} the samples gathered
     * since {@link #start()} was called are its first.
     */
    private int init(boolean keepGathered) {
        int started = nativeInit();
        if (started == 1) {
            synchronized (LOCK) {
                running = true;
                if (!keepGathered) {
                    pendingBytes = 0;
                }
                fedSamples = pendingBytes / 2;
                handOffs = 0;
                droppedHandOffs = 0;
                lostSamples = 0;
                reports.clear();
                for (Chain c : chains) {
                    c.open = false;
                }
                if (pendingBytes >= 2 * HAND_OFF_SAMPLES) {
                    handOff();
                }
            }
        }
        return started;
    }

    /**
     * Starts listening on the class's own thread and returns at once: the
     * lifecycle's start for an app, safe to call from the UI thread (for
     * instance in {@code onStart}). Samples fed from now on are kept (up to
     * {@link #MAX_PENDING_SAMPLES}) until the service has started, and then
     * examined first. The class's thread runs every start and stop in the
     * order of the calls, so a start that comes before the previous stop has
     * finished starts the service once that stop is done; a start that comes
     * before that stop has begun cancels it, and the service goes on with
     * its history. Set the listeners before calling it: a stop clears them.
     */
    public void start() {
        synchronized (LOCK) {
            wanted = STARTED;
            wantedPeer = this;
        }
        lifecycle().execute(new Reconcile());
    }

    /**
     * Stops listening and returns at once: the lifecycle's stop for an app,
     * safe to call from the UI thread (for instance in {@code onStop}).
     * Samples fed from now on are not examined and are counted in
     * {@link #samplesFedWhileStopped()}. The service itself
     * ({@link #fpDestroy()}, which waits at least 50 ms for the worker) is
     * stopped on the class's own thread; a mark heard in the audio fed before
     * this call still reaches the occurrence listener, as stopping ends its
     * chain. Then that thread clears both listeners that were registered
     * when this was called, so that an Activity they refer to is not kept
     * alive, unless a {@link #start()} has come since.
     */
    public void stop() {
        Reconcile stop = new Reconcile();
        synchronized (LISTENERS) {
            stop.events = eventListener;
            stop.occurrences = occurrenceListener;
        }
        synchronized (LOCK) {
            wanted = STOPPED;
            pendingBytes = 0;
        }
        lifecycle().execute(stop);
    }

    /**
     * Samples fed while the service was not listening: before it started,
     * after {@link #stop()} or {@link #fpDestroy()}. Counted since the class
     * was loaded, never reset.
     */
    public static long samplesFedWhileStopped() {
        synchronized (LOCK) {
            return samplesFedWhileStopped;
        }
    }

    /**
     * Brings the service to the state that start() and stop() last asked
     * for. After a stop it clears the listeners that were registered when
     * stop() was called, once the occurrences that stopping ended have gone
     * to them.
     */
    private static final class Reconcile implements Runnable {
        Registration<EventListener> events;
        Registration<OccurrenceListener> occurrences;

        @Override
        public void run() {
            boolean start;
            boolean stop;
            Transmitter peer;
            synchronized (LOCK) {
                start = wanted == STARTED && !running;
                stop = wanted == STOPPED && running;
                peer = wantedPeer;
            }
            if (stop) {
                destroy();
            } else if (start && peer.init(true) != 1) {
                LOG.warning("the service could not be started");
            }
            synchronized (LOCK) {
                // Stopped, and no start asked for since: the stop's
                // listeners have had everything that stopping ended.
                stop = wanted == STOPPED && !running;
            }
            if (stop) {
                synchronized (LISTENERS) {
                    if (events != null && eventListener == events) {
                        eventListener = null;
                    }
                    if (occurrences != null && occurrenceListener == occurrences) {
                        occurrenceListener = null;
                    }
                }
            }
        }
    }

    private static ThreadPoolExecutor lifecycleThread;

    /**
     * The class's own thread: one at most, running the starts and stops in
     * order; it ends when idle and is made again when needed.
     */
    private static synchronized Executor lifecycle() {
        if (lifecycleThread == null) {
            lifecycleThread = new ThreadPoolExecutor(1, 1, 10, TimeUnit.SECONDS,
                    new LinkedBlockingQueue<Runnable>(), new ThreadFactory() {
                        @Override
                        public Thread newThread(Runnable r) {
                            Thread t = new Thread(r, "sonel-lifecycle");
                            t.setDaemon(true);
                            return t;
                        }
                    });
            lifecycleThread.allowCoreThreadTimeOut(true);
        }
        return lifecycleThread;
    }

    /** Waits until every start and stop asked for so far has been carried out. */
    static void awaitLifecycle() throws InterruptedException {
        final java.util.concurrent.CountDownLatch done = new java.util.concurrent.CountDownLatch(1);
        lifecycle().execute(new Runnable() {
            @Override
            public void run() {
                done.countDown();
            }
        });
        done.await();
    }

    /**
     * Feeds one buffer of 16-bit PCM, low byte first. The class copies it, so
     * the array may be reused at once. Never blocks on detection. While the
     * service does not listen the buffer is ignored and counted in
     * {@link #samplesFedWhileStopped()}, except between {@link #start()} and
     * the moment the service is up, when it is kept for it. An array of odd
     * length is dropped whole (its samples count as lost).
     */
    public void fpSetData(byte[] pcm) {
        boolean ended;
        synchronized (LOCK) {
            if (pcm == null || pcm.length == 0) {
                return;
            }
            if (!running || wanted == STOPPED) {
                if (wanted == STARTED && (pcm.length & 1) == 0) {
                    append(pcm);  // kept for the start under way
                } else {
                    samplesFedWhileStopped += pcm.length / 2;
                }
                return;
            }
            fedSamples += pcm.length / 2;
            if ((pcm.length & 1) != 0) {
                lostSamples += pcm.length / 2;
                return;
            }
            // A buffer large enough on its own goes from the app's array.
            boolean direct = pendingBytes == 0 && pcm.length >= 2 * HAND_OFF_SAMPLES
                    && handOff(pcm, pcm.length) == 1;
            if (!direct) {
                append(pcm);
                if (pendingBytes >= 2 * HAND_OFF_SAMPLES) {
                    handOff();
                }
            }
            ended = endOccurrences(handOffs - 1);
        }
        if (ended) {
            deliver();
        }
    }

    /**
     * Offers the samples gathered so far to the library even if they are fewer
     * than {@link #HAND_OFF_SAMPLES}, for the end of a recording. Returns true
     * when none are left waiting, false when the library was still busy.
     */
    public boolean flush() {
        boolean ended;
        boolean empty;
        synchronized (LOCK) {
            if (running && pendingBytes > 0) {
                handOff();
            }
            empty = pendingBytes == 0;
            ended = endOccurrences(handOffs - 1);
        }
        if (ended) {
            deliver();
        }
        return empty;
    }

    /**
     * Restarts the detector's history (see {@link #EVENT_RESET_DONE}); the
     * samples gathered but not yet handed off belong to the old stream and are
     * discarded.
     */
    public void fpReset() {
        synchronized (LOCK) {
            pendingBytes = 0;
            nativeReset();
        }
    }

    /**
     * Stops the service and releases it. From an app thread it blocks until
     * the worker has ended, at least 50 ms; from inside a listener it returns
     * at once and the worker ends once the listener returns. Occurrences still
     * open are delivered before it returns; no event follows it.
     */
    public void fpDestroy() {
        synchronized (LOCK) {
            wanted = NONE;
        }
        destroy();
    }

    private static void destroy() {
        synchronized (LOCK) {
            running = false;
            pendingBytes = 0;
        }
        nativeDestroy();
        synchronized (LOCK) {
            endOccurrences(Long.MAX_VALUE);
        }
        // Also waits for occurrences that other threads are delivering.
        deliver();
    }

    /**
     * Hand-offs that the library refused since {@link #fpInit()} because it
     * was still busy with the previous one; their samples were offered again.
     */
    public static long droppedHandOffs() {
        synchronized (LOCK) {
            return droppedHandOffs;
        }
    }

    /**
     * Samples fed since {@link #fpInit()} that never reached the detector:
     * odd-length arrays, and the oldest samples given up while the library
     * stayed busy for longer than {@link #MAX_PENDING_SAMPLES} allows.
     */
    public static long lostSamples() {
        synchronized (LOCK) {
            return lostSamples;
        }
    }

    private static void append(byte[] pcm) {
        int n = pcm.length;
        int from = 0;
        if (n > MAX_PENDING_BYTES) {
            from = n - MAX_PENDING_BYTES;
            lostSamples += from / 2;
            n = MAX_PENDING_BYTES;
        }
        int excess = pendingBytes + n - MAX_PENDING_BYTES;
        if (excess > 0) {
            System.arraycopy(pending, excess, pending, 0, pendingBytes - excess);
            pendingBytes -= excess;
            lostSamples += excess / 2;
        }
        if (pendingBytes + n > pending.length) {
            int size = pending.length;
            while (size < pendingBytes + n) {
                size *= 2;
            }
            byte[] grown = new byte[Math.min(size, MAX_PENDING_BYTES)];
            System.arraycopy(pending, 0, grown, 0, pendingBytes);
            pending = grown;
        }
        System.arraycopy(pcm, from, pending, pendingBytes, n);
        pendingBytes += n;
    }

    /** Offers the gathered samples; they stay gathered while the library is busy. */
    private static void handOff() {
        int taken = handOff(pending, pendingBytes);
        if (taken == 1) {
            pendingBytes = 0;
        } else if (taken == -1) {
            lostSamples += pendingBytes / 2;
            pendingBytes = 0;
        }
    }

    private static int handOff(byte[] pcm, int bytes) {
        int taken = nativeSetData(pcm, bytes);
        if (taken == 1) {
            handOffs++;
            handOffEnd[(int) (handOffs % POSITIONS)] = fedSamples;
        } else if (taken == 0) {
            droppedHandOffs++;
        }
        return taken;
    }

    /**
     * Joins the reports delivered so far to their chains and ends every chain
     * that a finished hand-off did not continue: all hand-offs up to
     * {@code done} have been examined. The ones that pass strict mode go to
     * the outbox; true when there are any to deliver.
     */
    private static boolean endOccurrences(long done) {
        for (long[] r : reports) {
            int ref = (int) r[0];
            int distance = (int) r[1];
            long seq = r[2];
            Chain c = chains[ref];
            if (c.open && seq == c.lastHandOff + 1) {
                c.reports++;
                c.best = Math.min(c.best, distance);
            } else {
                if (c.open) {
                    end(ref);
                }
                c.open = true;
                c.reports = 1;
                c.best = distance;
                c.firstMs = handOffEnd[(int) (seq % POSITIONS)] * 1000 / RATE;
            }
            c.lastHandOff = seq;
        }
        reports.clear();
        for (int ref = 0; ref < chains.length; ref++) {
            if (chains[ref].open && chains[ref].lastHandOff < done) {
                end(ref);
            }
        }
        return !outbox.isEmpty();
    }

    private static void end(int ref) {
        Chain c = chains[ref];
        c.open = false;
        if (c.reports >= minReports && c.best <= maxBestDistance) {
            outbox.add(new Occurrence(ref, c));
        }
    }

    /**
     * Calls the occurrence listener for everything in the outbox, outside
     * LOCK, one thread at a time, so that occurrences arrive in order and an
     * app thread's fpDestroy returns only once all of them are delivered. The
     * worker never waits for it: a thread that delivers may be waiting for
     * the worker (its listener stopping the service).
     */
    private static void deliver() {
        if (Boolean.TRUE.equals(inEventHandler.get())) {
            if (!DELIVERY.tryLock()) {
                return;  // the thread that holds it delivers these too
            }
        } else {
            DELIVERY.lock();
        }
        try {
            for (;;) {
                List<Occurrence> batch;
                synchronized (LOCK) {
                    if (outbox.isEmpty()) {
                        return;
                    }
                    batch = new ArrayList<>(outbox);
                    outbox.clear();
                }
                Registration<OccurrenceListener> r = occurrenceListener;
                if (r == null) {
                    continue;
                }
                if (r.executor == null) {
                    callOccurrenceListener(r, batch);
                } else {
                    post(r.executor, new OccurrenceTask(r, batch));
                }
            }
        } finally {
            DELIVERY.unlock();
        }
    }

    private static void callOccurrenceListener(Registration<OccurrenceListener> r, List<Occurrence> batch) {
        for (Occurrence o : batch) {
            try {
                r.listener.onMark(o.reference, o.firstMs, o.best, o.reports);
            } catch (RuntimeException | Error e) {
                LOG.log(Level.WARNING, "the occurrence listener failed; the service goes on", e);
            }
        }
    }

    private static void post(Executor executor, Runnable task) {
        try {
            executor.execute(task);
        } catch (RuntimeException e) {
            LOG.log(Level.WARNING, "a listener's executor refused a task; it is not delivered", e);
        }
    }

    private static final class OccurrenceTask implements Runnable {
        private final Registration<OccurrenceListener> registration;
        private final List<Occurrence> batch;

        OccurrenceTask(Registration<OccurrenceListener> registration, List<Occurrence> batch) {
            this.registration = registration;
            this.batch = batch;
        }

        @Override
        public void run() {
            if (!registration.cancelled) {
                callOccurrenceListener(registration, batch);
            }
        }
    }

    private static final class EventTask implements Runnable {
        private final Registration<EventListener> registration;
        private final int code;

        EventTask(Registration<EventListener> registration, int code) {
            this.registration = registration;
            this.code = code;
        }

        @Override
        public void run() {
            if (registration.cancelled) {
                return;
            }
            try {
                registration.listener.onEvent(code);
            } catch (RuntimeException | Error e) {
                LOG.log(Level.WARNING, "the event listener failed; the service goes on", e);
            }
        }
    }

    /** Called by the library on its worker thread with each event code. */
    static void eventHandlerStatic(int eventCode) {
        inEventHandler.set(Boolean.TRUE);
        try {
            handleEvent(eventCode);
        } finally {
            inEventHandler.remove();
        }
    }

    private static void handleEvent(int eventCode) {
        if (eventCode == EVENT_REFERENCE_0_DETECTED || eventCode == EVENT_REFERENCE_1_DETECTED) {
            int distance = nativeReportDistance();
            synchronized (LOCK) {
                // The worker examines the latest hand-off: none is taken while
                // it holds one.
                reports.add(new long[] {eventCode - EVENT_REFERENCE_0_DETECTED, distance, handOffs});
            }
        }
        Registration<EventListener> r = eventListener;
        if (r == null) {
            return;
        }
        if (r.executor == null) {
            r.listener.onEvent(eventCode);  // the library describes what it throws
        } else {
            post(r.executor, new EventTask(r, eventCode));
        }
    }

    private native int nativeInit();

    private static native int nativeSetData(byte[] pcm, int byteCount);

    private static native void nativeReset();

    private static native void nativeDestroy();

    private static native int nativeReportDistance();
}
