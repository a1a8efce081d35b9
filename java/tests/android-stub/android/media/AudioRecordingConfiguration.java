package android.media;

/** Compile-only stub: the members of the platform class that the library uses. */
public final class AudioRecordingConfiguration {
    public boolean isClientSilenced() {
        throw new RuntimeException("stub");
    }
}
