// The bridge's side of the events, in a real JVM over the probe copy of the library: which
// interface-layer events reach postEventsFromNative and with what values, and the channel type
// that a wrong VTstartMedia argument is replaced by.
package com.brightane.videotelephony;

import java.util.ArrayList;
import java.util.List;
import zjx.test.Check;

public final class VideoTelephonyEventsTest {
    public static void main(String[] args) throws Exception {
        System.loadLibrary("brightane_videotelephony_probe");
        VideoTelephonyEngine e = new VideoTelephonyEngine();
        VideoTelephonyEngine.VendorID v = new VideoTelephonyEngine.VendorID();
        String oid = "DHV Software";
        v.nonStandardIdentifier.objectIdentifierLength = oid.length();
        oid.getChars(0, oid.length(), v.nonStandardIdentifier.objectIdentifier, 0);
        v.productNumber = "VLX-T350A";
        v.productVersion = "RK4_1.3.0";
        // The loopback test mode: no data channel is needed, and no call is made.
        e.VTinit(v, null, null, true);

        // Every event number, each with a parameter word of 100 + the event and a status of 7
        // (event 20 carries the remote terminal type as its status).
        int[] raised = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
            40, 65535};
        for (int event : raised) {
            Check.eq("callback result of event " + event, 0, EventProbe.raise(event, 100 + event, true, 7));
        }
        List<String> seen = new ArrayList<>();
        for (VideoTelephonyEngine.Event ev : e.events()) {
            seen.add(ev.what + ":" + ev.arg1 + ":" + ev.arg2);
        }
        List<String> want = new ArrayList<>();
        for (int event : raised) {
            boolean toJava = event <= 5 || (event >= 8 && event <= 12) || (event >= 14 && event <= 21);
            if (toJava) {
                want.add(event + ":" + (event == 20 ? 7 : 100 + event) + ":7");
            }
        }
        Check.eq("events that reach Java", want, seen);
        // Without a parameter the first value is 0; on this (Java) thread the callback leaves it
        // attached for the media-mode events.
        Check.eq("no parameter", 0, EventProbe.raise(16, 0, false, 0));
        Check.isTrue("receive mode event without a parameter", e.waitFor(16, 0, 1000) != null);

        // A worker thread is attached only while it delivers one event: whatever the event, the
        // callback leaves a thread it attached itself detached again.
        for (int event : new int[] {11, 16, 17, 5, 7, 13}) {
            Check.eq("worker thread attached after event " + event, 0,
                EventProbe.raiseOnNativeThread(event, 0, false, 0));
        }
        Check.eq("worker thread attached after a recording event with a parameter", 0,
            EventProbe.raiseOnNativeThread(11, 1, true, 0));

        // A channel type other than the four channel bits raises IllegalArgumentException and
        // starts media with channel type 0; a channel bit goes through as it is.
        try {
            e.VTstartMedia(2);
            Check.isTrue("no exception for channel type 2", false);
        } catch (IllegalArgumentException expected) {
            Check.eq("message", "Wrong Param to VTstartMedia", expected.getMessage());
        } catch (Exception other) {
            Check.eq("exception for channel type 2", "IllegalArgumentException", other.toString());
        }
        Check.eq("channel type handed on for 2", 0, EventProbe.lastStartMediaChannel());
        try {
            e.VTstartMedia(1);
        } catch (Exception outOfCall) {
            // Outside a call the interface layer may refuse it; what it was handed is the point.
        }
        Check.eq("channel type handed on for 1", 1, EventProbe.lastStartMediaChannel());
        Check.finish();
    }
}
