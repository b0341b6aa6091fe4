package com.ferrowright.vzruntime.db;

import com.ferrowright.vzruntime.Calls;
import java.util.Arrays;

public class CalendarBook {
    public void registerObserver(int handle, String handler) { Calls.add("calendar observer " + handle + " " + handler); }
    public void runNewEventWithDurationAll(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j) {
        Calls.add("event " + Arrays.toString(new int[] {a, b, c, d, e, f, g, h, i, j}));
    }
    public String getFormattedDateRange(String from, String to) { return null; }
}
