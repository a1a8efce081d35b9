package android.content;

/** Compile-only stub: the members of the platform class that the library uses. */
public abstract class Context {
    public static final String AUDIO_SERVICE = "audio";

    public abstract Object getSystemService(String name);
}
