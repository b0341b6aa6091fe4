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
