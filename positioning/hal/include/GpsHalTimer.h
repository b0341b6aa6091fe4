// Named one-shot timers of the platform layer and the re-aiding controller. A timer is an engine
// timer request started through the job, so its expiry reaches the reactor thread like every
// other engine report; the re-aiding controller uses one to ask the location servers for
// assistance again while the platform's client has location requests running.
#ifndef TPHAL_GPSHALTIMER_H
#define TPHAL_GPSHALTIMER_H

#include <cstdint>

class TpEngine;
struct GpsHalConfig;
struct TpctReq;

typedef void (*GpsHalTimerCallback)(void* userData);

// Owner identifiers of timer requests: the base plus the timer's handle (a request's owner word is
// 32 bits, so timers are found through a table, not by their address).
constexpr uint32_t GPSHAL_TIMER_OWNER_BASE = 0x54480000;
constexpr int GPSHAL_TIMER_HANDLES = 16;

class GpsHalTimer {
public:
    TpctReq* request = nullptr;
    bool armed = false;
    TpEngine* engine = nullptr;
    GpsHalConfig* log = nullptr; // none: no log lines
    GpsHalTimerCallback callback = nullptr;
    void* userData = nullptr;
    const char* name = "unknown";

    // Prepares the timer (stopped) for an engine, its log and its name.
    void Init(TpEngine* engine, GpsHalConfig* log, const char* name);
    // Starts the timer (an armed one is stopped first); false when no request could be had.
    [[nodiscard]] bool Arm(uint32_t ms, GpsHalTimerCallback callback, void* userData);
    void Stop();
    void Fire();

private:
    int handle_ = -1;
};

// The sizes of the assistance request record posted to the SUPL adapter (platform event 0x10000).
constexpr int GPSHAL_SUPL_EVENT_SIZE = 5176;

// The parts of the daemon the re-aiding controller asks; any entry may be absent (that source is
// then off). Bound by the job at start-up.
struct GpsHalAidingPeers {
    bool (*lbsEnabled)(GpsHalConfig* platform);
    void (*lbsRequest)(GpsHalConfig* platform, int32_t kind, uint32_t mask);
    bool (*lbsPqyDue)(GpsHalConfig* platform);
    void (*lbsSync)(GpsHalConfig* platform);
    bool (*suplEnabled)(GpsHalConfig* platform);
    void (*suplLog)(const char* text);                   // the SUPL adapter's log
    bool (*assistedModeAllowed)(GpsHalConfig* platform); // the client allows an assisted mode
};
void GpsHalAidingSetPeers(const GpsHalAidingPeers* peers); // none: all absent

// The one re-aiding controller.
class GpsHalAiding {
public:
    GpsHalTimer timer;
    bool m_bSupl = false;
    bool m_bLbs = false;
    bool started = false;
    bool aided = false;
    int32_t retriesLeft = 0;
    alignas(8) uint8_t suplRequest[GPSHAL_SUPL_EVENT_SIZE] = {};
    TpEngine* engine = nullptr;
    GpsHalConfig* platform = nullptr;

    void Init(TpEngine* engine, GpsHalConfig* platform);
    void Start();
    void Stop();
    void OnLbsAid(int success);
    void OnSuplAid(int success);
    void StartLbs();
    void StartSupl();
    static void TimerCallback(void* aiding);

private:
    void OnAid(int success, bool lbs);
};
GpsHalAiding* GpsHalAidingInstance();

#endif
