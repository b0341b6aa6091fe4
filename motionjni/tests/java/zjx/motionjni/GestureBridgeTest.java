// The gesture/glyph bridge in a real JVM against the simulated sensor service and motion
// daemon. Argument "daemon": every native's main path; "absent": the glyph natives when the
// service has no motion daemon; "noservice": the gesture natives before any sensor service is
// registered (run with protocol time sped up).
package zjx.motionjni;

import com.kalvertane.android.hardware.Gesture;
import com.kalvertane.android.hardware.GestureManager;
import com.kalvertane.android.hardware.glyphapiJNI;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import zjx.test.Check;

public final class GestureBridgeTest {
    private static final String[] NAMES = {"Tap", "Shake", "Yaw Rotate", "Orientation", "Grid Num",
        "Grid Change", "Control Signal", "Motion", "Step", "Snap"};

    public static void main(String[] args) throws Exception {
        SensorServiceSim.runInFreshBinderDir(GestureBridgeTest.class, args);
        if (args.length > 0 && args[0].equals("noservice")) {
            withoutService();
            Check.finish();
            return;
        }
        boolean daemon = args.length > 0 && args[0].equals("daemon");
        try (SensorServiceSim sim = SensorServiceSim.start(daemon)) {
            if (daemon) {
                enumeration();
                queues(sim);
                polling(sim);
                glyphs(sim);
            } else {
                glyphsWithoutDaemon(sim);
            }
        }
        Check.finish();
    }

    static void enumeration() {
        new GestureManager();
        List<String> rows = new ArrayList<>();
        Gesture g = new Gesture();
        int index = 0;
        int steps = 0;
        do {
            int next = GestureManager.gestures_module_get_next_gesture(g, index);
            rows.add(g.getName() + "|" + g.getVendor() + "|" + g.getVersion() + "|" + g.getHandle() + "|" + g.getType());
            index = next;
        } while (index > 0 && ++steps < 20);
        Check.eq("enumeration ends with 0", 0, index);
        List<String> expected = new ArrayList<>();
        for (int i = 0; i < NAMES.length; i++) {
            expected.add(NAMES[i] + "|Kalvertane, Inc.|1|" + i + "|" + (i + 1));
        }
        Check.eq("ten gesture rows", expected, rows);
        for (int outside : new int[] {10, 11, Integer.MAX_VALUE, -1, Integer.MIN_VALUE}) {
            Check.eq("index " + outside, -1, GestureManager.gestures_module_get_next_gesture(g, outside));
        }
        Check.throwsA("null gesture", NullPointerException.class,
                () -> GestureManager.gestures_module_get_next_gesture(null, 0));
        Check.eq("module init", 0, GestureManager.gestures_module_init());
    }

    static void queues(SensorServiceSim sim) throws Exception {
        int q = GestureManager.gestures_create_queue();
        Check.isTrue("queue handle", q != 0);
        int other = GestureManager.gestures_create_queue();
        Check.isTrue("distinct queue handles", other != 0 && other != q);
        sim.calls();

        // rate (ms) -> calls the sensor service must see, and the native's answer.
        Object[][] cases = {
            {20, List.of("enable 3", "rate 3 20000000"), true},
            {-1, List.of("disable 3"), true},
            {0, List.of("enable 3", "rate 3 0"), true},
            // An absurd rate saturates at the largest delay instead of wrapping.
            {Integer.MAX_VALUE, List.of("enable 3", "rate 3 2147483647000"), true},
            {Integer.MIN_VALUE, List.of("disable 3"), true},
        };
        for (Object[] c : cases) {
            int rate = (Integer) c[0];
            boolean ok = GestureManager.gestures_enable_gesture(q, "Orientation", 3, rate);
            Check.eq("enable at rate " + rate, c[2], ok);
            Check.eq("calls for rate " + rate, c[1], sim.calls());
        }
        Check.eq("service refusal is false", false, GestureManager.gestures_enable_gesture(q, "x", 42, 20));
        Check.eq("refused call", List.of("enable 42 refused"), sim.calls());
        Check.eq("no queue", false, GestureManager.gestures_enable_gesture(0, "Tap", 0, 20));
        Check.eq("unknown queue", false, GestureManager.gestures_enable_gesture(q + 1000, "Tap", 0, 20));
        Check.eq("nothing forwarded without a queue", List.of(), sim.calls());

        GestureManager.gestures_destroy_queue(other);
        Check.eq("destroyed queue", false, GestureManager.gestures_enable_gesture(other, "Tap", 0, 20));
        Check.eq("destroyed queue polls -1", -1,
                GestureManager.gestures_data_poll(other, new int[6], new int[1], new long[1]));
        GestureManager.gestures_destroy_queue(other);  // twice is harmless
        GestureManager.gestures_destroy_queue(q);
    }

