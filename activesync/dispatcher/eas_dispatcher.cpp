// Request dispatcher: EAS_ProcessEvent asks the gate whether a request may run, then starts a
// session for it, queues it behind the running session, cancels a queued or running request,
// or hands timers and settings changes on.
#include "eas_dispatcher.h"

#include <stdio.h>
#include <string.h>

#include "eas_dispatch_ops.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "zjx/base/export.h"

extern "C" {
ZJX_EXPORT int32_t g_bIsInSession = 0;
ZJX_EXPORT int32_t g_nMaxPingRetryCnt = 0;
ZJX_EXPORT char g_pCancelledMailServerId[EAS_CURRENT_SERVER_ID_SIZE];
ZJX_EXPORT uint32_t ulAttachmentId = 0;
ZJX_EXPORT char pcAttFilePath[EAS_ATT_FILE_PATH_SIZE];
ZJX_EXPORT uint32_t ulPingDelayTimerId = 0;
ZJX_EXPORT int32_t g_bSessionMngrBusy = 0;
ZJX_EXPORT int32_t g_bIsNWAvailable = 1;
ZJX_EXPORT int32_t g_bDownloadInlineAtt = 0;
ZJX_EXPORT int32_t g_stEmptyReq[4] = {0, 0, 0, 0};
}

