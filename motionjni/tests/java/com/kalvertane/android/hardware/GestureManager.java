// Java side of the gesture bridge: enumerates gestures and reads gesture events from a
// sensor event queue of the sensor service (natives in libgestures_bridge_jni).
package com.kalvertane.android.hardware;

public class GestureManager {
    private static boolean sModuleInitialized;

    // Only the library here: its loader looks this class up (and so initializes it) while
    // registering the natives, before any of them can be called.
    static {
        System.loadLibrary("gestures_bridge_jni");
    }

    public GestureManager() {
        synchronized (GestureManager.class) {
            if (!sModuleInitialized) {
                nativeClassInit();
                gestures_module_init();
                sModuleInitialized = true;
            }
        }
    }

    public static native void nativeClassInit();
    public static native int gestures_module_init();
    public static native int gestures_module_get_next_gesture(Gesture gesture, int index);
    public static native int gestures_create_queue();
    public static native void gestures_destroy_queue(int queue);
    public static native boolean gestures_enable_gesture(int queue, String name, int handle, int rate);
    public static native int gestures_data_poll(int queue, int[] values, int[] status, long[] timestamp);
}
