// libzjrvqs-jni's Java side: the natives of com.zjx.rvq.RVQService and the core's calls back
// into the service, made on whichever core thread raises them (attached for the call).
#include "rvq_context.h"
#include "rvq_core.h"
#include "rvq_ftp.h"
#include "rvq_key.h"
#include "rvq_stream.h"
#include "rvq_xpt_bt.h"
#include "rvq_xpt_usb.h"

#include "zjx/base/export.h"

#include <android/log.h>
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/statvfs.h>

namespace {

constexpr const char TAG[] = "RVQ_NDK";
constexpr const char SERVICE_CLASS[] = "com/zjx/rvq/RVQService";

JavaVM* l_jni_jvm = nullptr;
jobject l_jni_obj = nullptr;

// The service's methods the core calls, looked up in this order when the library loads.
enum JavaMethod {
    M_INVOKE_ACTION,
    M_REQUEST_CONTEXT,
    M_NOTIFY_CONNECTION,
    M_BT_LISTEN,
    M_BT_WRITE,
    M_SET_ORIENTATION,
    M_TURN_SCREEN_ON,
    M_COMMIT_TEXT,
    M_INJECT_KEY_EVENT,
    M_INJECT_MOTION_EVENT,
    M_GET_PASSWORD,
    M_GET_MODEL_INFO,
    M_COUNT,
};

struct JavaMethodEntry {
    jmethodID id;
    const char* name;
    const char* signature;
};

JavaMethodEntry l_java_methods[M_COUNT] = {
    {nullptr, "invokeAction", "(Ljava/lang/String;Z)V"},
    {nullptr, "requestContext", "(II)V"},
    {nullptr, "notifyConnection", "(Z)V"},
    {nullptr, "btListen", "(Z)V"},
    {nullptr, "btWrite", "([B)V"},
    {nullptr, "setOrientation", "(Z)V"},
    {nullptr, "turnScreenOn", "(I)V"},
    {nullptr, "commitText", "(Ljava/lang/String;)V"},
    {nullptr, "injectKeyEvent", "(ZII)V"},
    {nullptr, "injectMotionEvent", "(III)V"},
    {nullptr, "getPassword", "()Ljava/lang/String;"},
    {nullptr, "getModelInfo", "(Ljava/lang/String;)V"},
};

// Runs f with an environment for this thread and the method's id, attaching the thread for
// the call when needed; a method the service lacks is logged and skipped.
template <typename F> void call_java(JavaMethod method, F f)
{
    if (l_jni_jvm == nullptr || l_jni_obj == nullptr) {
        return;
    }
    JNIEnv* env = nullptr;
    bool attached = false;
    jint got = l_jni_jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    if (got == JNI_EDETACHED) {
        if (l_jni_jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
            __android_log_print(ANDROID_LOG_ERROR, TAG, "[jni/vm] failed to attach current thread");
            return;
        }
        attached = true;
    } else if (got != JNI_OK) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "[jni/vm] failed to get JNI environment");
        return;
    }
    jmethodID id = l_java_methods[method].id;
    if (id == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "[jni/vm] %s, failed to get method ID",
            l_java_methods[method].name);
    } else {
        f(env, id);
    }
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    if (attached) {
        l_jni_jvm->DetachCurrentThread();
    }
}

jstring new_string(JNIEnv* env, const uint16_t* units, int32_t count)
{
    return env->NewString(reinterpret_cast<const jchar*>(units), count);
}

// Free bytes of the file system that holds path (its folder when the file is not there yet).
uint64_t fs_get_freespace(const std::string& path)
{
    struct statvfs info { };
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    if (statvfs(folder.c_str(), &info) != 0) {
        __android_log_print(ANDROID_LOG_WARN, TAG,
            "[jni/native] fs_get_freespace, failed to get free size of %s", folder.c_str());
        return 0;
    }
    uint64_t free_bytes = uint64_t{info.f_bavail} * info.f_frsize;
    __android_log_print(ANDROID_LOG_INFO, TAG,
        "[jni/native] fs_get_freespace, free space of %s: %llu KB (%llu bytes)", folder.c_str(),
        static_cast<unsigned long long>(free_bytes / 1024),
        static_cast<unsigned long long>(free_bytes));
    return free_bytes;
}

