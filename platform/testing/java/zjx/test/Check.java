// Minimal assertions for Java programs that drive natives: each failed check is printed and
// counted, and finish() exits non-zero when any failed.
package zjx.test;

import java.util.Arrays;
import java.util.Objects;

public final class Check {
    private static int passed;
    private static int failed;

    private Check() {}

    public static void isTrue(String what, boolean value) {
        if (value) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED: " + what);
        }
    }

    public static void eq(String what, Object expected, Object actual) {
        boolean same = (expected instanceof int[] && actual instanceof int[])
                ? Arrays.equals((int[]) expected, (int[]) actual)
                : (expected instanceof short[] && actual instanceof short[])
                ? Arrays.equals((short[]) expected, (short[]) actual)
                : (expected instanceof long[] && actual instanceof long[])
                ? Arrays.equals((long[]) expected, (long[]) actual)
                : (expected instanceof float[] && actual instanceof float[])
                ? Arrays.equals((float[]) expected, (float[]) actual)
                : Objects.equals(expected, actual);
        if (same) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED: " + what + ": expected <" + show(expected) + "> got <" + show(actual) + ">");
        }
    }

    public static <T extends Throwable> void throwsA(String what, Class<T> type, Runnable body) {
        try {
            body.run();
            failed++;
            System.out.println("FAILED: " + what + ": no " + type.getSimpleName() + " thrown");
        } catch (Throwable t) {
            if (type.isInstance(t)) {
                passed++;
            } else {
                failed++;
                System.out.println("FAILED: " + what + ": threw " + t);
            }
        }
    }

    private static String show(Object o) {
        if (o instanceof int[]) return Arrays.toString((int[]) o);
        if (o instanceof short[]) return Arrays.toString((short[]) o);
        if (o instanceof long[]) return Arrays.toString((long[]) o);
        if (o instanceof float[]) return Arrays.toString((float[]) o);
        return String.valueOf(o);
    }

    /** Prints the summary line and ends the program: status 1 when any check failed. */
    public static void finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
