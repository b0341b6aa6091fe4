package com.ferrowright.vzruntime.system;

public class Clock {
    public String getCurrentTimeMillis() { return "123456789012345678901234"; }
}
