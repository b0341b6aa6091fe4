// Test-only natives of the probe copy of the library (tests/jni/probe): raise an interface-layer
// event through the bridge's callback, and read the channel type the bridge last handed to the
// interface layer's media start, and make a stand-in camera deliver frames of another size.
package com.brightane.videotelephony;

final class EventProbe {
    private EventProbe() {}

    static native int raise(int event, int param, boolean withParam, int status);

    // Raised from a native thread; 1 when that thread stays attached to the VM afterwards.
    static native int raiseOnNativeThread(int event, int param, boolean withParam, int status);

    static native int lastStartMediaChannel();

    static native void cameraFrameSize(int id, int bytes);
}
