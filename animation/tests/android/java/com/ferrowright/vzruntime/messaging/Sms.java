package com.ferrowright.vzruntime.messaging;

import com.ferrowright.vzruntime.Calls;
import java.util.Arrays;

public class Sms {
    public void setInstance(Object context) {}
    public void setVzCoreInstance(Object core) {}
    public boolean setMessage(String text) { Calls.add("setMessage " + text); return true; }
    public boolean send() { Calls.add("send"); return true; }
    public void runSmsView(String[] to, String text) { Calls.add("smsview " + Arrays.toString(to) + " " + text); }
    public static int lastHandle;
    public void addListener(int handle, String handler) {
        lastHandle = handle;
        Calls.add("sms addListener " + handler.equals("onSmsSent" + handle));
    }
    public void removeListener(int handle) { Calls.add("sms removeListener " + (handle == lastHandle)); }

    @SuppressWarnings({"deprecation", "removal"})
    @Override
    public void finalize() {}
}
