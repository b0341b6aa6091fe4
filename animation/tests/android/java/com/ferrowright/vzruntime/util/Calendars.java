package com.ferrowright.vzruntime.util;

import com.ferrowright.vzruntime.Calls;
import com.ferrowright.vzruntime.Records;
import java.nio.Buffer;

public class Calendars {
    public int get(String field) { Calls.add("get " + field); return -7; }
    public Buffer getAvailableLocales() {
        Records r = new Records(3, 2);
        for (String l : new String[] {"de", "fr", "nb"})
            r.str("language", l).num("n", l.length());
        return r.buffer();
    }
}
