// The sensor adapter of the job and its sensor manager thread: the outside sensor library
// "libsensorsgps.so" loaded by name, polled on a thread of its own, its events run through the
// motion-mode, turn, step and raw-sample processors, and their external-sensor records handed
// to the engine's sensor entry on the reactor thread.
#ifndef TPHAL_GPSHALSENSORS_H
#define TPHAL_GPSHALSENSORS_H

#include <cstdint>

#include "GpsHalJobRecords.h"
#include "TpExtSensorData.h"

struct GpsHalConfig;
struct TpPe_FixStatus;

// The sensor configuration (keys of the hal element).
struct GpsHalSensorsConfig {
    int32_t type = 1;
    uint32_t mask = 0xF;
    int32_t processing = 1;
    int32_t usagePercent = 90;
    int32_t periodMs = 20;
    bool moEnable = true;
    bool turnEnable = true;
    bool turnRateEnable = false;
    bool headingEnable = false;
    bool stepEnable = false;
    bool rawAcclGyroEnable = false;
    bool log = false;
    int32_t compasCount = 0;
    int32_t accelCount = 0;
    float turnSigma = 0.0f;
    float turnAngleMin = 0.0f;
    float turnAngleMax = 0.0f;
    float accelMax = 0.0f;
    int32_t noTurnDelay = 0;
    float userStepSize = 0.0f;
    float gyroScaleFactor = 1.0f;
    bool enable = false;
    bool start = false;
};

// The records one processor fills in a cycle, and the collector's capacity.
constexpr int GPSHAL_SENS_MAX_RECORDS = 30;
struct GpsHalSensRecList {
    uint16_t count = 0;
    TpExtSensorData records[GPSHAL_SENS_MAX_RECORDS];
};

// The fields of a fix the turn detector uses, copied when the fix arrives.
struct GpsHalSensFix {
    bool present = false;
    uint8_t positionValid = 0;
    uint8_t measured = 0; // the fix rests on measurements (satellites used)
    uint32_t fixFlags = 0;
    uint8_t courseValid = 0;
    double courseDeg = 0.0;
    double courseUncertainty = 0.0; // rad^2
};

// The adapter descriptor of the job (platform adapter 4).
const TpctAdapter* GpsHalSensorsAdapter();
// The configuration record (process-wide).
GpsHalSensorsConfig& GpsHalSensorsCfg();
// Configuration key of the hal element: true when it is a sensor key.
bool GpsHalSensorsConfigKey(const char* key, const char* value);

// The LCS server's calls.
void GpsHalOverrideSensorsEnable(GpsHalConfig* platform, bool on);
void GpsHalSensorsStartRequest(GpsHalConfig* platform);
void GpsHalSensorsStopRequest(GpsHalConfig* platform);
void GpsHalSensorsFixInput(GpsHalConfig* platform, const TpPe_FixStatus* fix);

// Manager operations (the adapter's start and destroy run them).
typedef void (*GpsHalSensorsReadyCb)(GpsHalConfig* platform);
[[nodiscard]] int MgrSensorsStart(GpsHalConfig* platform, int32_t type, GpsHalSensorsReadyCb ready);
void MgrSensorsScanStart();
void MgrSensorsScanStop();
void MgrSensorsQuit();
bool MgrSensorsInitialised();

// The library the manager loads (by name through the loader's search path unless a path is
// given); the daemon keeps the default.
void GpsHalSensorsSetLibrary(const char* nameOrPath);
// The accessory mount-state file (the phone's own path unless a test gives another).
void GpsHalSensorsSetMountFile(const char* path);

// The data-ready hand-over: records handed to the engine since the start, and the last batch.
struct GpsHalSensorsStats {
    uint32_t batches = 0;
    uint32_t records = 0;
    uint32_t cycles = 0;
    uint32_t reactivations = 0;
    uint32_t dropped = 0;
    uint32_t skippedEvents = 0;
};
GpsHalSensorsStats GpsHalSensorsGetStats();
// Tests: the processors start afresh (with the configuration as it is now), statistics cleared.
void GpsHalSensorsResetForTest();

#endif
