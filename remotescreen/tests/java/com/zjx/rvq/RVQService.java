package com.zjx.rvq;

import java.util.ArrayList;
import java.util.List;

// The service side the native library registers with: the natives it provides and the
// callbacks the core makes, recorded for the test.
public class RVQService {
    public native boolean InitializeNative();
    public native void TerminateNative();
    public native void EnableServiceNative(int type);
    public native void DisableServiceNative(int type);
    public native void SendErrorContextNative(int code);
    public native void SendEditableContextNative(boolean editable);
    public native void SendPathContextNative(String path);
    public native void SendOTAContextNative(int code, String number, String name);
    public native void SendAlarmContextNative(int code, String date);
    public native void SetSwivelNative(int status);
    public native void ScreenOnOffNative(boolean on);
    public native void ConnectionNative(int type, boolean connected);
    public native void DataReceivedNative(byte[] data, int count);
    public native void ProtectContentNative(boolean on);
    public native String GetModelNative();

    public volatile int connections = 0;
    public volatile String password = "pc-link";
    public final List<String> calls = new ArrayList<>();

    private synchronized void record(String call) {
        calls.add(call);
        notifyAll();
    }

    // Waits up to five seconds for a recorded call.
    public synchronized boolean waitFor(String call) throws InterruptedException {
        long end = System.currentTimeMillis() + 5000;
        while (!calls.contains(call) && System.currentTimeMillis() < end) {
            wait(100);
        }
        return calls.contains(call);
    }

    // Waits up to five seconds for a recorded call that starts with prefix.
    public synchronized boolean waitForStart(String prefix) throws InterruptedException {
        long end = System.currentTimeMillis() + 5000;
        while (System.currentTimeMillis() < end) {
            for (String call : calls) {
                if (call.startsWith(prefix)) {
                    return true;
                }
            }
            wait(100);
        }
        return false;
    }

    // Waits up to five seconds until a call has been recorded n times.
    public synchronized boolean waitForCount(String call, int n) throws InterruptedException {
        long end = System.currentTimeMillis() + 5000;
        while (java.util.Collections.frequency(calls, call) < n && System.currentTimeMillis() < end) {
            wait(100);
        }
        return java.util.Collections.frequency(calls, call) >= n;
    }

    public void notifyConnection(boolean connected) {
        connections += connected ? 1 : -1;
        record("connected " + connected);
    }

    public String getPassword() {
        return password;
    }

    public void invokeAction(String path, boolean open) { record("invoke " + path + " " + open); }
    public void requestContext(int x, int y) { record("context " + x + " " + y); }
    public void btListen(boolean listen) { record("listen " + listen); }
    public void btWrite(byte[] data) {
        StringBuilder hex = new StringBuilder();
        for (byte b : data) {
            hex.append(String.format("%02x", b & 0xff));
        }
        record("write " + hex);
    }
    public void setOrientation(boolean flag) { record("orientation " + flag); }
    public void turnScreenOn(int ms) { record("screen on " + ms); }
    public void commitText(String text) { record("text " + text); }
    public void injectKeyEvent(boolean up, int android, int linux) {
        record("key " + up + " " + android + " " + linux);
    }
    public void injectMotionEvent(int action, int x, int y) {
        record("touch " + action + " " + x + " " + y);
    }
    public void getModelInfo(String out) { record("model info"); }
}
