package com.tornvale.sonel.Services;

/**
 * Records the microphone for the detector: 44.1 kHz mono 16-bit PCM in
 * buffers of {@link #BUFFER_SAMPLES} (20 ms), fed to a {@link Transmitter}
 * or any {@link Sink}, on a thread of its own.
 *
 * <p>It asks for the unprocessed source where the device supports it (API
 * 24 and later), else the voice-recognition source, both meant to bypass
 * the noise suppression and gain control that the plain microphone source
 * may apply. It reopens the recorder after a read error (a dead recorder
 * after the audio server restarted, a recorder that lost its
 * initialisation), waiting longer after each failure in a row, and gives up
 * after {@link #MAX_FAILURES} of them. It tells the app when the capture is
 * silenced: by the system (API 29 and later: the app in the background
 * without a foreground service, the privacy toggle, another app holding the
 * microphone), or, on any API level, when a second of samples has been all
 * zero.
 *
 * <p>The platform's recorder is behind {@link Recorder};
 * {@link AndroidRecorder} is the one for apps. The listener and the sink
 * run on the capture thread and must return quickly.
 */
public final class AudioCapture {
    /** Samples per second. */
    public static final int RATE = 44100;
    /** Samples per buffer read from the recorder: 20 ms. */
    public static final int BUFFER_SAMPLES = RATE / 50;
    /** Failures in a row (opens or reads) after which the capture gives up. */
    public static final int MAX_FAILURES = 8;
    /** The wait before the first reopen; it doubles with each failure in a row. */
    public static final long FIRST_BACKOFF_MS = 100;
    /** The longest wait before a reopen. */
    public static final long MAX_BACKOFF_MS = 5000;

    /** The voice-recognition audio source (MediaRecorder.AudioSource). */
    public static final int SOURCE_VOICE_RECOGNITION = 6;
    /** The unprocessed audio source (MediaRecorder.AudioSource, API 24). */
    public static final int SOURCE_UNPROCESSED = 9;

    /** Read results of the platform's recorder (AudioRecord). */
    public static final int ERROR = -1;
    public static final int ERROR_BAD_VALUE = -2;
    public static final int ERROR_INVALID_OPERATION = -3;
    public static final int ERROR_DEAD_OBJECT = -6;
    /** Passed to {@link Listener#onFailed(int)} when the recorder could not be opened. */
    public static final int OPEN_FAILED = -1000;

    /** {@link Listener#onSilenced(boolean, int)}: the system silences this app's capture. */
    public static final int SILENCED_BY_SYSTEM = 1;
    /** {@link Listener#onSilenced(boolean, int)}: a second or more of all-zero samples. */
    public static final int SILENCED_ZERO_SAMPLES = 2;

    // Zero-length reads in a row taken for a failed read, each after a
    // buffer's time of waiting.
    static final int ZERO_READS_LIMIT = 50;

    /** The platform's recorder, as the capture uses it. */
    public interface Recorder {
        /** The API level of the device. */
        int apiLevel();

        /** Whether the device supports the unprocessed source; asked at API 24 and later only. */
        boolean supportsUnprocessed();

        /**
         * Makes a recorder of {@code source} at {@code rate}, mono 16-bit, with
         * room for at least {@code bufferBytes}, and starts it. False when it
         * is not usable (its state is not initialised, or it did not start);
         * such a recorder has been released.
         */
        boolean open(int source, int rate, int bufferBytes);

        /** A blocking read: the bytes read, or a negative error code. */
        int read(byte[] buffer, int offset, int length);

        /** Whether the system silences the open recorder; false where it cannot tell (below API 29). */
        boolean isSilencedBySystem();

        /** Stops and releases the open recorder. */
        void close();

        /** Waits, between failures. */
        void pause(long millis) throws InterruptedException;
    }

