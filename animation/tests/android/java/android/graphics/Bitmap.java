// Stand-in of the platform class: its pixels in a direct buffer, as the native bitmap access
// reads them.
package android.graphics;

import java.nio.ByteBuffer;

public class Bitmap {
    public static final int FORMAT_RGBA_8888 = 1, FORMAT_RGB_565 = 4;
    public final int mWidth, mHeight, mStride, mFormat;
    public final ByteBuffer mBuffer;

    public Bitmap(int width, int height, int format) {
        mWidth = width;
        mHeight = height;
        mFormat = format;
        mStride = width * (format == FORMAT_RGB_565 ? 2 : 4);
        mBuffer = ByteBuffer.allocateDirect(mStride * height);
    }
}
