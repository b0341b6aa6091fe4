// Timers, push and automatic retrieval, network and call events. Every timer is a one-shot
// Java timer; an expiry comes back as request code 30 and reaches ProcessEASTimeout on the
// engine's thread. Push keeps a Ping waiting at the server, renewed by the heartbeat timer;
// with push off a retrieval timer starts full synchronisations at the chosen interval.
#include <string.h>
#include <time.h>

#include "eas_account.h"
#include "eas_dispatcher.h"
#include "eas_session.h"
#include "eas_timers.h"
#include "eas_folder_adapt.h"
#include "eas_httpq.h"
#include "eas_platform.h"
#include "eas_session.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"
#include "eas_timers.h"
#include "zjx/base/export.h"

extern "C" {

ZJX_EXPORT uint32_t ulHeartbeatTimerId = 0;
ZJX_EXPORT uint32_t ulReqSendMailTimerId = 0;
ZJX_EXPORT uint32_t ulRetrieveIntervalTimerId = 0;
ZJX_EXPORT int32_t g_bFlightMode = 0;
ZJX_EXPORT int32_t g_bCallActivated = 0;

} // extern "C"

namespace {

constexpr uint32_t kSessionTimerMs = 60000;
constexpr uint32_t kPingDelayMs = 10000;
constexpr uint32_t kSendMailMs = 600000;

void Kill(uint32_t* id)
{
    if (*id)
        EAS_KillTimer(*id);
    *id = 0;
}

bool NoSession() { return g_bIsInSession == 0; }

bool HasEASAccount()
{
    EMAccountInfo account;
    return GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account) >= 0;
}

// The settings record loaded from the session file, freed at the end of the scope.
struct Settings {
    EASSettingData* s = static_cast<EASSettingData*>(EAS_malloc(sizeof(EASSettingData)));
    bool ok = s && SessionDBAdapt_LoadSettingData(s);
    ~Settings() { SessionDBAdapt_FreeSettingData(&s); }
    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
};

// Starts a synchronisation of the class's folder (request code with the collection id).
void DispatchClass(EASReqCode code, int32_t nClass)
{
    char* coll = FolderAdapt_GetClassCollectionID(nClass);
    if (!coll)
        return;
    EASReqParams params;
    memset(&params, 0, sizeof(params));
    params.pcServerId = coll;
    params.ulServerIdLen = EAS_longstrlen(coll);
    EAS_ProcessEvent(code, &params, sizeof(EASReqParams));
    EAS_freemem(&coll);
}

void HeartbeatExpired()
{
    ulHeartbeatTimerId = 0;
    g_bSentPingReq = 0;
    EAS_LOG("[EAS_TRACE]ProcessEASTimeout() - HBInterval Timeout : Send Ping again");
    EASMngr_AdjustHeartbeatInterval(0, 0);
    EASHttpQ_CloseSession();
    if (NoSession())
        EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
}

void SessionExpired()
{
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    if (now - g_ulProgTimeStamp <= 59) {
        EAS_LOG("[EAS_TRACE][ProcessEASTimeout] Start New Session Timer");
        Kill(&ulSessionTimerId);
        ulSessionTimerId = EAS_SetTimer(kSessionTimerMs);
        return;
    }
    ulSessionTimerId = 0;
    EAS_LOG(
        "[EAS_TRACE][ProcessEASTimeout] Timeout : ulSessionTimerId - Session End with NW Error");
    ProcessEASSetSleepEnable();
    ProcessEASCloseSession(29);
    EASHttpQ_CloseSession();
    if (g_nQueueCount > 0 && g_pstReqList) {
        ProcessEASRunQueueHead();
    } else if (NoSession()) {
        g_bDownloadInlineAtt = 0;
        EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
    }
}

void PingDelayExpired()
{
    ulPingDelayTimerId = 0;
    if (NoSession())
        EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
    ProcessEASSendMailTimerHook();
}

bool SendMailQueued()
{
    for (const EASReqItem* i = g_pstReqList; i; i = i->next)
        if (i->enReqCode == EAS_REQ_MSG_SENDMAIL || i->enReqCode == EAS_REQ_MSG_SMARTREPLY
            || i->enReqCode == EAS_REQ_MSG_SMARTFORWARD)
            return true;
    return false;
}

} // namespace

