// libzjrvqs-jni's Java side: the natives of com.zjx.rvq.RVQService and the core's calls back
// into the service, made on whichever core thread raises them (attached for the call).
#include "rvq_core.h"
#include "rvq_ftp.h"
#include "rvq_key.h"
#include "rvq_xpt_usb.h"

#include "zjx/base/export.h"

#include <android/log.h>
#include <jni.h>

#include <cstring>
#include <string>
#include <sys/statvfs.h>

namespace {

constexpr const char TAG[] = "RVQ_NDK";
constexpr const char SERVICE_CLASS[] = "com/zjx/rvq/RVQService";

JavaVM* l_jni_jvm = nullptr;
jobject l_jni_obj = nullptr;
jmethodID notify_connection = nullptr;
jmethodID get_password = nullptr;

// Runs f with an environment for this thread, attaching it for the call when needed.
template <typename F> void with_env(F f)
{
    if (l_jni_jvm == nullptr || l_jni_obj == nullptr) {
        return;
    }
    JNIEnv* env = nullptr;
    bool attached = false;
    if (l_jni_jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
        if (l_jni_jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
            return;
        }
        attached = true;
    }
    f(env);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    }
    if (attached) {
        l_jni_jvm->DetachCurrentThread();
    }
}

// Free bytes of the file system that holds path (its folder when the file is not there yet).
uint64_t fs_get_freespace(const std::string& path)
{
    struct statvfs info { };
    std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    if (statvfs(folder.empty() ? "/" : folder.c_str(), &info) != 0) {
        return 0;
    }
    return uint64_t{info.f_bavail} * info.f_frsize;
}

void rvq_main_cback(int32_t event, void* record)
{
    if (event == RVQ_FTP_AUTHORIZE_EVT && record != nullptr) {
        // A file is taken when the phone has room for it; files are always given.
        const auto* request = static_cast<const RvqFtpRequest*>(record);
        bool room = request->kind != 1 || fs_get_freespace(request->path) > request->size;
        RVQ_Ftp_Authorize(request->kind, room ? 1 : 4, nullptr);
        return;
    }
    if (event == RVQ_CONNECTED_EVT || event == RVQ_DISCONNECTED_EVT) {
        with_env([&](JNIEnv* env) {
            if (notify_connection != nullptr) {
                env->CallVoidMethod(l_jni_obj, notify_connection,
                    event == RVQ_CONNECTED_EVT ? JNI_TRUE : JNI_FALSE);
            }
        });
    }
}

// The password the user set in the service, as at most 32 UTF-8 bytes. Never logged.
void rvq_jni_get_password(uint8_t field[32])
{
    with_env([&](JNIEnv* env) {
        if (get_password == nullptr) {
            return;
        }
        auto text = static_cast<jstring>(env->CallObjectMethod(l_jni_obj, get_password));
        if (text == nullptr || env->ExceptionCheck()) {
            return;
        }
        const char* utf = env->GetStringUTFChars(text, nullptr);
        if (utf != nullptr) {
            size_t n = strlen(utf);
            memcpy(field, utf, n < 32 ? n : 32);
            env->ReleaseStringUTFChars(text, utf);
        }
        env->DeleteLocalRef(text);
    });
}

const RvqInputOps JAVA_INPUT = {rvq_key_out, nullptr, nullptr, rvq_jni_get_password};

jboolean InitializeNative(JNIEnv* env, jobject self)
{
    if (l_jni_obj == nullptr) {
        l_jni_obj = env->NewGlobalRef(self);
    }
    rvq_input_register(&JAVA_INPUT);
    if (RVQ_Initialize(rvq_main_cback) == 0) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "[jni/native] failed to initialize rvq core");
        return JNI_FALSE;
    }
    rvq_key_initialize();
    return JNI_TRUE;
}

void TerminateNative(JNIEnv* env, jobject)
{
    RVQ_DisableService(0);
    RVQ_DisableService(1);
    RVQ_Terminate();
    rvq_key_terminate();
    if (l_jni_obj != nullptr) {
        env->DeleteGlobalRef(l_jni_obj);
        l_jni_obj = nullptr;
    }
}

void EnableServiceNative(JNIEnv*, jobject, jint type)
{
    __android_log_print(ANDROID_LOG_INFO, TAG, "[jni/native] EnableService (xpt type: %d)", type);
    uint8_t settings[112] = {};
    RVQ_EnableService(type, settings);
}

void DisableServiceNative(JNIEnv*, jobject, jint type)
{
    __android_log_print(ANDROID_LOG_INFO, TAG, "[jni/native] DisableService (xpt_type: %d)", type);
    RVQ_DisableService(type);
}

jstring GetModelNative(JNIEnv* env, jobject) { return env->NewStringUTF("ZJ-K418"); }

const JNINativeMethod NATIVES[] = {
    {const_cast<char*>("InitializeNative"), const_cast<char*>("()Z"),
        reinterpret_cast<void*>(InitializeNative)},
    {const_cast<char*>("TerminateNative"), const_cast<char*>("()V"),
        reinterpret_cast<void*>(TerminateNative)},
    {const_cast<char*>("EnableServiceNative"), const_cast<char*>("(I)V"),
        reinterpret_cast<void*>(EnableServiceNative)},
    {const_cast<char*>("DisableServiceNative"), const_cast<char*>("(I)V"),
        reinterpret_cast<void*>(DisableServiceNative)},
    {const_cast<char*>("GetModelNative"), const_cast<char*>("()Ljava/lang/String;"),
        reinterpret_cast<void*>(GetModelNative)},
};

} // namespace

extern "C" ZJX_EXPORT jint JNI_OnLoad(JavaVM* vm, void*)
{
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
        return -1;
    }
    jclass service = env->FindClass(SERVICE_CLASS);
    if (service == nullptr) {
        env->ExceptionClear();
        return -1;
    }
    if (env->RegisterNatives(service, NATIVES, sizeof(NATIVES) / sizeof(NATIVES[0])) != 0) {
        env->ExceptionClear();
        return -1;
    }
    // A callback the service lacks stays 0 and is skipped.
    notify_connection = env->GetMethodID(service, "notifyConnection", "(Z)V");
    env->ExceptionClear();
    get_password = env->GetMethodID(service, "getPassword", "()Ljava/lang/String;");
    env->ExceptionClear();
    l_jni_jvm = vm;
    rvq_xpt_register(1, &rvq_xpt_android_usb);
    return JNI_VERSION_1_6;
}

extern "C" ZJX_EXPORT void JNI_OnUnload(JavaVM*, void*) { l_jni_jvm = nullptr; }
