// Acceptance: the installed libgestures_bridge_jni (out/lib) in a real JVM, over binder to the
// installed servicemanager and simulated sensor service (out/sim). What an application sees
// through the natives is checked against what the simulated motion service was given or sent.
package zjx.motionjni;

import com.kalvertane.android.hardware.Gesture;
import com.kalvertane.android.hardware.GestureManager;
import com.kalvertane.android.hardware.glyphapiJNI;
import java.util.List;
import zjx.test.Check;

public final class GesturesAcceptanceTest {
    public static void main(String[] args) throws Exception {
        Check.isTrue("the natives come from the installed tree",
                System.getProperty("java.library.path").equals(System.getenv("ZJX_OUT_DIR") + "/lib"));
        SensorServiceSim.runInFreshBinderDir(GesturesAcceptanceTest.class, args);
        try (SensorServiceSim sim = SensorServiceSim.start(true)) {
            new GestureManager();
            // The orientation gesture is listed under its handle; an application enabling it at
            // 50 ms has the service enable that sensor at 50 000 000 ns.
            Gesture g = new Gesture();
            int index = 0;
            int orientation = -1;
            for (int steps = 0; steps < 20; steps++) {
                int next = GestureManager.gestures_module_get_next_gesture(g, index);
                if ("Orientation".equals(g.getName())) orientation = g.getHandle();
                if (next <= 0) break;
                index = next;
            }
            Check.eq("Orientation is gesture handle 3", 3, orientation);
            int q = GestureManager.gestures_create_queue();
            sim.calls();
            Check.isTrue("enable", GestureManager.gestures_enable_gesture(q, "Orientation", orientation, 50));
            Check.eq("service sees the sensor enabled at the rate in ns",
                    List.of("enable 3", "rate 3 50000000"), sim.calls());

            // An event the service sends arrives whole: six words, status byte, time stamp.
            int[] words = {-7, 0, 1 << 30, 0x00000203, 42, -1};
            long stamp = 1_300_000_000_123_456_789L;
            Check.eq("event delivered to the one queue", 1, sim.post(3, stamp, words));
            int[] values = new int[6];
            int[] status = new int[1];
            long[] when = new long[1];
            Check.eq("poll names the gesture", 3, GestureManager.gestures_data_poll(q, values, status, when));
            Check.eq("values as sent", words, values);
            Check.eq("status is the fourth word's low byte", new int[] {0x03}, status);
            Check.eq("time stamp as sent", new long[] {stamp}, when);

            // Disabling it reaches the service; the queue then is gone for good.
            Check.isTrue("disable", GestureManager.gestures_enable_gesture(q, "Orientation", 3, -1));
            Check.eq("service sees the sensor disabled", List.of("disable 3"), sim.calls());
            GestureManager.gestures_destroy_queue(q);

            // Glyphs: the library bytes an application loads reach the daemon as given.
            short[] library = {0x01, 0x7f, 0x80, 0xff};
            glyphapiJNI.QXLoadGlyphs(library);
            Check.eq("QXAddGlyph forwards the glyph id", 101, glyphapiJNI.QXAddGlyph(17));
            Check.eq("daemon got the library bytes and the glyph",
                    List.of("getQxrConnection", "QXLoadGlyphs 4 017f80ff", "QXAddGlyph 17"), sim.calls());
        }
        Check.finish();
    }
}
