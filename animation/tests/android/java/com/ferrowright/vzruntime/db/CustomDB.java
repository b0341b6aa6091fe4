package com.ferrowright.vzruntime.db;

public class CustomDB {
    // Beyond the runtime's 31-bit integers.
    public long insertRecord(String[] columns, String[] values) { return 1L << 30; }
}
