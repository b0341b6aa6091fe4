// EGL entries of the host table over the Java host object. The handles the runtime gets are a
// dummy (1): Java holds the real EGL objects.
#include "VzHalEGL.h"

#include "HNEmbed.h"
#include "VzHost.h"

namespace {

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

void* const kDummyHandle = reinterpret_cast<void*>(1);

// A boolean method of the host object: its answer, false when it cannot be called or threw
// (the exception is left for the native's caller).
bool callBoolean(void* user, VzMethod method)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(method) == nullptr)
        return false;
    const jboolean answer = env->CallBooleanMethod(host->thiz, vzMethod(method));
    return env->ExceptionCheck() == JNI_FALSE && answer != JNI_FALSE;
}

} // namespace

int32_t vzHalEGLInitialize(void* user, int32_t, void** display, void** surface, void** context)
{
    if (!callBoolean(user, kMidEglInitialize))
        return 0;
    for (void** out : {display, surface, context})
        if (out != nullptr)
            *out = kDummyHandle;
    return 1;
}

int32_t vzHalEGLTerminate(void* user) { return callBoolean(user, kMidEglTerminate) ? 1 : 0; }

int32_t vzHalEGLMakeCurrent(void*, void*, void*) { return 1; }

int32_t vzHalEGLSwapBuffers(void* user, int32_t)
{
    const _vzHostData* host = hostOf(user);
    // A paused instance shows what it showed: no swap reaches Java.
    if (host != nullptr && host->core != nullptr && vzCore_isPaused(host->core))
        return 1;
    return callBoolean(user, kMidEglSwap) ? 1 : 0;
}

int32_t vzHalEGLResetSurface(void* user, void**)
{
    return callBoolean(user, kMidResetSurface) ? 1 : 0;
}

void vzHalEGLGetSurfaceSize(void* user, int32_t* width, int32_t* height)
{
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(kMidGetWidth) == nullptr || vzMethod(kMidGetHeight) == nullptr)
        return;
    const jint w = env->CallIntMethod(host->thiz, vzMethod(kMidGetWidth));
    if (env->ExceptionCheck())
        return;
    const jint h = env->CallIntMethod(host->thiz, vzMethod(kMidGetHeight));
    if (env->ExceptionCheck())
        return;
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
}

void vzHalEGLSetStereoProperty(void*, int32_t) { } // no stereo screen

// The boolean Java answers is not consulted: only a missing environment or an exception
// refuses the frame.
int32_t vzHALEGLLockSurface(void* user) { return vzCallAnswered(user, kMidLockSurface); }

void vzHALEGLUnlockSurface(void* user) { vzCallVoid(user, kMidUnlockSurface); }
