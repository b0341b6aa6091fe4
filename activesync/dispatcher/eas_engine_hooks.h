// What the dispatcher and the entry points call in the engine's other modules: session start
// and end, the HTTP queue, timers and push, user-interface notification, folder and mail
// stores. Modules outside this build's scope have weak stand-ins in eas_engine_hooks.cpp
// that a real definition replaces at link time.
#pragma once

#include <stdint.h>

#include "eas_request.h"
#include "eas_session_data.h"

#ifdef __cplusplus
extern "C" {
#endif

// Session start, response handling and session end.
int ProcessEASReqStartSession(EASReqCode code, void* params, int32_t size);
void ProcessEASCloseSession(int32_t result);
void ProcessEASSessionCancel(EASReqCode cancelled);
void ProcessEASCancelMsgRequest(
    EASReqCode cancelled, EASReqCode cancelCode, const char* serverId, const char* path);
int ProcessEASCancelSyncSession(EASReqCode cancelCode);
int ProcessEASSaveSessionStateInDB(void);

// HTTP queue.
void EASHttpQ_CloseSession(void);
int EASHttpQ_CancelRequest(void);

// Timers, push and automatic retrieval.
void ProcessEASTimeout(uint32_t timerId, int32_t size);
void ProcessEASSetAutoRetrieveTimer(void);
void ProcessEASUnSetAutoRetrieveTimer(void);
int ProcessEASCheckPushSetting(const EASSettingData* setting);
extern uint32_t ulSessionTimerId;
extern uint32_t ulHeartBeatTimerId;
extern uint32_t ulSendMailTimerId;
extern uint32_t ulAutoRetrieveTimerId;
extern int32_t g_bIsNWAvailable;
extern int32_t g_bFlightMode;
extern int32_t g_bCallActivated;
extern int32_t g_bDownloadInlineAtt;
extern int32_t enSessionMngr_PushRet;
extern int32_t g_nRetryNumSyncMismatch;
// Empty-Sync state; the dispatcher clears words 0, 1 and 3.
extern int32_t g_stEmptyReq[];

// User-interface notification.
void ProcessEASNotifyUI(int32_t result);

// Hooks of the session module that have no behaviour in this system.
void ProcessEASOutboxSessionClose(int32_t state);
void ProcessEASSetSleepEnable(void);

// Wipe of the synchronised data (account deleted).
void EASMngr_WipeEASData(void);

// Folder and mail stores.
int32_t FolderAdapt_SearchServerId(const char* serverId);
char* FolderAdapt_GetClassCollectionID(int32_t nClass);
int32_t EmailAdapt_GetEmailMsgMaxSize(void);
int32_t EmailAdapt_GetRxDBNum(void);
int32_t EmailAdapt_SearchServerId(const char* serverId);
int32_t EmailAdapt_UpdateAttStatus(
    const char* msgServerId, const char* fileReference, int32_t status);
int EmailAdapt_GetInlineAttachInfoToDownload(EASReqParams** request);

#ifdef __cplusplus
}
#endif
