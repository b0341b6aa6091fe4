package com.ferrowright.vzruntime.app;

import com.ferrowright.vzruntime.Calls;
import com.ferrowright.vzruntime.Records;
import java.nio.Buffer;
import java.util.Arrays;

public class AppManager {
    public void setInstance(Object context) {}
    public void setVzCoreInstance(Object core) {}
    public Buffer getAllMainActivityInfo() {
        return new Records(2, 2).str("name", "a").num("size", 5).str("name", "b").num("size", 7).buffer();
    }
    public Buffer getApplicationInfo(String name) { return null; }
    public Buffer getActivityInfo(String p, String c) {
        // A row count of 0: the one-object reader reads the fields all the same.
        return new Records(0, 2).str("name", p + c).num("size", 5).buffer();
    }
    public boolean startActivity(String p, String c) { Calls.add("startActivity " + p + " " + c); return true; }
    public boolean startActivityByUri(String uri) { Calls.add("startActivityByUri " + uri); return true; }
    public boolean uninstallApplication(String name) { Calls.add("uninstall " + name); return true; }
    public void runDialActivity(String number, boolean call) { Calls.add("dial " + number + " " + call); }
    public void registerBroadCastReceiver(int handle, String[] actions, String[] categories, String handler, String s) {
        Calls.add("receiver " + Arrays.toString(actions) + " " + Arrays.toString(categories) + " " + handler + " " + s);
    }
    public void regBroadcastReceiver(int handle, String[] actions, String[] categories, String handler, String s) {
        Calls.add("reg " + handler.equals("onRegBCEvent" + handle));
    }

    @SuppressWarnings({"deprecation", "removal"})
    @Override
    public void finalize() {}
}
