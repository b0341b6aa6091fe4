// What the request dispatcher and the UI settings file need from the engine's modules above
// them: session start and end, timers and push, the HTTP queue, the folder and mail stores,
// and the account removal of the contacts and calendar stores. One record of operations,
// bound once at start-up by the session layer (EASSession_BindModules); until then every
// request fails to start and the stores answer as empty.
#pragma once

#include <stdint.h>

#include "eas_request.h"
#include "eas_session_data.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EASDispatchOps {
    // Session start (1 started), cancellation, end, and the saved in-session state.
    int (*startSession)(EASReqCode code, void* params, int32_t size);
    void (*closeSession)(int32_t result);
    void (*cancelSession)(EASReqCode cancelled);
    void (*cancelMessageRequest)(
        EASReqCode cancelled, EASReqCode cancelCode, const char* serverId, const char* path);
    int (*cancelSyncSession)(EASReqCode cancelCode); // 0: nothing to cancel
    int (*saveSessionState)(void);
    void (*outboxSessionClose)(int32_t state);
    void (*setSleepEnable)(void);
    // The result of the running request told to the screens.
    void (*notifyUI)(int32_t result);
    // Wipe of the synchronised data (account deleted).
    void (*wipeData)(void);
    // Timers, push and automatic retrieval.
    void (*timeout)(uint32_t timerId, int32_t size);
    void (*setAutoRetrieveTimer)(void);
    void (*unsetAutoRetrieveTimer)(void);
    int (*checkPushSetting)(const EASSettingData* setting); // 1: a Ping may go out
    // HTTP queue.
    void (*httpCloseSession)(void);
    int (*httpCancelRequest)(void);
    // Folder and mail stores.
    int32_t (*folderSearchServerId)(const char* serverId);
    int32_t (*mailMaxMessageSize)(void);
    int32_t (*mailReceivedCount)(void);
    int32_t (*mailSearchServerId)(const char* serverId);
    int32_t (*mailUpdateAttachmentStatus)(
        const char* msgServerId, const char* fileReference, int32_t status);
    int (*mailInlineAttachmentToDownload)(EASReqParams** request); // 1: *request to fetch
    // Removal of the ActiveSync account from the contacts and calendar stores.
    int (*contactsDeleteAccount)(void);
    int (*calendarDeleteAccount)(void);
} EASDispatchOps;

// Binds the record (kept, not copied; null unbinds).
void EASDispatch_BindOps(const EASDispatchOps* ops);

#ifdef __cplusplus
}

// The bound record, or one whose operations do nothing and fail.
const EASDispatchOps& EASDispatch_Ops();
#endif
