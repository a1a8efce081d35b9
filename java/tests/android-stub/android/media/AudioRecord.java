package android.media;

/** Compile-only stub: the members of the platform class that the library uses. */
public class AudioRecord {
    public static final int STATE_INITIALIZED = 1;
    public static final int RECORDSTATE_RECORDING = 3;
    public static final int ERROR = -1;
    public static final int ERROR_BAD_VALUE = -2;
    public static final int ERROR_INVALID_OPERATION = -3;
    public static final int ERROR_DEAD_OBJECT = -6;

    public AudioRecord(int audioSource, int sampleRateInHz, int channelConfig, int audioFormat,
            int bufferSizeInBytes) throws IllegalArgumentException {
        throw new RuntimeException("stub");
    }

    public static int getMinBufferSize(int sampleRateInHz, int channelConfig, int audioFormat) {
        throw new RuntimeException("stub");
    }

    public int getState() {
        throw new RuntimeException("stub");
    }

    public int getRecordingState() {
        throw new RuntimeException("stub");
    }

    public void startRecording() throws IllegalStateException {
        throw new RuntimeException("stub");
    }

    public int read(byte[] audioData, int offsetInBytes, int sizeInBytes) {
        throw new RuntimeException("stub");
    }

    public void stop() throws IllegalStateException {
        throw new RuntimeException("stub");
    }

    public void release() {
        throw new RuntimeException("stub");
    }

    public AudioRecordingConfiguration getActiveRecordingConfiguration() {
        throw new RuntimeException("stub");
    }
}
