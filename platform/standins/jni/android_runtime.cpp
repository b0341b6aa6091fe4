// Native registration for JNI libraries, as the phone's runtime offered it.
#include "android_runtime/AndroidRuntime.h"

#include <android/log.h>

namespace android {

// Finds the class and hands it the method table in one RegisterNatives call, clearing the pending
// exception on either failure so that the caller can go on making JNI calls.
int AndroidRuntime::registerNativeMethods(
    JNIEnv* env, const char* className, const JNINativeMethod* methods, int count)
{
    jclass clazz = env->FindClass(className);
    if (clazz == nullptr) {
        env->ExceptionClear();
        __android_log_print(ANDROID_LOG_ERROR, "AndroidRuntime",
            "Native registration unable to find class '%s'", className);
        return -1;
    }
    int result = 0;
    if (env->RegisterNatives(clazz, methods, count) < 0) {
        env->ExceptionClear();
        __android_log_print(
            ANDROID_LOG_ERROR, "AndroidRuntime", "RegisterNatives failed for '%s'", className);
        result = -1;
    }
    // Success and refusal both pass here, so neither leaves a local reference behind.
    env->DeleteLocalRef(clazz);
    return result;
}

} // namespace android
