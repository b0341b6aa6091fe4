// Request builders and response handlers of the commands the engine routes to: the folder
// hierarchy commands live in eas_folder_cmds.cpp, Ping in eas_ping.cpp, Provision in
// eas_provision.cpp, the item commands in eas_item_cmds.cpp; the commands this build does not
// carry have the least working forms in eas_absent_commands.cpp.
#pragma once

#include <stdint.h>

#include "eas_engine.h"
#include "eas_wbxml.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Folder hierarchy commands.
extern ZJX_EXPORT int32_t g_bFolderSync;
EASWbxmlDoc* FolderSync_BuildReqBody(void);
EASWbxmlDoc* FolderCreate_BuildReqBody(const char* pcParentId, const char* pcName);
EASWbxmlDoc* FolderDelete_BuildReqBody(const char* pcServerId);
EASWbxmlDoc* FolderUpdate_BuildReqBody(
    const char* pcServerId, const char* pcParentId, const char* pcName);
[[nodiscard]] EASResp FolderSync_ProcessResponse(EASXMLData* pstDoc);
[[nodiscard]] EASResp FolderCreate_ProcessResponse(EASXMLData* pstDoc);
EASResp FolderDelete_ProcessResponse(EASXMLData* pstDoc);
[[nodiscard]] EASResp FolderUpdate_ProcessResponse(EASXMLData* pstDoc);
void FolderSync_InitFolderBuffer(void);
[[nodiscard]] int32_t FolderSync_FindEmptyBufferIndex(void);
void FolderSync_SaveFolderInTempBuffer(int32_t nSlot, const char* pcServerId,
    const char* pcParentId, const char* pcName, int32_t nType);
[[nodiscard]] int32_t FolderSync_ChildFolderExistsInBuff(const char* pcServerId);
void FolderSync_ClearChildFolderInTempBuffer(const char* pcServerId);
void FolderSync_CreateFolder(
    const char* pcServerId, const char* pcParentId, const char* pcName, int32_t nType);

// Ping (eas_ping.cpp): the answer's status, the server's folder limit (status 6), the
// interval it allows (status 5) and the changed folders (status 2).
typedef struct EASPingResp {
    int32_t nStatus;
    int32_t nMaxFolders;
    int32_t nHeartbeatInterval;
    int32_t nFolderCount;
    char** ppcFolderId;
} EASPingResp;
extern ZJX_EXPORT EASPingResp stPingRespData;
// Frees each folder id and the array (the pointer becomes null, the count is kept).
void EASMngr_FreePingRespData(void);
EASWbxmlDoc* Ping_BuildReqBody(void);
[[nodiscard]] EASResp Ping_ProcessResponse(EASXMLData* pstDoc);
// Consecutive Folder elements with a value from nStart on.
[[nodiscard]] int32_t Ping_CalculateNumofChangedFolders(const EASXMLData* pstDoc, int32_t nStart);

// Provision (eas_provision.cpp). The policy record: fifty words, all 0 at creation; word 0 the
// security policy of a 2.5 document, 1..6 its other parameters (AEFrequencyType,
// AEFrequencyValue, MinimumPasswordLength, PasswordComplexity, DeviceWipeThreshold,
// CodewordFrequency), 7..48 the EASProvisionDoc elements of 12.x in document order (7
// DevicePasswordEnabled), 49 the protocol version the policy was read with.
#define EAS_POLICY_SECURITY 0
#define EAS_POLICY_DEVICE_PASSWORD 7
#define EAS_POLICY_PROTO_VERSION 49
typedef struct EASPolicyData {
    int32_t anWord[50];
} EASPolicyData;
typedef struct EASProvisionResp {
    int32_t enPolicyType;  // 1 WAP XML, 2 WBXML, 0 another
    int32_t nPolicyStatus; // Status inside Policy
    EASPolicyData* pstSecurityPolicyData;
    int32_t bRespRemoteWipe;
    int32_t bPolicyReady;
    int32_t enProvisionState; // 1 waiting for the policy, 2 key arrived in 1, 3 none arrived
} EASProvisionResp;
extern ZJX_EXPORT EASProvisionResp stRespProvisionData;
extern const char* const g_EASPoliciesElements[8];
void Provision_FreePolicyData(void);
EASWbxmlDoc* Provision_BuildReqBody(
    int32_t bIsAcknowledged, int32_t nPolicyStatus, int32_t nRemoteWipeStatus);