namespace {

constexpr int32_t kResultGeneralFailure = 2;
constexpr int32_t kResultSuccess = 5;
constexpr int32_t kResultCancelled = 6;
constexpr int32_t kResultAuthFailed = 30;
constexpr int32_t kResultOtherAttachment = 38;
constexpr int32_t kMaxMailCount = 1000000;

bool HasText(const char* text, uint32_t len) { return text && len != 0; }

bool HasAccount()
{
    int32_t n = 0;
    return SessionDBAdapt_GetDBNum(&n) == 1;
}

void StartFailure(EASReqCode code)
{
    EAS_LOG("[EAS_TRACE][EAS_ProcessEvent] Error : nResult is NOT EAS_OK");
    ProcessEASFreeRequestQueue();
    EASDispatch_Ops().outboxSessionClose(0);
    g_bIsInSession = 0;
    EASDispatch_Ops().saveSessionState();
    EASDispatch_Ops().setSleepEnable();
    g_nReqCode = code;
    g_pstCurrentReq->enReqCode = code;
    EASDispatch_Ops().notifyUI(kResultGeneralFailure);
}

void Start(EASReqCode code, EASReqParams* params, int32_t size)
{
    if (EASDispatch_Ops().startSession(code, params, size) != 1)
        StartFailure(code);
}

// Queues the request when a session runs; true when the request was handled that way.
bool QueueIfInSession(EASReqCode code, EASReqParams* params)
{
    if (g_bIsInSession != 1)
        return false;
    EAS_LOG("[EAS_TRACE][EAS_ProcessEvent] Queue count = %d, Inserting the request in Queue",
        g_nQueueCount);
    if (ProcessEASInsertReqInQueue(code, params) != 1)
        StartFailure(code);
    return true;
}

struct SavedCurrent {
    EASReqCode code;
    char serverId[EAS_CURRENT_SERVER_ID_SIZE];
};

SavedCurrent SaveCurrent()
{
    SavedCurrent saved;
    saved.code = g_pstCurrentReq->enReqCode;
    memcpy(saved.serverId, g_pstCurrentReq->pServerId, sizeof(saved.serverId));
    return saved;
}

void RestoreCurrent(const SavedCurrent& saved)
{
    ProcessEASTakeOverCurrentReq(saved.code, nullptr);
    memcpy(g_pstCurrentReq->pServerId, saved.serverId, sizeof(saved.serverId));
}

void NotifyCancelledItem(EASReqCode cancelCode)
{
    SavedCurrent saved = SaveCurrent();
    ProcessEASTakeOverCurrentReq(cancelCode, nullptr);
    g_nReqCode = cancelCode;
    EASDispatch_Ops().notifyUI(kResultSuccess);
    g_nReqCode = enCancelledReq;
    EASDispatch_Ops().notifyUI(kResultCancelled);
    g_nReqCode = 0;
    RestoreCurrent(saved);
    g_nReqCode = saved.code;
}

void DispatchPingIfIdle()
{
    if (!g_bIsInSession && !g_bSentPingReq)
        EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
}

// Unlinks the first queue item that satisfies match; null when none.
template <typename Match> EASReqItem* UnlinkFirst(Match match)
{
    for (EASReqItem** link = &g_pstReqList; *link; link = &(*link)->next) {
        if (match(**link)) {
            EASReqItem* item = *link;
            *link = item->next;
            item->next = nullptr;
            return item;
        }
    }
    return nullptr;
}

bool IsMailSend(EASReqCode code)
{
    return code == EAS_REQ_MSG_SENDMAIL || code == EAS_REQ_MSG_SMARTREPLY
        || code == EAS_REQ_MSG_SMARTFORWARD;
}

void SendCancel(EASReqParams* p)
{
    if (!p || !HasText(p->pcServerId, p->ulServerIdLen) || p->pcFilePath) {
        StartFailure(EAS_REQ_MSG_SEND_CANCEL);
        return;
    }
    if (g_pstCurrentReq->pServerId[0] == '\0') {
        int32_t msgId = EASDispatch_Ops().mailSearchServerId(p->pcServerId);
        if (msgId > 0) {
            char text[16];
            snprintf(text, sizeof(text), "%d", msgId);
            ProcessEASTakeOverCurrentReq(EAS_REQ_MSG_SENDMAIL, text);
        }
    }
    if (EAS_strcmp(g_pstCurrentReq->pServerId, p->pcServerId) == 0) {
        EASDispatch_Ops().cancelMessageRequest(g_pstCurrentReq->enReqCode, EAS_REQ_MSG_SEND_CANCEL,
            g_pstCurrentReq->pServerId, nullptr);
        if (g_pstReqList) {
            ProcessEASRunQueueHead();
        } else {
            DispatchPingIfIdle();
        }
        return;
    }
    EASReqItem* item = UnlinkFirst([p](const EASReqItem& it) {
        return IsMailSend(it.enReqCode) && it.pstReqData
            && EAS_strcmp(it.pstReqData->pcServerId, p->pcServerId) == 0;
    });
    if (item) {
        enCancelledReq = item->enReqCode;
        memset(g_pCancelledMailServerId, 0, sizeof(g_pCancelledMailServerId));
        EAS_strncpy(
            g_pCancelledMailServerId, item->pstReqData->pcServerId, EAS_CURRENT_SERVER_ID_SIZE - 1);
        NotifyCancelledItem(EAS_REQ_MSG_SEND_CANCEL);
        ProcessEASRemoveFirstQueueItem(&item);
    } else if (!g_pstReqList && IsMailSend(g_pstCurrentReq->enReqCode)) {
        EASDispatch_Ops().cancelMessageRequest(g_pstCurrentReq->enReqCode, EAS_REQ_MSG_SEND_CANCEL,
            g_pstCurrentReq->pServerId, nullptr);
        DispatchPingIfIdle();
    }
}

void AttachmentCancel(EASReqParams* p)
{
    if (!p || !HasText(p->pcServerId, p->ulServerIdLen)
        || !HasText(p->pcFilePath, p->ulFilePathLen)) {
        StartFailure(EAS_REQ_MSG_ATTACH_CANCEL);
        return;
    }
    if (g_pstCurrentReq->enReqCode == EAS_REQ_MSG_GETATTACHMENT) {
        int32_t id = EASDispatch_Ops().mailUpdateAttachmentStatus(p->pcServerId, p->pcFilePath, 0);
        if (id >= 0 && static_cast<uint32_t>(id) == ulAttachmentId) {
            enCancelledReq = EAS_REQ_MSG_GETATTACHMENT;
            ProcessEASTakeOverCurrentReq(EAS_REQ_MSG_ATTACH_CANCEL, nullptr);
            g_nReqCode = EAS_REQ_MSG_ATTACH_CANCEL;
            if (g_bSessionMngrBusy) {
                EASDispatch_Ops().httpCloseSession();
            } else {
                EASDispatch_Ops().httpCancelRequest();
                EASDispatch_Ops().cancelSession(EAS_REQ_MSG_GETATTACHMENT);
            }
        } else {
            EASDispatch_Ops().notifyUI(kResultOtherAttachment);
        }
        return;
    }
    EASReqItem* item = UnlinkFirst([p](const EASReqItem& it) {
        return it.enReqCode == EAS_REQ_MSG_GETATTACHMENT && it.pstReqData
            && EAS_strcmp(it.pstReqData->pcServerId, p->pcServerId) == 0
            && EAS_strcmp(it.pstReqData->pcFilePath, p->pcFilePath) == 0;
    });
    if (item) {
        enCancelledReq = EAS_REQ_MSG_GETATTACHMENT;
        int32_t id = EASDispatch_Ops().mailUpdateAttachmentStatus(p->pcServerId, p->pcFilePath, 0);
        ulAttachmentId = static_cast<uint32_t>(id);
        NotifyCancelledItem(EAS_REQ_MSG_ATTACH_CANCEL);
        ProcessEASRemoveFirstQueueItem(&item);
    } else if (!g_pstReqList) {
        EAS_LOG("[EAS_TRACE][EAS_ProcessEvent] EAS_REQ_MSG_ATTACH_CANCEL : Queue is empty");
    }
}

void ProvisionComplete()
{
    EASSettingData* s = static_cast<EASSettingData*>(EAS_malloc(sizeof(EASSettingData)));
    if (!s || !SessionDBAdapt_LoadSettingData(s)) {
        EAS_LOG("[ChgPolicy][EAS_ProcessEvent] Error : failed to load the settings");
        SessionDBAdapt_FreeSettingData(&s);
        StartFailure(EAS_REQ_PROVISION_COMPLETE);
        return;
    }
    bool initialDone = s->bInitialSyncCompleted != 0;
    SessionDBAdapt_FreeSettingData(&s);
    (void)SessionDataAdapt_UpdatePermanentPolicyKeyInDB();
    if (!initialDone) {
        EASReqCode code = 0;
        EASReqParams* params = nullptr;
        (void)ProcessEASRestoreRequestData(&code, &params);
        g_bIsInSession = 0;
        EASDispatch_Ops().saveSessionState();
        EAS_ProcessEvent(code, params, 4);
        ProcessEASFreeReqData(&params);
    } else {
        if (g_pstReqList) {
            EAS_LOG("[ChgPolicy][EAS_ProcessEvent] There's Item in Queue --> freed");
            ProcessEASFreeRequestQueue();
        }
        if (!g_bIsInSession)
            EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
    }
}

void ImmediateInitialSyncReport()
{
    SavedCurrent saved = SaveCurrent();
    EASReqCode savedReqCode = g_nReqCode;
    ProcessEASTakeOverCurrentReq(EAS_REQ_START_INITIALSYNC, nullptr);
    g_nReqCode = EAS_REQ_START_INITIALSYNC;
    EASDispatch_Ops().notifyUI(kResultSuccess);
    RestoreCurrent(saved);
    g_nReqCode = savedReqCode;
}

// A contacts, calendar or tasks synchronisation the gate refused (the class is switched off, or
// there is no account): its screen hears the general failure at once, so that it does not wait
// for a session that never comes. A running session is left as it was.
void RefusedClassReport(EASReqCode code, const EASReqParams* params)
{
    SavedCurrent saved = SaveCurrent();
    EASReqCode savedReqCode = g_nReqCode;
    ProcessEASTakeOverCurrentReq(code, params ? params->pcServerId : nullptr);
    g_nReqCode = code;
    EAS_LOG("[EAS_TRACE][EAS_ProcessEvent] class of request %d is off --> general failure", code);
    EASDispatch_Ops().notifyUI(kResultGeneralFailure);
    RestoreCurrent(saved);
    g_nReqCode = savedReqCode;
}

} // namespace

