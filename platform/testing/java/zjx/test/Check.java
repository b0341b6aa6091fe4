// Minimal assertions for Java programs that drive natives: each failed check is printed and
// counted, and finish() exits non-zero when any failed. within(), untilFileHolds() and
// spinUntil() wait for what another thread or process does, each with a deadline.
package zjx.test;

import java.nio.file.FileSystems;
import java.nio.file.Path;
import java.nio.file.StandardWatchEventKinds;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.util.Arrays;
import java.util.Objects;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.FutureTask;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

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
     * Runs a blocking step (a read, a join, a call that answers when something happened) on a
     * thread of its own and returns its result, or null when it has not finished after timeoutMs.
     * A step left running is a daemon thread and ends with the program. An exception from the
     * step reaches the caller.
     */
    public static <T> T within(long timeoutMs, Callable<T> step) throws Exception {
        FutureTask<T> task = new FutureTask<>(step);
        Thread thread = new Thread(task, "Check.within");
        thread.setDaemon(true);
        thread.start();
        try {
            return task.get(timeoutMs, TimeUnit.MILLISECONDS);
        } catch (TimeoutException late) {
            return null;
        } catch (ExecutionException failed) {
            Throwable cause = failed.getCause();
            throw cause instanceof Exception ? (Exception) cause : new Exception(cause);
        }
    }

    /**
     * Waits until the condition holds, trying it again each time something in the folder of
     * `file` is created or changed, for at most timeoutMs; true when it held.
     */
    public static boolean untilFileHolds(Path file, long timeoutMs, Condition condition) throws Exception {
        final long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        Path folder = file.toAbsolutePath().getParent();
        try (WatchService watcher = FileSystems.getDefault().newWatchService()) {
            folder.register(watcher, StandardWatchEventKinds.ENTRY_CREATE, StandardWatchEventKinds.ENTRY_MODIFY);
            for (;;) {
                if (condition.holds()) {
                    return true;
                }
                final long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return condition.holds();
                }
                WatchKey key = watcher.poll(left, TimeUnit.NANOSECONDS);
                if (key != null) {
                    key.pollEvents();
                    key.reset();
                }
            }
        }
    }

    /**
     * Tries the condition over and over, giving the processor away between tries, until it
     * holds or timeoutMs passes; true when it held. Only for states no event announces (what a
     * thread of this process is blocked in, read from /proc), where the wait is short.
     */
    public static boolean spinUntil(long timeoutMs, Condition condition) throws Exception {
        final long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        for (;;) {
            if (condition.holds()) {
                return true;
            }
            if (deadline - System.nanoTime() <= 0) {
                return condition.holds();
            }
            Thread.yield();
        }
    }

    private static String show(Object o) {
        if (o instanceof int[]) return Arrays.toString((int[]) o);
        if (o instanceof short[]) return Arrays.toString((short[]) o);
        if (o instanceof long[]) return Arrays.toString((long[]) o);
        if (o instanceof float[]) return Arrays.toString((float[]) o);
        return String.valueOf(o);
    }

    /**
     * Ends the test as failed unless every file is there: an acceptance test drives the
     * installed tree, and a missing file names what to do.
     */
    public static void requireInstalled(java.io.File... files) {
        for (java.io.File f : files) {
            if (!f.exists()) {
                isTrue(f + " is installed (make test installs the release build in out/)", false);
                finish();
            }
        }
    }

    /**
     * Checks that the shared object this JVM has mapped under the file name of {@code relative}
     * (such as "sim/libzjx_devsim.so", preloaded by the test's environment) is the installed one
     * in ZJX_OUT_DIR, not a copy of the build tree: an acceptance test drives out/ only.
     */
    public static void mapsInstalled(String relative) throws java.io.IOException {
        Path installed = Path.of(System.getenv("ZJX_OUT_DIR"), relative);
        if (!installed.toFile().exists()) {
            isTrue(installed + " is installed (make test installs the release build in out/)", false);
            return;
        }
        String name = installed.getFileName().toString();
        String mapped = "";
        for (String line : java.nio.file.Files.readAllLines(Path.of("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            if (slash >= 0 && Path.of(line.substring(slash)).getFileName().toString().equals(name)) {
                mapped = Path.of(line.substring(slash)).toRealPath().toString();
                break;
            }
        }
        eq("the JVM runs the installed " + name, installed.toRealPath().toString(), mapped);
    }

    /** Prints the summary line and ends the program: status 1 when any check failed. */
    public static void finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
