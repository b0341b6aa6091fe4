// Session start, response handling and session end. Runs on the engine's thread only; the
// HTTP client's thread reaches it through the event the HTTP queue posts. The session
// manager is marked busy around each step so that a cancel arriving meanwhile only records
// itself and is finished here when the step returns.
#include "eas_session.h"

#include <string.h>

#include "eas_dispatcher.h"
#include "eas_engine.h"
#include "eas_email_adapt.h"
#include "eas_session.h"
#include "eas_timers.h"
#include "eas_folder_adapt.h"
#include "eas_httpq.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"
#include "eas_settings.h"
#include "zjx/base/export.h"

extern "C" {
// Length of the local heartbeat timer in milliseconds. The start value is what ComputeHeartbeat
// gives for the emergency heartbeat: 480 * 1000 + 120000 = 600000.
ZJX_EXPORT uint32_t g_ulDeviceHBIntrInMilliSec = 600000;
// Raised when the server has more items waiting. ProcessEASHandleResponse leaves it standing
// across MoreAvailable and PingNoUpdate, so that the PingNoUpdate case can still send the UI its
// code 5; other session results clear it.
ZJX_EXPORT int32_t g_bMoreAvailable = 0;
ZJX_EXPORT int32_t g_bSleepForbid = 0;
// Counts invalid sync keys in a row. The end of an initial sync does not clear it, because that
// sync is itself the recovery step: clearing there would let a key that stays invalid be retried
// without end.
ZJX_EXPORT int32_t g_nRetryNumSyncMismatch = 0;
// Remembers that a ping round brought no update. While it holds PingNoUpdate, a 200 answer no
// longer resets g_nMaxPingRetryCnt, so empty rounds add up until PingFallback reaches its limit.
ZJX_EXPORT int32_t enSessionMngr_PushRet = 0;

void ProcessEASOutboxSessionClose(int32_t) { }
void ProcessEASSetSleepEnable(void) { }
void ProcessEASSetIndicator(int32_t) { }
// reach-kept: outbox and HTTP-error notices nothing in this system raises
void ProcessEASSendRequestInOutboxEmail(void) { }
void ProcessEASSendMailTimerStart(void) { }
void ProcessEASHandleHttpError(const char* pcCmd)
{
    EAS_LOG("[ProcessEASHandleHttpError] pcCmd = %s", pcCmd ? pcCmd : "(null)");
}
}

