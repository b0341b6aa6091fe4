// Camera faults as the call application sees them, in a real JVM over the probe copy of the
// library, first in its loopback test mode (no data channel), then in a call: a camera that cannot be connected is
// reported by the camera-started event with the grabber's code and leaves nothing running; a
// switch away from a camera that stops delivering usable frames brings pictures back from the
// working one; a switch to a camera that is missing leaves the engine able to stop and clean up
// as usual.
//   args: data-channel link path, remote terminal program, its configuration
package com.brightane.videotelephony;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import zjx.test.Check;

public final class VideoTelephonyCameraTest {
    private static final long WAIT_MS = 20000;
    // The grabber's code for a camera that cannot be connected.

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

    // The luma of the newest camera picture (the stand-in's frame n has luma n everywhere).
    static int luma(VideoTelephonyEngine e) {
        byte[] frame = new byte[38016];
        e.VTgetLastLocalFrame(frame);
        return frame[0] & 0xff;
    }

    // Waits (bounded) until the camera picture changes from the one given; the new luma or -1.
    static int nextPicture(VideoTelephonyEngine e, int from) {
        long deadline = System.currentTimeMillis() + WAIT_MS;
        while (System.currentTimeMillis() < deadline) {
            int now = luma(e);
            if (now != from) {
                return now;
            }
            Thread.onSpinWait();
        }
        return -1;
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("brightane_videotelephony_probe");
        if (args.length > 0 && args[0].equals("--end-in-call")) {
            endInCall();
            return;
        }
        // In a call with the stand-in remote terminal: a working front camera, then a switch to
        // the back camera while the front one has stopped, then to a back camera that is missing.
        Path line = Paths.get(args[0]);
        Path dir = Files.createTempDirectory("vtcamera");
        Path ptyFile = dir.resolve("pty");
        Process remote = new ProcessBuilder(args[1], "--config", args[2], "--pty", ptyFile.toString(),
                "--reverse-bits", "--seconds", "60")
                .redirectErrorStream(true).redirectOutput(dir.resolve("remote.out").toFile()).start();
        try {
            Check.isTrue("remote terminal named its pty",
                    Check.untilFileHolds(ptyFile, WAIT_MS, () -> Files.exists(ptyFile) && Files.size(ptyFile) > 0));
            String pty = new String(Files.readAllBytes(ptyFile), StandardCharsets.US_ASCII).trim();
            Files.deleteIfExists(line);
            Files.createSymbolicLink(line, Paths.get(pty));
            inCall(new VideoTelephonyEngine());
        } finally {
            remote.destroy();
            remote.waitFor();
        }

        VideoTelephonyEngine e = new VideoTelephonyEngine();
        e.VTinit(vendor(), null, null, true);

        // Camera id 4 is a valid number that no camera answers to.
        Check.eq("camera numbering", 0, e.VTsetCameraIdNum(4, 4));
        e.VTprestart(new VideoTelephonyEngine.CallPreferences(), 0);
        // The camera that cannot be opened hangs the call up as the user's hang-up does, the
        // pre-start still under way: the clean-up comes without a hang-up from here, and no
        // camera start is reported.
        Check.isTrue("clean-up done by the failed camera: " + kinds(e),
                e.waitFor(10, -1, WAIT_MS) != null);
        Check.isTrue("no camera start: " + kinds(e), !kinds(e).contains(18));
        // Nothing was running, so no camera stop is reported.
        Check.isTrue("no camera stop: " + kinds(e), !kinds(e).contains(19));
        e.VTcallStop(false); // hung up already: ignored
        e.VTcleanup();

        // A program that dies of an uncaught exception in a call, media flowing, without
        // hanging up or cleaning up: the process ends as the exception says, and the engine's
        // threads, still running while the process tears itself down, touch nothing freed.
        for (int run = 0; run < 3; ++run) {
            List<String> command = new ArrayList<>();
            command.add(ProcessHandle.current().info().command().orElse("java"));
            command.add("-Xss2m");
            command.add("-Xshare:off");
            command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
            command.add("-cp");
            command.add(System.getProperty("java.class.path"));
            command.add(VideoTelephonyCameraTest.class.getName());
            command.add("--end-in-call");
            Path out = dir.resolve("end-in-call-" + run + ".out");
            Process child = new ProcessBuilder(command).redirectErrorStream(true)
                    .redirectOutput(out.toFile()).start();
            boolean ended = child.waitFor(WAIT_MS, java.util.concurrent.TimeUnit.MILLISECONDS);
            if (!ended) {
                child.destroyForcibly();
            }
            String text = new String(Files.readAllBytes(out), StandardCharsets.UTF_8);
            Check.isTrue("the program in a call ends", ended);
            Check.isTrue("it ends of its exception: " + text,
                    text.contains("Exception in thread \"main\" java.lang.IllegalStateException: ends in a call"));
            Check.isTrue("and of nothing else: " + text, !text.contains("AddressSanitizer")
                    && !text.contains("runtime error") && !text.contains("SIGSEGV") && !text.contains("hs_err"));
            Check.eq("its exit status", 1, ended ? child.exitValue() : -1);
        }
        Check.finish();
    }

