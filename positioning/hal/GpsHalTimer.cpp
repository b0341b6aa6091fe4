// Named one-shot timers over job timer requests, and the re-aiding controller that keeps the
// engine supplied with assistance from the LBS and SUPL servers while the platform's client has
// location requests running: a long interval after a success, a short one a limited number of
// times after a failed cycle.
#include "GpsHalTimer.h"

#include <cstring>

#include "GpsHalConfig.h"
#include "GpsHalJobRecords.h"
#include "GpsHalLog.h"
#include "GpsHalReactor.h"
#include "GpsHalSupl.h"

namespace {

GpsHalTimer* handles[GPSHAL_TIMER_HANDLES];

int HandleOf(GpsHalTimer* timer)
{
    int free = -1;
    for (int i = 0; i < GPSHAL_TIMER_HANDLES; ++i) {
        if (handles[i] == timer)
            return i;
        if (handles[i] == nullptr && free < 0)
            free = i;
    }
    if (free >= 0)
        handles[free] = timer;
    return free;
}

// The request's callback: the timer comes from the request's owner word.
void OnTimerRequest(TpctReq* req, const void*)
{
    uint32_t index = req->ownerId - GPSHAL_TIMER_OWNER_BASE;
    if (index >= (uint32_t)GPSHAL_TIMER_HANDLES || handles[index] == nullptr)
        return;
    GpsHalTimer* timer = handles[index];
    // An expiry of a request the timer no longer holds (stopped, then armed again) is stale.
    if (timer->request != req)
        return;
    timer->Fire();
}

} // namespace

void GpsHalTimer::Init(TpEngine* e, GpsHalConfig* logContext, const char* timerName)
{
    request = nullptr;
    armed = false;
    engine = e;
    log = logContext;
    callback = nullptr;
    userData = nullptr;
    name = timerName;
}

bool GpsHalTimer::Arm(uint32_t ms, GpsHalTimerCallback cb, void* data)
{
    if (armed)
        Stop();
    if (handle_ < 0)
        handle_ = HandleOf(this);
    TpctReq* req = nullptr;
    if (handle_ >= 0 && GpsHalJob().reqNew != nullptr)
        req = GpsHalJob().reqNew(TPCT_REQ_TIMER, engine);
    if (req == nullptr) {
        request = nullptr;
        armed = false;
        return false;
    }
    req->ownerId = GPSHAL_TIMER_OWNER_BASE + (uint32_t)handle_;
    if (log != nullptr)
        GpsHalLog(log, "timer %s Arm %d ms\n", name, (int)ms);
    callback = cb;
    userData = data;
    armed = true;
    request = req;
    req->words[1] = 1;           // timer tag
    req->words[0] = (int32_t)ms; // period
    req->result1 = OnTimerRequest;
    if (GpsHalJob().reqStart != nullptr)
        (void)GpsHalJob().reqStart(engine, req); // a refused request comes back as its release
    return true;
}

void GpsHalTimer::Stop()
{
    if (armed && request != nullptr) {
        if (log != nullptr)
            GpsHalLog(log, "timer %s Stop\n", name);
        if (GpsHalJob().reqStop != nullptr)
            GpsHalJob().reqStop(engine, request);
    }
    request = nullptr;
    armed = false;
}

void GpsHalTimer::Fire()
{
    if (callback == nullptr)
        return;
    if (log != nullptr)
        GpsHalLog(log, "timer %s Fire\n", name);
    // Unarmed before the callback, not after: a callback that arms the timer again (the
    // re-aiding cycle, an adapter's retry) leaves it armed, so a later Stop still reaches it.
    armed = false;
    callback(userData);
}

namespace {

GpsHalAidingPeers aidingPeers;
GpsHalAiding aiding;

// The assistance request record of the SUPL adapter: kind 7, need word, wanted accuracy.
constexpr uint32_t SUPL_ASSISTANCE_ALL = 0x1F;
constexpr uint32_t SUPL_ASSISTANCE_ACCURACY_M = 50;
constexpr int LBS_ASSISTANCE_KINDS = 0x7;

bool LbsOn(GpsHalConfig* platform)
{
    return aidingPeers.lbsEnabled != nullptr && aidingPeers.lbsEnabled(platform);
}

} // namespace

void GpsHalAidingSetPeers(const GpsHalAidingPeers* peers)
{
    if (peers != nullptr)
        aidingPeers = *peers;
    else
        aidingPeers = {};
}

GpsHalAiding* GpsHalAidingInstance() { return &aiding; }

