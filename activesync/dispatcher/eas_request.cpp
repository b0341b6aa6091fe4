// Request queue of the ActiveSync engine: deep copies of requests that arrive while a session
// runs, kept in arrival order and started one at a time as sessions end; also the restore of
// a request backed up for a provisioning resume.
#include "eas_request.h"

#include <string.h>

#include "eas_dispatcher.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "zjx/base/export.h"

extern "C" {
EASReqItem* g_pstReqList = nullptr;
int32_t g_nQueueCount = 0;
static EASCurrentReq s_stCurrentReq = {0, {0}, -1};
ZJX_EXPORT EASCurrentReq* g_pstCurrentReq = &s_stCurrentReq;
ZJX_EXPORT EASReqData* g_pstEASReqData = nullptr;
ZJX_EXPORT EASReqCode g_nReqCode = 0;
ZJX_EXPORT EASReqCode enCancelledReq = 0;
}

namespace {

// Copies text of len characters (terminator included) when it is present.
bool CopyText(const char* src, uint32_t len, char** dst, uint32_t* dstLen)
{
    if (!src)
        return true;
    // A length larger than the text is not trusted: never read past its terminator.
    uint32_t n = static_cast<uint32_t>(strnlen(src, len));
    *dst = static_cast<char*>(EAS_malloc(n + 1));
    if (!*dst)
        return false;
    memcpy(*dst, src, n);
    *dstLen = n;
    return true;
}

EASReqParams* CopyParams(const EASReqParams* p)
{
    EASReqParams* copy = static_cast<EASReqParams*>(EAS_malloc(sizeof(EASReqParams)));
    if (!copy)
        return nullptr;
    copy->enUserMeetingResp = p->enUserMeetingResp;
    copy->nReserved = p->nReserved;
    bool ok = CopyText(p->pcServerId, p->ulServerIdLen, &copy->pcServerId, &copy->ulServerIdLen)
        && CopyText(p->pcSearchStr, p->ulSearchStrLen, &copy->pcSearchStr, &copy->ulSearchStrLen)
        && CopyText(p->pcFilePath, p->ulFilePathLen, &copy->pcFilePath, &copy->ulFilePathLen)
        && CopyText(p->pcFileName, p->ulFileNameLen, &copy->pcFileName, &copy->ulFileNameLen)
        && CopyText(p->pcParentId, p->ulParentIdLen, &copy->pcParentId, &copy->ulParentIdLen)
        && CopyText(
            p->pcDisplayName, p->ulDisplayNameLen, &copy->pcDisplayName, &copy->ulDisplayNameLen);
    if (!ok)
        ProcessEASFreeReqData(&copy);
    return copy;
}

// Copies a backed-up text only when both text and length are non-zero.
bool RestoreText(const char* src, uint32_t len, char** dst, uint32_t* dstLen)
{
    if (!src || len == 0)
        return true;
    return CopyText(src, len, dst, dstLen);
}

} // namespace

int ProcessEASInsertReqInQueue(EASReqCode code, const EASReqParams* params)
{
    if (code == EAS_REQ_MSG_MOVEITEMS) {
        for (EASReqItem* it = g_pstReqList; it; it = it->next) {
            if (it->enReqCode == EAS_REQ_MSG_MOVEITEMS) {
                EAS_LOG("ProcessEASInsertReqInQueue() EAS_REQ_MSG_MOVEITEMS is already in queue!");
                return 1;
            }
        }
    }
    if (code != EAS_REQ_START_INITIALSYNC && !params)
        return -4;
    EASReqItem* item = static_cast<EASReqItem*>(EAS_malloc(sizeof(EASReqItem)));
    if (!item)
        return -4;
    item->enReqCode = code;
    if (code != EAS_REQ_START_INITIALSYNC) {
        item->pstReqData = CopyParams(params);
        if (!item->pstReqData) {
            EAS_free(item);
            return -4;
        }
    }
    EASReqItem** tail = &g_pstReqList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = item;
    ++g_nQueueCount;
    EAS_LOG("ProcessEASInsertReqInQueue() count = %d, head = %p, result = 1", g_nQueueCount,
        static_cast<void*>(g_pstReqList));
    return 1;
}

