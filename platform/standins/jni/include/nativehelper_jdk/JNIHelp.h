// The C entry points of Debian's libnativehelper, declared against the JDK's jni.h. Debian's
// own JNIHelp.h pulls in the platform's jni.h, which cannot live beside the JDK's; both
// describe the same function table, so the C symbols link unchanged.
#ifndef ZJX_PLATFORM_JNIHELP_H
#define ZJX_PLATFORM_JNIHELP_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct JNINativeInterface_* C_JNIEnv;

int jniThrowException(C_JNIEnv* env, const char* className, const char* msg);
int jniThrowNullPointerException(C_JNIEnv* env, const char* msg);
int jniThrowRuntimeException(C_JNIEnv* env, const char* msg);

#ifdef __cplusplus
}

inline int jniThrowException(JNIEnv* env, const char* className, const char* msg)
{
    return jniThrowException(reinterpret_cast<C_JNIEnv*>(env), className, msg);
}
inline int jniThrowNullPointerException(JNIEnv* env, const char* msg)
{
    return jniThrowNullPointerException(reinterpret_cast<C_JNIEnv*>(env), msg);
}
inline int jniThrowRuntimeException(JNIEnv* env, const char* msg)
{
    return jniThrowRuntimeException(reinterpret_cast<C_JNIEnv*>(env), msg);
}
#endif

#endif