[[nodiscard]] EASResp Provision_ProcessResponse(EASXMLData* pstDoc);
// Reads the 12.x policy words by position from *pnIdx; 1, or 6 without a list or past it.
[[nodiscard]] int32_t EAS_GetWBXMLPolicyData(
    const EASXMLData* pstDoc, int32_t* pnIdx, EASPolicyData* pstPolicy);
// Reads the "parm" elements of the 2.5 provisioning document; 1, or 6 without a list.
[[nodiscard]] int32_t EAS_GetWAPPolicyData(const EASXMLData* pstDoc, EASPolicyData* pstPolicy);
[[nodiscard]] int32_t EAS_SetProvisionReqStatus(void);

// Item commands (eas_item_cmds.cpp). A negative folder id asks for every folder.
EASWbxmlDoc* GetItemEstimate_BuildReqBody(int32_t nFolderIdx);
EASWbxmlDoc* GetItemEstimate_BuildReqBodyForSingleFolder(int32_t nFolderId);
EASWbxmlDoc* GetItemEstimate_BuildReqBodyForAllFolders(void);
char* MsgCommand_BuildReqBody(int32_t nMsgIdx);
[[nodiscard]] EASResp GetAttachment_SaveAttachData(
    const char* pcMailServerId, const unsigned char* pData, uint32_t ulLen, const char* pcFileName);
// The last move: [0] 1 once the server confirmed it; its source and destination folders.
extern ZJX_EXPORT int32_t g_stMoveFolderList[3];
extern char* g_pcMoveFolderIds[2];
extern int32_t g_enUserResponse; // 1 accept, 2 tentative, 3 decline
EASWbxmlDoc* MeetingResponse_BuildReqBody(int32_t nUserResp, int32_t nMsgIdx);
EASWbxmlDoc* MoveItems_BuildReqBody(const char* pcDstId);
// The global address list search (eas_search_cmds.cpp): the request for a search text, and
// its answer, whose every result goes to EmailAdapt_AddGalDataBySearchCommand as one entry.
// ResolveRecipients answers are only checked; ValidateCert answers are taken as read.
#define EAS_GAL_PROP_COUNT 11
// DisplayName, Phone, Office, Title, Company, Alias, FirstName, LastName, HomePhone,
// MobilePhone, EmailAddress: each absent (null) or the value in the parsed answer, valid only
// during the hand-over.
typedef struct {
    const char* apcProp[EAS_GAL_PROP_COUNT];
} EASGalProps;
typedef struct {
    EASGalProps* pstProps;
    int32_t nReserved0; // 0
    int32_t nReserved1; // 0
} EASGalEntry;
EASWbxmlDoc* Search_BuildReqBody(const char* pcText);
[[nodiscard]] EASResp GetItemEstimate_ProcessResponse(EASXMLData* pstDoc);
[[nodiscard]] EASResp MeetingResponse_ProcessResponse(EASXMLData* pstDoc);
[[nodiscard]] EASResp MoveItems_ProcessResponse(EASXMLData* pstDoc);
[[nodiscard]] EASResp ResolveRecipients_ProcessResponse(EASXMLData* pstDoc);
[[nodiscard]] EASResp Search_ProcessResponse(EASXMLData* pstDoc);
[[nodiscard]] EASResp ValidateCert_ProcessResponse(EASXMLData* pstDoc);
void ValidateCert_ClearResult(void);

// Outgoing and received mail as the engine reads them (mail store).
char* EmailAdapt_GetTxMimeText(int32_t nMsgIdx, uint32_t* pulLen);
char* EmailAdapt_GetTxField(int32_t nMsgIdx, int32_t nField);
[[nodiscard]] int32_t EmailAdapt_SaveAttachment(
    const char* pcMailServerId, const unsigned char* pData, uint32_t ulLen, const char* pcFileName);

#ifdef __cplusplus
}
#endif
