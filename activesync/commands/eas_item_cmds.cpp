// Item commands outside Sync: GetItemEstimate, MoveItems, MeetingResponse, the outgoing mail
// of SendMail, SmartReply and SmartForward, and the attachment body of GetAttachment.
#include <string.h>

#include "eas_commands.h"
#include "eas_email_adapt.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "zjx/base/export.h"

extern "C" {

// The last move: [0] = 1 once the server confirmed it; the source and destination folders.
ZJX_EXPORT int32_t g_stMoveFolderList[3] = {0, 0, 0};
char* g_pcMoveFolderIds[2] = {nullptr, nullptr};
int32_t g_enUserResponse = 0;

} // extern "C"

namespace {

char* g_pcMeetingReqId = nullptr;
char* g_pcMeetingCollId = nullptr;

using eas_xml::Is;
using eas_xml::Value;

int32_t Version() { return g_pstSessionData ? g_pstSessionData->enProtoVersion : 2; }

const char* ClassOfType(int32_t type)
{
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 12:
        return "Email";
    case 7:
    case 15:
        return "Tasks";
    case 8:
    case 13:
        return "Calendar";
    case 9:
    case 14:
        return "Contacts";
    default:
        return nullptr;
    }
}

// One Collection of a GetItemEstimate; false when the request must go without body.
bool WriteEstimateCollection(EASWbxmlDoc* d, int32_t folderId)
{
    EASFolderRec rec;
    if (!FolderAdapt_LoadDBRec(folderId, &rec))
        return false;
    bool ok = true;
    int32_t t = rec.nType;
    if (t == 10 || t == 11 || t == 16 || t == 17 || !rec.pcSyncKey
        || strcmp(rec.pcSyncKey, "0") == 0) {
        ok = false;
    } else {
        const char* cls = ClassOfType(t);
        EASDoc_Open(d, "ItemEstimate:Collection");
        if ((Version() == 0 || Version() == 1) && cls)
            EASDoc_Text(d, "ItemEstimate:Class", cls);
        EASDoc_Text(d, "ItemEstimate:CollectionId", rec.pcServerId ? rec.pcServerId : "");
        int32_t filter = 0;
        if (cls && strcmp(cls, "Email") == 0 && g_pstSessionData)
            filter = g_pstSessionData->nEmailFilterType;
        if (cls && strcmp(cls, "Calendar") == 0 && g_pstSessionData)
            filter = g_pstSessionData->nCalendarFilterType;
        EASDoc_Int(d, "AirSync:FilterType", filter);
        if (rec.pcPrevSyncKey && rec.pcPrevSyncKey[0])
            EASDoc_Text(d, "AirSync:SyncKey", rec.pcPrevSyncKey);
        EASDoc_Close(d, "ItemEstimate:Collection");
        ok = t == 1 || cls != nullptr;
    }
    FolderAdapt_FreeAllocatedDBFields(&rec);
    return ok;
}

EASWbxmlDoc* Finish(EASWbxmlDoc* d, bool ok)
{
    if (!ok) {
        EASCvt_BuildWbxml_Freemem(&d);
        return nullptr;
    }
    EASDoc_Close(d, "ItemEstimate:Collections");
    return EASDoc_Close(d, "ItemEstimate:GetItemEstimate");
}

EASWbxmlDoc* StartEstimate()
{
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    EASDoc_Open(d, "ItemEstimate:GetItemEstimate");
    return EASDoc_Open(d, "ItemEstimate:Collections");
}

void ClearMove()
{
    g_stMoveFolderList[0] = 0;
    EAS_freemem(&g_pcMoveFolderIds[0]);
    EAS_freemem(&g_pcMoveFolderIds[1]);
}

} // namespace

