// Stand-in for the email application's JNI glue: binds the native methods of the Java test
// host (zjx.activesync.EasEngineHost) to the engine's entry points, sets up the account in the
// email core library, and attaches the library's HTTP threads to the Java VM as the
// application does for its own threads.
#include <android_runtime/AndroidRuntime.h>
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <letterbase/letterbase.h>

#include "eas_commands.h"
#include "eas_dispatcher.h"
#include "eas_gal_entry_jni.h"
#include "eas_email_adapt.h"
#include "eas_httpq.h"
#include "eas_jni_bridge.h"
#include "eas_platform.h"
#include "eas_request.h"
#include "eas_session_data.h"
#include "eas_settings.h"
#include "eas_timers.h"

namespace {

JavaVM* g_vm = nullptr;

void AttachThread(void*)
{
    JNIEnv* env = nullptr;
    if (g_vm)
        g_vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr);
}

void DetachThread(void*)
{
    if (g_vm)
        g_vm->DetachCurrentThread();
}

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

void SetText(JNIEnv* env, jstring s, char** text, uint32_t* len)
{
    if (!s)
        return;
    std::string value = Text(env, s);
    *text = strdup(value.c_str());
    *len = static_cast<uint32_t>(value.size());
}

void NativeInit(JNIEnv*, jclass) { emHTTP_SetThreadHooks(AttachThread, DetachThread, nullptr); }

jint NativeAddAccount(
    JNIEnv* env, jclass, jstring host, jboolean ssl, jstring user, jstring password, jstring domain)
{
    return emEmailAccount_Add(Text(env, host).c_str(), ssl ? 1 : 0, Text(env, user).c_str(),
        Text(env, password).c_str(), Text(env, domain).c_str(), EM_ACCOUNT_KIND_EAS);
}

void NativeRemoveAccounts(JNIEnv*, jclass) { emEmailAccount_RemoveAll(); }

void NativeStart(JNIEnv* env, jobject self)
{
    jclass cls = env->GetObjectClass(self);
    JNI_StartEAS(env, cls, self);
}

void NativeTerminate(JNIEnv* env, jclass) { JNI_TerminateEAS(env); }

void NativeProcessEvent(JNIEnv* env, jclass, jint code, jstring serverId, jstring filePath,
    jstring fileName, jstring search)
{
    EASReqParams params;
    memset(&params, 0, sizeof(params));
    SetText(env, serverId, &params.pcServerId, &params.ulServerIdLen);
    SetText(env, filePath, &params.pcFilePath, &params.ulFilePathLen);
    SetText(env, fileName, &params.pcFileName, &params.ulFileNameLen);
    SetText(env, search, &params.pcSearchStr, &params.ulSearchStrLen);
    EAS_ProcessEvent(code, &params, static_cast<int32_t>(sizeof(params)));
    free(params.pcServerId);
    free(params.pcFilePath);
    free(params.pcFileName);
    free(params.pcSearchStr);
}

void NativeTimerExpired(JNIEnv*, jclass, jlong id)
{
    EAS_ProcessEvent(EAS_REQ_TIMER_EXPIRED, reinterpret_cast<void*>(static_cast<uintptr_t>(id)), 0);
}

// Network and voice-call events of the phone.
void NativeNetworkChange(JNIEnv*, jclass, jint state) { EAS_ProcessNWSigChange(state); }
void NativeCallEvent(JNIEnv*, jclass, jint type) { EAS_ProcessCallEvent(type); }

// HTTP events come back through the host to the engine's HTTP queue.
void NativeHttpEvent(JNIEnv*, jclass, jint event, jlong record)
{
    EASHttpQ_EvHandler(event, reinterpret_cast<EASHttpEvent*>(static_cast<intptr_t>(record)));
}

jint NativeLogEnable(JNIEnv*, jclass, jint flag) { return EAS_LOG_ENABLE(flag); }

jint NativeSetTimer(JNIEnv*, jclass, jint ms)
{
    return static_cast<jint>(EAS_SetTimer(static_cast<uint32_t>(ms)));
}

jstring NativeProxy(JNIEnv* env, jclass)
{
    char* host = nullptr;
    int32_t port = 0;
    if (JNI_GetProxyinfo(&host, &port) != 1)
        return nullptr;
    std::string value = std::string(host) + ":" + std::to_string(port);
    EAS_freemem(&host);
    return env->NewStringUTF(value.c_str());
}

jint NativeSaveUISettings(JNIEnv*, jclass, jint email, jint contacts, jint calendar, jint push)
{
    EASUIConfigData ui;
    memset(&ui, 0, sizeof(ui));
    if (SessionDBAdapt_LoadUISettingData(&ui) != 1)
        return 0;
    ui.bSyncEmail = email;
    ui.bSyncContacts = contacts;
    ui.bSyncCalendar = calendar;
    ui.bAutoPush = push;
    return SessionDBAdapt_SaveUISettingData(&ui);
}

// The tasks switch, as the settings screen sets it beside the eleven words.
jint NativeSaveTaskSetting(JNIEnv*, jclass, jint on) { return ProcessEASUpdateTaskSyncSetting(on); }
jint NativeTaskSetting(JNIEnv*, jclass) { return ProcessEASGetTaskSyncSetting(); }