void ProcessEASFreeReqData(EASReqParams** params)
{
    if (!params || !*params)
        return;
    EASReqParams* p = *params;
    EAS_freemem(&p->pcServerId);
    EAS_freemem(&p->pcSearchStr);
    EAS_freemem(&p->pcFilePath);
    EAS_freemem(&p->pcFileName);
    EAS_freemem(&p->pcParentId);
    EAS_freemem(&p->pcDisplayName);
    EAS_freemem(params);
}

void ProcessEASRemoveFirstQueueItem(EASReqItem** item)
{
    if (!item || !*item)
        return;
    ProcessEASFreeReqData(&(*item)->pstReqData);
    EAS_freemem(item);
    --g_nQueueCount;
}

void ProcessEASFreeRequestQueue(void)
{
    while (g_pstReqList) {
        EASReqItem* head = g_pstReqList;
        g_pstReqList = head->next;
        ProcessEASRemoveFirstQueueItem(&head);
    }
}

void ProcessEASRunQueueHead(void)
{
    EASReqItem* head = g_pstReqList;
    if (!head)
        return;
    EAS_ProcessEvent(head->enReqCode, head->pstReqData, 4);
    if (g_pstReqList == head) {
        g_pstReqList = head->next;
        ProcessEASRemoveFirstQueueItem(&head);
    }
}

int ProcessEASRestoreRequestData(EASReqCode* code, EASReqParams** params)
{
    int32_t accounts = 0;
    if (!SessionDBAdapt_GetDBNum(&accounts))
        return 0;
    EASSettingData* setting = static_cast<EASSettingData*>(EAS_malloc(sizeof(EASSettingData)));
    if (!setting)
        return 0;
    if (!SessionDBAdapt_LoadSettingData(setting)) {
        SessionDBAdapt_FreeSettingData(&setting);
        return 0;
    }
    int result = 1;
    EASBackupData* backup = setting->pstProvBackupData;
    if (backup) {
        if (code)
            *code = backup->nEASReqCode;
        EASReqData* saved = backup->pstReqDataBackup;
        if (saved && params) {
            EASReqParams* p = static_cast<EASReqParams*>(EAS_malloc(sizeof(EASReqParams)));
            bool ok = p != nullptr;
            if (ok) {
                p->enUserMeetingResp = saved->enUserMeetingResp;
                ok = RestoreText(
                         saved->pcServerID, saved->ulServerIDLen, &p->pcServerId, &p->ulServerIdLen)
                    && RestoreText(saved->pcSearchString, saved->ulSearchStringLen, &p->pcSearchStr,
                        &p->ulSearchStrLen)
                    && RestoreText(
                        saved->pcFilePath, saved->ulFilePathLen, &p->pcFilePath, &p->ulFilePathLen)
                    && RestoreText(
                        saved->pcFileName, saved->ulFileNameLen, &p->pcFileName, &p->ulFileNameLen)
                    && RestoreText(
                        saved->pcParentId, saved->ulParentIdLen, &p->pcParentId, &p->ulParentIdLen)
                    && RestoreText(saved->pcDisplayName, saved->ulDisplayNameLen, &p->pcDisplayName,
                        &p->ulDisplayNameLen);
            }
            if (ok) {
                *params = p;
            } else {
                ProcessEASFreeReqData(&p);
                result = 0;
            }
        }
        SessionDBAdapt_FreeBackupData(&setting->pstProvBackupData);
        (void)SessionDBAdapt_SaveSettingData(setting);
    }
    SessionDBAdapt_FreeSettingData(&setting);
    return result;
}

void ProcessEASTakeOverCurrentReq(EASReqCode code, const char* pcServerId)
{
    memset(g_pstCurrentReq, 0, sizeof(*g_pstCurrentReq));
    g_pstCurrentReq->enReqCode = code;
    if (pcServerId)
        EAS_strncpy(g_pstCurrentReq->pServerId, pcServerId, EAS_CURRENT_SERVER_ID_SIZE - 1);
    g_pstCurrentReq->nFolderDBIdx = -1;
}

void ProcessEASFreeEASReqData(EASReqData** data)
{
    if (!data || !*data)
        return;
    EASReqData* d = *data;
    EAS_freemem(&d->pcServerID);
    EAS_freemem(&d->pcSearchString);
    EAS_freemem(&d->pcFilePath);
    EAS_freemem(&d->pcFileName);
    EAS_freemem(&d->pcParentId);
    EAS_freemem(&d->pcDisplayName);
    EAS_freemem(data);
}
