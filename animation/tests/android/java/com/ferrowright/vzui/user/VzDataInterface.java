// The data-interface class whose three natives the library registers.
package com.ferrowright.vzui.user;

import android.graphics.Bitmap;
import com.ferrowright.vzui.datainterface.VzBitmapInfo;

public class VzDataInterface {
    public native VzBitmapInfo nativeGetBufferForBitmap(int core, short width, short height, short pixelSize);
    public native VzBitmapInfo nativeGetBufferForBitmapWithExteralMemory(
            int core, short width, short height, short pixelSize, Bitmap bitmap);
    public native void nativeInvalidateBitmap(int bitmap);
}
