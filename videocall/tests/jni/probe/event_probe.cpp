// Test-only natives, built into a copy of the library beside its own natives: they raise an
// interface-layer event through the bridge's event callback, as the engine's threads do, and
// tell which channel type the bridge handed to the interface layer's media start (that call is
// wrapped at link time and goes on to the real one). A third makes a stand-in camera faulty;
// the last ones turn on the library's memory accounting, read what it holds, and make surfaces.
#include <jni.h>

#include <atomic>
#include <thread>

#include "DHVSWVTIL_API.h"
#include "M4OSA_Memory.h"
#include "vtandroid/vtandroid.h"

M4OSA_ERR DHVSWVTJNI_CallBack(
    M4OSA_Void* user, M4OSA_UInt32 event, M4OSA_Void* param, M4OSA_UInt32 status);

namespace {
std::atomic<jint> gLastChannel{-1};
}

// DHVSWVTIL_startMedia(DHVSWVTIL_Context*, M4OSA_UInt32), by its linkage name.
extern "C" M4OSA_ERR __real__Z20DHVSWVTIL_startMediaP17DHVSWVTIL_Contextj(
    DHVSWVTIL_Context* context, M4OSA_UInt32 channelType);
extern "C" M4OSA_ERR __wrap__Z20DHVSWVTIL_startMediaP17DHVSWVTIL_Contextj(
    DHVSWVTIL_Context* context, M4OSA_UInt32 channelType)
{
    gLastChannel = static_cast<jint>(channelType);
    return __real__Z20DHVSWVTIL_startMediaP17DHVSWVTIL_Contextj(context, channelType);
}

extern "C" JNIEXPORT jint JNICALL Java_com_brightane_videotelephony_EventProbe_raise(
    JNIEnv*, jclass, jint event, jint param, jboolean withParam, jint status)
{
    M4OSA_UInt32 word = static_cast<M4OSA_UInt32>(param);
    return static_cast<jint>(DHVSWVTJNI_CallBack(nullptr, static_cast<M4OSA_UInt32>(event),
        withParam ? &word : nullptr, static_cast<M4OSA_UInt32>(status)));
}

// The same from a native thread of the probe's own, as a worker thread of the library raises
// it: 1 when that thread is still attached to the VM once the callback has returned, 0 when it
// is not, -1 when the callback failed. The probe's thread ends detached either way.
extern "C" JNIEXPORT jint JNICALL Java_com_brightane_videotelephony_EventProbe_raiseOnNativeThread(
    JNIEnv* env, jclass, jint event, jint param, jboolean withParam, jint status)
{
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK)
        return -1;
    jint attached = -1;
    std::thread worker([&] {
        M4OSA_UInt32 word = static_cast<M4OSA_UInt32>(param);
        if (DHVSWVTJNI_CallBack(nullptr, static_cast<M4OSA_UInt32>(event),
                withParam ? &word : nullptr, static_cast<M4OSA_UInt32>(status))
            != M4NO_ERROR)
            return;
        JNIEnv* own = nullptr;
        attached = vm->GetEnv(reinterpret_cast<void**>(&own), JNI_VERSION_1_6) == JNI_OK ? 1 : 0;
        if (attached == 1)
            (void)vm->DetachCurrentThread();
    });
    worker.join();
    return attached;
}

extern "C" JNIEXPORT jint JNICALL
Java_com_brightane_videotelephony_EventProbe_lastStartMediaChannel(JNIEnv*, jclass)
{
    return gLastChannel.load();
}

// From now on the frames of camera id come with this many bytes (0: the camera delivers nothing
// the grabber can take); vtandroid::Camera::kFrameSize mends it.
extern "C" JNIEXPORT void JNICALL Java_com_brightane_videotelephony_EventProbe_cameraFrameSize(
    JNIEnv*, jclass, jint id, jint bytes)
{
    vtandroid::Camera::setFrameSize(static_cast<int>(id), static_cast<size_t>(bytes));
}

// Turns the library's memory accounting on (from then on every block it allocates is counted)
// or off again; 0 when it is on.
extern "C" JNIEXPORT jint JNICALL Java_com_brightane_videotelephony_EventProbe_countMemory(
    JNIEnv*, jclass, jboolean on)
{
    if (!on)
        return static_cast<jint>(AMM_free());
    return static_cast<jint>(AMM_init());
}

// The bytes the library holds of what it allocated since the accounting was turned on.
extern "C" JNIEXPORT jlong JNICALL Java_com_brightane_videotelephony_EventProbe_heldBytes(
    JNIEnv*, jclass)
{
    return static_cast<jlong>(AMM_getCurrentAlloc(0));
}

// A new display surface: the handle a Surface's mNativeSurface carries.
extern "C" JNIEXPORT jint JNICALL Java_com_brightane_videotelephony_EventProbe_newSurface(
    JNIEnv*, jclass)
{
    return static_cast<jint>(vtandroid::Surface::create());
}
