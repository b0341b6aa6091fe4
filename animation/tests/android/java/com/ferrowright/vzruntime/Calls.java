// What the phone-service stand-ins were asked, in order, for the binding test to compare.
package com.ferrowright.vzruntime;

import java.util.ArrayList;
import java.util.List;

public final class Calls {
    private static final List<String> log = new ArrayList<>();

    public static synchronized void add(String call) { log.add(call); }

    // Everything recorded since the last take.
    public static synchronized List<String> take() {
        List<String> all = new ArrayList<>(log);
        log.clear();
        return all;
    }

    private Calls() {}
}