    /** What the capture tells the app, on the capture thread. */
    public interface Listener {
        /**
         * The capture became silenced, or is no longer ({@code silenced}
         * false), for {@code reason}: {@link #SILENCED_BY_SYSTEM} or
         * {@link #SILENCED_ZERO_SAMPLES}.
         */
        void onSilenced(boolean silenced, int reason);

        /**
         * The capture gave up: {@code code} is the last read error, or
         * {@link #OPEN_FAILED}. {@link #start()} tries again.
         */
        void onFailed(int code);
    }

    /** Receives each buffer read; the array is reused for the next buffer. */
    public interface Sink {
        void onPcm(byte[] pcm, int bytes);
    }

    private final Recorder recorder;
    private final Sink sink;
    private final Listener listener;
    private final Object lock = new Object();
    private Session session;  // guarded by lock

    // One start's capture; a later start waits for the previous one to end.
    private static final class Session {
        volatile boolean running = true;
        Thread thread;
    }

    public AudioCapture(Recorder recorder, Sink sink, Listener listener) {
        this.recorder = recorder;
        this.sink = sink;
        this.listener = listener;
    }

    /** Captures into {@code transmitter}'s {@link Transmitter#fpSetData(byte[])}. */
    public AudioCapture(Recorder recorder, final Transmitter transmitter, Listener listener) {
        this(recorder, new Sink() {
            private byte[] part = new byte[0];

            @Override
            public void onPcm(byte[] pcm, int bytes) {
                if (bytes == pcm.length) {
                    transmitter.fpSetData(pcm);  // copied by the class
                    return;
                }
                if (part.length != bytes) {
                    part = new byte[bytes];
                }
                System.arraycopy(pcm, 0, part, 0, bytes);
                transmitter.fpSetData(part);
            }
        }, listener);
    }

    /** The source the capture asks for on a device of {@code apiLevel}. */
    public static int chooseSource(int apiLevel, boolean supportsUnprocessed) {
        return apiLevel >= 24 && supportsUnprocessed ? SOURCE_UNPROCESSED : SOURCE_VOICE_RECOGNITION;
    }

    /**
     * Starts capturing on a new thread and returns at once; nothing when it
     * is already capturing. After {@link #stop()} the new capture begins once
     * the previous one has released its recorder.
     */
    public void start() {
        synchronized (lock) {
            if (session != null && session.running) {
                return;
            }
            final Session previous = session;
            final Session s = new Session();
            s.thread = new Thread(new Runnable() {
                @Override
                public void run() {
                    if (previous != null) {
                        try {
                            previous.thread.join();
                        } catch (InterruptedException e) {
                            return;
                        }
                    }
                    capture(s);
                }
            }, "sonel-capture");
            session = s;
            s.thread.start();
        }
    }

    /**
     * Stops capturing and returns at once; the capture thread stops and
     * releases the recorder after the read in progress (at most one buffer).
     */
    public void stop() {
        synchronized (lock) {
            if (session != null) {
                session.running = false;
            }
        }
    }

    /** Waits until the capture thread of the latest start has ended. */
    public void awaitStopped() throws InterruptedException {
        Thread t;
        synchronized (lock) {
            t = session == null ? null : session.thread;
        }
        if (t != null) {
            t.join();
        }
    }

    /** The capture loop, until {@code s} is stopped or the capture gives up. */
    private void capture(Session s) {
        Loop loop = new Loop();
        try {
            loop.run(s);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } finally {
            s.running = false;
        }
    }

    /** The state of one capture loop. */
    private final class Loop {
        final byte[] buffer = new byte[2 * BUFFER_SAMPLES];
        int failures;
        long backoff = FIRST_BACKOFF_MS;
        long zeroSamples;  // all-zero samples in a row
        long sinceSystemCheck;
        boolean silencedByZeros;
        boolean silencedBySystem;