void rvq_jni_notify_connection(bool connected)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[jni/vm] notify_connection: %s",
        connected ? "CONNECTED" : "DISCONNECTED");
    call_java(M_NOTIFY_CONNECTION, [&](JNIEnv* env, jmethodID id) {
        env->CallVoidMethod(l_jni_obj, id, connected ? JNI_TRUE : JNI_FALSE);
    });
}

void rvq_jni_bluetooth_listen(bool listen)
{
    __android_log_print(
        ANDROID_LOG_DEBUG, TAG, "[jni/vm] bluetooth_listen, enable: %d", listen ? 1 : 0);
    call_java(M_BT_LISTEN, [&](JNIEnv* env, jmethodID id) {
        env->CallVoidMethod(l_jni_obj, id, listen ? JNI_TRUE : JNI_FALSE);
    });
}

void rvq_jni_bluetooth_data_send(const uint8_t* bytes, int32_t length)
{
    call_java(M_BT_WRITE, [&](JNIEnv* env, jmethodID id) {
        jbyteArray array = env->NewByteArray(length);
        if (array == nullptr) {
            env->ExceptionClear();
            return;
        }
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes));
        env->CallVoidMethod(l_jni_obj, id, array);
        env->DeleteLocalRef(array);
    });
}

const RvqBtServiceOps JAVA_BLUETOOTH = {rvq_jni_bluetooth_listen, rvq_jni_bluetooth_data_send};

void rvq_jni_context_probe(int32_t x, int32_t y)
{
    __android_log_print(
        ANDROID_LOG_DEBUG, TAG, "[jni/vm] context_probe, pos_x: %d, pos_y: %d", x, y);
    call_java(M_REQUEST_CONTEXT,
        [&](JNIEnv* env, jmethodID id) { env->CallVoidMethod(l_jni_obj, id, x, y); });
}

void rvq_jni_invoke_action(const char* path, bool open_after)
{
    call_java(M_INVOKE_ACTION, [&](JNIEnv* env, jmethodID id) {
        jstring text = env->NewStringUTF(path);
        env->CallVoidMethod(l_jni_obj, id, text, open_after ? JNI_TRUE : JNI_FALSE);
        env->DeleteLocalRef(text);
    });
}

void rvq_jni_rotate_screen(bool flag)
{
    call_java(M_SET_ORIENTATION, [&](JNIEnv* env, jmethodID id) {
        env->CallVoidMethod(l_jni_obj, id, flag ? JNI_TRUE : JNI_FALSE);
    });
}

void rvq_jni_turn_screen_on(int32_t milliseconds)
{
    call_java(M_TURN_SCREEN_ON,
        [&](JNIEnv* env, jmethodID id) { env->CallVoidMethod(l_jni_obj, id, milliseconds); });
}

void rvq_jni_ime_commit_text(const uint16_t* text, int32_t count)
{
    call_java(M_COMMIT_TEXT, [&](JNIEnv* env, jmethodID id) {
        jstring string = new_string(env, text, count);
        env->CallVoidMethod(l_jni_obj, id, string);
        env->DeleteLocalRef(string);
    });
}

void rvq_jni_gen_key_event(bool up, int32_t android_code, int32_t linux_code)
{
    call_java(M_INJECT_KEY_EVENT, [&](JNIEnv* env, jmethodID id) {
        env->CallVoidMethod(l_jni_obj, id, up ? JNI_TRUE : JNI_FALSE, android_code, linux_code);
    });
}

void rvq_jni_gen_touch_event(int32_t action, int32_t x, int32_t y)
{
    call_java(M_INJECT_MOTION_EVENT,
        [&](JNIEnv* env, jmethodID id) { env->CallVoidMethod(l_jni_obj, id, action, x, y); });
}