namespace {

// In seconds. It is stored under index 4, the slot ComputeHeartbeat reads, so the next computation
// starts from 480 and not from -1 or an interval that led to an error.
constexpr int32_t kEmergencyHeartbeat = 480;

// Receives what one EASMngr_Main call builds. There is no destructor, so a path that leaves after
// that call must go through Release or free the three buffers itself.
struct Request {
    int32_t sendKind = 0;
    char* line = nullptr;
    uint32_t lineLen = 0;
    char* hdr = nullptr;
    uint32_t hdrLen = 0;
    unsigned char* body = nullptr;
    uint32_t bodyLen = 0;
};

void Release(Request& r)
{
    // The test uses g_pcCurCmd as it stands at release time. The cancel paths do not come through
    // here and free the buffers directly, since nothing was handed to Send there.
    if (ProcessEASIsMailSendSession(g_pcCurCmd))
        return; // the HTTP queue holds them
    EAS_freemem(&r.line);
    EAS_freemem(&r.hdr);
    EAS_freemem(&r.body);
}

void KillTimer(uint32_t* id)
{
    // An id of 0 means no timer is running, so a repeated call does nothing. The id is passed by
    // address because it has to be cleared together with the timer.
    if (*id)
        EAS_KillTimer(*id);
    *id = 0;
}

// Guard for starting a ping: neither a session nor an unanswered ping may exist. Callers test it
// after clearing g_bIsInSession, which then leaves g_bSentPingReq to decide.
bool Idle() { return g_bIsInSession == 0 && g_bSentPingReq == 0; }

void SetInSession(int32_t v)
{
    // The flag is set before the save because ProcessEASSaveSessionStateInDB copies it into the
    // settings record. Callers that must react to a failed save set the flag and call the save
    // themselves.
    g_bIsInSession = v;
    (void)ProcessEASSaveSessionStateInDB();
}

void ComputeHeartbeat()
{
    // The local timer gets 120 s on top of the stored heartbeat, so it runs out later than the
    // interval itself: 900 s gives 900 * 1000 + 120000 = 1020000 ms. A value of -1 is replaced by
    // 480 in the database, with the matching 600000 ms here.
    int32_t hb = SessionDataAdapt_GetHeartbeatAdjustData(4);
    if (hb == -1) {
        EAS_LOG("[ProcessEASReqStartSession] nHeartBeatInterval is -1, Set HB with "
                "EAS_EMERGENCY_HB_INTERVAL");
        (void)SessionDataAdapt_UpdateHBStatusInDB(4, kEmergencyHeartbeat);
        g_ulDeviceHBIntrInMilliSec = 600000;
    } else {
        g_ulDeviceHBIntrInMilliSec = static_cast<uint32_t>(hb) * 1000u + 120000u;
    }
}

int Send(const Request& r)
{
    // A step that built no request ends here with 1 and nothing is posted, so callers may pass on
    // an empty Request.
    if (!r.line || !r.hdr)
        return 1;
    // The session manager writes send kind 1 for HTTP_OPTIONS and 2 for its other requests, while
    // the queue's argument is the other way round: 1 becomes 2, and 2 or the default 0 becomes 1.
    return EASHttpQ_SendRequest(
        g_pcCurCmd, r.sendKind == 1 ? 2 : 1, r.line, r.hdr, r.body, r.bodyLen);
}

void PingFallback(bool fromResponse)
{
    // Callers check Idle first. The old HTTP session is closed and the heartbeat timer stopped
    // before a new ping is requested, so that two pings do not overlap.
    EAS_LOG("Sending Ping Request");
    EASHttpQ_CloseSession();
    KillTimer(&ulHeartbeatTimerId);
    if (fromResponse) {
        KillTimer(&ulSessionTimerId);
        KillTimer(&ulPingDelayTimerId);
    }
    (void)SessionDataAdapt_UpdateHBStatusInDB(4, kEmergencyHeartbeat);
    ++g_nMaxPingRetryCnt;
    // Calls one to four post a ping at once. The fifth raises the count to 5, resets it to 0 and
    // waits on a timer, which keeps a server that answers badly from being asked in a tight loop.
    if (g_nMaxPingRetryCnt <= 4) {
        EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
        return;
    }
    EAS_LOG("[EAS_TRACE] Ping retry limit reached: heartbeat timer at 480 s");
    g_nMaxPingRetryCnt = 0;
    if (fromResponse)
        enSessionMngr_PushRet = 0;
    // Here the timer is the bare 480 s, without the 120 s margin of ComputeHeartbeat, since no
    // ping is outstanding that it would have to outlast.
    g_ulDeviceHBIntrInMilliSec = 480000;
    ulHeartbeatTimerId = EAS_SetTimer(480000);
}

void AccountDeleted()
{
    EASMngr_WipeEASData();
    SessionDBAdapt_InitDB();
    ProcessEASCloseSession(5);
}

// Finishes a cancel or an account deletion recorded while the session manager ran.
bool FinishRecordedCancel()
{
    // g_nReqCode doubles as the place where a cancel is recorded. When the manager is busy, the
    // cancel functions below store their code there and return; this check after EASMngr_Main
    // picks it up. ProcessEASSessionCancel sets it back to 0, so a cancel is finished once.
    if (g_nReqCode == EAS_REQ_MSG_SEND_CANCEL || g_nReqCode == EAS_REQ_SYNC_CANCEL) {
        EAS_LOG("g_nReqCode = %d --> Cancel session !!!!!", g_nReqCode);
        ProcessEASSessionCancel(enCancelledReq);
        return true;
    }
    if (g_nReqCode == EAS_REQ_ACCOUNT_DELETED) {
        AccountDeleted();
        return true;
    }
    return false;
}

void AutoRetrieveHourly()
{
    EASUIConfigData ui;
    memset(&ui, 0, sizeof(ui));
    // If the settings cannot be loaded nothing is written back, which keeps the zeroed structure
    // from replacing stored values. The timer is set in either case.
    if (SessionDBAdapt_LoadUISettingData(&ui)) {
        ui.bAutoPush = 0;
        ui.nAutoRetreiveInterval = 5;
        (void)SessionDBAdapt_SaveUISettingData(&ui);
    }
    ProcessEASSetAutoRetrieveTimer();
}

// Yields 0 when there is no current request, so comparisons with a request code simply fail.
EASReqCode CurrentCode() { return g_pstCurrentReq ? g_pstCurrentReq->enReqCode : 0; }

} // namespace

