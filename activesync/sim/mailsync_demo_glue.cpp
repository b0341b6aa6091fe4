// Demo host glue: binds the natives of the demo's Java engine object (DemoHost) to libmailsync,
// as the email application's JNI glue does, and reads back what the engine stored, so that
// `make demo` can run a whole synchronisation against the loopback server.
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
#include "eas_item_adapt.h"
#include "eas_jni_bridge.h"
#include "eas_platform.h"
#include "eas_request.h"
#include "eas_session_data.h"
#include "eas_settings.h"

namespace {

JavaVM* g_vm = nullptr;

void Attach(void*)
{
    JNIEnv* env = nullptr;
    if (g_vm)
        g_vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr);
}
void Detach(void*)
{
    if (g_vm)
        g_vm->DetachCurrentThread();
}

std::string Text(JNIEnv* env, jstring s)
{
    if (!s)
        return std::string();
    const char* c = env->GetStringUTFChars(s, nullptr);
    std::string out = c ? c : "";
    if (c)
        env->ReleaseStringUTFChars(s, c);
    return out;
}

void Init(JNIEnv*, jclass) { emHTTP_SetThreadHooks(Attach, Detach, nullptr); }

jint AddAccount(JNIEnv* env, jclass, jstring host, jstring user, jstring password)
{
    emEmailAccount_RemoveAll();
    return emEmailAccount_Add(Text(env, host).c_str(), 0, Text(env, user).c_str(),
        Text(env, password).c_str(), "", EM_ACCOUNT_KIND_EAS);
}

void Start(JNIEnv* env, jobject self) { JNI_StartEAS(env, env->GetObjectClass(self), self); }
void Terminate(JNIEnv* env, jclass) { JNI_TerminateEAS(env); }

void ProcessEvent(JNIEnv* env, jclass, jint code, jstring serverId)
{
    EASReqParams p;
    memset(&p, 0, sizeof(p));
    std::string id = Text(env, serverId);
    if (serverId) {
        p.pcServerId = const_cast<char*>(id.c_str());
        p.ulServerIdLen = static_cast<uint32_t>(id.size());
    }
    EAS_ProcessEvent(code, &p, static_cast<int32_t>(sizeof(p)));
}

// A global address list search for the text, as the application's search box asks it.
void Search(JNIEnv* env, jclass, jstring text)
{
    EASReqParams p;
    memset(&p, 0, sizeof(p));
    std::string query = Text(env, text);
    p.pcSearchStr = const_cast<char*>(query.c_str());
    p.ulSearchStrLen = static_cast<uint32_t>(query.size());
    EAS_ProcessEvent(EAS_REQ_MSG_SEARCH, &p, static_cast<int32_t>(sizeof(p)));
}

jobjectArray GalEntry(JNIEnv* env, jclass, jlong record) { return EasGalEntryToJava(env, record); }

void TimerExpired(JNIEnv*, jclass, jlong id)
{
    EAS_ProcessEvent(EAS_REQ_TIMER_EXPIRED, reinterpret_cast<void*>(static_cast<uintptr_t>(id)), 0);
}

void HttpEvent(JNIEnv*, jclass, jint event, jlong record)
{
    EASHttpQ_EvHandler(event, reinterpret_cast<EASHttpEvent*>(static_cast<intptr_t>(record)));
}

// Switches mail, contacts and calendar on (with the PIM switch) and push off.
jboolean EnableClasses(JNIEnv*, jclass)
{
    EASUIConfigData ui;
    memset(&ui, 0, sizeof(ui));
    if (SessionDBAdapt_LoadUISettingData(&ui) != 1)
        return JNI_FALSE;
    ui.bSyncEmail = ui.bSyncContacts = ui.bSyncCalendar = 1;
    ui.bAutoPush = 0;
    if (SessionDBAdapt_SaveUISettingData(&ui) != 1)
        return JNI_FALSE;
    FILE* f = EAS_fopen(EAS_UICONFIG_FILE_NAME, "r+b");
    if (!f)
        return JNI_FALSE;
    const uint8_t on[4] = {1, 0, 0, 0};
    bool ok = EAS_fseek(f, 12, SEEK_SET) == 0 && EAS_fwrite(on, 1, 4, f) == 4; // the PIM switch
    EAS_fclose(f);
    return ok ? JNI_TRUE : JNI_FALSE;
}

jint Count(JNIEnv*, jclass, jint cls) { return EASItemStore_Count(cls); }
jboolean Dump(JNIEnv* env, jclass, jstring path)
{
    return EASItemStore_Dump(Text(env, path).c_str()) ? JNI_TRUE : JNI_FALSE;
}