    static void polling(SensorServiceSim sim) throws Exception {
        int q = GestureManager.gestures_create_queue();
        Check.isTrue("enable orientation", GestureManager.gestures_enable_gesture(q, "Orientation", 3, 20));
        Check.eq("disabled sensor gets nothing", 0, sim.post(5, 1, 1, 2, 3, 4, 5, 6));

        // payload words, status expected from the low byte of the fourth word
        int[][] events = {
            {1, -2, 0x7fffffff, 0x1234abfe, 5, 6},
            {0, 0, 0, 0x0000007f, 0, 0},
            {0, 0, 0, 0x00000180, 0, 0},
        };
        int[] statuses = {-2, 127, -128};
        for (int i = 0; i < events.length; i++) {
            long time = 123456789012345L + i;
            Check.eq("posted to one queue", 1, sim.post(3, time, events[i]));
            int[] values = new int[6];
            int[] status = {99};
            long[] stamp = {0};
            Check.eq("poll returns the handle", 3, GestureManager.gestures_data_poll(q, values, status, stamp));
            Check.eq("six values", events[i], values);
            Check.eq("status byte sign-extended", new int[] {statuses[i]}, status);
            Check.eq("timestamp", new long[] {time}, stamp);
        }

        // Bad arrays are refused before an event is read, so the event stays queued.
        sim.post(3, 77, 10, 20, 30, 40, 50, 60);
        Check.throwsA("short values", ArrayIndexOutOfBoundsException.class,
                () -> GestureManager.gestures_data_poll(q, new int[5], new int[1], new long[1]));
        checkNullArray("null status", () -> GestureManager.gestures_data_poll(q, new int[6], null, new long[1]));
        int[] values = new int[6];
        long[] stamp = new long[1];
        Check.eq("event kept", 3, GestureManager.gestures_data_poll(q, values, new int[1], stamp));
        Check.eq("event kept values", new int[] {10, 20, 30, 40, 50, 60}, values);
        Check.eq("invalid queue polls -1", -1, GestureManager.gestures_data_poll(0, values, new int[1], stamp));

        // A poll with nothing queued waits for the next event.
        sim.calls();
        AtomicInteger polled = new AtomicInteger(Integer.MIN_VALUE);
        long[] waitedStamp = new long[1];
        Thread poller = new Thread(() -> polled.set(
                GestureManager.gestures_data_poll(q, new int[6], new int[1], waitedStamp)));
        poller.start();
        Check.isTrue("poll is waiting for an event", sim.await("wait", 10000));
        sim.post(3, 4242, 1, 2, 3, 4, 5, 6);
        poller.join(20000);
        Check.eq("waiting poll gets the event", 3, polled.get());
        Check.eq("waiting poll timestamp", new long[] {4242}, waitedStamp);
        GestureManager.gestures_destroy_queue(q);
    }

    static void glyphs(SensorServiceSim sim) throws Exception {
        sim.calls();
        Check.eq("QXAddGlyph result", 101, glyphapiJNI.QXAddGlyph(0x12345));
        Check.eq("QXAddGlyph -1", 101, glyphapiJNI.QXAddGlyph(-1));
        Check.eq("QXSetGlyphProbThresh", 111, glyphapiJNI.QXSetGlyphProbThresh(0x10007));
        Check.eq("QXSetGlyphSpeedThresh", 103, glyphapiJNI.QXSetGlyphSpeedThresh(0xffff0003));
        Check.eq("QXStartGlyph", 104, glyphapiJNI.QXStartGlyph());
        Check.eq("QXStopGlyph", 105, glyphapiJNI.QXStopGlyph());
        Check.eq("QXClearGlyph negative result unchanged", -108, glyphapiJNI.QXClearGlyph());
        Check.eq("low 16 bits forwarded, connection looked up once", List.of(
                "getQxrConnection", "QXAddGlyph 9029", "QXAddGlyph 65535", "QXSetGlyphProbThresh 7",
                "QXSetGlyphSpeedThresh 3", "QXStartGlyph", "QXStopGlyph", "QXClearGlyph"), sim.calls());

        int[] value = {-1};
        Check.eq("QXBestGlyph", 102, glyphapiJNI.QXBestGlyph(value));
        Check.eq("best glyph zero-extended", new int[] {0xbeef}, value);
        value = new int[] {-1, 5};
        Check.eq("QXGetGlyphLength", 107, glyphapiJNI.QXGetGlyphLength(value));
        Check.eq("glyph length in element 0", new int[] {0x8001, 5}, value);
        Check.eq("QXGetLibraryLength", 112, glyphapiJNI.QXGetLibraryLength(value));
        Check.eq("library length", new int[] {0xffff, 5}, value);

        int[] x = {99, 99, 99, 99, 99, 99};
        int[] y = {99, 99, 99, 99, 99};
        Check.eq("QXGetGlyph", 4, glyphapiJNI.QXGetGlyph(2, x, y));
        Check.eq("x written back", new int[] {2000, 2001, 2002, 2003, 99, 99}, x);
        Check.eq("y written back", new int[] {-2000, -2001, -2002, -2003, 99}, y);

        short[] library = {-1, 0x1234, 0x7f, 0};
        Check.eq("QXLoadGlyphs", 109, glyphapiJNI.QXLoadGlyphs(library));
        Check.eq("bytes back zero-extended", new short[] {0, 0x35, 0x80, 1}, library);
        short[] stored = {1, 2, 3, 4, 0x1ff, -1};
        int[] length = {-1};
        Check.eq("QXStoreGlyphs", 110, glyphapiJNI.QXStoreGlyphs(stored, length));
        Check.eq("stored bytes", new short[] {0xf0, 0xf1, 0xf2, 0xf3, 0xff, 0xff}, stored);
        Check.eq("stored length", new int[] {4}, length);
        Check.eq("array calls", List.of("QXBestGlyph", "QXGetGlyphLength", "QXGetLibraryLength",
                "QXGetGlyph 2 6 5", "QXLoadGlyphs 4 ff347f00", "QXStoreGlyphs 6"), sim.calls());

        checkNullArray("QXLoadGlyphs(null)", () -> glyphapiJNI.QXLoadGlyphs(null));
        checkNullArray("QXStoreGlyphs(null, len)", () -> glyphapiJNI.QXStoreGlyphs(null, new int[1]));
        checkNullArray("QXStoreGlyphs(lib, null)", () -> glyphapiJNI.QXStoreGlyphs(new short[1], null));
        checkNullArray("QXGetGlyph(null x)", () -> glyphapiJNI.QXGetGlyph(0, null, new int[1]));
        checkNullArray("QXGetGlyph(null y)", () -> glyphapiJNI.QXGetGlyph(0, new int[1], null));
        checkNullArray("QXGetGlyphLength(null)", () -> glyphapiJNI.QXGetGlyphLength(null));
        checkNullArray("QXGetLibraryLength(null)", () -> glyphapiJNI.QXGetLibraryLength(null));
        checkNullArray("QXBestGlyph(null)", () -> glyphapiJNI.QXBestGlyph(null));
        Check.throwsA("empty out array", ArrayIndexOutOfBoundsException.class,
                () -> glyphapiJNI.QXGetGlyphLength(new int[0]));
        Check.eq("nothing forwarded for bad arrays", List.of(), sim.calls());

        // Natives from several threads at once.
        List<Integer> results = Collections.synchronizedList(new ArrayList<>());
        Thread[] threads = new Thread[8];
        for (int t = 0; t < threads.length; t++) {
            threads[t] = new Thread(() -> {
                for (int i = 0; i < 20; i++) results.add(glyphapiJNI.QXStartGlyph());
            });
            threads[t].start();
        }
        for (Thread t : threads) t.join(20000);
        Check.eq("concurrent calls", Collections.nCopies(160, 104), new ArrayList<>(results));
    }