extern "C" {

int ProcessEASIsMailSendSession(const char* c)
{
    return (c && (!strcmp(c, "SendMail") || !strcmp(c, "SmartReply") || !strcmp(c, "SmartForward")))
        ? 1
        : 0;
}

int32_t ProcessEASHttpStatusToResult(int32_t s)
{
    // 449 counts as success because it leads into provisioning. Unknown codes share 38 with 408,
    // so the result alone cannot tell them apart; ProcessEASHandleResponse therefore keeps its own
    // list of known codes.
    switch (s) {
    case 200:
    case 449:
        return 0;
    case 400:
    case 451:
    case 600:
        return 29;
    case 401:
        return 30;
    case 403:
        return 37;
    case 404:
        return 36;
    case 408:
        return 38;
    case 500:
        return 33;
    case 501:
        return 34;
    case 502:
        return 35;
    case 503:
        return 32;
    case 507:
        return 31;
    default:
        return 38;
    }
}

int ProcessEASSaveSessionStateInDB(void)
{
    int32_t accounts = 0;
    // The count itself is not used; a failed query ends the save with 0.
    if (!SessionDBAdapt_GetDBNum(&accounts))
        return 0;
    EASSettingData* s = static_cast<EASSettingData*>(EAS_malloc(sizeof(EASSettingData)));
    if (!s)
        return 0;
    int ok = SessionDBAdapt_LoadSettingData(s);
    // Loads, changes one field and saves, so the other settings survive. The record is freed below
    // even when the load failed.
    if (ok) {
        s->bIsInSession = g_bIsInSession;
        ok = SessionDBAdapt_SaveSettingData(s);
    }
    SessionDBAdapt_FreeSettingData(&s);
    return ok;
}

int ProcessEASReqStartSession(EASReqCode code, void* params, int32_t)
{
    int32_t profile = SessionDBAdapt_GetInternetProfileIndex();
    ProcessEASUnSetAutoRetrieveTimer();
    // A ping does not count as a session, so the flag is lowered before the request is built.
    // Other requests raise the indicator instead and get the flag after sending.
    if (code == EAS_REQ_START_PING) {
        g_bIsInSession = 0;
    } else {
        g_bSleepForbid = 1;
        ProcessEASSetIndicator(1);
    }
    ComputeHeartbeat();
    int32_t timeout = SessionDataAdapt_GetHeartbeatAdjustData(2);
    if (timeout == -1) {
        EAS_LOG("[ProcessEASReqStartSession] nWapTimeoutVal is -1, Set WapTimer with "
                "EAS_EMERGENCY_WAP_TIMER");
        // Unlike the heartbeat fallback, this value is not written to the database and is chosen
        // afresh at each start.
        timeout = 3600;
    }
    if (!EASHttpQ_OpenSession(profile, timeout))
        return -4;
    Request r;
    EASReqParams* p = static_cast<EASReqParams*>(params);
    g_bSessionMngrBusy = 1;
    // Without a response header EASMngr_Main skips the parsing of an answer and goes straight to
    // choosing the first request.
    int32_t result = EASMngr_Main(nullptr, nullptr, nullptr, 0, code, p, &r.sendKind, &r.line,
        &r.lineLen, &r.hdr, &r.hdrLen, &r.body, &r.bodyLen);
    g_bSessionMngrBusy = 0;
    // The outcome of the step is dropped when a cancel was recorded during it. This must come
    // before the switch, or the cancelled request would still be sent.
    if (g_nReqCode == EAS_REQ_MSG_SEND_CANCEL || g_nReqCode == EAS_REQ_SYNC_CANCEL
        || g_nReqCode == EAS_REQ_ACCOUNT_DELETED) {
        FinishRecordedCancel();
        EAS_freemem(&r.line);
        EAS_freemem(&r.hdr);
        EAS_freemem(&r.body);
        return 1;
    }
    int ret;
    switch (result) {
    case enSessionMngrRet_Continue:
    case enSessionMngrRet_PingReq:
    case enSessionMngrRet_ProvisionReq: // a provisioning request started directly (code 23)
    case enSessionMngrRet_ProvisionResp:
        ret = Send(r);
        if (code == EAS_REQ_MSG_GETATTACHMENT && p)
            ulAttachmentId = static_cast<uint32_t>(
                EmailAdapt_UpdateAttStatus(p->pcServerId, p->pcFilePath, 1));
        if ((code == EAS_REQ_MSG_GETATTACHMENT || code == EAS_REQ_MSG_SAVEATTACHMENT) && p) {
            memset(pcAttFilePath, 0, sizeof(pcAttFilePath));
            // The strict comparison leaves room for the terminator. An absent or overlong path
            // leaves the cleared buffer empty.
            if (p->pcFilePath && strlen(p->pcFilePath) < EAS_ATT_SERVER_PATH_LEN)
                strcpy(pcAttFilePath, p->pcFilePath);
            else
                EAS_LOG(
                    "[ProcessEASReqStartSession] Error : path longer than EAS_ATT_SERVER_PATH_LEN");
        }
        // An outstanding ping is tracked by g_bSentPingReq and covered by the heartbeat timer,
        // restarted below; other requests mark the session as running.
        if (result != enSessionMngrRet_PingReq)
            SetInSession(1);
        if (result == enSessionMngrRet_PingReq) {
            KillTimer(&ulHeartbeatTimerId);
            ulHeartbeatTimerId = EAS_SetTimer(g_ulDeviceHBIntrInMilliSec);
        }
        break;
    // Reached when the step finds nothing to send, for example for a class that is switched off in
    // the settings. Queued requests go before a ping.
    case enSessionMngrRet_SessionEnd:
        ProcessEASNotifyUI(5);
        ProcessEASOutboxSessionClose(0);
        SetInSession(0);
        ProcessEASSetSleepEnable();
        if (g_nQueueCount > 0 || g_pstReqList)
            ProcessEASRunQueueHead();
        else if (Idle())
            EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
        ret = 1;
        break;
    default:
        ProcessEASCloseSession(result);
        if (result != enSessionMngrRet_Unknown && Idle())
            EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
        ret = -4;
        break;
    }
    Release(r);
    return ret;
}

void ProcessEASHandleResponse(int32_t status, char* hdr, unsigned char* body, uint32_t bodyLen)
{
    EAS_LOG("[ProcessEASHandleResponse] status = %d, length = %u", status, bodyLen);
    g_bDownloadInlineAtt = 1;
    // These two codes go through the session manager; the rest are mapped to a result further
    // down. The busy flag is raised as in ProcessEASReqStartSession.
    if (status == 200 || status == 449) {
        Request r;
        int32_t result;
        g_bSessionMngrBusy = 1;
        if (status == 200) {
            if (enSessionMngr_PushRet != enSessionMngrRet_PingNoUpdate)
                g_nMaxPingRetryCnt = 0;
            uint32_t hdrLen = hdr ? static_cast<uint32_t>(strlen(hdr)) : 0;
            result = EASMngr_Main(hdr, hdr ? &hdrLen : nullptr, body, bodyLen,
                EAS_REQ_SERVER_RESPONSE, nullptr, &r.sendKind, &r.line, &r.lineLen, &r.hdr,
                &r.hdrLen, &r.body, &r.bodyLen);
        } else {
            // Provisioning interrupts whatever was running, so timers that could start a ping, a
            // retrieval or a timeout in between are stopped first.
            KillTimer(&ulHeartbeatTimerId);
            KillTimer(&ulSessionTimerId);
            KillTimer(&ulPingDelayTimerId);
            KillTimer(&ulRetrieveIntervalTimerId);
            // A header length of 0: the answer carries nothing for the engine to read.
            result = EASMngr_Main(hdr, nullptr, body, bodyLen, EAS_REQ_PROVISION_REQUIRED, nullptr,
                &r.sendKind, &r.line, &r.lineLen, &r.hdr, &r.hdrLen, &r.body, &r.bodyLen);
        }
        g_bSessionMngrBusy = 0;
        if (FinishRecordedCancel()) {
            EAS_freemem(&r.line);
            EAS_freemem(&r.hdr);
            EAS_freemem(&r.body);
            return;
        }
        // Has to run before the switch, because the PingNoUpdate case reads the flag.
        if (result != enSessionMngrRet_MoreAvailable && result != enSessionMngrRet_PingNoUpdate)
            g_bMoreAvailable = 0;
        switch (result) {
        case enSessionMngrRet_MoreAvailable:
        case enSessionMngrRet_Continue:
        case enSessionMngrRet_ProvisionReq:
            if (result == enSessionMngrRet_MoreAvailable)
                g_bMoreAvailable = 1;
            Send(r);
            break;
        case enSessionMngrRet_SessionEnd: {
            EASReqCode cur = CurrentCode();
            if (cur != EAS_REQ_START_INITIALSYNC) {
                if (g_nRetryNumSyncMismatch) {
                    EAS_LOG("synckey Mismatch Recovery is done successfully");
                    g_nRetryNumSyncMismatch = 0;
                }
                if (cur == EAS_REQ_MSG_MOVEITEMS && g_stMoveFolderList[0] == 1) {
                    // The moved mails changed these folders, so a mail sync is posted for each
                    // stored id. Clearing the marker afterwards keeps the next move from repeating
                    // the list.
                    for (auto& id : g_pcMoveFolderIds) {
                        if (!id)
                            continue;
                        EASReqParams p;
                        memset(&p, 0, sizeof(p));
                        p.pcServerId = id;
                        p.ulServerIdLen = static_cast<uint32_t>(strlen(id));
                        EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_EMAIL, &p, sizeof(p));
                        EAS_freemem(&id);
                    }
                    g_stMoveFolderList[0] = 0;
                }
            }
            ProcessEASOutboxSessionClose(0);
            ProcessEASSetSleepEnable();
            // Set directly and not through SetInSession, because a failed save stops here: no
            // notice to the UI, no queued request and no ping follow.
            g_bIsInSession = 0;
            if (!ProcessEASSaveSessionStateInDB()) {
                ProcessEASSetSleepEnable();
                break;
            }
            ProcessEASNotifyUI(5);
            if (cur == EAS_REQ_START_INITIALSYNC) {
                // The inbox follows at once, as a mail sync of its collection.
                char* coll = FolderAdapt_GetClassCollectionID(0);
                if (coll) {
                    EASReqParams p;
                    memset(&p, 0, sizeof(p));
                    p.pcServerId = coll;
                    p.ulServerIdLen = static_cast<uint32_t>(strlen(coll));
                    EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_EMAIL, &p, sizeof(p));
                    EAS_freemem(&coll);
                }
            } else if (g_nQueueCount > 0 || g_pstReqList) {
                ProcessEASRunQueueHead();
            } else if (Idle()) {
                EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
            }
            break;
        }
        case enSessionMngrRet_Restart:
            // Comes from a folder command that changed the hierarchy. The session record is still
            // loaded with its state back at start, so the new initial sync continues on it.
            ProcessEASSetSleepEnable();
            (void)ProcessEASReqStartSession(EAS_REQ_START_INITIALSYNC, nullptr, 0);
            break;
        case enSessionMngrRet_PingReq:
            Send(r);
            KillTimer(&ulHeartbeatTimerId);
            // Recomputed after the send because the manager may just have adjusted the stored
            // heartbeat while handling the ping answer; the old value would give the new ping the
            // wrong timer.
            ComputeHeartbeat();
            ulHeartbeatTimerId = EAS_SetTimer(g_ulDeviceHBIntrInMilliSec);
            ProcessEASSetSleepEnable();
            ProcessEASOutboxSessionClose(0);
            g_bIsInSession = 0;
            if (ProcessEASSaveSessionStateInDB() && (g_nQueueCount > 0 || g_pstReqList))
                ProcessEASRunQueueHead();
            break;
        case enSessionMngrRet_PingSync:
            if (g_bIsInSession == 0) {
                if (r.line && r.hdr) {
                    // The ping request turns into a sync of the changed folder, so the current
                    // request item takes over that folder's index.
                    if (CurrentCode() == EAS_REQ_START_PING && g_pcCurCmd
                        && !strcmp(g_pcCurCmd, "Sync"))
                        g_pstCurrentReq->nFolderDBIdx = g_nFolderDBIndex;
                    ProcessEASSetIndicator(1);
                    Send(r);
                }
                SetInSession(1);
                KillTimer(&ulHeartbeatTimerId);
            }
            break;
        case enSessionMngrRet_PingNoUpdate:
            enSessionMngr_PushRet = enSessionMngrRet_PingNoUpdate;
            SetInSession(0);
            if (g_bMoreAvailable == 1) {
                g_bMoreAvailable = 0;
                ProcessEASNotifyUI(5);
            }
            if (Idle())
                PingFallback(true);
            break;
        case enSessionMngrRet_ProvisionPassword:
            // Neither a ping nor a queued request is started here; the session rests after the
            // policy asked for a password.
            SetInSession(0);
            break;
        case enSessionMngrRet_ProvisionDeviceWipe:
            ProcessEASNotifyUI(15);
            break;
        case enSessionMngrRet_ProvisionComplete: {
            ProcessEASSetSleepEnable();
            EASReqCode code = 0;
            EASReqParams* params = nullptr;
            // Brings back the request that provisioning interrupted. The in-session flag is
            // lowered before it is posted, and the parameters are freed whether or not it was
            // posted.
            int restored = ProcessEASRestoreRequestData(&code, &params);
            SessionDBAdapt_ClearProvisionBackupDB(); // a backup runs once
            SetInSession(0);
            if (restored && code > 0)
                EAS_ProcessEvent(code, params, 4);
            ProcessEASFreeReqData(&params);
            break;
        }
        case enSessionMngrRet_InvalidSyncKey:
            g_bIsInSession = 0;
            ++g_nRetryNumSyncMismatch;
            // Mismatches one to three start an initial sync, which finds the folder again through
            // the sync key that EASMngr_ProcessServerRespErr set to zero. The fourth gives up and
            // falls back to timed retrieval.
            if (g_nRetryNumSyncMismatch > 3) {
                g_nRetryNumSyncMismatch = 0;
                EAS_LOG("[EAS_TRACE]ProcessEASHandleResponse() - Retry End Push Off AutoRetrieval "
                        "on with 1H");
                EASHttpQ_CloseSession();
                ProcessEASCloseSession(enSessionMngrRet_InvalidSyncKey);
                // Must follow ProcessEASCloseSession, which removes the auto-retrieve timer; the
                // other way round the timer set here would be lost.
                AutoRetrieveHourly();
            } else {
                EAS_LOG("Start Recovery Session %dth", g_nRetryNumSyncMismatch);
                EAS_ProcessEvent(EAS_REQ_START_INITIALSYNC, nullptr, 0);
            }
            break;
        // The manager returns this for the server results 25, 35, 43 and 57. Waiting requests are
        // dropped too, and no ping follows.
        case 19:
            ProcessEASCloseSession(19);
            ProcessEASFreeRequestQueue();
            break;
        default:
            EAS_LOG("[EAS_TRACE][ProcessEASHandleResponse] EASMngr_Main() returned Error Code : %d",
                result);
            ProcessEASCloseSession(result);
            if (Idle() && result != enSessionMngrRet_Stop)
                EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
            break;
        }
        Release(r);
        return;
    }
    int32_t mapped = ProcessEASHttpStatusToResult(status);
    bool listed = status == 400 || status == 451 || status == 600 || status == 401 || status == 403
        || status == 404 || status == 408 || status == 500 || status == 501 || status == 502
        || status == 503 || status == 507;
    // Closes with 38 and stops, without the ping retry that several known codes get.
    if (!listed) {
        EAS_LOG("[EAS_TRACE]ProcessEASHandleResponse() - HTTP Err : %d", status);
        ProcessEASCloseSession(38);
        EASHttpQ_CloseSession();
        return;
    }
    EAS_LOG("[ProcessEASHandleResponse] request = %d, status = %d, in session = %d", CurrentCode(),
        status, g_bIsInSession);
    ProcessEASCloseSession(mapped);
    // No ping is started after 401, so the same refused credentials are not sent again in a loop.
    if (status == 401) {
        EASHttpQ_CloseSession();
        return;
    }
    if (status == 404) {
        // Goes back to a 480 s heartbeat and pings again without touching the retry count, unlike
        // the path through PingFallback.
        if (Idle()) {
            EASHttpQ_CloseSession();
            KillTimer(&ulHeartbeatTimerId);
            (void)SessionDataAdapt_UpdateHBStatusInDB(4, kEmergencyHeartbeat);
            EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
        }
        return;
    }
    if (status == 500 && CurrentCode() == EAS_REQ_MSG_SAVEATTACHMENT) {
        if (g_nQueueCount > 0 || g_pstReqList)
            ProcessEASRunQueueHead();
        else if (Idle())
            EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
    }
    if (Idle())
        PingFallback(false);
}

