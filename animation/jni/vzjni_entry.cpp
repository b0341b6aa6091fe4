// Load entry of libvzjni. The library is loaded by the Java VM, or opened by a native host that
// embeds the runtime through its C interface; either way the SWF-family content becomes the
// loader's movie kind, with the text field nodes and the software render driver, as soon as the
// library is loaded. The Java VM then finds the natives of the binding here (registered by the
// binding module) and the JNI version the runtime needs.
#include <jni.h>

#include <android/log.h>

#include "HNPlayer.h"
#include "VzGlue.h"
#include "HNSoftwareRenderDriver.h"
#include "YLContentFlash.h"
#include "YLDisplayNodeDynamicText.h"

namespace {

// Runs when the library is loaded, before any entry can be called.
[[gnu::constructor]] void installRuntime()
{
    YLContentFlash_install();
    YLDisplayNodeDynamicText_install();
    HNSoftwareRenderDriver_install();
}

} // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*)
{
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK)
        return JNI_ERR;
    __android_log_print(ANDROID_LOG_INFO, "vzjni",
        "animation runtime loaded (host table version %d)", vzCore_getHALVersion());
    return VzGlue_onLoad(vm);
}