// What the user does on the phone: once the store has taken it, the sync queue holds it (kind
// 0 add, 1 delete, 2 change) for the folder's next Sync.
jboolean Queued(
    JNIEnv* env, int32_t stored, jint cls, jstring folder, int32_t kind, const std::string& id)
{
    return stored == 1 && EASItemStore_Queue(cls, Text(env, folder).c_str(), kind, id.c_str()) == 1
        ? JNI_TRUE
        : JNI_FALSE;
}

// A change: merged into the stored item.
jboolean ChangeLocally(JNIEnv* env, jclass, jint cls, jstring folder, jstring sid, jstring fields)
{
    std::string id = Text(env, sid);
    return Queued(
        env, EASItemStore_Change(cls, id.c_str(), Text(env, fields).c_str()), cls, folder, 2, id);
}

// A task (or calendar entry, contact) created under a client id, or deleted.
jboolean AddLocally(JNIEnv* env, jclass, jint cls, jstring folder, jstring cid, jstring fields)
{
    std::string id = Text(env, cid);
    return Queued(
        env, EASItemStore_PutLocal(cls, id.c_str(), Text(env, fields).c_str()), cls, folder, 0, id);
}
jboolean RemoveLocally(JNIEnv* env, jclass, jint cls, jstring folder, jstring sid)
{
    std::string id = Text(env, sid);
    return Queued(env, EASItemStore_Remove(cls, id.c_str()), cls, folder, 1, id);
}

// The settings screen's tasks switch; the collection id of a class's folder (null before the
// folder hierarchy is known).
jint SetTaskSync(JNIEnv*, jclass, jint on) { return ProcessEASUpdateTaskSyncSetting(on); }
jstring Collection(JNIEnv* env, jclass, jint cls)
{
    char* id = EAS_ProcessGetClassCollectionID(cls);
    jstring out = id ? env->NewStringUTF(id) : nullptr;
    EAS_freemem(&id);
    return out;
}

const JNINativeMethod kMethods[] = {
    {const_cast<char*>("nativeInit"), const_cast<char*>("()V"), reinterpret_cast<void*>(Init)},
    {const_cast<char*>("nativeAddAccount"),
        const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"),
        reinterpret_cast<void*>(AddAccount)},
    {const_cast<char*>("nativeStart"), const_cast<char*>("()V"), reinterpret_cast<void*>(Start)},
    {const_cast<char*>("nativeTerminate"), const_cast<char*>("()V"),
        reinterpret_cast<void*>(Terminate)},
    {const_cast<char*>("nativeProcessEvent"), const_cast<char*>("(ILjava/lang/String;)V"),
        reinterpret_cast<void*>(ProcessEvent)},
    {const_cast<char*>("nativeSearch"), const_cast<char*>("(Ljava/lang/String;)V"),
        reinterpret_cast<void*>(Search)},
    {const_cast<char*>("nativeGalEntry"), const_cast<char*>("(J)[Ljava/lang/String;"),
        reinterpret_cast<void*>(GalEntry)},
    {const_cast<char*>("nativeTimerExpired"), const_cast<char*>("(J)V"),
        reinterpret_cast<void*>(TimerExpired)},
    {const_cast<char*>("nativeHttpEvent"), const_cast<char*>("(IJ)V"),
        reinterpret_cast<void*>(HttpEvent)},
    {const_cast<char*>("nativeEnableClasses"), const_cast<char*>("()Z"),
        reinterpret_cast<void*>(EnableClasses)},
    {const_cast<char*>("nativeCount"), const_cast<char*>("(I)I"), reinterpret_cast<void*>(Count)},
    {const_cast<char*>("nativeDump"), const_cast<char*>("(Ljava/lang/String;)Z"),
        reinterpret_cast<void*>(Dump)},
    {const_cast<char*>("nativeChangeLocally"),
        const_cast<char*>("(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"),
        reinterpret_cast<void*>(ChangeLocally)},
    {const_cast<char*>("nativeAddLocally"),
        const_cast<char*>("(ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"),
        reinterpret_cast<void*>(AddLocally)},
    {const_cast<char*>("nativeRemoveLocally"),
        const_cast<char*>("(ILjava/lang/String;Ljava/lang/String;)Z"),
        reinterpret_cast<void*>(RemoveLocally)},
    {const_cast<char*>("nativeSetTaskSync"), const_cast<char*>("(I)I"),
        reinterpret_cast<void*>(SetTaskSync)},
    {const_cast<char*>("nativeCollection"), const_cast<char*>("(I)Ljava/lang/String;"),
        reinterpret_cast<void*>(Collection)},
};

} // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*)
{
    g_vm = vm;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK)
        return JNI_ERR;
    if (android::AndroidRuntime::registerNativeMethods(
            env, "DemoHost", kMethods, sizeof(kMethods) / sizeof(kMethods[0]))
        != 0)
        return JNI_ERR;
    return JNI_VERSION_1_6;
}
