// The engine module: turns one ActiveSync command into request line, header block and body,
// checks an answer's header, reads its WBXML body and routes the element list to the handler
// of the command it names. Owns the command table, protocol version rules and base64 helpers.
#pragma once

#include <stdint.h>

#include "eas_dispatcher.h"
#include "eas_request.h"
#include "eas_wbxml.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t EASCmd;
enum {
    enCmd_Autodiscover = 0,
    enCmd_FolderCreate,
    enCmd_FolderDelete,
    enCmd_FolderSync,
    enCmd_FolderUpdate,
    enCmd_GetAttachment,
    enCmd_GetHierarchy,
    enCmd_GetItemEstimate,
    enCmd_ItemOperations,
    enCmd_Fetch,
    enCmd_EmptyFolderContents,
    enCmd_MeetingResponse,
    enCmd_MoveItems,
    enCmd_Notify,
    enCmd_Ping,
    enCmd_Provision,
    enCmd_ResolveRecipients,
    enCmd_Search,
    enCmd_SendMail,
    enCmd_Settings,
    enCmd_SmartForward,
    enCmd_SmartReply,
    enCmd_Sync,
    enCmd_ValidateCert,
    enCmd_Count
};

typedef int32_t EASProtoVersion; // -1 unknown, 0 2.5, 1 12.0, 2 12.1, 3 14.0

typedef int32_t EASReqBuildRet;
enum {
    enReqBuild_Ready = 1,
    enReqBuild_LineFail,
    enReqBuild_HeaderFail,
    enReqBuild_NoBody,
    enReqBuild_WbxmlFail
};

typedef int32_t EASResp;
enum {
    enEASResp_NoHandler = 0,
    enEASResp_Success = 1,
    enEASResp_HeaderFail = 2,
    enEASResp_ParseFail = 4,
    enEASResp_BadResponse = 5,
    enEASResp_ClientError = 6,
    enEASResp_AttachRefused = 7,
    enEASResp_Ping_HeartbeatExpired = 10,
    enEASResp_ProvisionDone = 13,
    enEASResp_Sync_MoreAvailable = 14,
    enEASResp_Sync_InvalidSyncKey = 131,
    enEASResp_Sync_FolderHierarchyChanged = 140,
    enEASResp_Sync_EmptyRequest = 141,
    enEASResp_Sync_IndeterminateState = 144,
    enEASResp_UnknownStatus = 167
};

// Credential record: length, then base64 text with its terminator.
typedef struct EASBasicCred {
    uint32_t ulLen;
    char* pcCred;
} EASBasicCred;

extern char* g_pcCmdTbl[enCmd_Count];
extern ZJX_EXPORT const char* g_pcCurCmd;
extern const char* const g_pcClassTbl[4];
extern char g_pcAttachFileName[256];
extern char g_pcAttachMailServerId[64];
// (The Empty-Sync bookkeeping g_stEmptyReq is kept with the dispatcher, which clears it.)

[[nodiscard]] EASReqBuildRet EASEngine_StartRequest(const char* pcCmd, int32_t nIndex,
    int32_t nSyncKind, void* pSyncData, EASReqData* pstReqData, char** ppcLine,
    uint32_t* pulLineLen, char** ppcHdr, uint32_t* pulHdrLen, unsigned char** ppBody,
    uint32_t* pulBodyLen);
char* EASEngine_MakeRequestLine(const char* pcCmd, int32_t nIndex, EASReqData* pstReqData);
char* EASEngine_MakeRequestHeader(const char* pcCmd, int32_t nIndex);
// Builds the body: a WBXML document (*ppDoc) or, for the mail commands, MIME text (*ppcMime).
[[nodiscard]] int EASEngine_MakeRequestBody(const char* pcCmd, int32_t nIndex, int32_t nSyncKind,
    void* pSyncData, EASReqData* pstReqData, EASWbxmlDoc** ppDoc, char** ppcMime);
[[nodiscard]] int EASEngine_CreateBasicCred(EASBasicCred* pstCred);
void EASEngine_FreeBasicCred(EASBasicCred* pstCred);

[[nodiscard]] int32_t EASEngine_EncodeB64(char* pcOut, int32_t nOutSize, uint8_t* pIn,
    int32_t* pnInLen, int32_t* pnConsumed, int32_t bFinal, uint8_t* pCarry);
[[nodiscard]] int32_t EASEngine_DecodeB64(
    uint8_t* pOut, int32_t nOutSize, char* pcIn, int32_t* pnInLen);
[[nodiscard]] int32_t EASEngine_nextBase64Char(const char** ppcCursor, int32_t* pnLeft);

EASCmd EASEngine_GetCmdType(const char* pcName);
EASCmd EASEngine_ChangeCmdIndex(int32_t nCode);
void EASEngine_LoadCmdTable(void);
[[nodiscard]] int32_t EASEngine_GetClassFromFolderType(int32_t nType);

[[nodiscard]] int EASEngine_ProcessResponseHdr(const char* pcHdr, uint32_t ulHdrLen);
[[nodiscard]] EASResp EASEngine_ProcessResponse(
    const char* pcHdr, const unsigned char* pBody, uint32_t ulHdrLen, uint32_t ulBodyLen);
[[nodiscard]] EASResp EASEngine_ProcessServerCmd(EASXMLData* pstDoc);

// Session manager state that the header block and the protocol negotiation read (the session
// manager keeps it up to date).
extern int32_t g_nSessionMngrState;

#ifdef __cplusplus
}
#endif

// Small writing helpers over the WBXML writer, by "Namespace:Element" name.
#ifdef __cplusplus
#include <stdio.h>
// An unknown name spoils the document (the writer then refuses to finish it).
inline EASWbxmlDoc* EASDoc_Spoil(EASWbxmlDoc* d)
{
    if (d)
        EASCvt_Opaque(d, nullptr, 1);
    return nullptr;
}
inline EASWbxmlDoc* EASDoc_Open(EASWbxmlDoc* d, const char* n)
{
    const EASTagEntry* t = EASCvt_GetTag(n);
    if (!t)
        return EASDoc_Spoil(d);
    return d ? EASCvt_Start(d, t) : nullptr;
}
inline EASWbxmlDoc* EASDoc_Empty(EASWbxmlDoc* d, const char* n)
{
    const EASTagEntry* t = EASCvt_GetTag(n);
    if (!t)
        return EASDoc_Spoil(d);
    return d ? EASCvt_Start_Null(d, t) : nullptr;
}
inline EASWbxmlDoc* EASDoc_Close(EASWbxmlDoc* d, const char* n)
{
    const EASTagEntry* t = EASCvt_GetTag(n);
    return (d && t) ? EASCvt_End(d, t) : nullptr;
}
inline EASWbxmlDoc* EASDoc_Text(EASWbxmlDoc* d, const char* n, const char* v)
{
    if (!EASDoc_Open(d, n))
        return nullptr;
    if (v && *v && !EASCvt_Value(d, v))
        return nullptr;
    return EASDoc_Close(d, n);
}
inline EASWbxmlDoc* EASDoc_Int(EASWbxmlDoc* d, const char* n, int32_t v)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "%d", v);
    return EASDoc_Text(d, n, buf);
}
#endif
