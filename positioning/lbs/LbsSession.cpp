// The periodic session's position choice and the timer pool.
#include "LbsSession.h"

#include <cstring>

#include "LbsLog.h"
#include "LbsPlatform.h"

namespace {

bool has_radius(const LbsLocation& l) { return (l.flags & kLbsLocRadius) != 0; }

int radius_of(const LbsLocation& l) { return static_cast<int>(l.radius); }

} // namespace

int LbsPositionSource::Update(const LbsLocation& p)
{
    const uint32_t now = LbsOsGetMsTime();
    if (now - time <= 999 && has_radius(position) && has_radius(p) && position.radius != 0
        && p.radius > position.radius)
        return 0;
    position = p;
    time = now;
    return 1;
}

int LbsPositionSource::Set(const LbsLocation& p)
{
    position = p;
    time = LbsOsGetMsTime();
    return 1;
}

bool LbsPositionSource::ComputedRecently() const
{
    const uint32_t now = LbsOsGetMsTime();
    if (now == 0)
        return false;
    return position.valid && now - computeTime <= 1999;
}

void LbsPeriodicSession::Start(
    uint32_t max_age, int32_t accuracy_limit, const LbsAppCallbacks* app, void* user)
{
    accuracyLimit = accuracy_limit;
    reserved = 0;
    maxAge = max_age;
    userData = user;
    m_start_time = LbsOsGetMsTime();
    callbacks = app ? *app : LbsAppCallbacks{};
}

uint32_t GetSessionTimeMs(const LbsPeriodicSession& session)
{
    const uint32_t now = LbsOsGetMsTime();
    if (now == 0) {
        LbsLog(1, "LBS:GetSessionTimeMs: No OS get_time callback");
        return 0;
    }
    if (now < session.m_start_time) {
        LbsLog(1, "LBS:GetSessionTimeMs: currentTimeMs %u is less than m_start_time %u", now,
            session.m_start_time);
        return 0;
    }
    return now - session.m_start_time;
}

void NotifyAppWithPosition(const LbsPeriodicSession& session, const LbsLocation& position,
    const LbsPositionSources& sources, uint8_t sat_count)
{
    LbsAppNotification n;
    n.location = position;
    n.satCount = sat_count;
    std::memcpy(n.sats, sources.sats, sizeof n.sats);
    LbsLog(3, "LBS: NotifyAppWithPosition: TRY and SET position lat/lon %f/%f", position.latitude,
        position.longitude);
    if (!session.callbacks.cbLbsAppNotifyPosition)
        return;
    LbsLog(6, "CB: cbLbsAppNotifyPosition(%8.6f, %8.6f, %d, %d) %s", position.latitude,
        position.longitude, (position.flags & kLbsLocAltitude) ? position.altitude : 9999,
        has_radius(position) ? radius_of(position) : 9999, position.valid ? "valid" : "invalid");
    session.callbacks.cbLbsAppNotifyPosition(n, session.userData);
}

