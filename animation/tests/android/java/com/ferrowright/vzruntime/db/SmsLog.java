package com.ferrowright.vzruntime.db;

import com.ferrowright.vzruntime.Calls;
import com.ferrowright.vzruntime.Records;
import java.nio.Buffer;
import java.util.Arrays;

public class SmsLog {
    public void setInstance(Object context) {}
    public void setVzCoreInstance(Object core) {}
    public Buffer getRecord(int index) { return new Records(1, 2).str("title", "Lunch").num("at", 12).buffer(); }
    public Buffer getRecords(int from, int count, String[] projection) {
        Calls.add("records " + Arrays.toString(projection) + " " + from + " " + count);
        return new Records(2, 1).str("title", "Lunch").str("title", "Tea").buffer();
    }
    public void setSortBasis(String[] columns, String[] orders) { Calls.add("sort " + Arrays.toString(columns) + " " + Arrays.toString(orders)); }
    public void registerObserver(String what, int handle, String handler) { Calls.add("smslog observer " + what + " " + handler.equals("onEvent" + handle)); }

    @SuppressWarnings({"deprecation", "removal"})
    @Override
    public void finalize() {}
}
