// The location-server client's API as the daemon calls it: one engine per process, created by
// TpLbsInit over the daemon's platform callbacks and ended by TpLbsDone, fed with the
// connection's events, the device identity, cell and WLAN reports, and asked for assistance and
// synchronisations. Every call may come back into the API from a callback; the engine then
// lives until the outermost call returns.
#ifndef TP_LBS_API_H
#define TP_LBS_API_H

#include <cstdint>

#include "LbsCellPos.h"
#include "LbsConStates.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "LbsRilMgr.h"
#include "LbsSession.h"
#include "LbsWlanMgr.h"

// The platform table: its services and the log output (required).
struct TpLbsOsCallbacks {
    LbsOsCallbacks os;
    LbsLogSink log;
};

// Where the assistance the server sends goes (the position engine's side); entries may be null.
struct TpLbsAssistSink {
    void (*time)(void* owner, uint16_t week, uint32_t tow_ms) = nullptr;
    void (*ephemeris)(void* owner, const zjx::asn1::ValueTree& tree, int element) = nullptr;
    void (*location)(void* owner, uint32_t stamp_ms, const LbsLocation& location) = nullptr;
    // The same location as the engine's external location (its sensor intake), handed over
    // before `location` while LbsMode is not 0 and the location is valid.
    void (*externalLocation)(void* owner, const LbsLocation& location) = nullptr;
    void* owner = nullptr;
};

struct TpLbsRilCallbacks {
    void (*cbLbsRilDataReq)(void* owner, int kind) = nullptr;
    void* owner = nullptr;
};
using TpLbsWlanCallbacks = LbsWlanCallbacks;

// A radio-layer report: type 0 serving cell, 1 with its measurements, 2 and 3 neighbour lists,
// 4 stop, 5 no cell; a negative status is the radio layer's error.
struct TpLbsRilData {
    uint32_t type = 0;
    int32_t status = 0;
    uint8_t servingCount = 0;
    LbsRilCell serving;
    // The GSM neighbour measurements and the WCDMA measured results.
    bool nmrPresent = false;
    uint8_t nmrCount = 0;
    LbsNmrElement nmr[kLbsNmrElements];
    bool mrlPresent = false;
    uint8_t mrlCount = 0;
    LbsMrlElement mrl[kLbsMrlElements];
};

// A WLAN report: type 0 a scan (type 1 is dropped); a negative status is the driver's error.
struct TpLbsWlanData {
    uint32_t type = 0;
    int32_t status = 0;
    LbsWlanScan scan;
};

// A GPS fix of the position engine: the position (with its uncertainty when known), the GPS
// week and time of week it was taken at, the speed.
struct TpLbsGpsFix {
    LbsLocation position;
    uint16_t week = 0;
    uint32_t tow_ms = 0;
    double speed = 0; // m/s
};

// Results: 0, -1 no engine or one exists already, -2 a missing argument, -3 out of memory.
[[nodiscard]] int TpLbsInit(
    const TpLbsOsCallbacks* callbacks, const char* config, const TpLbsAssistSink* assist);
[[nodiscard]] int TpLbsRilInit(const TpLbsRilCallbacks* callbacks);
[[nodiscard]] int TpLbsWlanInit(const TpLbsWlanCallbacks* callbacks);
[[nodiscard]] int TpLbsSetDeviceId(const TpLbsDeviceId* ids);
// status 0: connected, with the handle later given to the write and close callbacks.
void TpLbsOsConnected(int unused, int status, int handle);
void TpLbsOsDisconnected();
void TpLbsOsData(int unused, const uint8_t* bytes, int count);
// done gets the exchange's result once (0, -2, -4, -6, -7).
[[nodiscard]] int TpLbsSync(int syncPqy, int syncNeighbours, void (*done)(int result));
// Kinds: 1 reference time, 2 reference location, 4 navigation model.
void TpLbsGpsRequestAssistantData(int heldLocation, uint32_t kinds);
// Kinds 0 to 3: the serving cell (when the report has one) and the measurements are kept for
// the next request and, while a GPS fix is fresh (10 s), every cell of the report is learned.
void TpLbsRilNotify(const TpLbsRilData* data);
void TpLbsWlanNotify(const TpLbsWlanData* data);
// Every fix of the position engine: the GPS slot, the position cells and access points heard
// while it is fresh (10 s) are learned at.
void TpLbsGpsNotify(const TpLbsGpsFix* fix);
// An application's periodic session: every later fix picks the GPS fix (no older than
// maxAgeMs) or a cell or WLAN position within accuracyM metres for app's callback, else the
// best one seen; the periodic cell and WLAN reports are asked for. -2 without engine.
[[nodiscard]] int TpLbsAppStartPeriodic(
    uint32_t maxAgeMs, int32_t accuracyM, const LbsAppCallbacks* app, void* user);
[[nodiscard]] int TpLbsAppStop(void* application);
[[nodiscard]] int TpLbsForceSave();
// The client's mode (LbsMode, held to 0..2): 0 positions from the device's own data only, 1 and
// 2 also the cell and WLAN positions computed here, 2 also positioning by the server from the
// WLAN scans. -1 without engine.
[[nodiscard]] int TpLbsSetMode(int mode);
void TpLbsDone();
// The client's timer: the polled one, run from the daemon's ticks (the daemon offers no
// platform timers).
void TpLbsPollTimers();

// For the daemon's status and the tests: the engine's connection engine (null: no engine).
const LbsConStateMachine* TpLbsConnectionEngine();

#endif
