// The native bitmap calls over the Java bitmap object's fields (see android/bitmap.h). The
// pixels stay where the direct buffer keeps them: locking only hands out their address after
// checking that the buffer holds the bitmap's rows.
#include "android/bitmap.h"

namespace {

// Copies the Java object's fields into this record afresh for each getInfo or lockPixels call. The
// first reports them as they are, while the second checks them against the buffer before giving
// out its address. Nothing is kept between calls, so unlocking has only its arguments to check.
struct Fields {
    jint width = 0, height = 0, stride = 0, format = 0;
    void* pixels = nullptr;
    jlong capacity = -1;
};

// The bitmap's fields; false (an exception may be pending) when the object lacks one.
bool read(JNIEnv* env, jobject bitmap, Fields& f)
{
    if (env == nullptr || bitmap == nullptr)
        return false;
    jclass cls = env->GetObjectClass(bitmap);
    if (cls == nullptr)
        return false;
    jfieldID w = env->GetFieldID(cls, "mWidth", "I");
    // Each lookup runs only if the one before succeeded: a failed GetFieldID leaves an exception
    // pending, and further lookups are not allowed then. A null buf therefore covers all five
    // fields.
    jfieldID h = w != nullptr ? env->GetFieldID(cls, "mHeight", "I") : nullptr;
    jfieldID s = h != nullptr ? env->GetFieldID(cls, "mStride", "I") : nullptr;
    jfieldID fmt = s != nullptr ? env->GetFieldID(cls, "mFormat", "I") : nullptr;
    jfieldID buf
        = fmt != nullptr ? env->GetFieldID(cls, "mBuffer", "Ljava/nio/ByteBuffer;") : nullptr;
    env->DeleteLocalRef(cls);
    if (buf == nullptr)
        return false;
    f.width = env->GetIntField(bitmap, w);
    f.height = env->GetIntField(bitmap, h);
    f.stride = env->GetIntField(bitmap, s);
    f.format = env->GetIntField(bitmap, fmt);
    jobject buffer = env->GetObjectField(bitmap, buf);
    // A null buffer still counts as a successful read; pixels and capacity keep their defaults, so
    // getInfo works while lockPixels refuses.
    if (buffer != nullptr) {
        f.pixels = env->GetDirectBufferAddress(buffer);
        f.capacity = env->GetDirectBufferCapacity(buffer);
        env->DeleteLocalRef(buffer);
    }
    return true;
}

} // namespace

extern "C" int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info)
{
    Fields f;
    if (!read(env, bitmap, f))
        return env != nullptr && env->ExceptionCheck() ? ANDROID_BITMAP_RESULT_JNI_EXCEPTION
                                                       : ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    if (info != nullptr)
        *info = AndroidBitmapInfo{static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height),
            static_cast<uint32_t>(f.stride), f.format, 0};
    return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** pixels)
{
    Fields f;
    if (!read(env, bitmap, f))
        return env != nullptr && env->ExceptionCheck() ? ANDROID_BITMAP_RESULT_JNI_EXCEPTION
                                                       : ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    // The stride is widened before multiplying: 65536 bytes by 32768 rows is 2147483648, one more
    // than a jint holds. Negative sizes are refused first, as their product could pass the
    // capacity test.
    if (f.pixels == nullptr || f.width < 0 || f.height < 0 || f.stride < 0
        || f.capacity < static_cast<jlong>(f.stride) * f.height)
        return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    // A null pixels argument is accepted, and the call then only checks that the bitmap could be
    // locked.
    if (pixels != nullptr)
        *pixels = f.pixels;
    return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap)
{
    return env != nullptr && bitmap != nullptr ? ANDROID_BITMAP_RESULT_SUCCESS
                                               : ANDROID_BITMAP_RESULT_BAD_PARAMETER;
}