int CheckUpdateSession(const LbsPeriodicSession& session, const LbsPositionSources& sources)
{
    const uint32_t t = GetSessionTimeMs(session);
    if (t == 0) {
        LbsLog(1, "LBS:CheckUpdateSession: currentTimeMs %u is invalid", t);
        return 0;
    }
    const uint32_t now = session.m_start_time + t;
    const uint32_t gps_limit = now > session.maxAge ? now - session.maxAge : 0;
    const uint32_t net_limit = now > 9999 ? now - 10000 : 0;
    uint8_t sat_count = sources.satCount;
    const LbsLocation* chosen = nullptr;
    const LbsLocation* best = nullptr;
    int result = 0;
    const int am = session.accuracyLimit;

    const LbsPositionSource& g = sources.gps;
    if (g.inUse && g.sessionFlag && g.time >= gps_limit) {
        const LbsLocation& p = g.position;
        if (p.valid && radius_of(p) <= am) {
            LbsLog(3, "LBS: CheckUpdateSession: Use GPS position lt %u acc %u lat/lon %f/%f",
                g.time, p.radius, p.latitude, p.longitude);
            chosen = best = &p;
            result = 1;
        } else {
            LbsLog(3,
                "LBS: CheckUpdateSession1: Cannot Use GPS position st %d lt %u ct %u vl %d ha %d "
                "am %d",
                g.sessionFlag, g.time, gps_limit, p.valid, radius_of(p), am);
            LbsLog(3,
                "LBS: CheckUpdateSession1: But save GPS position as the best so far: vl %d ha %d "
                "am %d, lat/lon %f/%f",
                p.valid, radius_of(p), am, p.latitude, p.longitude);
            best = &p;
        }
    }
    struct Net {
        const LbsPositionSource* source;
        const char* name;
    } nets[] = {{&sources.ril, "RIL"}, {&sources.wlan, "WLAN"}};
    for (const Net& n : nets) {
        const LbsPositionSource& s = *n.source;
        if (!s.inUse || !s.sessionFlag || s.time < net_limit)
            continue;
        const LbsLocation& p = s.position;
        bool made_best = false;
        if (!best || !best->valid || best->radius > p.radius) {
            best = &p;
            made_best = true;
            sat_count = 0;
        }
        if (radius_of(p) <= am) {
            LbsLog(3, "LBS: CheckUpdateSession: Use %s position lt %u acc %u lat/lon %f/%f", n.name,
                s.time, p.radius, p.latitude, p.longitude);
            chosen = &p;
            sat_count = 0;
            result = 1;
        } else {
            LbsLog(3,
                "LBS: CheckUpdateSession1: Cannot Use %s position st %d lt %u ct %u ha %d am %d",
                n.name, s.sessionFlag, s.time, net_limit, radius_of(p), am);
            if (made_best)
                LbsLog(3,
                    "LBS: CheckUpdateSession1: But save %s position as the best so far: vl %d ha "
                    "%d am %d, lat/lon %f/%f",
                    n.name, p.valid, radius_of(p), am, p.latitude, p.longitude);
        }
    }
    if ((chosen || best) && session.callbacks.cbLbsAppNotifyPosition)
        NotifyAppWithPosition(session, chosen ? *chosen : *best, sources, sat_count);
    return result;
}

void LbsPlatformTimer::Arm(uint32_t ms)
{
    if (armed_) {
        LbsLog(2, "Timer is already armed");
        return;
    }
    if (LbsOsTimerArm(handle_, ms) == 1) {
        armed_ = true;
        return;
    }
    LbsLog(1, "Failed to arm timer");
    if (owner_)
        owner_->onTimeout();
}

void LbsPlatformTimer::Disarm()
{
    if (!armed_)
        return;
    LbsOsTimerDisarm(handle_);
    armed_ = false;
}

void LbsPlatformTimer::Release()
{
    if (handle_ == 0)
        return;
    if (armed_)
        Disarm();
    LbsOsTimerDestroy(handle_);
    handle_ = 0;
    owner_ = nullptr;
}

void LbsPlatformTimer::Expired()
{
    if (!armed_) {
        LbsLog(2, "Timer is not armed");
        return;
    }
    armed_ = false;
    if (owner_)
        owner_->onTimeout();
}

void LbsPolledTimer::Arm(uint32_t ms)
{
    if (armed_) {
        LbsLog(2, "Timer is already armed");
        return;
    }
    deadline_ = LbsOsGetMsTime() + ms;
    armed_ = true;
}

void LbsPolledTimer::Disarm()
{
    if (!armed_)
        return;
    deadline_ = 0;
    armed_ = false;
}

void LbsPolledTimer::Release()
{
    Disarm();
    owner_ = nullptr;
}

void LbsPolledTimer::Poll()
{
    // "Before now" in the clock's wrapping arithmetic.
    if (!armed_ || deadline_ == 0 || static_cast<int32_t>(deadline_ - LbsOsGetMsTime()) >= 0)
        return;
    deadline_ = 0;
    armed_ = false;
    if (owner_)
        owner_->onTimeout();
}

LbsTimerPool::~LbsTimerPool()
{
    polled_.Release();
    platform_.Release();
}

LbsTimer* LbsTimerPool::Create(LbsTimerOwner* owner)
{
    if (platform_.handle_ == 0) {
        const int handle = LbsOsTimerCreate();
        if (handle != 0) {
            platform_.handle_ = handle;
            platform_.owner_ = owner;
            platform_.armed_ = false;
            return &platform_;
        }
        LbsLog(1, "Timer creation failed");
    }
    if (!polled_.owner_) {
        polled_.owner_ = owner;
        return &polled_;
    }
    LbsLog(1, "No more timers available");
    return nullptr;
}

void LbsTimerPool::Destroy(LbsTimer* timer)
{
    if (timer)
        timer->Release();
}

void LbsTimerPool::OnOsTimerExpired(int handle)
{
    if (handle != 0 && handle == platform_.handle_)
        platform_.Expired();
}

void LbsTimerPool::Poll() { polled_.Poll(); }

LbsTimerPool& LbsTimerPool::Instance()
{
    static LbsTimerPool pool;
    return pool;
}
