package android.media;

/** Compile-only stub: the members of the platform class that the library uses. */
public class AudioManager {
    public static final String PROPERTY_SUPPORT_AUDIO_SOURCE_UNPROCESSED =
            "android.media.property.SUPPORT_AUDIO_SOURCE_UNPROCESSED";

    public String getProperty(String key) {
        throw new RuntimeException("stub");
    }
}
