package com.zjx.rvq;

// The service side the native library registers with: the natives it provides and the
// callbacks the core makes, recorded for the test.
public class RVQService {
    public native boolean InitializeNative();
    public native void TerminateNative();
    public native void EnableServiceNative(int type);
    public native void DisableServiceNative(int type);
    public native String GetModelNative();

    public volatile int connections = 0;
    public volatile String password = "pc-link";

    public void notifyConnection(boolean connected) {
        connections += connected ? 1 : -1;
    }

    public String getPassword() {
        return password;
    }
}
