package com.ferrowright.vzruntime.system;

import com.ferrowright.vzruntime.Calls;
import com.ferrowright.vzui.VzCore;

public class Battery {
    public static int made;
    public static int lastHandle;
    public static String lastHandler;

    public static final java.util.List<java.lang.ref.WeakReference<Battery>> all = new java.util.ArrayList<>();

    public Battery() { ++made; all.add(new java.lang.ref.WeakReference<>(this)); Calls.add("Battery new"); }
    public void setInstance(Object context) { Calls.add("Battery context " + context); }
    public void setVzCoreInstance(Object core) { Calls.add("Battery core " + (core instanceof VzCore)); }
    public boolean isCharging() { Calls.add("isCharging"); return true; }
    public int getBatteryLevel() { return 77; }
    public int getBatteryTemperature() { return 31; }
    public void addListener(int handle, String handler) {
        lastHandle = handle;
        lastHandler = handler;
        Calls.add("Battery addListener " + handler.equals("onBatteryEvent" + handle));
    }
    public void removeListener(int handle) { Calls.add("Battery removeListener " + (handle == lastHandle)); }

    @SuppressWarnings({"deprecation", "removal"})
    @Override
    public void finalize() { Calls.add("Battery finalize"); }
}
