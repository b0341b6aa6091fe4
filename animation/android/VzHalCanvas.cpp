// Canvas entries of the host table: the Java host object describes its canvas (size, mode,
// pixel format) and hands over its pixels as an int array or a direct buffer; the runtime draws
// into them and asks Java to show the rectangles it changed.
#include "VzHalCanvas.h"

#include <android/bitmap.h>

#include "VzHost.h"

namespace {

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

constexpr jint kModeSoftware = 1;
constexpr jint kModeSoftwareToo = 4;
constexpr jint kModeGL = 2;
constexpr jint kFormatRGBA = 2;
constexpr jint kLevelBitmap = 7; // above it the canvas is a bitmap

// The pixels of an int-array canvas handed over earlier go back into the array; the runtime no
// longer draws into them.
void releaseColorArray(JNIEnv* env, _vzHostData* host)
{
    if (host->colorArray == nullptr)
        return;
    if (host->colorElements != nullptr)
        env->ReleaseIntArrayElements(host->colorArray, host->colorElements, 0);
    env->DeleteGlobalRef(host->colorArray);
    host->colorArray = nullptr;
    host->colorElements = nullptr;
}

jint callInt(JNIEnv* env, jobject thiz, VzMethod m, bool& failed)
{
    if (failed || vzMethod(m) == nullptr) {
        failed = true;
        return 0;
    }
    const jint v = env->CallIntMethod(thiz, vzMethod(m));
    failed = env->ExceptionCheck() != JNI_FALSE; // left pending for the native's caller
    return v;
}

jboolean callBool(JNIEnv* env, jobject thiz, VzMethod m, bool& failed)
{
    if (failed || vzMethod(m) == nullptr) {
        failed = true;
        return JNI_FALSE;
    }
    const jboolean v = env->CallBooleanMethod(thiz, vzMethod(m));
    failed = env->ExceptionCheck() != JNI_FALSE;
    return v;
}

jobject callObject(JNIEnv* env, jobject thiz, VzMethod m, bool& failed)
{
    if (failed || vzMethod(m) == nullptr) {
        failed = true;
        return nullptr;
    }
    jobject v = env->CallObjectMethod(thiz, vzMethod(m));
    failed = env->ExceptionCheck() != JNI_FALSE;
    return failed ? nullptr : v;
}

} // namespace

void vzHalGanvasGet(void* user, HNCanvas* canvas)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || canvas == nullptr)
        return;
    bool failed = false;
    const jint width = callInt(env, host->thiz, kMidGetWidth, failed);
    if (failed)
        return;
    canvas->width = static_cast<uint16_t>(width);
    const jint height = callInt(env, host->thiz, kMidGetHeight, failed);
    if (failed)
        return;
    canvas->height = static_cast<uint16_t>(height);
    const jint mode = callInt(env, host->thiz, kMidGetMode, failed);
    if (failed)
        return;
    if (mode != kModeSoftware && mode != kModeSoftwareToo) {
        if (mode == kModeGL) {
            canvas->pixelFormat = kHNPixelFormatGL;
            canvas->pixels = nullptr;
        }
        host->canvas = *canvas;
        return;
    }
    const jint format = callInt(env, host->thiz, kMidGetCanvasPixelFormat, failed);
    if (failed)
        return;
    const uint32_t bytesPerPixel = format == kFormatRGBA ? 4 : 2;
    canvas->pixelFormat = format == kFormatRGBA ? kHNPixelFormatR8G8B8A8BE : kHNPixelFormatR5G6B5;
    canvas->stride = static_cast<uint16_t>(canvas->width * bytesPerPixel);
    const jint level = callInt(env, host->thiz, kMidGetAndroidVersion, failed);
    if (failed)
        return;
    // Memory the runtime will write: a canvas smaller than its size says is refused.
    const jlong needed = static_cast<jlong>(canvas->stride) * canvas->height;
    if (callBool(env, host->thiz, kMidGetUsedColorArray, failed) != JNI_FALSE && !failed) {
        auto array = static_cast<jintArray>(callObject(env, host->thiz, kMidGetColorArray, failed));
        if (array == nullptr)
            return;
        releaseColorArray(env, host);
        const jlong words = env->GetArrayLength(array);
        if (words * 4 < static_cast<jlong>(canvas->width) * canvas->height * 4) {
            env->DeleteLocalRef(array);
            return;
        }
        // The elements stay with the runtime until the next get (or the instance's end); what
        // it draws is committed to the array before every refresh.
        host->colorArray = static_cast<jintArray>(env->NewGlobalRef(array));
        env->DeleteLocalRef(array);
        if (host->colorArray == nullptr)
            return;
        host->colorElements = env->GetIntArrayElements(host->colorArray, nullptr);
        if (host->colorElements == nullptr) {
            releaseColorArray(env, host);
            return;
        }
        canvas->pixels = host->colorElements;
        canvas->pixelFormat = kHNPixelFormatA8R8G8B8;
        canvas->stride = static_cast<uint16_t>(canvas->width * 4);
        host->canvas = *canvas;
        return;
    }
    if (failed)
        return;
    if (level > kLevelBitmap) {
        jobject bitmap = callObject(env, host->thiz, kMidGetBitmap, failed);
        if (bitmap == nullptr)
            return;
        // The pixels stay at their address until the next reset: Java keeps the bitmap alive.
        AndroidBitmapInfo info{};
        void* pixels = nullptr;
        const bool usable = AndroidBitmap_getInfo(env, bitmap, &info) == 0
            && static_cast<jlong>(info.stride) * info.height >= needed
            && info.stride >= canvas->stride && AndroidBitmap_lockPixels(env, bitmap, &pixels) == 0
            && pixels != nullptr;
        if (pixels != nullptr)
            (void)AndroidBitmap_unlockPixels(env, bitmap);
        env->DeleteLocalRef(bitmap);
        if (!usable)
            return;
        releaseColorArray(env, host);
        canvas->pixels = pixels;
        host->canvas = *canvas;
        return;
    }
    jobject buffer = callObject(env, host->thiz, kMidGetBuffer, failed);
    if (buffer == nullptr)
        return;
    void* pixels = env->GetDirectBufferAddress(buffer);
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    env->DeleteLocalRef(buffer);
    if (pixels == nullptr || capacity < needed)
        return;
    releaseColorArray(env, host);
    canvas->pixels = pixels;
    host->canvas = *canvas;
}

void vzHalGanvasRefresh(void* user, const YLRect* rect)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || rect == nullptr || vzMethod(kMidRefreshCanvas) == nullptr)
        return;
    if (host->colorArray != nullptr && host->colorElements != nullptr)
        env->ReleaseIntArrayElements(host->colorArray, host->colorElements, JNI_COMMIT);
    if (jobject r = vzNewRect(env, rect->xmin, rect->ymin, rect->xmax, rect->ymax)) {
        env->CallVoidMethod(host->thiz, vzMethod(kMidRefreshCanvas), r);
        (void)env->ExceptionCheck(); // left pending for the native's caller
        env->DeleteLocalRef(r);
    }
}

int32_t vzHalGanvasDrawBackground(void*, const YLRect*) { return 0; }

int32_t vzHALCanvasLock(void* user) { return vzCallAnswered(user, kMidLockCanvas); }

void vzHALCanvasUnlock(void* user) { vzCallVoid(user, kMidUnlockCanvas); }

void vzHalCanvas_release(JNIEnv* env, _vzHostData* host)
{
    if (env != nullptr && host != nullptr)
        releaseColorArray(env, host);
}
