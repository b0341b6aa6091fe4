// Stand-in for the one service of the Android runtime library that JNI libraries call when
// loaded: registering their natives on a class. Failure is a return code (-1), never an abort.
#ifndef ZJX_PLATFORM_ANDROID_RUNTIME_H
#define ZJX_PLATFORM_ANDROID_RUNTIME_H

#include <jni.h>

namespace android {

class AndroidRuntime {
public:
    // Finds className and registers the methods on it; 0 on success, -1 when the class is
    // missing or the VM refuses a method (the pending exception is cleared and logged).
    static int registerNativeMethods(
        JNIEnv* env, const char* className, const JNINativeMethod* methods, int count);
};

} // namespace android

#endif