extern "C" {

EASWbxmlDoc* GetItemEstimate_BuildReqBodyForSingleFolder(int32_t nFolderId)
{
    EASWbxmlDoc* d = StartEstimate();
    if (!d)
        return nullptr;
    return Finish(d, WriteEstimateCollection(d, nFolderId));
}

EASWbxmlDoc* GetItemEstimate_BuildReqBodyForAllFolders(void)
{
    if (!g_pstSessionData || !g_pstSessionData->pcSessionSyncKey
        || strcmp(g_pstSessionData->pcSessionSyncKey, "0") == 0
        || !g_pstSessionData->pcSessionSyncKey[0])
        return nullptr;
    int32_t* ids = nullptr;
    int32_t n = FolderAdapt_GetDBIdList(&ids);
    if (n <= 0) {
        EAS_freemem(&ids);
        return nullptr;
    }
    EASWbxmlDoc* d = StartEstimate();
    bool ok = d != nullptr;
    for (int32_t i = 0; ok && i < n; ++i)
        ok = WriteEstimateCollection(d, ids[i]);
    EAS_freemem(&ids);
    return d ? Finish(d, ok) : nullptr;
}

EASWbxmlDoc* GetItemEstimate_BuildReqBody(int32_t nFolderIdx)
{
    return nFolderIdx < 0 ? GetItemEstimate_BuildReqBodyForAllFolders()
                          : GetItemEstimate_BuildReqBodyForSingleFolder(nFolderIdx);
}

EASResp GetItemEstimate_ProcessResponse(EASXMLData* d)
{
    int32_t i = 1;
    while (d && i < d->nCount) {
        if (!Is(d, i, "Response"))
            break;
        ++i;
        if (!Is(d, i, "Status") || !Value(d, i))
            return enEASResp_BadResponse;
        int32_t st = EAS_atoi(Value(d, i++));
        if (st != 1)
            return static_cast<EASResp>(st == 2 ? 60 : st == 3 ? 61 : st == 4 ? 62 : 167);
        if (!Is(d, i, "Collection"))
            return enEASResp_BadResponse;
        ++i;
        if (Version() == 0 || Version() == 1) {
            if (!Is(d, i, "Class") || !Value(d, i))
                return enEASResp_BadResponse;
            ++i;
        }
        const char* coll = nullptr;
        if (Is(d, i, "CollectionId")) {
            if (!Value(d, i))
                return enEASResp_BadResponse;
            coll = Value(d, i++);
        }
        if (!Is(d, i, "Estimate") || !Value(d, i))
            return enEASResp_BadResponse;
        int32_t estimate = EAS_atoi(Value(d, i++));
        int32_t folder = coll ? FolderAdapt_SearchServerId(coll) : -1;
        if (estimate != 0 && folder >= 0) {
            EASFolderRec rec;
            memset(&rec, 0, sizeof(rec));
            rec.pcServerId = const_cast<char*>(coll);
            rec.nEstimate = estimate;
            (void)FolderAdapt_UpdateItem(&rec, enFolderField_Estimate);
        }
    }
    g_bGetItemEstimate = 1;
    return enEASResp_Success;
}

EASWbxmlDoc* MoveItems_BuildReqBody(const char* pcDstId)
{
    int32_t count = 0;
    uint8_t* moves = EmailAdapt_GetMoveItems(&count);
    EmailAdapt_UnSetMoveFlag();
    if (!moves || count <= 0 || !pcDstId) {
        EAS_freemem(&moves);
        return nullptr;
    }
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    EASDoc_Open(d, "Move:MoveItems");
    char msg[66], fld[66];
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* item = moves + i * EM_MOVE_LOG_ITEM_SIZE;
        memcpy(msg, item, 65);
        memcpy(fld, item + 65, 65);
        msg[65] = fld[65] = '\0';
        EASDoc_Open(d, "Move:Move");
        EASDoc_Text(d, "Move:SrcMsgId", msg);
        EASDoc_Text(d, "Move:SrcFldId", fld);
        EASDoc_Text(d, "Move:DstFldId", pcDstId);
        EASDoc_Close(d, "Move:Move");
    }
    ClearMove();
    g_pcMoveFolderIds[0] = EAS_strdup(reinterpret_cast<const char*>(moves) + 65);
    g_pcMoveFolderIds[1] = EAS_strdup(pcDstId);
    EAS_freemem(&moves);
    return EASDoc_Close(d, "Move:MoveItems");
}

EASResp MoveItems_ProcessResponse(EASXMLData* d)
{
    int32_t r = enEASResp_Success;
    int32_t i = 1;
    while (d && i < d->nCount && r != 5 && r != 6) {
        if (!Is(d, i, "Response"))
            break;
        ++i;
        if (!Is(d, i, "SrcMsgId") || !Value(d, i)) {
            r = enEASResp_BadResponse;
            break;
        }
        ++i;
        if (!Is(d, i, "Status") || !Value(d, i)) {
            r = enEASResp_BadResponse;
            break;
        }
        int32_t st = EAS_atoi(Value(d, i++));
        if (st == 3) {
            g_stMoveFolderList[0] = 1;
            if (i < d->nCount && (Is(d, i, "DstMsgId") || Value(d, i)))
                ++i;
        } else {
            static const int32_t kCodes[] = {0, 80, 81, 0, 82, 83, 84, 85};
            r = st >= 1 && st <= 7 && st != 3 ? kCodes[st] : 167;
        }
    }
    EmailAdapt_PostProgressInfoToEmailList(
        EAS_REQ_MSG_MOVEITEMS, EAS_UI_OP_NONE, nullptr, 1, 1, -1, 0, -1, 0);
    if (r != enEASResp_Success)
        ClearMove();
    return static_cast<EASResp>(r);
}

