// Camera faults as the call application sees them, in a real JVM over the library in its
// loopback test mode (no data channel): a camera that cannot be connected is reported by the
// camera-started event with the grabber's code and leaves nothing running, and a camera switch
// to a camera that is missing leaves the engine able to stop and clean up as usual.
package com.brightane.videotelephony;

import java.util.ArrayList;
import java.util.List;
import zjx.test.Check;

public final class VideoTelephonyCameraTest {
    private static final long WAIT_MS = 20000;
    // The grabber's code for a camera that cannot be connected.
    private static final int NO_CAMERA = 0x81770003;

    static VideoTelephonyEngine.VendorID vendor() {
        VideoTelephonyEngine.VendorID v = new VideoTelephonyEngine.VendorID();
        String oid = "DHV Software";
        v.nonStandardIdentifier.objectIdentifierLength = oid.length();
        oid.getChars(0, oid.length(), v.nonStandardIdentifier.objectIdentifier, 0);
        v.productNumber = "VLX-T350A";
        v.productVersion = "RK4_1.3.0";
        return v;
    }

    static List<Integer> kinds(VideoTelephonyEngine e) {
        List<Integer> out = new ArrayList<>();
        for (VideoTelephonyEngine.Event ev : e.events()) {
            out.add(ev.what);
        }
        return out;
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("brightane_videotelephony");
        VideoTelephonyEngine e = new VideoTelephonyEngine();
        e.VTinit(vendor(), null, null, true);

        // Camera id 4 is a valid number that no camera answers to.
        Check.eq("camera numbering", 0, e.VTsetCameraIdNum(4, 4));
        e.VTprestart(new VideoTelephonyEngine.CallPreferences(), 0);
        Check.isTrue("pre-start done", e.waitFor(2, -1, WAIT_MS) != null);
        VideoTelephonyEngine.Event started = e.waitFor(18, -1, WAIT_MS);
        Check.isTrue("camera-started event", started != null);
        if (started != null) {
            Check.eq("camera-started code", NO_CAMERA, started.arg2);
        }
        e.VTcallStop(false);
        Check.isTrue("clean-up done", e.waitFor(10, -1, WAIT_MS) != null);
        // Nothing was running, so no camera stop is reported.
        Check.isTrue("no camera stop: " + kinds(e), !kinds(e).contains(19));
        e.VTcleanup();

        // A working front camera, then a switch to a back camera that is missing.
        e = new VideoTelephonyEngine();
        e.VTinit(vendor(), null, null, true);
        Check.eq("camera numbering", 0, e.VTsetCameraIdNum(1, 0));
        e.VTprestart(new VideoTelephonyEngine.CallPreferences(), 0);
        started = e.waitFor(18, -1, WAIT_MS);
        Check.isTrue("camera started", started != null && started.arg2 == 0);
        String front = e.VTgetCameraParameter();
        Check.isTrue("front camera previews: " + front,
                front.contains("preview-size=176x144") && front.contains("video-input=1"));
        // A switch to the working back camera (its id's text as video input) keeps the preview.
        e.VTswitchCamera(1);
        String back = e.VTgetCameraParameter();
        Check.isTrue("back camera previews: " + back,
                back.contains("preview-size=176x144") && back.contains("video-input=0"));
        Check.eq("camera numbering", 0, e.VTsetCameraIdNum(1, 4));
        e.VTswitchCamera(3);
        // The viewfinder is gone: parameters read back empty, frames stay readable.
        Check.eq("no viewfinder after the failed switch", "", e.VTgetCameraParameter());
        byte[] local = new byte[38016];
        e.VTgetLastLocalFrame(local);
        e.VTcallStop(false);
        Check.isTrue("camera stopped", e.waitFor(19, -1, WAIT_MS) != null);
        Check.isTrue("clean-up done after the failed switch", e.waitFor(10, -1, WAIT_MS) != null);
        e.VTcleanup();
        Check.finish();
    }
}