void GpsHalAiding::Init(TpEngine* e, GpsHalConfig* p)
{
    engine = e;
    platform = p;
    GpsHalLog(platform, "GpsHalAiding::Init()\n");
    timer.Init(e, p, "re-aid");
}

void GpsHalAiding::Start()
{
    int32_t type = platform != nullptr ? platform->ReAidingType : 0;
    GpsHalLog(platform, "GpsHalAiding::Start(%d), aid=%d\n", (int)started, (int)type);
    if (started || type == 0)
        return;
    retriesLeft = platform->ReAidingRetryCount;
    StartLbs();
    if (LbsOn(platform) && aidingPeers.lbsPqyDue != nullptr && aidingPeers.lbsPqyDue(platform)
        && aidingPeers.lbsSync != nullptr)
        aidingPeers.lbsSync(platform);
    // started is still false here, so the first SUPL request does not depend on the SUPL bit.
    StartSupl();
    started = true;
}

void GpsHalAiding::StartLbs()
{
    GpsHalLog(platform, "GpsHalAiding::StartLbs()\n");
    if (!LbsOn(platform) || (platform->ReAidingType & 2) == 0)
        return;
    aided = false;
    m_bLbs = true;
    if (aidingPeers.lbsRequest != nullptr)
        aidingPeers.lbsRequest(platform, 0, LBS_ASSISTANCE_KINDS);
}

void GpsHalAiding::StartSupl()
{
    if (aidingPeers.assistedModeAllowed == nullptr || !aidingPeers.assistedModeAllowed(platform))
        return;
    GpsHalLog(platform, "GpsHalAiding::StartSupl()\n");
    if (started && (platform->ReAidingType & 1) == 0)
        return;
    if (aidingPeers.suplLog != nullptr)
        aidingPeers.suplLog("Start Supl aiding\n");
    if (aidingPeers.suplEnabled == nullptr || !aidingPeers.suplEnabled(platform))
        return;
    m_bSupl = true;
    aided = false;
    static_assert(sizeof suplRequest == sizeof(GpsHalSuplEvent), "the SUPL event record");
    auto* record = reinterpret_cast<GpsHalSuplEvent*>(suplRequest);
    *record = {};
    record->kind = GPSHAL_SUPL_EV_ASSISTANCE;
    record->need = SUPL_ASSISTANCE_ALL;
    record->accuracyM = SUPL_ASSISTANCE_ACCURACY_M;
    (void)GpsHalEventPost(
        GPSHAL_EVT_SUPL, suplRequest, GPSHAL_SUPL_EVENT_SIZE); // a full queue drops it
}

void GpsHalAiding::OnLbsAid(int success) { OnAid(success, true); }
void GpsHalAiding::OnSuplAid(int success) { OnAid(success, false); }

void GpsHalAiding::OnAid(int success, bool lbs)
{
    int32_t type = platform != nullptr ? platform->ReAidingType : 0;
    GpsHalLog(
        platform, lbs ? "GpsHalAiding::OnLbsAid(%d)\n" : "GpsHalAiding::OnSuplAid(%d)\n", success);
    GpsHalLog(platform, "GpsHalAiding type %d, timer %d, m_bLbs %d, m_bSupl %d\n", (int)type,
        (int)timer.armed, (int)m_bLbs, (int)m_bSupl);
    (lbs ? m_bLbs : m_bSupl) = false;
    if (success != 0 || aided) {
        aided = true;
        if (timer.armed || type == 0 || !started)
            return;
        retriesLeft = platform->ReAidingRetryCount;
        (void)timer.Arm(platform->ReAidingIntervalMs, TimerCallback, this); // no slot: no cycle
        return;
    }
    bool otherOutstanding = lbs ? m_bSupl : m_bLbs;
    if (otherOutstanding || timer.armed || !started)
        return;
    if (retriesLeft > 0) {
        --retriesLeft;
        (void)timer.Arm(platform->ReAidingRetryIntervalMs, TimerCallback, this);
    } else {
        retriesLeft = platform->ReAidingRetryCount;
        (void)timer.Arm(platform->ReAidingIntervalMs, TimerCallback, this);
    }
}

void GpsHalAiding::TimerCallback(void* user)
{
    auto* self = static_cast<GpsHalAiding*>(user);
    GpsHalLog(self->platform, "GpsHalAiding::TimerCallback()\n");
    self->StartLbs();
    self->StartSupl();
}

void GpsHalAiding::Stop()
{
    GpsHalLog(platform, "GpsHalAiding::Stop()\n");
    started = false;
    if (timer.armed)
        timer.Stop();
}
