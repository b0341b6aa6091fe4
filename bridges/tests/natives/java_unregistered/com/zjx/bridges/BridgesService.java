// A service class without the native method: loading the natives against it must fail.
package com.zjx.bridges;

public class BridgesService {
}
