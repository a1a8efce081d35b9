package android.os;

/** Compile-only stub: the members of the platform class that the library uses. */
public class Build {
    public static class VERSION {
        /** Not a compile-time constant, as on the platform: read at run time. */
        public static final int SDK_INT = level();

        private static int level() {
            throw new RuntimeException("stub");
        }
    }
}