extern "C" {

// Hooks whose behaviour is not settled: the outbox is sent by the application itself.
void ProcessEASOutboxSendHook(void) { }
void ProcessEASSendMailTimerHook(void) { }

uint32_t ProcessEASGetRetrievalTime(int32_t nCode)
{
    static const uint32_t kPeriods[]
        = {0, 300000, 600000, 900000, 1800000, 3600000, 7200000, 14400000, 28800000, 86400000};
    return nCode >= 1 && nCode <= 9 ? kPeriods[nCode] : 0;
}

int32_t ProcessEASGetNetworkServiceStatus(void) { return g_bIsNWAvailable == 1 ? 2 : 0; }

void ProcessEASTimeout(uint32_t timerId, int32_t)
{
    if (timerId == 0)
        return;
    if (timerId == ulHeartbeatTimerId)
        HeartbeatExpired();
    else if (timerId == ulSessionTimerId)
        SessionExpired();
    else if (timerId == ulReqSendMailTimerId)
        ProcessEASReqSendMailSchedulerByTimer();
    else if (timerId == ulPingDelayTimerId)
        PingDelayExpired();
    else if (timerId == ulRetrieveIntervalTimerId)
        ProcessEASReqRetrieveByIntervalTimer();
    else
        EAS_LOG("[EAS_TRACE][ProcessEASTimeout] timer %u is not armed: ignored", timerId);
}

int ProcessEASCheckPushSetting(const EASSettingData* s)
{
    if (ProcessEASGetNetworkServiceStatus() == 0) {
        EAS_LOG("[EAS_TRACE][ProcessEASCheckPushSetting] enNWStat = EAS_NW_SERVICE_NOSERVICE -> "
                "Don't Send Ping");
        return 0;
    }
    if (!s || s->bAutoPush != 1) {
        EAS_LOG("[EAS_TRACE][ProcessEASCheckPushSetting] bAutoPush is OFF -> Don't Send Ping");
        return 0;
    }
    if (s->bSyncEmail == 1 && s->bInitialSyncCompleted == 1 && s->bIsInSession == 0) {
        EAS_LOG("[EAS_TRACE][ProcessEASCheckPushSetting] bStartPush is enTRUE -> Send Ping");
        return 1;
    }
    EAS_LOG("[EAS_TRACE][ProcessEASCheckPushSetting] bStartPush is enFALSE -> Don't Send Ping");
    return 0;
}

void ProcessEASUnSetAutoRetrieveTimer(void) { Kill(&ulRetrieveIntervalTimerId); }

void ProcessEASSetAutoRetrieveTimer(void)
{
    if (ProcessEASGetNetworkServiceStatus() == 0) {
        EAS_LOG("EAS_NW_SERVICE_NOSERVICE ---> Quit ProcessEASSetAutoRetrieveTimer()");
        return;
    }
    Settings st;
    uint32_t period = st.ok ? ProcessEASGetRetrievalTime(st.s->nAutoRetreiveInterval) : 0;
    if (st.ok && st.s->bAutoPush != 1 && st.s->bInitialSyncCompleted && st.s->bSyncEmail
        && period) {
        Kill(&ulHeartbeatTimerId);
        Kill(&ulRetrieveIntervalTimerId);
        ulRetrieveIntervalTimerId = EAS_SetTimer(period);
        EAS_LOG("[EAS_TRACE][ProcessEASSetAutoRetrieveTimer] retrieval every %u ms", period);
        return;
    }
    EAS_LOG("[EAS_TRACE][ProcessEASSetAutoRetrieveTimer] no retrieval (push %d, initial sync %d, "
            "mail %d, interval code %d)",
        st.ok ? st.s->bAutoPush : -1, st.ok ? st.s->bInitialSyncCompleted : -1,
        st.ok ? st.s->bSyncEmail : -1, st.ok ? st.s->nAutoRetreiveInterval : -1);
    Kill(&ulRetrieveIntervalTimerId);
}

void ProcessEASReqRetrieveByIntervalTimer(void)
{
    if (ProcessEASGetNetworkServiceStatus() == 0) {
        EAS_LOG("[EAS_TRACE][ProcessEASReqRetrieveByIntervalTimer] no service");
        return;
    }
    char* mail = FolderAdapt_GetClassCollectionID(0);
    if (!mail)
        return;
    EAS_freemem(&mail);
    DispatchClass(EAS_REQ_START_FULLSYNC_EMAIL, 0);
    if (g_pstSessionData) {
        if (g_pstSessionData->bSyncCalendar == 1)
            DispatchClass(EAS_REQ_START_FULLSYNC_CALENDAR, 1);
        if (g_pstSessionData->bSyncContacts == 1)
            DispatchClass(EAS_REQ_START_FULLSYNC_CONTACT, 3);
    }
}

// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t ProcessEASPushOffandAutoRetrievalOn(void)
{
    if (!HasEASAccount())
        return 0;
    Settings st;
    if (!st.ok)
        return 0;
    st.s->bAutoPush = 0;
    st.s->nAutoRetreiveInterval = 5;
    return SessionDBAdapt_SaveSettingData(st.s) ? 1 : 0;
}

void ProcessEASReqSendMailSchedulerByTimer(void)
{
    ulReqSendMailTimerId = 0;
    if (!SendMailQueued())
        ProcessEASOutboxSendHook();
    Kill(&ulReqSendMailTimerId);
    ulReqSendMailTimerId = EAS_SetTimer(kSendMailMs);
}

void EAS_ProcessNWSigChange(int32_t nState)
{
    if (nState == 1) {
        g_bIsNWAvailable = 0;
        g_bFlightMode = 1;
        Kill(&ulPingDelayTimerId);
        Kill(&ulHeartbeatTimerId);
        Kill(&ulRetrieveIntervalTimerId);
    } else if (nState == 2) {
        if (!HasEASAccount())
            return;
        g_bIsNWAvailable = 1;
        g_bDownloadInlineAtt = 1;
        g_bFlightMode = 0;
        g_nMaxPingRetryCnt = 0;
        if (NoSession()) {
            Kill(&ulPingDelayTimerId);
            ulPingDelayTimerId = EAS_SetTimer(kPingDelayMs);
        }
    }
}

void EAS_ProcessCallEvent(int32_t nType)
{
    if (nType == 6) {
        g_bCallActivated = 1;
        Kill(&ulPingDelayTimerId);
        Kill(&ulHeartbeatTimerId);
    } else if (nType == 7) {
        g_bCallActivated = 0;
        g_nMaxPingRetryCnt = 0;
        if (NoSession())
            EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0);
    }
}

// reach-kept: adapter and session interface; nothing in the engine calls it
void IsEnableRetrieveByInterval(void)
{
    EAS_LOG("[EAS_TRACE] IsEnableRetrieveByInterval() is not implemented");
}

} // extern "C"
