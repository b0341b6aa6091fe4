package com.ferrowright.vzruntime.db;

import com.ferrowright.vzruntime.Calls;
import java.util.Arrays;

public class CustomDB {
    // Beyond the runtime's 31-bit integers.
    public long insertRecord(String[] columns, String[] values) { return 1L << 30; }
    public boolean createDB(String name, String[] columns) { Calls.add("createDB " + name + " " + Arrays.toString(columns)); return true; }
}
