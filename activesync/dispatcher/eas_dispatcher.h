// The request dispatcher: EAS_ProcessEvent is the one door through which work enters the
// engine. It asks whether a request may run, then starts a session, queues the request
// behind the running one, cancels something or changes a timer.
#pragma once

#include <zjx/base/export.h>

#include <stdint.h>

#include "eas_request.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EAS_ATT_FILE_PATH_SIZE 513

extern int32_t g_bIsInSession;
extern int32_t g_nMaxPingRetryCnt;
extern char g_pCancelledMailServerId[EAS_CURRENT_SERVER_ID_SIZE];
extern uint32_t ulAttachmentId;
extern char pcAttFilePath[EAS_ATT_FILE_PATH_SIZE];
extern uint32_t ulPingDelayTimerId;
extern int32_t g_bSessionMngrBusy;

ZJX_EXPORT void EAS_ProcessEvent(EASReqCode code, void* params, int32_t size);
int ProcessEASCheckFlagFromSettingDB(EASReqCode code, EASReqParams* params);

#ifdef __cplusplus
}
#endif
