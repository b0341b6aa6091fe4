// Weak stand-ins for the engine modules that the dispatcher and the entry points call but
// that this build does not carry yet (timers and push, user-interface notification, the
// mail store, data wipe). A real definition anywhere in the engine replaces the stand-in at
// link time.
#include "eas_engine_hooks.h"

#include <string.h>

#include <letterbase/letterbase.h>

#include "eas_account.h"
#include "eas_dispatcher.h"
#include "eas_jni_bridge.h"
#include "eas_platform.h"

#define EAS_WEAK __attribute__((weak))

extern "C" {

EAS_WEAK uint32_t ulSessionTimerId = 0;
EAS_WEAK uint32_t ulHeartBeatTimerId = 0;
EAS_WEAK uint32_t ulSendMailTimerId = 0;
EAS_WEAK uint32_t ulAutoRetrieveTimerId = 0;
EAS_WEAK int32_t g_bIsNWAvailable = 1;
EAS_WEAK int32_t g_bFlightMode = 0;
EAS_WEAK int32_t g_bCallActivated = 0;

// ---- Session module: outbox close and sleep control.
EAS_WEAK void ProcessEASOutboxSessionClose(int32_t) { }
EAS_WEAK void ProcessEASSetSleepEnable(void) { }

// ---- Timers and push.
EAS_WEAK void ProcessEASTimeout(uint32_t timerId, int32_t)
{
    EAS_LOG("[EAS_Hooks] ProcessEASTimeout(%u)", timerId);
}
EAS_WEAK void ProcessEASUnSetAutoRetrieveTimer(void)
{
    if (ulAutoRetrieveTimerId)
        EAS_KillTimer(ulAutoRetrieveTimerId);
    ulAutoRetrieveTimerId = 0;
}
EAS_WEAK void ProcessEASSetAutoRetrieveTimer(void) { ProcessEASUnSetAutoRetrieveTimer(); }
EAS_WEAK int ProcessEASCheckPushSetting(const EASSettingData* s)
{
    if (!g_bIsNWAvailable) {
        EAS_LOG("[EAS_TRACE][ProcessEASCheckPushSetting] enNWStat = EAS_NW_SERVICE_NOSERVICE -> "
                "Don't Send Ping");
        return 0;
    }
    if (!s || s->bAutoPush != 1) {
        EAS_LOG("[EAS_TRACE][ProcessEASCheckPushSetting] bAutoPush is OFF -> Don't Send Ping");
        return 0;
    }
    if (s->bSyncEmail == 1 && s->bInitialSyncCompleted == 1 && s->bIsInSession == 0) {
        EAS_LOG("[EAS_TRACE][ProcessEASCheckPushSetting] bStartPush is enTRUE -> Send Ping");
        return 1;
    }
    EAS_LOG("[EAS_TRACE][ProcessEASCheckPushSetting] bStartPush is enFALSE -> Don't Send Ping");
    return 0;
}

// ---- User-interface notification: maps the session result and posts it to the mail list
// (class 0) unless a Ping was running.
EAS_WEAK void ProcessEASNotifyUI(int32_t result)
{
    int32_t response;
    switch (result) {
    case 5:
        response = 1;
        break;
    case 3:
        response = 6;
        break;
    case 6:
        response = 20;
        break;
    case 15:
        response = 3;
        break;
    case 17:
        response = 28;
        break;
    case 18:
        response = 22;
        break;
    case 19:
        response = 29;
        break;
    case 28:
        response = 25;
        break;
    case 29:
        response = 15;
        break;
    case 30:
        response = 16;
        break;
    case 31:
        response = 19;
        break;
    case 32:
        response = 21;
        break;
    case 33:
        response = 22;
        break;
    case 34:
        response = 23;
        break;
    case 35:
        response = 24;
        break;
    case 36:
        response = 17;
        break;
    case 37:
        response = 18;
        break;
    case 39:
        response = 30;
        break;
    default:
        response = (result >= 20 && result <= 27) ? result - 13 : 2;
        break;
    }
    if (response == 3)
        g_nReqCode = EAS_REQ_ACCOUNT_DELETED;
    if (g_nReqCode != EAS_REQ_START_PING && g_nReqCode != EAS_REQ_SERVER_RESPONSE) {
        int32_t nClass = 0;
        switch (g_pstCurrentReq->enReqCode) {
        case EAS_REQ_START_FULLSYNC_CONTACT:
            nClass = 3;
            break;
        case EAS_REQ_START_FULLSYNC_CALENDAR:
            nClass = 1;
            break;
        case EAS_REQ_START_FULLSYNC_TASK:
            nClass = 2;
            break;
        default:
            break;
        }
        JNI_PostEventToExternalApp(nClass, response, nullptr);
    }
    g_nReqCode = 0;
}

// ---- Data wipe.
EAS_WEAK void EASMngr_WipeEASData(void)
{
    EAS_LOG("[EAS_SessionManager] EASMngr_WipeEASData() Start");
    EASMngr_FreeSessionData();
    ProcessEASFreeEASReqData(&g_pstEASReqData);
}

// ---- Mail store, read straight from the email core library.
EAS_WEAK int32_t EmailAdapt_GetEmailMsgMaxSize(void)
{
    const void* value = emMessageService_GetConfig(EM_CONFIG_MAX_MESSAGE_SIZE);
    int32_t size = 0;
    if (value)
        memcpy(&size, value, sizeof(size));
    return size;
}
EAS_WEAK int32_t EmailAdapt_GetRxDBNum(void)
{
    EMAccountInfo account;
    int index = GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account);
    return index < 0 ? 0 : emEmailAccount_GetMessageCount(index, 0);
}
EAS_WEAK int32_t EmailAdapt_SearchServerId(const char*) { return -1; }
EAS_WEAK int32_t EmailAdapt_UpdateAttStatus(const char*, const char*, int32_t) { return -1; }
EAS_WEAK int EmailAdapt_GetInlineAttachInfoToDownload(EASReqParams**) { return 0; }
}
