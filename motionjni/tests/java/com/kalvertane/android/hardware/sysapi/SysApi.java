// Java side of the motion daemon's system operations (natives in libqxr_sys_jni).
package com.kalvertane.android.hardware.sysapi;

public class SysApi {
    static {
        System.loadLibrary("qxr_sys_jni");
    }

    public static native int resetCal();
    public static native int selfTest();
    public static native int setBiasUpdateFunc(long mode);
    public static native int setSensors(long mask);
    public static native int getSensors(long[] sensors);
    public static native int getBiases(float[] biases);
    public static native int setBiases(float[] biases);
}
