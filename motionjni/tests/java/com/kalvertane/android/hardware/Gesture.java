// One gesture the phone offers, filled in by the gesture manager's native enumeration.
package com.kalvertane.android.hardware;

public class Gesture {
    String mName;
    String mVendor;
    int mVersion;
    int mHandle;
    int mType;

    public String getName() { return mName; }
    public String getVendor() { return mVendor; }
    public int getVersion() { return mVersion; }
    public int getHandle() { return mHandle; }
    public int getType() { return mType; }
}