        void run(Session s) throws InterruptedException {
            int api = recorder.apiLevel();
            int source = chooseSource(api, api >= 24 && recorder.supportsUnprocessed());
            while (s.running) {
                if (!recorder.open(source, RATE, 4 * buffer.length)) {
                    // A device that claims the unprocessed source may still refuse it.
                    source = SOURCE_VOICE_RECOGNITION;
                    if (!failed(OPEN_FAILED)) {
                        return;
                    }
                    continue;
                }
                int code;
                try {
                    code = readUntilError(s, api);
                } finally {
                    recorder.close();
                }
                if (code == 0) {
                    break;  // stopped
                }
                if (code == ERROR_BAD_VALUE) {
                    // The arguments of the read are wrong: another try would be too.
                    listener.onFailed(code);
                    break;
                }
                if (!failed(code)) {
                    return;
                }
            }
            clearSilence();
        }

        /**
         * Counts a failure; false when it is one too many (the app has been
         * told), else true after the backoff's wait.
         */
        boolean failed(int code) throws InterruptedException {
            if (++failures >= MAX_FAILURES) {
                clearSilence();
                listener.onFailed(code);
                return false;
            }
            recorder.pause(backoff);
            backoff = Math.min(2 * backoff, MAX_BACKOFF_MS);
            return true;
        }

        /** Reads until stopped (0) or until a read fails (its negative code). */
        int readUntilError(Session s, int api) throws InterruptedException {
            int zeroReads = 0;
            long samplesSinceOpen = 0;
            sinceSystemCheck = RATE;  // check at once
            while (s.running) {
                int n = recorder.read(buffer, 0, buffer.length);
                if (n < 0) {
                    return n;
                }
                if (n == 0) {
                    if (++zeroReads >= ZERO_READS_LIMIT) {
                        return ERROR;
                    }
                    recorder.pause(BUFFER_SAMPLES * 1000L / RATE);
                    continue;
                }
                zeroReads = 0;
                if (api >= 29 && sinceSystemCheck >= RATE) {
                    sinceSystemCheck = 0;
                    boolean system = recorder.isSilencedBySystem();
                    if (system != silencedBySystem) {
                        silencedBySystem = system;
                        listener.onSilenced(system, SILENCED_BY_SYSTEM);
                    }
                }
                sinceSystemCheck += n / 2;
                watchZeros(n);
                sink.onPcm(buffer, n);
                samplesSinceOpen += n / 2;
                if (samplesSinceOpen >= RATE) {
                    // A second of audio: the recorder works again.
                    failures = 0;
                    backoff = FIRST_BACKOFF_MS;
                }
            }
            return 0;
        }

        void watchZeros(int n) {
            boolean zero = true;
            for (int i = 0; i < n; i++) {
                if (buffer[i] != 0) {
                    zero = false;
                    break;
                }
            }
            if (!zero) {
                zeroSamples = 0;
                if (silencedByZeros) {
                    silencedByZeros = false;
                    listener.onSilenced(false, SILENCED_ZERO_SAMPLES);
                }
                return;
            }
            zeroSamples += n / 2;
            if (!silencedByZeros && zeroSamples >= RATE) {
                silencedByZeros = true;
                listener.onSilenced(true, SILENCED_ZERO_SAMPLES);
            }
        }

        /** A capture that ends is no longer silenced. */
        void clearSilence() {
            if (silencedByZeros) {
                silencedByZeros = false;
                listener.onSilenced(false, SILENCED_ZERO_SAMPLES);
            }
            if (silencedBySystem) {
                silencedBySystem = false;
                listener.onSilenced(false, SILENCED_BY_SYSTEM);
            }
        }
    }

    /** Runs one capture on the calling thread until {@link #stop()}; for tests. */
    void runHere() throws InterruptedException {
        Session s = new Session();
        s.thread = Thread.currentThread();
        synchronized (lock) {
            session = s;
        }
        try {
            new Loop().run(s);
        } finally {
            s.running = false;
        }
    }
}
