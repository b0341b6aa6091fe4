// Load entry of libvzjni: the Java VM finds the runtime here. The natives of the Java binding
// are registered by the binding module; this entry installs the SWF-family content as the
// loader's movie kind, the text field nodes and the software render driver, and states the JNI
// version the runtime needs.
#include <jni.h>

#include <android/log.h>

#include "HNPlayer.h"
#include "VzGlue.h"
#include "HNSoftwareRenderDriver.h"
#include "YLContentFlash.h"
#include "YLDisplayNodeDynamicText.h"

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*)
{
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK)
        return JNI_ERR;
    YLContentFlash_install();
    YLDisplayNodeDynamicText_install();
    HNSoftwareRenderDriver_install();
    __android_log_print(ANDROID_LOG_INFO, "vzjni",
        "animation runtime loaded (host table version %d)", vzCore_getHALVersion());
    return VzGlue_onLoad(vm);
}
