package com.ferrowright.vzruntime.system;

import com.ferrowright.vzruntime.Calls;

public class Registry {
    public int getNumber(String name, int fallback) { return 65536; }
    public boolean getBoolean(String name, boolean fallback) { Calls.add("getBoolean " + name + " " + fallback); return fallback; }
}
