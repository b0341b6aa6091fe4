// The call application's engine class as the natives bind it: the native methods, the
// argument objects' fields, and the event callback, which queues every event for the test.
package com.brightane.videotelephony;

import android.view.Surface;
import java.util.ArrayList;
import java.util.List;

public class VideoTelephonyEngine {
    public static class NonStandardIdentifier {
        public int objectIdentifierLength;
        public char[] objectIdentifier = new char[512];
        public byte T35CountryCode;
        public byte T35Extension;
        public int ManufacturerCode;
    }

    public static class VendorID {
        public int vendorIdType;
        public NonStandardIdentifier nonStandardIdentifier = new NonStandardIdentifier();
        public String productNumber;
        public String productVersion;
    }

    public static class CallPreferences {
        public int videoCodingFormat;
        public int videoCodingBitrate = 40000;
        public int videoFrameRate = 75;
        public int audioCodingFormat = 1;
        public int audioBitrate = 12200;
        public int intraFrameInterval = 4;
        public int intraFrameQPValue = 10;
        public boolean bEnableDeblockingFilter;
        public boolean bEnableDTX;
    }

    public static class VideoTelephonyOptions {
        public int terminalType = 128;
        public boolean bDisableMPEG4Codec;
        public boolean bDisableH263Codec;
        public boolean bDisableUIISupport;
        public boolean bDisableMaxPDUSize;
        public boolean bDisableSkewIndication;
        public boolean bDisableTSTOSupport;
        public boolean bDisableMUXLevelChange;
        public int vendorIdConfiguration = 2;
    }

    public static class UserInputIndication {
        public int userInputType;
        public NonStandardIdentifier nonStandardIdentifier = new NonStandardIdentifier();
        public int userStringLength;
        public char[] userString = new char[512];
    }

    public static class DataDumps {
        public boolean bEnableNWDataDumps;
        public boolean bEnableTxAVDataDumps;
        public boolean bEnableRxAVDataDumps;
    }

    public static class ModuleTraceLevel {
        public int VTelSTraceLevel;
        public int callControlTraceLevel;
        public int eVTelSTraceLevel;
        public int stack3g324mTraceLevel;
    }

    // One event as the library raised it.
    public static final class Event {
        public final int what, arg1, arg2;

        Event(int what, int arg1, int arg2) {
            this.what = what;
            this.arg1 = arg1;
            this.arg2 = arg2;
        }

        @Override
        public String toString() {
            return what + "(" + arg1 + "," + arg2 + ")";
        }
    }

    private final List<Event> events = new ArrayList<>();

    void postEventsFromNative(int what, int arg1, int arg2) {
        synchronized (events) {
            events.add(new Event(what, arg1, arg2));
            events.notifyAll();
        }
    }

    public List<Event> events() {
        synchronized (events) {
            return new ArrayList<>(events);
        }
    }

    // Waits (bounded) until an event of the kind has arrived; the first such event or null.
    public Event waitFor(int what, int arg1, long timeoutMs) throws InterruptedException {
        long deadline = System.currentTimeMillis() + timeoutMs;
        synchronized (events) {
            for (;;) {
                for (Event e : events) {
                    if (e.what == what && (arg1 < 0 || e.arg1 == arg1)) {
                        return e;
                    }
                }
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) {
                    return null;
                }
                events.wait(left);
            }
        }
    }

    public native void VTinit(VendorID vendorId, Surface preview, Surface remote, boolean loopback);
    public native int VTsetVideoTelephonyOptions(VideoTelephonyOptions options);
    // The same native for any object: the natives read fields by name, so an object without
    // them shows the bridge's NoSuchFieldException.
    public native int VTsetVideoTelephonyOptions(Object options);
    public native int VTsetTraceLevel(Object levels);
    public native int VTsetTraceLevel(ModuleTraceLevel levels);
    public native void VTenableDataDumps(DataDumps dumps);
    public native int VTprestart(CallPreferences prefs, int cameraId);
    public native int VTcallstart();
    public native int VTcallStop(boolean disconnectType);
    public native int VTstartMedia(int channelType);
    public native int VTsetTransmitMediaMode(int mode);
    public native int VTsetReceiveMediaMode(int mode);
    public native int VTsendUserInputIndication(UserInputIndication uii);
    public native void VTreceiveUserInputIndication(UserInputIndication uii);
    public native void VTgetRemoteVendorId(VendorID vendorId);
    public native void VTswitchFeature(int feature, int imageType, String path);
    public native void VTswitchCamera(int cameraId);
    public native int VTsetCameraIdNum(int frontCamera, int idNumber);
    public native void VTsetCameraParameter(String key, String value);
    public native String VTgetCameraParameter();
    public native void VTgetLastLocalFrame(byte[] frame);
    public native void VTgetLastRemoteFrame(byte[] frame);
    public native void VTSetNewSurface(Surface preview, Surface remote);
    public native void VTcleanup();
    public native void VTgetVersion();
}
