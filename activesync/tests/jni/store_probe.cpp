// Test-side reader of what the engine stored: binds zjx.activesync.SyncStoreProbe's natives to
// the recording item stores and the folder storage of libmailsync, and lets the test switch
// the PIM classes on in the UI configuration file (the application's settings screen does).
#include <android_runtime/AndroidRuntime.h>
#include <jni.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <zjx/base/byte_order.h>

#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h" // file name and size of the UI configuration

namespace {

std::string Text(JNIEnv* env, jstring s)
{
    if (!s)
        return std::string();
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string out = chars ? chars : "";
    if (chars)
        env->ReleaseStringUTFChars(s, chars);
    return out;
}

jint Count(JNIEnv*, jclass, jint cls) { return EASItemStore_Count(cls); }

jstring Get(JNIEnv* env, jclass, jint cls, jstring sid)
{
    const char* text = EASItemStore_Get(cls, Text(env, sid).c_str());
    return text ? env->NewStringUTF(text) : nullptr;
}

jboolean Dump(JNIEnv* env, jclass, jstring path)
{
    return EASItemStore_Dump(Text(env, path).c_str()) ? JNI_TRUE : JNI_FALSE;
}

// Folder of a server id as "name|type|synckey|prevsynckey", or null.
jstring Folder(JNIEnv* env, jclass, jstring sid)
{
    const char* text = EASItemStore_Folder(Text(env, sid).c_str());
    return text ? env->NewStringUTF(text) : nullptr;
}

jint FolderCount(JNIEnv*, jclass) { return EASItemStore_FolderCount(); }

// Sets one 32-bit word of the UI configuration file (offset in bytes).
jboolean SetUIWord(JNIEnv*, jclass, jint offset, jint value)
{
    FILE* f = EAS_fopen(EAS_UICONFIG_FILE_NAME, "r+b");
    if (!f)
        return JNI_FALSE;
    uint8_t bytes[EAS_UICONFIG_FILE_SIZE];
    // (the port layer's read and write take a count of records of a size: one file image)
    bool ok = EAS_fread(bytes, 1, sizeof(bytes), f) == 1 && offset >= 0
        && offset + 4 <= static_cast<jint>(sizeof(bytes));
    if (ok) {
        zjx::store_le32(bytes + offset, static_cast<uint32_t>(value));
        ok = EAS_fseek(f, 0, SEEK_SET) == 0 && EAS_fwrite(bytes, 1, sizeof(bytes), f) == 1;
    }
    EAS_fclose(f);
    return ok ? JNI_TRUE : JNI_FALSE;
}

void Reset(JNIEnv*, jclass) { EASItemStore_Reset(); }

// Changes made on the device, as the application's stores would record them.
jboolean Change(JNIEnv* env, jclass, jint cls, jstring sid, jstring text)
{
    return EASItemStore_Change(cls, Text(env, sid).c_str(), Text(env, text).c_str()) ? JNI_TRUE
                                                                                     : JNI_FALSE;
}
jboolean PutLocal(JNIEnv* env, jclass, jint cls, jstring cid, jstring text)
{
    return EASItemStore_PutLocal(cls, Text(env, cid).c_str(), Text(env, text).c_str()) ? JNI_TRUE
                                                                                       : JNI_FALSE;
}
jboolean Queue(JNIEnv* env, jclass, jint cls, jstring parent, jint kind, jstring id)
{
    return EASItemStore_Queue(cls, Text(env, parent).c_str(), kind, Text(env, id).c_str())
        ? JNI_TRUE
        : JNI_FALSE;
}
jboolean Remove(JNIEnv* env, jclass, jint cls, jstring sid)
{
    return EASItemStore_Remove(cls, Text(env, sid).c_str()) ? JNI_TRUE : JNI_FALSE;
}
jint QueueCount(JNIEnv*, jclass) { return EASItemStore_QueueCount(); }

const JNINativeMethod kMethods[] = {
    {const_cast<char*>("count"), const_cast<char*>("(I)I"), reinterpret_cast<void*>(Count)},
    {const_cast<char*>("get"), const_cast<char*>("(ILjava/lang/String;)Ljava/lang/String;"),
        reinterpret_cast<void*>(Get)},
    {const_cast<char*>("dump"), const_cast<char*>("(Ljava/lang/String;)Z"),
        reinterpret_cast<void*>(Dump)},
    {const_cast<char*>("folder"), const_cast<char*>("(Ljava/lang/String;)Ljava/lang/String;"),
        reinterpret_cast<void*>(Folder)},
    {const_cast<char*>("folderCount"), const_cast<char*>("()I"),
        reinterpret_cast<void*>(FolderCount)},
    {const_cast<char*>("setUIWord"), const_cast<char*>("(II)Z"),
        reinterpret_cast<void*>(SetUIWord)},
    {const_cast<char*>("reset"), const_cast<char*>("()V"), reinterpret_cast<void*>(Reset)},
    {const_cast<char*>("change"), const_cast<char*>("(ILjava/lang/String;Ljava/lang/String;)Z"),
        reinterpret_cast<void*>(Change)},
    {const_cast<char*>("putLocal"), const_cast<char*>("(ILjava/lang/String;Ljava/lang/String;)Z"),
        reinterpret_cast<void*>(PutLocal)},
    {const_cast<char*>("queue"), const_cast<char*>("(ILjava/lang/String;ILjava/lang/String;)Z"),
        reinterpret_cast<void*>(Queue)},
    {const_cast<char*>("remove"), const_cast<char*>("(ILjava/lang/String;)Z"),
        reinterpret_cast<void*>(Remove)},
    {const_cast<char*>("queueCount"), const_cast<char*>("()I"),
        reinterpret_cast<void*>(QueueCount)},
};

} // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*)
{
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK)
        return JNI_ERR;
    if (android::AndroidRuntime::registerNativeMethods(
            env, "zjx/activesync/SyncStoreProbe", kMethods, sizeof(kMethods) / sizeof(kMethods[0]))
        != 0)
        return JNI_ERR;
    return JNI_VERSION_1_6;
}