    static void glyphsWithoutDaemon(SensorServiceSim sim) throws Exception {
        int[] length = {-5};
        Check.eq("QXGetGlyphLength without daemon", 0, glyphapiJNI.QXGetGlyphLength(length));
        Check.eq("length untouched", new int[] {-5}, length);
        short[] library = {300, -1};
        Check.eq("QXLoadGlyphs without daemon", 0, glyphapiJNI.QXLoadGlyphs(library));
        Check.eq("library untouched", new short[] {300, -1}, library);
        Check.eq("QXAddGlyph without daemon", 0, glyphapiJNI.QXAddGlyph(1));
        Check.eq("lookup retried on each call",
                List.of("getQxrConnection", "getQxrConnection", "getQxrConnection"), sim.calls());
        // The gesture side does not need the daemon.
        int q = GestureManager.gestures_create_queue();
        Check.isTrue("queue without daemon", GestureManager.gestures_enable_gesture(q, "Tap", 0, 20));
        GestureManager.gestures_destroy_queue(q);
    }

    // No sensor service registered: a queue is refused after the manager's wait (5 s of protocol
    // time) instead of blocking the caller, and a service that comes later is found by the next call.
    static void withoutService() throws Exception {
        try (SensorServiceSim sim = SensorServiceSim.managerOnly()) {
            long started = System.nanoTime();
            int q = GestureManager.gestures_create_queue();
            long waitedMs = (System.nanoTime() - started) / 1000000;
            Check.eq("no queue without a sensor service", 0, q);
            Check.isTrue("the wait is bounded (" + waitedMs + " ms)", waitedMs < 5000);
            Check.eq("enabling on no queue", false, GestureManager.gestures_enable_gesture(q, "Tap", 0, 20));
            Check.eq("polling no queue", -1,
                    GestureManager.gestures_data_poll(q, new int[6], new int[1], new long[1]));
            sim.startService(false);
            q = GestureManager.gestures_create_queue();
            Check.isTrue("queue once the service is registered", q != 0);
            sim.calls();
            Check.isTrue("and it works", GestureManager.gestures_enable_gesture(q, "Tap", 0, 20));
            Check.eq("the service saw the enable", List.of("enable 0", "rate 0 20000000"), sim.calls());
            GestureManager.gestures_destroy_queue(q);
        }
    }

    static void checkNullArray(String what, Runnable body) {
        try {
            body.run();
            Check.isTrue(what + ": no NullPointerException", false);
        } catch (NullPointerException e) {
            Check.eq(what + ": message", "null array", e.getMessage());
        }
    }
}