int ProcessEASCheckFlagFromSettingDB(EASReqCode code, EASReqParams* params)
{
    if (code == EAS_REQ_ACCOUNT_DELETED)
        return 1;
    if (!HasAccount())
        return 0;
    EASSettingData* s = static_cast<EASSettingData*>(EAS_malloc(sizeof(EASSettingData)));
    if (!s)
        return 0;
    int allowed = 0;
    if (!SessionDBAdapt_LoadSettingData(s) || !s->pcServerName || !s->pcServerName[0]
        || !s->pcUserName || !s->pcUserName[0] || !s->pcPassword || !s->pcPassword[0]) {
        EAS_LOG("No EAS Account registered ----> bResult = enFALSE");
        SessionDBAdapt_FreeSettingData(&s);
        return 0;
    }
    switch (code) {
    case EAS_REQ_START_INITIALSYNC:
        if (s->bInitialSyncCompleted == 0 && EAS_strcmp(s->pcSessionSyncKey, "0") != 0) {
            SessionDBAdapt_InitDB();
            (void)SessionDBAdapt_SaveOemData(
                EASDispatch_Ops().mailMaxMessageSize(), s->pcUniqueIdentifier);
        }
        allowed = 1;
        break;
    case EAS_REQ_START_FULLSYNC_EMAIL:
        if (s->bSyncEmail == 1 && EASDispatch_Ops().mailReceivedCount() < kMaxMailCount) {
            s->bPingInbox = 1;
            (void)SessionDBAdapt_SaveSettingData(s);
            allowed = 1;
        }
        break;
    case EAS_REQ_START_FULLSYNC_CONTACT:
        allowed = s->bSyncPIM == 1 && s->bSyncContacts == 1;
        break;
    case EAS_REQ_START_FULLSYNC_CALENDAR:
        allowed = s->bSyncPIM == 1 && s->bSyncCalendar == 1;
        break;
    case EAS_REQ_START_FULLSYNC_TASK:
        allowed = s->bSyncPIM == 1 && s->bSyncTasks == 1;
        break;
    case EAS_REQ_START_PING: {
        EASReqParams* inline_request = nullptr;
        if (g_bIsNWAvailable == 1 && g_bDownloadInlineAtt == 1
            && EASDispatch_Ops().mailInlineAttachmentToDownload(&inline_request) == 1) {
            EAS_ProcessEvent(EAS_REQ_MSG_SAVEATTACHMENT, inline_request, 56);
            ProcessEASFreeReqData(&inline_request);
            allowed = 1;
        } else if (EASDispatch_Ops().checkPushSetting(s)) {
            s->bPingInbox = 1;
            (void)SessionDBAdapt_SaveSettingData(s);
            EASDispatch_Ops().unsetAutoRetrieveTimer();
            allowed = 1;
        } else {
            EASDispatch_Ops().httpCloseSession();
            s->bPingInbox = 0;
            s->bPingContact = 0;
            s->bPingCalendar = 0;
            s->bPingTask = 0;
            (void)SessionDBAdapt_SaveSettingData(s);
            g_nMaxPingRetryCnt = 0;
            EASDispatch_Ops().setAutoRetrieveTimer();
        }
        break;
    }
    default:
        allowed = 1;
        break;
    }
    (void)params;
    SessionDBAdapt_FreeSettingData(&s);
    return allowed;
}