EASWbxmlDoc* MeetingResponse_BuildReqBody(int32_t nUserResp, int32_t nMsgIdx)
{
    EAS_freemem(&g_pcMeetingReqId);
    EAS_freemem(&g_pcMeetingCollId);
    g_pcMeetingReqId = EmailAdapt_GetRxDBFieldData(nMsgIdx, 0);
    g_pcMeetingCollId = EmailAdapt_GetRxDBFieldData(nMsgIdx, 1);
    if (!g_pcMeetingReqId || !g_pcMeetingCollId) {
        EAS_freemem(&g_pcMeetingReqId);
        EAS_freemem(&g_pcMeetingCollId);
        return nullptr;
    }
    g_enUserResponse = nUserResp;
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    EASDoc_Open(d, "MeetingResponse:MeetingResponse");
    EASDoc_Open(d, "MeetingResponse:Request");
    EASDoc_Int(d, "MeetingResponse:UserResponse", nUserResp);
    EASDoc_Text(d, "MeetingResponse:CollectionId", g_pcMeetingCollId);
    EASDoc_Text(d, "MeetingResponse:RequestId", g_pcMeetingReqId);
    EASDoc_Close(d, "MeetingResponse:Request");
    return EASDoc_Close(d, "MeetingResponse:MeetingResponse");
}

// The request and calendar entry identifiers travel as RequestId and CalendarId (the code
// page's names); the short forms are read too.
EASResp MeetingResponse_ProcessResponse(EASXMLData* d)
{
    int32_t r = enEASResp_Success;
    if (d && d->nCount >= 2) {
        int32_t i = 1;
        if (!Is(d, i, "Result")) {
            r = enEASResp_BadResponse;
        } else if (!(Is(d, ++i, "RequestId") || Is(d, i, "ReqId")) || !Value(d, i)) {
            r = enEASResp_BadResponse;
        } else if (!g_pcMeetingReqId || strcmp(Value(d, i), g_pcMeetingReqId) != 0) {
            r = enEASResp_ClientError;
        } else if (!Is(d, ++i, "Status") || !Value(d, i)) {
            r = enEASResp_BadResponse;
        } else {
            int32_t st = EAS_atoi(Value(d, i++));
            r = st == 1 ? enEASResp_Success : st == 2 ? 70 : st == 3 ? 71 : 167;
            if (r == enEASResp_Success && g_enUserResponse != 3 && i < d->nCount
                && (!(Is(d, i, "CalendarId") || Is(d, i, "CalId")) || !Value(d, i)))
                r = enEASResp_BadResponse;
        }
    }
    EAS_freemem(&g_pcMeetingReqId);
    EAS_freemem(&g_pcMeetingCollId);
    return static_cast<EASResp>(r);
}

char* MsgCommand_BuildReqBody(int32_t nMsgIdx) { return EmailAdapt_GetMsgBody(nMsgIdx); }

char* EmailAdapt_GetTxMimeText(int32_t nMsgIdx, uint32_t* pulLen)
{
    char* mime = MsgCommand_BuildReqBody(nMsgIdx);
    if (pulLen)
        *pulLen = mime ? static_cast<uint32_t>(strlen(mime)) : 0;
    return mime;
}

char* EmailAdapt_GetTxField(int32_t nMsgIdx, int32_t nField)
{
    return EmailAdapt_GetTxDBFieldData(nMsgIdx, nField);
}

int32_t EmailAdapt_SaveAttachment(
    const char* pcMailServerId, const unsigned char* pData, uint32_t ulLen, const char* pcFileName)
{
    return EmailAdapt_SaveAttachData(pcMailServerId, pData, ulLen, pcFileName);
}

// reach-kept: adapter and session interface; nothing in the engine calls it
EASResp GetAttachment_SaveAttachData(
    const char* pcMailServerId, const unsigned char* pData, uint32_t ulLen, const char* pcFileName)
{
    int32_t r = EmailAdapt_SaveAttachData(pcMailServerId, pData, ulLen, pcFileName);
    return r == 1 ? enEASResp_Success : r == 5 ? enEASResp_AttachRefused : enEASResp_ClientError;
}

} // extern "C"