// The password the user set in the service, as at most 32 UTF-8 bytes. Never logged.
void rvq_jni_get_password(uint8_t field[32])
{
    call_java(M_GET_PASSWORD, [&](JNIEnv* env, jmethodID id) {
        auto text = static_cast<jstring>(env->CallObjectMethod(l_jni_obj, id));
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

void rvq_main_cback(int32_t event, void* record)
{
    switch (event) {
    case 0:
    case 1:
    case 4:
    case 8:
        break;
    case RVQ_CONNECTED_EVT:
        __android_log_print(ANDROID_LOG_DEBUG, TAG, "[main] rvq_main_cback, RVQ_CONNECTED_EVT");
        RVQ_ContextUpdate(0, 0, RVQ_CONTEXT_LINK_UP, 0, nullptr);
        rvq_jni_notify_connection(true);
        break;
    case RVQ_DISCONNECTED_EVT:
        __android_log_print(ANDROID_LOG_DEBUG, TAG, "[main] rvq_main_cback, RVQ_DISCONNECTED_EVT");
        rvq_jni_notify_connection(false);
        break;
    case RVQ_FTP_AUTHORIZE_EVT:
        if (record != nullptr) {
            __android_log_print(
                ANDROID_LOG_DEBUG, TAG, "[main] rvq_main_cback, RVQ_FTP_AUTHORIZE_EVT");
            // A file is taken when the phone has room for it (the core then takes no more
            // bytes than announced, none for an empty file); files are always given.
            const auto* request = static_cast<const RvqFtpRequest*>(record);
            bool room = request->kind != 1 || fs_get_freespace(request->path) >= request->size;
            RVQ_Ftp_Authorize(request->kind, room ? 1 : 4, nullptr);
        }
        break;
    case RVQ_FTP_RECEIVED_EVT:
        if (record != nullptr) {
            const auto* done = static_cast<const RvqFtpRequest*>(record);
            if (done->kind == 1) {
                rvq_jni_invoke_action(done->path, done->size != 0);
            }
        }
        break;
    case RVQ_FTP_CANCEL_EVT:
        __android_log_print(ANDROID_LOG_DEBUG, TAG,
            "[main] rvq_main_cback, RVQ_FTP_CANCEL_EVT(status:%d)",
            record != nullptr ? *static_cast<const int32_t*>(record) : 0);
        break;
    case RVQ_CONTEXT_PROBE_EVT: {
        uint16_t point[2] = {0, 0};
        if (record != nullptr) {
            memcpy(point, record, sizeof(point));
        }
        __android_log_print(ANDROID_LOG_DEBUG, TAG,
            "[main] rvq_main_cback, RVQ_CONTEXT_PROBE_EVT(x:%d, y:%d)", point[0], point[1]);
        rvq_jni_context_probe(point[0], point[1]);
        break;
    }
    default:
        __android_log_print(
            ANDROID_LOG_DEBUG, TAG, "[main] rvq_main_cback, Unknown callback event(%d)", event);
        break;
    }
}

const RvqInputOps JAVA_INPUT = {rvq_key_out, rvq_touch_out, rvq_char_out, rvq_jni_get_password};
// Hands the service a new empty string to fill and reads its characters back.
int32_t rvq_jni_get_model_info(uint16_t* out, int32_t size)
{
    int32_t copied = 0;
    call_java(M_GET_MODEL_INFO, [&](JNIEnv* env, jmethodID id) {
        jstring text = env->NewStringUTF("");
        if (text == nullptr) {
            env->ExceptionClear();
            return;
        }
        env->CallVoidMethod(l_jni_obj, id, text);
        env->ExceptionClear();
        const jsize count = env->GetStringLength(text);
        if (count < size) {
            env->GetStringRegion(text, 0, count, reinterpret_cast<jchar*>(out));
            out[count] = 0;
            copied = 1;
        }
        env->DeleteLocalRef(text);
    });
    return copied;
}

const RvqServiceOps JAVA_SERVICE = {rvq_jni_ime_commit_text, rvq_jni_gen_key_event,
    rvq_jni_gen_touch_event, rvq_jni_rotate_screen, rvq_jni_turn_screen_on, rvq_jni_get_model_info};

jboolean InitializeNative(JNIEnv* env, jobject self)
{
    if (l_jni_obj == nullptr) {
        l_jni_obj = env->NewGlobalRef(self);
    }
    // The low 32 bits of each address, as the line has always shown them.
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[jni/native] Initialize (jvm: 0x%x, obj: 0x%x)",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(l_jni_jvm)),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(l_jni_obj)));
    rvq_input_register(&JAVA_INPUT);
    rvq_service_register(&JAVA_SERVICE);
    if (RVQ_Initialize(rvq_main_cback) == 0) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "[jni/native] failed to initialize rvq core");
        return JNI_FALSE;
    }
    rvq_key_initialize();
    // The USB link is offered from the start.
    uint8_t settings[112] = {};
    RVQ_EnableService(1, settings);
    return JNI_TRUE;
}

void TerminateNative(JNIEnv* env, jobject)
{
    RVQ_DisableService(1);
    RVQ_DisableService(0);
    RVQ_Terminate();
    rvq_key_terminate();
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[jni/native] rvq core terminated");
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

// A Java string's UTF-16 units (empty for null).
std::u16string units_of(JNIEnv* env, jstring text)
{
    std::u16string out;
    if (text == nullptr) {
        return out;
    }
    jsize n = env->GetStringLength(text);
    if (n > 0) {
        out.resize(static_cast<size_t>(static_cast<uint16_t>(n)));
        env->GetStringRegion(
            text, 0, static_cast<jsize>(out.size()), reinterpret_cast<jchar*>(out.data()));
    }
    return out;
}

void post_context(uint8_t action, int32_t type, const std::vector<uint8_t>& data)
{
    // Long texts would not fit the record: the notice is dropped rather than cut.
    if (data.size() > static_cast<size_t>(RVQ_CONTEXT_MAX_DATA)) {
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[jni/native] context %d dropped: %zu data bytes", type, data.size());
        return;
    }
    RVQ_ContextUpdate(
        action, 0, type, static_cast<uint16_t>(data.size()), data.empty() ? nullptr : data.data());
}

void SendErrorContextNative(JNIEnv*, jobject, jint code)
{
    post_context(0, RVQ_CONTEXT_ERROR, {static_cast<uint8_t>(code)});
}

void SendEditableContextNative(JNIEnv*, jobject, jboolean editable)
{
    __android_log_print(
        ANDROID_LOG_DEBUG, TAG, "[jni/native] SendEditableContext, editable: %d", editable);
    post_context(1, RVQ_CONTEXT_EDITABLE, {static_cast<uint8_t>(editable ? 1 : 0)});
}

void SendPathContextNative(JNIEnv* env, jobject, jstring path)
{
    std::u16string units = units_of(env, path);
    if (units.empty()) {
        return;
    }
    post_context(0, RVQ_CONTEXT_PATH, rvq_context_path_data(units));
}

void SendOTAContextNative(JNIEnv* env, jobject, jint code, jstring number, jstring name)
{
    std::u16string num = units_of(env, number);
    std::u16string who = units_of(env, name);
    __android_log_print(ANDROID_LOG_DEBUG, TAG,
        "[jni/native] SendOTAContext, num_len: %d name_len: %d", static_cast<int>(num.size()),
        static_cast<int>(who.size()));
    post_context(0, RVQ_CONTEXT_OTA, rvq_context_ota_data(static_cast<uint8_t>(code), num, who));
}

void SendAlarmContextNative(JNIEnv* env, jobject, jint code, jstring text)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[jni/native] SendAlarmContext");
    std::string date;
    if (text != nullptr) {
        const char* utf = env->GetStringUTFChars(text, nullptr);
        if (utf != nullptr) {
            date = utf;
            env->ReleaseStringUTFChars(text, utf);
        }
    }
    post_context(
        0, RVQ_CONTEXT_ALARM, rvq_context_alarm_data(static_cast<uint8_t>(code), date.c_str()));
}

void SetSwivelNative(JNIEnv*, jobject, jint status)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[jni/native] SetSwivel, status: %d", status);
    rvq_os_swivel_update(status);
}