void EAS_ProcessEvent(EASReqCode code, void* rawParams, int32_t size)
{
    EASReqParams* params
        = code == EAS_REQ_TIMER_EXPIRED ? nullptr : static_cast<EASReqParams*>(rawParams);
    EAS_LOG("[EAS_TRACE] ==============================");
    EAS_LOG("[EAS_TRACE] EAS_ProcessEvent()");
    EAS_LOG("[EAS_TRACE] ==============================");
    EAS_LOG("[EAS_TRACE][EAS_ProcessEvent] code = %d, g_bIsInSession = %d", code, g_bIsInSession);

    if (!ProcessEASCheckFlagFromSettingDB(code, params)) {
        if (code == EAS_REQ_START_INITIALSYNC) {
            EASReqCode savedReqCode = g_nReqCode;
            g_nReqCode = EAS_REQ_START_INITIALSYNC;
            ProcessEASTakeOverCurrentReq(EAS_REQ_START_INITIALSYNC, nullptr);
            EASDispatch_Ops().notifyUI(kResultAuthFailed);
            EAS_LOG("Posted Auth Failed");
            (void)savedReqCode;
        } else {
            if (ulPingDelayTimerId)
                EAS_KillTimer(ulPingDelayTimerId);
            ulPingDelayTimerId = 0;
            // Mail syncs also come from the engine itself, whatever the mail switch says (after
            // every initial synchronisation, on the retrieval timer), and stay quiet.
            if (code >= EAS_REQ_START_FULLSYNC_CONTACT && code <= EAS_REQ_START_FULLSYNC_TASK)
                RefusedClassReport(code, params);
            return;
        }
    }
    if (code < 0 || code > EAS_REQ_MAX)
        return;

    if ((code >= 2 && code <= 17) || code == 20 || code == 21 || code == 24 || code == 25
        || code == 26)
        g_nMaxPingRetryCnt = 0;

    switch (code) {
    case EAS_REQ_START_INITIALSYNC:
        g_stEmptyReq[0] = 0;
        g_stEmptyReq[1] = 0;
        g_stEmptyReq[3] = 0;
        if (g_bIsInSession == 1) {
            ImmediateInitialSyncReport();
            return;
        }
        g_bIsInSession = 1;
        ProcessEASTakeOverCurrentReq(code, nullptr);
        Start(code, params, size);
        return;

    case EAS_REQ_START_FULLSYNC_EMAIL:
    case EAS_REQ_START_FULLSYNC_CONTACT:
    case EAS_REQ_START_FULLSYNC_CALENDAR:
    case EAS_REQ_START_FULLSYNC_TASK:
    case EAS_REQ_FOLDER_CREATE:
    case EAS_REQ_FOLDER_DELETE:
    case EAS_REQ_FOLDER_UPDATE:
        g_stEmptyReq[1] = 0;
        if (QueueIfInSession(code, params))
            return;
        ProcessEASTakeOverCurrentReq(0, nullptr);
        if (!params || !params->pcServerId) {
            EAS_LOG("[EAS_TRACE][EAS_ProcessEvent] Error : pstEASReqData == %p",
                static_cast<void*>(params));
            StartFailure(code);
            return;
        }
        g_bIsInSession = 1;
        ProcessEASTakeOverCurrentReq(code, params->pcServerId);
        g_pstCurrentReq->nFolderDBIdx = EASDispatch_Ops().folderSearchServerId(params->pcServerId);
        Start(code, params, size);
        return;

    case EAS_REQ_MSG_SENDMAIL:
    case EAS_REQ_MSG_SMARTREPLY:
    case EAS_REQ_MSG_SMARTFORWARD:
    case EAS_REQ_MSG_MEETINGRESPONSE:
    case EAS_REQ_MSG_MOVEITEMS:
        if (QueueIfInSession(code, params))
            return;
        if (!params || !HasText(params->pcServerId, params->ulServerIdLen)) {
            StartFailure(code);
            return;
        }
        g_bIsInSession = 1;
        ProcessEASTakeOverCurrentReq(code, params->pcServerId);
        Start(code, params, size);
        return;

    case EAS_REQ_MSG_GETATTACHMENT:
    case EAS_REQ_MSG_SAVEATTACHMENT: {
        bool saving = code == EAS_REQ_MSG_SAVEATTACHMENT;
        if (saving ? g_bIsInSession == 1 : QueueIfInSession(code, params))
            return;
        bool complete = params && HasText(params->pcServerId, params->ulServerIdLen)
            && HasText(params->pcFilePath, params->ulFilePathLen)
            && HasText(params->pcFileName, params->ulFileNameLen);
        if (!complete) {
            if (!saving)
                StartFailure(code); // an inline attachment is dropped silently
            return;
        }
        g_bIsInSession = 1;
        ProcessEASTakeOverCurrentReq(code, params->pcServerId);
        ulAttachmentId = 0;
        memset(pcAttFilePath, 0, sizeof(pcAttFilePath));
        Start(code, params, size);
        return;
    }

    case EAS_REQ_MSG_SEARCH:
        if (QueueIfInSession(code, params))
            return;
        if (!params || !HasText(params->pcSearchStr, params->ulSearchStrLen)) {
            StartFailure(code);
            return;
        }
        g_bIsInSession = 1;
        ProcessEASTakeOverCurrentReq(code, nullptr);
        Start(code, params, size);
        return;

    case EAS_REQ_MSG_SEND_CANCEL:
        SendCancel(params);
        return;

    case EAS_REQ_MSG_ATTACH_CANCEL:
        AttachmentCancel(params);
        return;

    case EAS_REQ_START_PING:
        if (g_bIsInSession == 1)
            return;
        ProcessEASTakeOverCurrentReq(code, nullptr);
        Start(code, params, size);
        return;

    case EAS_REQ_SYNC_CANCEL:
        if (EASDispatch_Ops().cancelSyncSession(code) == 0)
            StartFailure(code);
        return;

    case EAS_REQ_SETTINGS_RESULT:
        ProcessEASTakeOverCurrentReq(code, nullptr);
        g_nReqCode = code;
        ProcessEASFreeRequestQueue();
        return;

    case EAS_REQ_ACCOUNT_DELETED:
        ProcessEASTakeOverCurrentReq(code, nullptr);
        g_nReqCode = code;
        if (g_bSessionMngrBusy) {
            EASDispatch_Ops().httpCloseSession();
        } else {
            EASDispatch_Ops().httpCancelRequest();
            EASDispatch_Ops().wipeData();
            SessionDBAdapt_InitDB();
            EASDispatch_Ops().closeSession(kResultSuccess);
        }
        g_nMaxPingRetryCnt = 0;
        return;

    case EAS_REQ_TIMER_EXPIRED:
        EASDispatch_Ops().timeout(
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rawParams)), size);
        return;

    case EAS_REQ_SETTING_CHANGED:
        EASDispatch_Ops().setAutoRetrieveTimer();
        return;

    case EAS_REQ_PROVISION_COMPLETE:
        ProvisionComplete();
        return;

    case EAS_REQ_PROVISION_CANCEL:
        SessionDBAdapt_ClearProvisionBackupDB();
        EASDispatch_Ops().closeSession(kResultCancelled);
        return;

    default:
        return; // 0, 1, 18, 19, 23, 27, 28, 29, 31: nothing
    }
}
