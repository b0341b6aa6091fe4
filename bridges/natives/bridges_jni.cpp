// The native half of the Java bridges service: registers sendNativeCommandInternal on
// com/zjx/bridges/BridgesService when the library is loaded and runs each command it is given
// through the bridges command set, answering with the command's reply text.
#include "bridges_commands.h"

#include <android/log.h>
#include <android_runtime/AndroidRuntime.h>
#include <jni.h>
#include <nativehelper_jdk/JNIHelp.h>

#include <string>

namespace {

constexpr const char* TAG = "BridgesServiceJNI";
constexpr const char* SERVICE_CLASS = "com/zjx/bridges/BridgesService";

jstring sendNativeCommandInternal(JNIEnv* env, jobject /*thiz*/, jstring command)
{
    if (command == nullptr) {
        // The reply is made before the throw: no JNI call may follow a pending exception.
        jstring reply = env->NewStringUTF("error");
        jniThrowException(env, "java/lang/IllegalArgumentException", nullptr);
        return reply;
    }
    const char* chars = env->GetStringUTFChars(command, nullptr);
    if (chars == nullptr) {
        env->ExceptionClear(); // replaced by the service's own exception below
        jstring reply = env->NewStringUTF("error");
        jniThrowRuntimeException(env, "Out of memory");
        return reply;
    }
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "sendNativeCommand(): command[%s]", chars);

    const std::string reply = bridges_commands_run(chars);

    __android_log_print(ANDROID_LOG_DEBUG, TAG, "sendNativeCommand(): returns[%d][%s]",
        static_cast<int>(reply.size()), reply.c_str());
    env->ReleaseStringUTFChars(command, chars);
    return env->NewStringUTF(reply.c_str());
}

const JNINativeMethod methods[] = {
    {const_cast<char*>("sendNativeCommandInternal"),
        const_cast<char*>("(Ljava/lang/String;)Ljava/lang/String;"),
        reinterpret_cast<void*>(sendNativeCommandInternal)},
};

} // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/)
{
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "ERROR: GetEnv failed\n");
        return -1;
    }
    if (android::AndroidRuntime::registerNativeMethods(
            env, SERVICE_CLASS, methods, sizeof(methods) / sizeof(methods[0]))
        < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "ERROR: BridgeService native registration failed\n");
        return -1;
    }
    return JNI_VERSION_1_4;
}