void ScreenOnOffNative(JNIEnv*, jobject, jboolean on)
{
    rvq_gr_inform_screen_onoff(on ? 1 : 0);
    post_context(on ? 1 : 2, RVQ_CONTEXT_SCREEN, {});
}

void ConnectionNative(JNIEnv*, jobject, jint type, jboolean connected)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG,
        "[jni/native] ConnectionNative, type %d, connected: %d", type, connected);
    if (type == 0) {
        rvq_xpt_inform_bt_connection(connected ? 1 : 0);
    } else if (type == 1) {
        rvq_xpt_inform_usb_plug(connected ? 1 : 0);
    }
}

void DataReceivedNative(JNIEnv* env, jobject, jbyteArray data, jint count)
{
    if (data == nullptr) {
        return;
    }
    jbyte* bytes = env->GetByteArrayElements(data, nullptr);
    if (bytes == nullptr) {
        return;
    }
    // The count is taken as 16 bits, and never past the array's end.
    uint16_t n = static_cast<uint16_t>(count);
    const jsize length = env->GetArrayLength(data);
    if (n > length) {
        n = static_cast<uint16_t>(length);
    }
    rvq_xpt_inform_bt_data_received(reinterpret_cast<const uint8_t*>(bytes), n);
    env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
}

void ProtectContentNative(JNIEnv*, jobject, jboolean on)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[jni/native] ProtectContent");
    post_context(on ? 1 : 2, RVQ_CONTEXT_PROTECT, {});
}

