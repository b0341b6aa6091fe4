// A script bitmap's pixels as the runtime hands them to Java: the buffer over the pixel memory
// and the bitmap's object handle.
package com.ferrowright.vzui.datainterface;

import java.nio.ByteBuffer;

public class VzBitmapInfo {
    public ByteBuffer m_oByteBuffer;
    public int m_nAddress;
}
