// A clean-up whose end-of-call chain stalls, in a real JVM over the probe copy of the library
// with protocol time run fast (the clean-up's 10 s bound passes in half a second): Java's
// listener waits at the clean-up-done event for a lock that the thread in VTcleanup holds.
// VTcleanup is refused at its bound; once the lock is released the event still reaches Java and
// a second VTcleanup releases all the library held. A VTinit in between finishes that clean-up
// first, and is refused while the chain still stalls.
package com.brightane.videotelephony;

import android.view.Surface;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import zjx.test.Check;

public final class VideoTelephonyCleanupTest {
    private static final long WAIT_MS = 5000;

    // An engine whose listener takes `lock` at the clean-up-done event (10).
    static final class StallingEngine extends VideoTelephonyEngine {
        final Object lock = new Object();

        @Override
        void postEventsFromNative(int what, int arg1, int arg2) {
            if (what == 10) {
                synchronized (lock) {
                    // Only waits for the lock.
                }
            }
            super.postEventsFromNative(what, arg1, arg2);
        }
    }

    interface Native {
        void call() throws Exception;
    }

    static VideoTelephonyEngine.VendorID vendor() {
        VideoTelephonyEngine.VendorID v = new VideoTelephonyEngine.VendorID();
        String oid = "DHV Software";
        v.nonStandardIdentifier.objectIdentifierLength = oid.length();
        oid.getChars(0, oid.length(), v.nonStandardIdentifier.objectIdentifier, 0);
        v.productNumber = "VLX-T350A";
        v.productVersion = "RK4_1.3.0";
        return v;
    }

    // Runs the calls in turn on a thread of their own that holds the engine's lock; what each
    // threw (null for none).
    static List<Throwable> withLockHeld(StallingEngine e, Native... calls) throws Exception {
        List<Throwable> thrown = new ArrayList<>();
        Boolean done = Check.within(WAIT_MS, () -> {
            synchronized (e.lock) {
                for (Native n : calls) {
                    try {
                        n.call();
                        thrown.add(null);
                    } catch (Throwable t) {
                        thrown.add(t);
                    }
                }
            }
            return true;
        });
        Check.isTrue("the calls return while the chain stalls", done != null);
        while (thrown.size() < calls.length) {
            thrown.add(null);
        }
        return thrown;
    }

    static void refused(String what, String message, Throwable t) {
        Check.isTrue(what + ": " + t, t instanceof IOException && message.equals(t.getMessage()));
    }

    static void returns(String what, Native call) {
        try {
            call.call();
            Check.isTrue(what, true);
        } catch (Throwable t) {
            Check.isTrue(what + ": " + t, false);
        }
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("brightane_videotelephony_probe");
        Check.eq("memory accounting on", 0, EventProbe.countMemory(true));

        // A refused clean-up, then a second one once the listener has returned.
        StallingEngine e = new StallingEngine();
        Surface preview = new Surface(EventProbe.newSurface());
        Surface remote = new Surface(EventProbe.newSurface());
        e.VTinit(vendor(), preview, remote, true);
        refused("clean-up at its bound", "DHVSWVTIL_cleanup Failed.",
            withLockHeld(e, e::VTcleanup).get(0));
        Check.isTrue("the clean-up-done event reaches Java after the refused clean-up: " + e.events(),
            e.waitFor(10, -1, WAIT_MS) != null);
        // The chain has freed the presenter and the grabber before its last event: the bridge
        // no longer hands them a surface.
        Throwable surface = Check.within(WAIT_MS, () -> {
            try {
                e.VTSetNewSurface(preview, remote);
                return new AssertionError("no exception");
            } catch (Throwable t) {
                return t;
            }
        });
        refused("a new surface after the refused clean-up", "DHVSWVTIL_init Failed.", surface);
        returns("the second clean-up", e::VTcleanup);
        Check.eq("bytes held after the second clean-up", 0L, EventProbe.heldBytes());

        // A VTinit after a refused clean-up: refused while the chain stalls, then it finishes
        // the clean-up and starts anew.
        StallingEngine f = new StallingEngine();
        f.VTinit(vendor(), null, null, true);
        List<Throwable> thrown = withLockHeld(f, f::VTcleanup, () -> f.VTinit(vendor(), null, null, true));
        refused("clean-up at its bound", "DHVSWVTIL_cleanup Failed.", thrown.get(0));
        refused("initialisation while the chain stalls", "DHVSWVTIL_init Failed.", thrown.get(1));
        Check.isTrue("the clean-up-done event reaches Java after the refused initialisation: " + f.events(),
            f.waitFor(10, -1, WAIT_MS) != null);
        returns("the initialisation once the chain has ended", () -> f.VTinit(vendor(), null, null, true));
        returns("its clean-up", f::VTcleanup);
        Check.eq("bytes held after it", 0L, EventProbe.heldBytes());
        Check.eq("memory accounting off", 0, EventProbe.countMemory(false));
        Check.finish();
    }
}
