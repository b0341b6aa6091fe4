// Loading libbridgesnative when the service class lacks the native method: registration fails
// and the library refuses to load, so the service never runs without its natives.
package com.zjx.bridges;

import zjx.test.Check;

public final class UnregisteredLoadTest {
    public static void main(String[] args) {
        new BridgesService();
        Check.throwsA("load without the native method", UnsatisfiedLinkError.class,
                () -> System.loadLibrary("bridgesnative"));
        Check.finish();
    }
}
