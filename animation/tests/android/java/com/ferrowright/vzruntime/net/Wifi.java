package com.ferrowright.vzruntime.net;

import com.ferrowright.vzruntime.Calls;

public class Wifi {
    private int names;

    public String getWifiConnectedName() { return names++ == 0 ? null : ""; }
    public int getStatus() { throw new IllegalStateException("wifi down"); }
    public int getWepkey(String key) { Calls.add("wepkey " + key); return key == null ? -1 : key.length(); }
}