// The security policy a policy notification carries (its fifty words), read during the call
// as the application copies it; null for a record without one.
jintArray NativePolicyWords(JNIEnv* env, jclass, jlong record)
{
    const EASUINotifyData* rec = reinterpret_cast<const EASUINotifyData*>(record);
    if (!rec || !rec->pvExtraData)
        return nullptr;
    const EASPolicyData* policy = static_cast<const EASPolicyData*>(rec->pvExtraData);
    jintArray out = env->NewIntArray(50);
    if (out)
        env->SetIntArrayRegion(out, 0, 50, reinterpret_cast<const jint*>(policy->anWord));
    return out;
}

// The words of a request's end notification as the application reads them: request code,
// operation, success, end, message id, account index, attachment id; null without a record.
jintArray NativeNotifyWords(JNIEnv* env, jclass, jlong record)
{
    const EASUINotifyData* rec = reinterpret_cast<const EASUINotifyData*>(record);
    if (!rec)
        return nullptr;
    const jint words[] = {rec->enReqCode, rec->enEASOperation, rec->bIsSuccess, rec->bIsEnd,
        rec->nMsgId, rec->nAccIdx, rec->ulAttachID};
    jintArray out = env->NewIntArray(7);
    if (out)
        env->SetIntArrayRegion(out, 0, 7, words);
    return out;
}

jobjectArray NativeGalEntry(JNIEnv* env, jclass, jlong record)
{
    return EasGalEntryToJava(env, record);
}

const JNINativeMethod kMethods[] = {
    {const_cast<char*>("nativePolicyWords"), const_cast<char*>("(J)[I"),
        reinterpret_cast<void*>(NativePolicyWords)},
    {const_cast<char*>("nativeNotifyWords"), const_cast<char*>("(J)[I"),
        reinterpret_cast<void*>(NativeNotifyWords)},
    {const_cast<char*>("nativeGalEntry"), const_cast<char*>("(J)[Ljava/lang/String;"),
        reinterpret_cast<void*>(NativeGalEntry)},
    {const_cast<char*>("nativeNetworkChange"), const_cast<char*>("(I)V"),
        reinterpret_cast<void*>(NativeNetworkChange)},
    {const_cast<char*>("nativeCallEvent"), const_cast<char*>("(I)V"),
        reinterpret_cast<void*>(NativeCallEvent)},
    {const_cast<char*>("nativeInit"), const_cast<char*>("()V"),
        reinterpret_cast<void*>(NativeInit)},
    {const_cast<char*>("nativeAddAccount"),
        const_cast<char*>(
            "(Ljava/lang/String;ZLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"),
        reinterpret_cast<void*>(NativeAddAccount)},
    {const_cast<char*>("nativeRemoveAccounts"), const_cast<char*>("()V"),
        reinterpret_cast<void*>(NativeRemoveAccounts)},
    {const_cast<char*>("nativeStart"), const_cast<char*>("()V"),
        reinterpret_cast<void*>(NativeStart)},
    {const_cast<char*>("nativeTerminate"), const_cast<char*>("()V"),
        reinterpret_cast<void*>(NativeTerminate)},
    {const_cast<char*>("nativeProcessEvent"),
        const_cast<char*>(
            "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
        reinterpret_cast<void*>(NativeProcessEvent)},
    {const_cast<char*>("nativeTimerExpired"), const_cast<char*>("(J)V"),
        reinterpret_cast<void*>(NativeTimerExpired)},
    {const_cast<char*>("nativeHttpEvent"), const_cast<char*>("(IJ)V"),
        reinterpret_cast<void*>(NativeHttpEvent)},
    {const_cast<char*>("nativeLogEnable"), const_cast<char*>("(I)I"),
        reinterpret_cast<void*>(NativeLogEnable)},
    {const_cast<char*>("nativeSetTimer"), const_cast<char*>("(I)I"),
        reinterpret_cast<void*>(NativeSetTimer)},
    {const_cast<char*>("nativeProxy"), const_cast<char*>("()Ljava/lang/String;"),
        reinterpret_cast<void*>(NativeProxy)},
    {const_cast<char*>("nativeSaveUISettings"), const_cast<char*>("(IIII)I"),
        reinterpret_cast<void*>(NativeSaveUISettings)},
    {const_cast<char*>("nativeSaveTaskSetting"), const_cast<char*>("(I)I"),
        reinterpret_cast<void*>(NativeSaveTaskSetting)},
    {const_cast<char*>("nativeTaskSetting"), const_cast<char*>("()I"),
        reinterpret_cast<void*>(NativeTaskSetting)},
};

} // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*)
{
    g_vm = vm;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK)
        return JNI_ERR;
    if (android::AndroidRuntime::registerNativeMethods(
            env, "zjx/activesync/EasEngineHost", kMethods, sizeof(kMethods) / sizeof(kMethods[0]))
        != 0)
        return JNI_ERR;
    return JNI_VERSION_1_6;
}