jstring GetModelNative(JNIEnv* env, jobject)
{
    const std::u16string_view model = rvq_os_get_model();
    return env->NewString(
        reinterpret_cast<const jchar*>(model.data()), static_cast<jsize>(model.size()));
}

#define RVQ_NATIVE(name, signature)                                                                \
    {                                                                                              \
        const_cast<char*>(#name), const_cast<char*>(signature), reinterpret_cast<void*>(name)      \
    }

const JNINativeMethod NATIVES[] = {
    RVQ_NATIVE(InitializeNative, "()Z"),
    RVQ_NATIVE(TerminateNative, "()V"),
    RVQ_NATIVE(EnableServiceNative, "(I)V"),
    RVQ_NATIVE(DisableServiceNative, "(I)V"),
    RVQ_NATIVE(SendErrorContextNative, "(I)V"),
    RVQ_NATIVE(SendEditableContextNative, "(Z)V"),
    RVQ_NATIVE(SendPathContextNative, "(Ljava/lang/String;)V"),
    RVQ_NATIVE(SendOTAContextNative, "(ILjava/lang/String;Ljava/lang/String;)V"),
    RVQ_NATIVE(SendAlarmContextNative, "(ILjava/lang/String;)V"),
    RVQ_NATIVE(SetSwivelNative, "(I)V"),
    RVQ_NATIVE(ScreenOnOffNative, "(Z)V"),
    RVQ_NATIVE(ConnectionNative, "(IZ)V"),
    RVQ_NATIVE(DataReceivedNative, "([BI)V"),
    RVQ_NATIVE(ProtectContentNative, "(Z)V"),
    RVQ_NATIVE(GetModelNative, "()Ljava/lang/String;"),
};

} // namespace

extern "C" ZJX_EXPORT jint JNI_OnLoad(JavaVM* vm, void*)
{
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[jni/native] JNI_OnLoad, failed to get JNI environment");
        return -1;
    }
    jclass service = env->FindClass(SERVICE_CLASS);
    if (service == nullptr) {
        env->ExceptionClear();
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[jni/native] JNI_OnLoad, unable to find RVQService");
        return -1;
    }
    if (env->RegisterNatives(service, NATIVES, sizeof(NATIVES) / sizeof(NATIVES[0])) != 0) {
        env->ExceptionClear();
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[jni/native] JNI_OnLoad, failed to register native methods");
    }
    // A callback the service lacks stays 0 and is skipped at each call, as are the ones after it.
    for (JavaMethodEntry& entry : l_java_methods) {
        entry.id = env->GetMethodID(service, entry.name, entry.signature);
        if (env->ExceptionCheck()) {
            __android_log_print(ANDROID_LOG_ERROR, TAG,
                "[jni/native] JNI_OnLoad, failed to get RVQService methodIDs");
            env->ExceptionDescribe();
            env->ExceptionClear();
            entry.id = nullptr;
            break;
        }
    }
    l_jni_jvm = vm;
    rvq_xpt_register(0, &rvq_xpt_android_bt);
    rvq_xpt_register(1, &rvq_xpt_android_usb);
    rvq_xpt_bt_register_service(&JAVA_BLUETOOTH);
    return JNI_VERSION_1_6;
}

extern "C" ZJX_EXPORT void JNI_OnUnload(JavaVM* vm, void*)
{
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[jni/native] JNI_OnUnload, failed to get JNI environment");
    } else if (jclass service = env->FindClass(SERVICE_CLASS); service == nullptr) {
        env->ExceptionClear();
    } else if (env->UnregisterNatives(service) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[jni/native] JNI_OnUnoad, failed to unregister native methods");
    }
    l_jni_jvm = nullptr;
}
