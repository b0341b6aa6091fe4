// The PC-sync application's USB connection class as far as its natives go: the methods that
// libqxFIFO binds by name.
package com.quillmarkers.sync.obex.connection;

public class UsbConnection {
    static {
        System.loadLibrary("qxFIFO");
    }

    public native int nativeInitialize();
    public native int nativeReadData(byte[] buffer, int offset, int count);
    public native int nativeWriteData(byte[] buffer, int count);
    public native int nativeDisconnected();
    public native int nativeFinalize();
}
