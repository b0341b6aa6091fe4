// One phone of a video call, as the call application drives the library: it loads the
// library file it is given, starts the engine with the live camera, sets the call up over the
// modem's data channel, starts transmit media, sends the camera for a while and then a still
// picture, keeping every picture the far end shows on the remote surface (RGB565, with the
// milliseconds since the call started), records the far end through both phases, and hangs up
// (the caller) or waits for the far end to. Its microphone and loudspeaker are the files the
// environment names.
//   args: library file, output folder, role (caller or answerer), picture file, milliseconds per phase
// Output: remote-<ms>-<phase>.rgb for each picture seen, recording.3gp with recording.ms (the
// milliseconds from the recording's start event to its stop request), and "done" when the call
// has ended.
package com.brightane.videotelephony;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;

public final class VideoTelephonyPeer {
    private static final long WAIT_MS = 8000;

    static final long BORN = System.currentTimeMillis();

    // Milestones go to the phone's log, which the test prints when the phone fails.
    static void mark(String what) {
        System.out.println((System.currentTimeMillis() - BORN) + " ms: " + what);
    }

    static void require(String what, boolean ok) {
        if (!ok) {
            System.err.println("FAILED: " + what);
            System.exit(1);
        }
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

    // Keeps every new picture of the far end for the phase's length.
    static void watch(VideoTelephonyEngine e, Path out, String phase, long start, long ms)
            throws Exception {
        byte[] frame = new byte[176 * 144 * 2];
        byte[] last = null;
        long end = System.currentTimeMillis() + ms;
        while (System.currentTimeMillis() < end) {
            e.VTgetLastRemoteFrame(frame);
            if (last == null || !Arrays.equals(frame, last)) {
                last = frame.clone();
                long at = System.currentTimeMillis() - start;
                Files.write(out.resolve(String.format("remote-%06d-%s.rgb", at, phase)), last);
            }
            e.waitFor(-2, -2, 30);
        }
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        Path out = Paths.get(args[1]);
        boolean caller = args[2].equals("caller");
        String picture = args[3];
        long phase = Long.parseLong(args[4]);
        VideoTelephonyEngine e = new VideoTelephonyEngine();
        e.VTinit(vendor(), null, null, false);
        require("options", e.VTsetVideoTelephonyOptions(new VideoTelephonyEngine.VideoTelephonyOptions()) == 0);
        e.VTprestart(new VideoTelephonyEngine.CallPreferences(), 0);
        require("pre-start done", e.waitFor(2, -1, WAIT_MS) != null);
        require("camera started", e.waitFor(18, -1, WAIT_MS) != null);
        mark("camera started");
        e.VTcallstart();
        for (int bit : new int[] {1, 4, 16, 64}) {
            require("channel " + bit + " opened", e.waitFor(0, bit, WAIT_MS) != null);
        }
        e.VTstartMedia(16);
        e.VTstartMedia(64);
        VideoTelephonyEngine.Event started = e.waitFor(3, -1, WAIT_MS);
        require("call started", started != null && started.arg2 == 0);
        mark("call started");
        long start = System.currentTimeMillis();
        Path recording = out.resolve("recording.3gp");
        e.VTswitchFeature(2, 0, recording.toString());
        require("recording started", e.waitFor(11, -1, WAIT_MS) != null);
        long recordingStarted = System.currentTimeMillis();
        watch(e, out, "camera", start, phase);
        e.VTswitchFeature(1, 3, picture);
        require("picture started", e.waitFor(8, -1, WAIT_MS) != null);
        watch(e, out, "picture", start, phase);
        long recorded = System.currentTimeMillis() - recordingStarted;
        e.VTswitchFeature(2, 3, null);
        VideoTelephonyEngine.Event closed = e.waitFor(12, -1, WAIT_MS);
        require("recording closed", closed != null && closed.arg2 == 0);
        Files.write(out.resolve("recording.ms"), Long.toString(recorded).getBytes());
        mark("phases done");
        if (caller) {
            e.VTcallStop(false);
        }
        require("call ended", e.waitFor(10, -1, WAIT_MS) != null);
        mark("call ended");
        e.VTcleanup();
        Files.write(out.resolve("done"), new byte[0]);
        System.exit(0);
    }
}
