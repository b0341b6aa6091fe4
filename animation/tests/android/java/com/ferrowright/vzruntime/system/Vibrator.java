package com.ferrowright.vzruntime.system;

import com.ferrowright.vzruntime.Calls;
import java.util.Arrays;

public class Vibrator {
    public void start(int ms) { Calls.add("start " + ms); }
    public void startWithPattern(long[] pattern, int repeat) { Calls.add("pattern " + Arrays.toString(pattern) + " " + repeat); }
    public void startWithCount(int a, int b, int c) { Calls.add("count " + a + " " + b + " " + c); }
    public void stop() { Calls.add("stop"); }
}
