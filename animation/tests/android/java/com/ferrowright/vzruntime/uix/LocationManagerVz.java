package com.ferrowright.vzruntime.uix;

import com.ferrowright.vzruntime.Calls;

// No bearingTo: its member must do nothing while the others work.
public class LocationManagerVz {
    public double toDistance(double a, double b) { Calls.add("toDistance " + a + " " + b); return a + b + 0.25; }
    public double distanceBetween(double a, double b, double c, double d) { return a * 1000 + b * 100 + c * 10 + d; }
    public float[] getLocationValue() { return null; }
    public void addListener(int handle, String handler, int a, int b) { Calls.add("location addListener " + handler + " " + a + " " + b); }
    public boolean removeListener() { return true; }
}
