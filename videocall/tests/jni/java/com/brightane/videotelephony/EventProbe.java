// Test-only natives of the probe copy of the library (tests/jni/probe): raise an interface-layer
// event through the bridge's callback, and read the channel type the bridge last handed to the
// interface layer's media start, make a stand-in camera deliver frames of another size, count
// the memory the library holds, and make display surfaces.
package com.brightane.videotelephony;

final class EventProbe {
    private EventProbe() {}

    static native int raise(int event, int param, boolean withParam, int status);

    // Raised from a native thread; 1 when that thread stays attached to the VM afterwards.
    static native int raiseOnNativeThread(int event, int param, boolean withParam, int status);

    static native int lastStartMediaChannel();

    static native void cameraFrameSize(int id, int bytes);

    // Turns the library's memory accounting on or off; 0 when done.
    static native int countMemory(boolean on);

    // The bytes the library holds of what it allocated since the accounting was turned on.
    static native long heldBytes();

    // The handle of a new display surface.
    static native int newSurface();
}
