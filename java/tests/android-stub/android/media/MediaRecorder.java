package android.media;

/** Compile-only stub: the members of the platform class that the library uses. */
public class MediaRecorder {
    public final class AudioSource {
        public static final int VOICE_RECOGNITION = 6;
        public static final int UNPROCESSED = 9;

        private AudioSource() {}
    }
}