void ProcessEASCloseSession(int32_t result)
{
    // Local changes sent with a request that got no answer wait for the next session.
    (void)SQTAdapt_RestoreSent();
    // Timers go before the state is saved and the request freed, so that none fires for a session
    // that is being taken down. The result is used for the UI notice alone.
    KillTimer(&ulSessionTimerId);
    KillTimer(&ulHeartbeatTimerId);
    ProcessEASUnSetAutoRetrieveTimer();
    (void)EASMngr_SaveSessionData();
    ProcessEASOutboxSessionClose(1);
    ProcessEASFreeClientRequest();
    SetInSession(0);
    ProcessEASNotifyUI(result);
}

void ProcessEASSessionCancel(EASReqCode cancelled)
{
    g_nMaxPingRetryCnt = 0;
    // A half-finished initial sync leaves data that cannot be continued, so the local data is
    // wiped and no ping is posted. Other requests keep their data and pinging resumes.
    if (cancelled == EAS_REQ_START_INITIALSYNC) {
        EAS_LOG("[ProcessEASSessionCancel] the cancelled request is the initial synchronisation");
        EASMngr_WipeEASData();
        SessionDBAdapt_InitDB();
        ProcessEASCloseSession(5);
        g_nReqCode = EAS_REQ_START_INITIALSYNC;
        ProcessEASNotifyUI(6);
        ProcessEASTakeOverCurrentReq(0, nullptr);
        g_nReqCode = 0;
        return;
    }
    ProcessEASCloseSession(5);
    // The cancelled request's code stands in g_nReqCode while the UI gets code 6; the 0 afterwards
    // keeps FinishRecordedCancel from acting on it again.
    g_nReqCode = cancelled;
    ProcessEASNotifyUI(6);
    ProcessEASTakeOverCurrentReq(0, nullptr);
    g_nReqCode = 0;
    EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
}

