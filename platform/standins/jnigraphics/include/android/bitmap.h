// The platform's native bitmap access (the NDK's jnigraphics calls), which Debian does not
// package. Here a bitmap is the Java object of the platform class android.graphics.Bitmap as
// the Java side provides it: its pixels in a direct java.nio.ByteBuffer field "mBuffer", its
// size in the int fields "mWidth" and "mHeight", its row size in "mStride" and its format in
// "mFormat" (the ANDROID_BITMAP_FORMAT_* codes below).
#ifndef ZJX_STANDIN_ANDROID_BITMAP_H
#define ZJX_STANDIN_ANDROID_BITMAP_H

#include <jni.h>

#include <cstdint>

enum {
    ANDROID_BITMAP_RESULT_SUCCESS = 0,
    ANDROID_BITMAP_RESULT_BAD_PARAMETER = -1,
    ANDROID_BITMAP_RESULT_JNI_EXCEPTION = -2,
    ANDROID_BITMAP_RESULT_ALLOCATION_FAILED = -3,
};

enum AndroidBitmapFormat {
    ANDROID_BITMAP_FORMAT_NONE = 0,
    ANDROID_BITMAP_FORMAT_RGBA_8888 = 1,
    ANDROID_BITMAP_FORMAT_RGB_565 = 4,
    ANDROID_BITMAP_FORMAT_RGBA_4444 = 7,
    ANDROID_BITMAP_FORMAT_A_8 = 8,
};

struct AndroidBitmapInfo {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    int32_t format;
    uint32_t flags;
};

extern "C" {
int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info);
int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** pixels);
int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap);
}

#endif