    // The child program: a loopback call with media both ways, then an uncaught exception.
    static void endInCall() throws Exception {
        VideoTelephonyEngine e = new VideoTelephonyEngine();
        e.VTinit(vendor(), null, null, true);
        e.VTprestart(new VideoTelephonyEngine.CallPreferences(), 0);
        if (e.waitFor(2, -1, WAIT_MS) == null) {
            throw new AssertionError("no pre-start");
        }
        e.VTcallstart();
        for (int bit : new int[] {1, 4, 16, 64}) {
            if (e.waitFor(0, bit, WAIT_MS) == null) {
                throw new AssertionError("channel " + bit + " not opened: " + kinds(e));
            }
        }
        e.VTstartMedia(16);
        e.VTstartMedia(64);
        if (e.waitFor(3, -1, WAIT_MS) == null) {
            throw new AssertionError("no call start: " + kinds(e));
        }
        throw new IllegalStateException("ends in a call");
    }

    static void inCall(VideoTelephonyEngine e) throws Exception {
        e.VTinit(vendor(), null, null, false);
        Check.eq("options", 0, e.VTsetVideoTelephonyOptions(new VideoTelephonyEngine.VideoTelephonyOptions()));
        Check.eq("camera numbering", 0, e.VTsetCameraIdNum(1, 0));
        e.VTprestart(new VideoTelephonyEngine.CallPreferences(), 0);
        Check.isTrue("pre-start done", e.waitFor(2, -1, WAIT_MS) != null);
        VideoTelephonyEngine.Event started = e.waitFor(18, -1, WAIT_MS);
        Check.isTrue("camera started", started != null && started.arg2 == 0);
        e.VTcallstart();
        for (int bit : new int[] {1, 4, 16, 64}) {
            Check.isTrue("channel " + bit + " opened", e.waitFor(0, bit, WAIT_MS) != null);
        }
        e.VTstartMedia(16);
        e.VTstartMedia(64);
        Check.isTrue("call started", e.waitFor(3, -1, WAIT_MS) != null);
        String front = e.VTgetCameraParameter();
        Check.isTrue("front camera previews: " + front,
                front.contains("preview-size=176x144") && front.contains("video-input=1"));
        int first = nextPicture(e, luma(e));
        Check.isTrue("front camera delivers", first >= 0 && nextPicture(e, first) >= 0);

        // The front camera (id 1) stops giving frames the grabber can take: they are dropped.
        EventProbe.cameraFrameSize(1, 0);
        // A switch to the working back camera (its id's text as video input) restarts the preview
        // from black (luma 0), and its pictures (luma 1, 2, ...) come through.
        e.VTswitchCamera(1);
        String back = e.VTgetCameraParameter();
        Check.isTrue("back camera previews: " + back,
                back.contains("preview-size=176x144") && back.contains("video-input=0"));
        int resumed = nextPicture(e, 0);
        Check.isTrue("back camera delivers", resumed >= 0 && nextPicture(e, resumed) >= 0);
        EventProbe.cameraFrameSize(1, 38016);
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
    }
}