void ProcessEASCancelMsgRequest(
    EASReqCode cancelled, EASReqCode cancelCode, const char* serverId, const char* path)
{
    if (!serverId && !path)
        return;
    enCancelledReq = cancelled;
    if (serverId) {
        // The buffer is zeroed first, and at most one character less than its size is copied, so a
        // long id is cut and still terminated.
        memset(g_pCancelledMailServerId, 0, sizeof(g_pCancelledMailServerId));
        EAS_strncpy(g_pCancelledMailServerId, serverId, EAS_CURRENT_SERVER_ID_SIZE - 1);
    }
    ProcessEASTakeOverCurrentReq(cancelCode, nullptr);
    // Must be stored before the busy test. In the busy case closing the HTTP session is the whole
    // action here, and the step in progress finishes the cancel when it returns.
    g_nReqCode = cancelCode;
    if (g_bSessionMngrBusy) {
        EASHttpQ_CloseSession();
        return;
    }
    (void)EASHttpQ_CancelRequest();
    ProcessEASSessionCancel(enCancelledReq);
}

int ProcessEASCancelSyncSession(EASReqCode cancelCode)
{
    EASReqCode cur = CurrentCode();
    // A sync that is running is cancelled first. If there is none, the loop below removes the
    // first queued mail sync; later ones stay in the queue.
    if (cur == EAS_REQ_START_INITIALSYNC || cur == EAS_REQ_START_FULLSYNC_EMAIL) {
        enCancelledReq = cur;
        ProcessEASTakeOverCurrentReq(cancelCode, nullptr);
        g_nReqCode = cancelCode;
        if (g_bSessionMngrBusy) {
            EASHttpQ_CloseSession();
        } else {
            (void)EASHttpQ_CancelRequest();
            ProcessEASSessionCancel(enCancelledReq);
        }
        return 1;
    }
    EASReqItem* prev = nullptr;
    for (EASReqItem* it = g_pstReqList; it; prev = it, it = it->next) {
        if (it->enReqCode != EAS_REQ_START_FULLSYNC_EMAIL)
            continue;
        // Unlinks the item before it is freed; without a predecessor the list head moves on. The
        // return right after the free keeps the loop from reading the freed item's next pointer.
        if (prev)
            prev->next = it->next;
        else
            g_pstReqList = it->next;
        --g_nQueueCount;
        enCancelledReq = EAS_REQ_START_FULLSYNC_EMAIL;
        ProcessEASNotifyUI(6);
        ProcessEASFreeReqData(&it->pstReqData);
        EAS_freemem(&it);
        return 1;
    }
    EAS_LOG("[ProcessEASCancelSyncSession] no queued mail sync to cancel");
    return 1;
}

} // extern "C"
