package com.ferrowright.vzui.datainterface;

// A script string the runtime made for a record set: its handle goes into a kind-5 field.
public class VzStringInfo {
    public int m_nAddress;
}
