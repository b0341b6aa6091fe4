// The runtime heap's totals.
package com.ferrowright.vzui.user;

public class EngineMemoryInfo {
    public long m_lCurrentTotalMemory;
    public long m_lCurrentAvailableMemory;
}
