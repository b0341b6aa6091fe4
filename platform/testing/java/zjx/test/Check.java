// Minimal assertions for Java programs that drive natives: each failed check is printed and
// counted, and finish() exits non-zero when any failed. waitUntil() waits for what another
// thread or process does, with a deadline; waitForFile() blocks on the file system's events
// until another process has written a file.
package zjx.test;

import java.io.IOException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardWatchEventKinds;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.util.Arrays;
import java.util.Objects;
import java.util.concurrent.TimeUnit;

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

    /** Something a test waits for. */
    @FunctionalInterface
    public interface Condition {
        boolean holds() throws Exception;
    }

    /**
     * Tries the condition until it holds or timeoutMs passes on the monotonic clock; true when it
     * held. It is tried once more at the deadline, so a loaded machine never turns success into
     * a failure. An exception from the condition ends the wait and reaches the caller.
     */
    public static boolean waitUntil(long timeoutMs, Condition condition) throws Exception {
        final long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        for (;;) {
            if (condition.holds()) {
                return true;
            }
            final long left = deadline - System.nanoTime();
            if (left <= 0) {
                return condition.holds();
            }
            Thread.sleep(Math.min(2, TimeUnit.NANOSECONDS.toMillis(left) + 1));
        }
    }

    /**
     * Blocks until the file exists and holds at least one byte, or timeoutMs passes on the
     * monotonic clock; true when it does. It waits on the events of the file's folder (created,
     * written), watched before the first look so that no write between the look and the wait is
     * missed.
     */
    public static boolean waitForFile(Path file, long timeoutMs) throws IOException, InterruptedException {
        final long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        final Path folder = file.toAbsolutePath().getParent();
        try (WatchService watch = FileSystems.getDefault().newWatchService()) {
            folder.register(watch, StandardWatchEventKinds.ENTRY_CREATE, StandardWatchEventKinds.ENTRY_MODIFY);
            for (;;) {
                if (Files.exists(file) && Files.size(file) > 0) {
                    return true;
                }
                final long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                WatchKey key = watch.poll(left, TimeUnit.NANOSECONDS);
                if (key != null) {
                    key.pollEvents();
                    key.reset();
                }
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
