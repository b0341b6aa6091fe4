// Java side of the glyph recogniser in the motion daemon (natives in libgestures_bridge_jni).
package com.kalvertane.android.hardware;

public class glyphapiJNI {
    static {
        System.loadLibrary("gestures_bridge_jni");
    }

    public static native int QXSetGlyphProbThresh(int threshold);
    public static native int QXSetGlyphSpeedThresh(int threshold);
    public static native int QXAddGlyph(int glyphId);
    public static native int QXStartGlyph();
    public static native int QXStopGlyph();
    public static native int QXClearGlyph();
    public static native int QXLoadGlyphs(short[] library);
    public static native int QXStoreGlyphs(short[] library, int[] length);
    public static native int QXGetGlyph(int index, int[] x, int[] y);
    public static native int QXGetGlyphLength(int[] length);
    public static native int QXGetLibraryLength(int[] length);
    public static native int QXBestGlyph(int[] glyphId);
}
