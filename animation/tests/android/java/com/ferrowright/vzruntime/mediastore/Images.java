package com.ferrowright.vzruntime.mediastore;

import com.ferrowright.vzruntime.Calls;
import com.ferrowright.vzruntime.Records;
import com.ferrowright.vzui.VzCore;
import com.ferrowright.vzui.datainterface.VzBitmapInfo;
import java.nio.Buffer;

// Pictures are BitmapData objects the runtime makes at Java's request, named by their handle.
public class Images {
    private VzCore core;

    public void setInstance(Object context) {}
    public void setVzCoreInstance(Object core) { this.core = (VzCore) core; }
    public Buffer createBitmapFromPath(String path, int width, int height) {
        VzBitmapInfo info = core.nativeGetBufferForBitmap(core.handle, (short) width, (short) height, (short) 4);
        for (int i = 0; i < width * height; ++i)
            info.m_oByteBuffer.putInt(i * 4, 0x11223344);
        return new Records(1, 1).num("bitmap", info.m_nAddress).buffer();
    }
    public Buffer decodeFile(String path) { return new Records(1, 1).num("bitmap", 0).buffer(); }
    public int asyncCreateBitmapFromPath(String path, int w, int h, int target, String handler, String tag) {
        Calls.add("async " + path + " " + target + " " + handler.equals("createBitmapPathEvent" + target) + " " + tag);
        return 42;
    }

    @SuppressWarnings({"deprecation", "removal"})
    @Override
    public void finalize() {}
}
