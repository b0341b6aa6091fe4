package com.ferrowright.vzruntime.system;

import com.ferrowright.vzruntime.Calls;

public class Control {
    public void addListener(int handle, String handler) { Calls.add("control addListener " + handler.equals("onEvent" + handle)); }
}
