// Engine start and stop: JNI_StartEAS binds the engine's modules to the layers below them,
// keeps the Java VM, the engine class and a global reference to the Java engine object, then
// initiates the client (session file, device id, empty queue, first Ping); JNI_TerminateEAS
// saves the in-session flag, empties the queue and drops the reference.
#include <stdio.h>
#include <string.h>

#include "eas_dispatcher.h"
#include "eas_email_adapt.h"
#include "eas_httpq.h"
#include "eas_session.h"
#include "eas_timers.h"
#include "eas_item_adapt.h"
#include "eas_jni_bridge.h"
#include "eas_platform.h"
#include "eas_session_data.h"

namespace {

constexpr size_t kUniqueIdSize = 17;

// Timer ids and flags that initiation and termination forget.
void ClearRunState()
{
    ulSessionTimerId = 0;
    ulHeartbeatTimerId = 0;
    ulReqSendMailTimerId = 0;
    ulPingDelayTimerId = 0;
    g_bIsInSession = 0;
    g_bFlightMode = 0;
    g_bCallActivated = 0;
    enSessionMngr_PushRet = 0;
    g_bSessionMngrBusy = 0;
    ulAttachmentId = 0;
    memset(pcAttFilePath, 0, sizeof(pcAttFilePath));
}

} // namespace

void EAS_ProcessEASClientInitiation(void)
{
    ClearRunState();
    g_nRetryNumSyncMismatch = 0;
    g_bIsNWAvailable = 1;

    if (!EAS_FSIsFileExist(EAS_SESSION_FILE_NAME)) {
        SessionDBAdapt_InitDB();
    } else {
        (void)SessionDBAdapt_RepairDamagedFiles();
    }

    int32_t maxSize = EmailAdapt_GetEmailMsgMaxSize();
    char uniqueId[kUniqueIdSize] = {0};
    char* devId = JNI_GetDevID();
    if (devId) {
        EAS_strncpy(uniqueId, devId, kUniqueIdSize - 1);
        EAS_freemem(&devId);
    } else {
        snprintf(uniqueId, sizeof(uniqueId), "%u", EAS_GetTimeStampInSec());
    }
    (void)SessionDBAdapt_SaveOemData(maxSize, uniqueId);
    (void)ProcessEASSaveSessionStateInDB();
    ProcessEASFreeRequestQueue();

    EASSettingData* setting = static_cast<EASSettingData*>(EAS_malloc(sizeof(EASSettingData)));
    if (setting && SessionDBAdapt_LoadSettingData(setting) && setting->bAutoPush != 1)
        ProcessEASSetAutoRetrieveTimer();
    SessionDBAdapt_FreeSettingData(&setting);

    EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
}

void EAS_ProcessEASClientTermination(void)
{
    ClearRunState();
    (void)ProcessEASSaveSessionStateInDB();
    ProcessEASFreeRequestQueue();
}

void JNI_StartEAS(JNIEnv* env, jclass clazz, jobject obj)
{
    if (!env)
        return;
    EASSession_BindModules();
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK)
        return;
    g_EASJVM = vm;
    g_EASClass = clazz;
    g_EASObject = obj ? env->NewGlobalRef(obj) : nullptr;
    EAS_LOG("[EAS_JNI] JNI_StartEAS() g_EASJVM = %p, g_EASClass = %p", static_cast<void*>(g_EASJVM),
        static_cast<void*>(g_EASClass));
    // Local changes sent by a session that the last run did not finish wait again.
    (void)SQTAdapt_RestoreSent();
    EAS_ProcessEASClientInitiation();
}

void JNI_TerminateEAS(JNIEnv* env)
{
    EAS_ProcessEASClientTermination();
    if (env && g_EASObject)
        env->DeleteGlobalRef(g_EASObject);
    g_EASObject = nullptr;
    g_EASJVM = nullptr;
}
