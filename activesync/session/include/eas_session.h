// Session start, response handling and session end: opens the HTTP session for a request,
// sends what the session manager builds, acts on its verdict for every answer, maps HTTP error
// statuses to session results, and closes or cancels sessions.
#pragma once

#include <stdint.h>

#include "eas_request.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

extern ZJX_EXPORT uint32_t g_ulDeviceHBIntrInMilliSec;
extern ZJX_EXPORT int32_t g_bMoreAvailable;
extern ZJX_EXPORT int32_t g_bSleepForbid;
extern ZJX_EXPORT int32_t g_stMoveFolderList[3]; // flag; the two folder ids are kept apart below
extern char* g_pcMoveFolderIds[2];

[[nodiscard]] int ProcessEASReqStartSession(EASReqCode code, void* params, int32_t size);
void ProcessEASHandleResponse(
    int32_t nHttpStatus, char* pcHdr, unsigned char* pBody, uint32_t ulBodyLen);
void ProcessEASCloseSession(int32_t result);
void ProcessEASSessionCancel(EASReqCode cancelled);
void ProcessEASCancelMsgRequest(
    EASReqCode cancelled, EASReqCode cancelCode, const char* serverId, const char* path);
[[nodiscard]] int ProcessEASCancelSyncSession(EASReqCode cancelCode);
[[nodiscard]] int ProcessEASSaveSessionStateInDB(void);
[[nodiscard]] int ProcessEASIsMailSendSession(const char* pcCmd);
void ProcessEASHandleHttpError(const char* pcCmd);
// Maps an HTTP error status to the session result that closes the session (0 for 200, 449).
[[nodiscard]] int32_t ProcessEASHttpStatusToResult(int32_t nHttpStatus);

extern ZJX_EXPORT int32_t g_nRetryNumSyncMismatch;
extern ZJX_EXPORT int32_t enSessionMngr_PushRet;

// The result of the running request told to the screens (eas_notify_ui.cpp), and the progress
// of a mail send or an attachment download.
void ProcessEASNotifyUI(int32_t result);
void ProcessEASNotifyProgress(int32_t nValue);

// Binds the records of operations through which the dispatcher, the UI settings file and the
// HTTP queue reach this layer and the engine's stores: at engine start-up (and in the tests that
// drive the engine in-process).
void EASSession_BindModules(void);

// Hooks with no behaviour in this system.
void ProcessEASOutboxSessionClose(int32_t state);
void ProcessEASSetSleepEnable(void);
void ProcessEASSetIndicator(int32_t on);
void ProcessEASSendRequestInOutboxEmail(void);
void ProcessEASSendMailTimerStart(void);

#ifdef __cplusplus
}
#endif
