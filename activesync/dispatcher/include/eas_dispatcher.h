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

extern ZJX_EXPORT int32_t g_bIsInSession;
extern ZJX_EXPORT int32_t g_nMaxPingRetryCnt;
extern ZJX_EXPORT char g_pCancelledMailServerId[EAS_CURRENT_SERVER_ID_SIZE];
extern ZJX_EXPORT uint32_t ulAttachmentId;
extern ZJX_EXPORT char pcAttFilePath[EAS_ATT_FILE_PATH_SIZE];
extern ZJX_EXPORT uint32_t ulPingDelayTimerId;
extern ZJX_EXPORT int32_t g_bSessionMngrBusy;
// Network service (1 available), kept by the session layer's network events.
extern ZJX_EXPORT int32_t g_bIsNWAvailable;
// Inline attachments of a finished session wait for download (set by the session layer).
extern ZJX_EXPORT int32_t g_bDownloadInlineAtt;
// Empty Sync bookkeeping of the engine: flag, second word, third word, collection id of the
// last Sync. A new initial sync clears words 0, 1 and 3, other syncs and folder requests word 1.
extern ZJX_EXPORT int32_t g_stEmptyReq[4];

ZJX_EXPORT void EAS_ProcessEvent(EASReqCode code, void* params, int32_t size);
[[nodiscard]] int ProcessEASCheckFlagFromSettingDB(EASReqCode code, EASReqParams* params);

#ifdef __cplusplus
}
#endif
