// Request builders and response handlers of the commands the engine routes to: the folder
// hierarchy commands live in eas_folder_cmds.cpp; Ping, Provision and the item commands have
// the least working forms in eas_command_seams.cpp until their own modules replace them.
#pragma once

#include <stdint.h>

#include "eas_engine.h"
#include "eas_wbxml.h"

#ifdef __cplusplus
extern "C" {
#endif

// Folder hierarchy commands.
extern int32_t g_bFolderSync;
EASWbxmlDoc* FolderSync_BuildReqBody(void);
EASWbxmlDoc* FolderCreate_BuildReqBody(const char* pcParentId, const char* pcName);
EASWbxmlDoc* FolderDelete_BuildReqBody(const char* pcServerId);
EASWbxmlDoc* FolderUpdate_BuildReqBody(
    const char* pcServerId, const char* pcParentId, const char* pcName);
EASResp FolderSync_ProcessResponse(EASXMLData* pstDoc);
EASResp FolderCreate_ProcessResponse(EASXMLData* pstDoc);
EASResp FolderDelete_ProcessResponse(EASXMLData* pstDoc);
EASResp FolderUpdate_ProcessResponse(EASXMLData* pstDoc);
void FolderSync_InitFolderBuffer(void);
int32_t FolderSync_FindEmptyBufferIndex(void);
void FolderSync_SaveFolderInTempBuffer(int32_t nSlot, const char* pcServerId,
    const char* pcParentId, const char* pcName, int32_t nType);
int32_t FolderSync_ChildFolderExistsInBuff(const char* pcServerId);
void FolderSync_ClearChildFolderInTempBuffer(const char* pcServerId);
void FolderSync_CreateFolder(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType);

// Ping: status and changed folders of the last answer.
typedef struct EASPingResp {
    int32_t nStatus;
    int32_t nHeartbeatInterval;
    int32_t nFolderCount;
    char** ppcFolderIds;
} EASPingResp;
extern EASPingResp stPingRespData;
void EASMngr_FreePingRespData(void);
EASWbxmlDoc* Ping_BuildReqBody(void);
EASResp Ping_ProcessResponse(EASXMLData* pstDoc);

// Provision: state of the exchange (six words).
typedef struct EASProvisionResp {
    int32_t enProvisionState; // 1 policy received, 2 final key received
    void* pstPolicyData;      // EASPolicyData or null
    int32_t bRespRemoteWipe;
    int32_t nPolicyStatus;
    int32_t nStatus;
    int32_t nReserved;
} EASProvisionResp;
typedef struct EASPolicyData {
    int32_t enSecurityPolicy;        // 2.5 document
    int32_t enDevicePasswordEnabled; // 12.x document
    char* pcPolicyKey;
} EASPolicyData;
extern EASProvisionResp stRespProvisionData;
void Provision_FreePolicyData(void);
EASWbxmlDoc* Provision_BuildReqBody(
    int32_t bIsAcknowledged, int32_t nPolicyStatus, int32_t nRemoteWipeStatus);
EASResp Provision_ProcessResponse(EASXMLData* pstDoc);

// Item commands (eas_item_cmds.cpp). A negative folder id asks for every folder.
EASWbxmlDoc* GetItemEstimate_BuildReqBody(int32_t nFolderIdx);
EASWbxmlDoc* GetItemEstimate_BuildReqBodyForSingleFolder(int32_t nFolderId);
EASWbxmlDoc* GetItemEstimate_BuildReqBodyForAllFolders(void);
char* MsgCommand_BuildReqBody(int32_t nMsgIdx);
EASResp GetAttachment_SaveAttachData(
    const char* pcMailServerId, const unsigned char* pData, uint32_t ulLen, const char* pcFileName);
// The last move: [0] 1 once the server confirmed it; its source and destination folders.
extern int32_t g_stMoveFolderList[3];
extern char* g_pcMoveFolderIds[2];
extern int32_t g_enUserResponse; // 1 accept, 2 tentative, 3 decline
EASWbxmlDoc* MeetingResponse_BuildReqBody(int32_t nUserResp, int32_t nMsgIdx);
EASWbxmlDoc* MoveItems_BuildReqBody(const char* pcDstId);
// Commands whose own modules are not in this build (they build nothing; handlers accept the
// answer).
EASWbxmlDoc* Search_BuildReqBody(const char* pcText);
EASResp GetItemEstimate_ProcessResponse(EASXMLData* pstDoc);
EASResp MeetingResponse_ProcessResponse(EASXMLData* pstDoc);
EASResp MoveItems_ProcessResponse(EASXMLData* pstDoc);
EASResp ResolveRecipients_ProcessResponse(EASXMLData* pstDoc);
EASResp Search_ProcessResponse(EASXMLData* pstDoc);
EASResp ValidateCert_ProcessResponse(EASXMLData* pstDoc);
void ValidateCert_ClearResult(void);

// Outgoing and received mail as the engine reads them (mail store seam).
char* EmailAdapt_GetTxMimeText(int32_t nMsgIdx, uint32_t* pulLen);
char* EmailAdapt_GetTxField(int32_t nMsgIdx, int32_t nField);
int32_t EmailAdapt_SaveAttachment(
    const char* pcMailServerId, const unsigned char* pData, uint32_t ulLen, const char* pcFileName);

#ifdef __cplusplus
}
#endif
