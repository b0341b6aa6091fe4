package com.ferrowright.vzruntime.db;

import com.ferrowright.vzruntime.Calls;

public class CalendarBook {
    public void registerObserver(int handle, String handler) { Calls.add("calendar observer " + handle + " " + handler); }
}
