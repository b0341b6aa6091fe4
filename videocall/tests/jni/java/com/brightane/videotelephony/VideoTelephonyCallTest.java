// A video call from Java as the phone's call application makes it: the library loads, the
// engine starts, a call is set up over the modem's data channel (a pty whose far end is the
// stand-in remote terminal), the channels and the call start come back as events, the call
// is hung up and the library cleaned up. Natives called in the wrong state or with wrong
// arguments raise the exceptions of the bridge.
//   args: data-channel link path, remote terminal program, its configuration
package com.brightane.videotelephony;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import zjx.test.Check;

public final class VideoTelephonyCallTest {
    private static final long WAIT_MS = 20000;

    interface Call {
        void run() throws Exception;
    }

    static void expectThrows(String what, Class<?> type, String message, Call call) {
        try {
            call.run();
            Check.isTrue(what + ": no exception", false);
        } catch (Throwable t) {
            Check.eq(what + ": class", type.getName(), t.getClass().getName());
            Check.eq(what + ": message", message, t.getMessage());
        }
    }

    // Waits (bounded) until n events of the kind have arrived.
    static boolean waitForCount(VideoTelephonyEngine e, int what, int n) throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MS;
        while (System.currentTimeMillis() < deadline) {
            int count = 0;
            for (VideoTelephonyEngine.Event ev : e.events()) {
                count += ev.what == what ? 1 : 0;
            }
            if (count >= n) {
                return true;
            }
            e.waitFor(-1, -1, 20);
        }
        return false;
    }

    static VideoTelephonyEngine.VendorID vendor(int type) {
        VideoTelephonyEngine.VendorID v = new VideoTelephonyEngine.VendorID();
        v.vendorIdType = type;
        String oid = "DHV Software";
        v.nonStandardIdentifier.objectIdentifierLength = oid.length();
        oid.getChars(0, oid.length(), v.nonStandardIdentifier.objectIdentifier, 0);
        v.productNumber = "VLX-T350A";
        v.productVersion = "RK4_1.3.0";
        return v;
    }

    public static void main(String[] args) throws Exception {
        Path line = Paths.get(args[0]);
        Path dir = Files.createTempDirectory("vtcall");
        Path ptyFile = dir.resolve("pty");
        Process remote = new ProcessBuilder(args[1], "--config", args[2], "--pty", ptyFile.toString(),
                "--reverse-bits", "--seconds", "60", "--send-uii", "7#", "--flow-control")
                .redirectErrorStream(true).redirectOutput(dir.resolve("remote.out").toFile()).start();
        try {
            run(line, ptyFile, remote, dir);
        } finally {
            remote.destroy();
            remote.waitFor();
        }
        Check.finish();
    }

    static void run(Path line, Path ptyFile, Process remote, Path dir) throws Exception {
        Check.isTrue("remote terminal named its pty", Check.untilFileHolds(ptyFile, WAIT_MS, () -> Files.exists(ptyFile) && Files.size(ptyFile) > 0));
        String pty = new String(Files.readAllBytes(ptyFile), StandardCharsets.US_ASCII).trim();
        Files.deleteIfExists(line);
        Files.createSymbolicLink(line, Paths.get(pty));

        System.loadLibrary("brightane_videotelephony");
        final VideoTelephonyEngine e = new VideoTelephonyEngine();

        // Before VTinit there is no engine: requests fail as the bridge reports them.
        expectThrows("call start before init", IOException.class, "DHVSWVTIL_callstart Failed.",
                () -> e.VTcallstart());
        // An unknown vendor identification kind leaves the library uninitialised, silently.
        e.VTinit(vendor(2), null, null, false);
        expectThrows("still no engine", IOException.class, "DHVSWVTIL_callstart Failed.",
                () -> e.VTcallstart());
        VideoTelephonyEngine.VendorID broken = vendor(0);
        broken.nonStandardIdentifier = null;
        expectThrows("identifier missing", NoSuchFieldException.class, "VendorID->nonStdIdentifier",
                () -> e.VTinit(broken, null, null, false));

        e.VTinit(vendor(0), null, null, false);
        Check.eq("options", 0, e.VTsetVideoTelephonyOptions(new VideoTelephonyEngine.VideoTelephonyOptions()));
        expectThrows("options without fields", NoSuchFieldException.class, "VideoTelephonyOptions->terminalType",
                () -> e.VTsetVideoTelephonyOptions(new Object()));
        expectThrows("trace levels without fields", NoSuchFieldException.class, "moduleTraceLevel->VTelSTraceLevel",
                () -> e.VTsetTraceLevel(new Object()));
        Check.eq("trace levels", 0, e.VTsetTraceLevel(new VideoTelephonyEngine.ModuleTraceLevel()));
        // Recording needs a running call.
        e.VTswitchFeature(2, 0, dir.resolve("call.3gp").toString());
        Check.isTrue("no recording before the call", e.waitFor(11, -1, 200) == null);
        VideoTelephonyEngine.CallPreferences prefs = new VideoTelephonyEngine.CallPreferences();
        e.VTprestart(prefs, 0);
        Check.isTrue("pre-start done", e.waitFor(2, -1, WAIT_MS) != null);
        Check.isTrue("camera started", e.waitFor(18, -1, WAIT_MS) != null);

        e.VTcallstart();
        expectThrows("second call start", IOException.class, "DHVSWVTIL_callstart Failed.",
                () -> e.VTcallstart());
        // Every channel reports its opening; transmit media follow the application's request.
        int[] bits = {1, 4, 16, 64};
        for (int bit : bits) {
            Check.isTrue("channel " + bit + " opened", e.waitFor(0, bit, WAIT_MS) != null);
        }
        expectThrows("bad channel type", IllegalArgumentException.class, "Wrong Param to VTstartMedia",
                () -> e.VTstartMedia(2));
        e.VTstartMedia(16);
        e.VTstartMedia(64);
        VideoTelephonyEngine.Event started = e.waitFor(3, -1, WAIT_MS);
        Check.isTrue("call started", started != null);
        if (started != null) {
            Check.eq("call start status", 0, started.arg2);
        }
        VideoTelephonyEngine.Event type = e.waitFor(20, -1, WAIT_MS);
        Check.isTrue("remote terminal type", type != null && type.arg1 == type.arg2);

        // Asking for the media modes already in force answers at once, on this thread.
        Check.eq("transmit mode", 0, e.VTsetTransmitMediaMode(17));
        Check.isTrue("transmit mode event", e.waitFor(17, 0, WAIT_MS) != null);
        Check.eq("receive mode", 0, e.VTsetReceiveMediaMode(17));
        Check.isTrue("receive mode event", e.waitFor(16, 0, WAIT_MS) != null);

        // The remote named its vendor after master/slave determination.
        // The event carries call control's indication code as its status, as on the phone.
        VideoTelephonyEngine.Event vendorEvent = e.waitFor(21, -1, WAIT_MS);
        Check.isTrue("remote vendor identification", vendorEvent != null);
        if (vendorEvent != null) {
            Check.eq("vendor identification status", 0x1002000F, vendorEvent.arg2);
        }
        VideoTelephonyEngine.VendorID remoteVendor = vendor(0);
        e.VTgetRemoteVendorId(remoteVendor);
        Check.eq("remote vendor kind", 1, remoteVendor.vendorIdType);
        Check.eq("remote T.35 country", (byte) 0xB5, remoteVendor.nonStandardIdentifier.T35CountryCode);
        Check.eq("remote manufacturer", 0x3234, remoteVendor.nonStandardIdentifier.ManufacturerCode);
        Check.eq("remote product", "REMOTE-TERMINAL", remoteVendor.productNumber);
        Check.eq("remote version", "1.0", remoteVendor.productVersion);

        // The remote keyed user input: it reaches Java as an event and reads back.
        VideoTelephonyEngine.Event keyed = e.waitFor(5, -1, WAIT_MS);
        Check.isTrue("user input event", keyed != null);
        if (keyed != null) {
            Check.eq("user input status", 0x10020005, keyed.arg2);
        }
        VideoTelephonyEngine.UserInputIndication keys = new VideoTelephonyEngine.UserInputIndication();
        e.VTreceiveUserInputIndication(keys);
        Check.eq("user input type", 2, keys.userInputType);
        Check.eq("user input", "7#", new String(keys.userString, 0, keys.userStringLength));

        VideoTelephonyEngine.UserInputIndication empty = new VideoTelephonyEngine.UserInputIndication();
        empty.userInputType = 2;
        expectThrows("empty user input", IOException.class, "UserInputIndication->userStringLength is zero",
                () -> e.VTsendUserInputIndication(empty));
        byte[] local = new byte[38016];
        e.VTgetLastLocalFrame(local);
        // No array to copy into: nothing is copied and the VM goes on; a short one is refused by
        // the VM's own bounds check.
        e.VTgetLastLocalFrame(null);
        e.VTgetLastRemoteFrame(null);
        try {
            e.VTgetLastRemoteFrame(new byte[100]);
            Check.isTrue("short frame array: no exception", false);
        } catch (ArrayIndexOutOfBoundsException expected) {
        }
        Check.isTrue("camera parameters", e.VTgetCameraParameter().contains("preview-size=176x144"));
        // A still picture in place of the camera, and back: each switch reported.
        java.awt.image.BufferedImage picture = new java.awt.image.BufferedImage(176, 144,
                java.awt.image.BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < 144; y++) {
            for (int x = 0; x < 176; x++) {
                picture.setRGB(x, y, (x * 255 / 176) << 16 | (y * 255 / 144) << 8 | 0x40);
            }
        }
        Path png = dir.resolve("picture.png");
        javax.imageio.ImageIO.write(picture, "png", png.toFile());
        e.VTswitchFeature(1, 3, png.toString());
        Check.isTrue("camera stopped for the picture", e.waitFor(19, -1, WAIT_MS) != null);
        Check.isTrue("picture started", e.waitFor(8, -1, WAIT_MS) != null);
        e.VTswitchFeature(0, 0, null);
        Check.isTrue("picture stopped", e.waitFor(9, -1, WAIT_MS) != null);
        Check.isTrue("camera started again", waitForCount(e, 18, 2));
        // Call recording: started; this remote sends no media, so nothing can be written: the
        // recording's end comes with the failure (not 0, a recording closed whole), and no file.
        e.VTswitchFeature(2, 0, dir.resolve("call.3gp").toString());
        Check.isTrue("recording started", e.waitFor(11, -1, WAIT_MS) != null);
        e.VTswitchFeature(2, 3, null);
        VideoTelephonyEngine.Event ended = e.waitFor(12, -1, WAIT_MS);
        Check.isTrue("the recording's end is told", ended != null);
        Check.isTrue("as a failure: " + ended.arg2, ended.arg2 != 0);
        Check.isTrue("no file without frames", !Files.exists(dir.resolve("call.3gp")));

        e.VTcallStop(false);
        Check.isTrue("camera stopped", waitForCount(e, 19, 2));
        Check.isTrue("clean-up done", e.waitFor(10, -1, WAIT_MS) != null);
        e.VTcleanup();

        // The order the application sees the call in.
        List<Integer> order = new ArrayList<>();
        for (VideoTelephonyEngine.Event ev : e.events()) {
            if (ev.what == 2 || ev.what == 3 || ev.what == 10) {
                order.add(ev.what);
            }
        }
        Check.eq("event order", List.of(2, 3, 10), order);
        int lastChannel = -1, callStarted = -1, i = 0;
        for (VideoTelephonyEngine.Event ev : e.events()) {
            if (ev.what == 0) {
                lastChannel = i;
            }
            if (ev.what == 3) {
                callStarted = i;
            }
            i++;
        }
        Check.isTrue("channels before the call start: " + e.events(), lastChannel >= 0 && lastChannel < callStarted);

        Check.isTrue("remote ended its call", remote.waitFor(WAIT_MS, java.util.concurrent.TimeUnit.MILLISECONDS));
        String out = new String(Files.readAllBytes(dir.resolve("remote.out")), StandardCharsets.UTF_8);
        Check.isTrue("remote connected channels", out.contains("call connected channels"));
        Check.isTrue("remote idle: " + out, out.contains("call idle"));
        // The engine asked for an intra picture of the remote's video and answered the remote's
        // flow control with functionNotSupported.
        Check.isTrue("fast update at the remote: " + out, out.contains("video fast update requested"));
        Check.isTrue("flow control answered: " + out, out.contains("functionNotSupported received"));
    }
}
