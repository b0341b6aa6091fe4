// The application's periodic session with the choice of the position it is given among the
// engine's sources (GPS fix, cell position, WLAN position), and the pool of timers the
// connection engine waits on (a platform timer first, else one polled timer).
#ifndef TP_LBS_SESSION_H
#define TP_LBS_SESSION_H

#include <cstdint>

#include "LbsConRequestSet.h"

constexpr int kLbsSatListSize = 216;

// What the application receives with every position.
struct LbsAppNotification {
    LbsLocation location;
    uint8_t satCount = 0;
    uint8_t sats[kLbsSatListSize] = {};
};

struct LbsAppCallbacks {
    void (*cbLbsAppNotifyPosition)(const LbsAppNotification& position, void* user) = nullptr;
    void* reserved[3] = {};
};

struct LbsPositionSource {
    uint8_t inUse = 0;
    uint8_t enabled = 0;
    LbsLocation position;
    uint32_t time = 0;        // ms the position was stored
    uint32_t computeTime = 0; // ms the source last computed one
    uint8_t sessionFlag = 0;

    // Stores a computed position unless the stored one is younger than 1000 ms and more
    // certain; 1 stored, 0 kept.
    int Update(const LbsLocation& p);
    // Stores a position stamped now; 1.
    int Set(const LbsLocation& p);
    bool ComputedRecently() const;
    void SetSessionFlag(uint8_t value) { sessionFlag = value; }
};

// The engine's three sources and the satellite part of the last GPS fix.
struct LbsPositionSources {
    LbsPositionSource gps, ril, wlan;
    uint8_t satCount = 0;
    uint8_t sats[kLbsSatListSize] = {};
};

struct LbsPeriodicSession {
    int32_t accuracyLimit = 0; // metres
    uint16_t reserved = 0;
    uint32_t maxAge = 0; // ms a GPS fix may be old
    void* userData = nullptr;
    uint32_t m_start_time = 0;
    LbsAppCallbacks callbacks;

    void Start(uint32_t max_age, int32_t accuracy_limit, const LbsAppCallbacks* app, void* user);
    void Clear() { *this = LbsPeriodicSession{}; }
};

uint32_t GetSessionTimeMs(const LbsPeriodicSession& session);
// 1 when a source met the session's limits; the chosen (or best) position goes to the
// application either way.
int CheckUpdateSession(const LbsPeriodicSession& session, const LbsPositionSources& sources);
void NotifyAppWithPosition(const LbsPeriodicSession& session, const LbsLocation& position,
    const LbsPositionSources& sources, uint8_t sat_count);

// The owner of a timer: its time-out handler.
class LbsTimerOwner {
public:
    virtual void onTimeout() = 0;

protected:
    ~LbsTimerOwner() = default;
};

class LbsTimer {
public:
    virtual void Arm(uint32_t ms) = 0;
    virtual void Disarm() = 0;
    virtual ~LbsTimer() = default;
    virtual void Release() = 0;
    bool armed() const { return armed_; }
    LbsTimerOwner* owner() const { return owner_; }

protected:
    LbsTimerOwner* owner_ = nullptr;
    bool armed_ = false;
    friend class LbsTimerPool;
};

class LbsPlatformTimer final : public LbsTimer {
public:
    void Arm(uint32_t ms) override;
    void Disarm() override;
    void Release() override;
    void Expired();
    int handle() const { return handle_; }

private:
    int handle_ = 0;
    friend class LbsTimerPool;
};

class LbsPolledTimer final : public LbsTimer {
public:
    void Arm(uint32_t ms) override;
    void Disarm() override;
    void Release() override;
    void Poll();
    uint32_t deadline() const { return deadline_; }

private:
    uint32_t deadline_ = 0;
};

class LbsTimerPool {
public:
    LbsTimerPool() = default;
    LbsTimerPool(const LbsTimerPool&) = delete;
    LbsTimerPool& operator=(const LbsTimerPool&) = delete;
    virtual ~LbsTimerPool();

    virtual LbsTimer* Create(LbsTimerOwner* owner);
    virtual void Destroy(LbsTimer* timer);
    // The platform reports its timer's expiry.
    virtual void OnOsTimerExpired(int handle);
    // Runs the polled timer (the daemon calls it on its reactor's ticks).
    virtual void Poll();

    // The process's pool.
    static LbsTimerPool& Instance();

private:
    LbsPlatformTimer platform_;
    LbsPolledTimer polled_;
};

#endif
