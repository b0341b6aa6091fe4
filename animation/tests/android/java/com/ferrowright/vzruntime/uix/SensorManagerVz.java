package com.ferrowright.vzruntime.uix;

import com.ferrowright.vzruntime.Calls;

public class SensorManagerVz {
    public void setInstance(Object context) {}
    public void setVzCoreInstance(Object core) {}
    public float[] getSensorValue() { return new float[] {0.5f, -1.0f, 9.81f}; }
    public void addListener(int handle, String handler, int type) { Calls.add("sensor addListener " + handler + " " + type); }
    public void removeListener(int handle) {}

    @SuppressWarnings({"deprecation", "removal"})
    @Override
    public void finalize() {}
}
