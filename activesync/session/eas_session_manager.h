// Session manager: decides an ActiveSync session's chain of requests one step at a time. Its
// step EASMngr_Main takes the previous answer (if any), updates the session state and builds
// the next request, returning what the dispatcher should do next.
#pragma once

#include <stdint.h>

#include "eas_request.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t EASSessionState;
enum {
    EAS_STATE_IDLE = 1,
    EAS_STATE_START = 2,
    EAS_STATE_FOLDER_MGMT = 3,
    EAS_STATE_ITEM_SYNC = 4,
    EAS_STATE_COMMAND = 5,
    EAS_STATE_PING = 6,
    EAS_STATE_PROVISION = 7
};

typedef int32_t EASSessionMngrRet;
enum {
    enSessionMngrRet_Continue = 1,
    enSessionMngrRet_Error = 2,
    enSessionMngrRet_Stop = 3,
    enSessionMngrRet_SessionEnd = 5,
    enSessionMngrRet_Restart = 7,
    enSessionMngrRet_MoreAvailable = 8,
    enSessionMngrRet_PingReq = 9,
    enSessionMngrRet_PingSync = 10,
    enSessionMngrRet_PingNoUpdate = 11,
    enSessionMngrRet_ProvisionReq = 12,
    enSessionMngrRet_ProvisionResp = 13,
    enSessionMngrRet_ProvisionPassword = 14,
    enSessionMngrRet_ProvisionDeviceWipe = 15,
    enSessionMngrRet_ProvisionComplete = 16,
    enSessionMngrRet_ProvisionFailed = 17,
    enSessionMngrRet_InvalidSyncKey = 18,
    enSessionMngrRet_Unknown = 38
};

// The request outputs of one step (what EASEngine_StartRequest yields).
typedef struct EASMngrOut {
    int32_t* pnSendKind;
    char** ppcLine;
    uint32_t* pulLineLen;
    char** ppcHdr;
    uint32_t* pulHdrLen;
    unsigned char** ppBody;
    uint32_t* pulBodyLen;
} EASMngrOut;

EASSessionMngrRet EASMngr_Main(const char* pcRespHdr, uint32_t* pulRespHdrLen,
    const unsigned char* pRespBody, uint32_t ulRespBodyLen, EASReqCode enReqCode,
    EASReqParams* pstParams, int32_t* pnSendKind, char** ppcLine, uint32_t* pulLineLen,
    char** ppcHdr, uint32_t* pulHdrLen, unsigned char** ppBody, uint32_t* pulBodyLen);
// Wipe of the synchronised data (account deleted).
void EASMngr_WipeEASData(void);
int32_t EASMngr_InitializeSession(EASReqCode enReqCode, EASReqParams* pstParams);
int32_t EASMngr_CheckSetting(EASReqCode enReqCode);
int32_t EASMngr_CopyEASReqData(const EASReqParams* pstParams);
int32_t EASMngr_CheckRequestType(
    EASReqCode enReqCode, EASReqData* pstReqData, char* pcCmd, int32_t* pnMsgIdx);
EASSessionMngrRet EASMngr_ProcessServerRespErr(int32_t enResp);

// Folder and item synchronisation decisions the step relies on (their own module may
// replace this build's forms, which sync the classes' default folders without local changes).
int32_t EASMngr_SyncItems(int32_t nFolderIdx, const EASMngrOut* pstOut);
int32_t EASMngr_CheckFolderWhoseSyncKeyIsZero(void);
int32_t EASMngr_IsFetchSession(int32_t nFolderIdx);
int32_t EASMngr_GetClassType(int32_t nFolderIdx);
int32_t EASMngr_GetClassFolderServerId(EASReqCode enReqCode);
int32_t EASMngr_CheckFolderIfItShouldBeSynced(int32_t nFolderIdx);
int32_t EASMngr_CopyPIMClassItemsToSQTDB(int32_t nFolderIdx); // 1 done, 2 failure
// 0 nothing, 4 ask the server, 5 nothing (an empty request is due).
int32_t EASMngr_CheckServerItemToBeSynced(int32_t nFolderIdx);
// The parent chain of a user-made PIM folder reaches a default folder that is synchronised.
int32_t EASMngr_CheckParent(int32_t nFolderIdx);
// Class operations for g_nFolderDBIndex: 1 built, 2 failure, 5 nothing to do.
int32_t EASMngr_SyncEmailClass(const EASMngrOut* pstOut);
int32_t EASMngr_SyncCalendarClass(const EASMngrOut* pstOut);
int32_t EASMngr_SyncTasksClass(const EASMngrOut* pstOut);
int32_t EASMngr_SyncContactsClass(const EASMngrOut* pstOut);
void EASMngr_AdjustHeartbeatInterval(int32_t nMode, int32_t nInterval);
// Local changes of g_nFolderDBIndex taken from the sync queue into *ppstLists (a zeroed
// record the caller owns): 0 nothing, 1 lists filled, 2 no memory. Fetches are taken alone.
struct EASSyncClientItems;
[[nodiscard]] int32_t EASMngr_CheckClientItemToBeSynced(struct EASSyncClientItems** ppstLists);
void EASMngr_FreeClientSyncList(struct EASSyncClientItems** ppstLists);
// Attaches a backup of the interrupted request to the session record; 1 complete, 0 partly
// or not made.
int32_t EASMngr_BackupSessionDataForResumeProvision(void);
// A provisioning document record: entries of a name and name/value pairs.
typedef struct EASProvDocEntry {
    char* pcName;
    int32_t nParamCount;
    char** ppcParams; // 2 * nParamCount texts: name, value, name, value, ...
} EASProvDocEntry;
typedef struct EASProvDocData {
    int32_t nCount;
    EASProvDocEntry* pstEntry;
} EASProvDocData;
void EASMngr_FreeProvRespData(EASProvDocData* pstDoc);
// Contacts and calendar folders of a Ping answer go to the application's sync manager; the
// answer keeps the other folders. Their number, or -1.
int32_t EASMngr_CheckPIMSyncFolderChanged(struct EASPingResp* pstResp);

#ifdef __cplusplus
}
#endif
