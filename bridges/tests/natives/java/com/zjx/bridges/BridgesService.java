// The Java bridges service's native entry as the service declares it: the natives register
// themselves on this class when libbridgesnative is loaded.
package com.zjx.bridges;

public class BridgesService {
    static {
        System.loadLibrary("bridgesnative");
    }

    native String sendNativeCommandInternal(String command);
}
