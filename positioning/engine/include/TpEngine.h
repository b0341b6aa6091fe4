// The position engine as the daemon sees it: one object created with the platform's ten
// callbacks, driven by its operations from the daemon's single loop, and speaking back only
// through callbacks. Every operation ends with one pump pass and a next-call report.
#pragma once

#include <cstdint>

#include "TpEngineRecords.h"
#include "TpRequest.h"

class TpEngine;
class TpPeCallbacks;
class TpSettings;
class TpNvMem;
struct TpPe_FixStatus;

// Sink of a PQY (long-term orbit) file read: the platform feeds the file in chunks.
class TpPePqySink {
public:
    virtual void Feed(const uint8_t* bytes, uint32_t length) = 0;
    // What the engine reads after feeding: the success flag and the count of bytes taken.
    virtual int Succeeded() const { return 0; }
    virtual uint32_t BytesFed() const { return 0; }

protected:
    ~TpPePqySink() = default;
};

// Sink of an extended-ephemeris file read: the platform feeds it chunk by chunk; a non-zero
// resume offset asks the platform to reposition the file there and read on.
class TpPeEeSink {
public:
    virtual void Feed(const char* chunk, uint32_t length, uint32_t* resumeOffset) = 0;
    virtual void SetCorrupt(bool corrupt) = 0;

protected:
    ~TpPeEeSink() = default;
};

// States of the state report callback.
enum TpEngineState : int32_t {
    TP_ENGINE_STOPPED = 0,
    TP_ENGINE_COMM_BROKEN = 1,
    TP_ENGINE_FAILURE = 2,
    TP_ENGINE_BAD_TIME = 3,
    TP_ENGINE_USER_STOP = 4,
};

// The ten platform callbacks, in the order given to TpEngine::Create.
using TpEngSettingsCb = uint16_t (*)(TpEngine* engine, TpSettings* settings, int32_t zero);
using TpEngStateCb = void (*)(TpEngine* engine, int32_t state, const char* module, int32_t line);
using TpEngClockCb = uint32_t (*)(TpEngine* engine, TpPeCallbacks* holder);
using TpEngChipWriteCb = void (*)(TpEngine* engine, const uint8_t* bytes, uint32_t length);
using TpEngNvReadCb = void (*)(TpEngine* engine, TpNvMem* image);
using TpEngNvWriteCb
    = void (*)(TpEngine* engine, int32_t phase, const uint8_t* bytes, uint32_t length);
using TpEngPqyReadCb = void (*)(TpEngine* engine, TpPePqySink* sink);
using TpEngEeReadCb = int32_t (*)(TpEngine* engine, int32_t value, TpPeEeSink* sink);

struct TpEngineCallbacks {
    TpEngSettingsCb settings = nullptr;   // 1
    TpEngStateCb state = nullptr;         // 2
    TpEngClockCb clockMs = nullptr;       // 3
    TpEngChipWriteCb chipWrite = nullptr; // 4
    TpEngNvReadCb nvRead = nullptr;       // 5
    TpEngNvWriteCb nvWrite = nullptr;     // 6
    TpEngPqyReadCb pqyRead = nullptr;     // 7
    TpAllocFn alloc = nullptr;            // 8: null = engine pools
    TpDeallocFn dealloc = nullptr;        // 9: null = engine pools
    TpEngEeReadCb eeRead = nullptr;       // 10
};

// Optional callbacks, installed one by one.
using TpEngNotifyCb = void (*)(TpEngine* engine, uint32_t value1, uint32_t value2);
using TpEngClockUsCb = uint32_t (*)(TpEngine* engine, TpPeCallbacks* holder);
using TpEngLogCb = void (*)(TpEngine* engine, const char* text);
using TpEngNextCallCb = void (*)(TpEngine* engine, uint32_t ms, uint32_t zero, uint32_t pending);
using TpEngRefFreqCb = void (*)(TpEngine* engine, int32_t kind);
using TpEngDataCb = void (*)(TpEngine* engine, const void* record);
using TpEngFixReportCb = void (*)(TpEngine* engine, const TpPe_FixStatus* fix);
using TpEngFixEventCb = void (*)(TpEngine* engine, uint32_t value1, uint32_t value2);

// Next-call answer meaning "idle: no call needed".
constexpr uint32_t TP_ENGINE_IDLE_MS = 100000000u;

// Engine operations answer 1 when carried out and 0 when the engine components are not loaded
// (then they only report the idle next call). An operation called from inside an engine
// callback does its own work but skips the pump pass and the next-call report.
class TpEngine {
public:
    // Installs the pools, takes the object from pool 6 (or the allocator) and returns it; null
    // when no memory. Nothing else is built until an operation needs it.
    static TpEngine* Create(const TpEngineCallbacks& callbacks);

    virtual ~TpEngine() = default;                                                          // 0, 1
    virtual void Destroy(TpDeallocFn dealloc) = 0;                                          // 2
    virtual void SetNotifyCallback(TpEngNotifyCb cb) = 0;                                   // 3
    virtual void SetMicrosecondClock(TpEngClockUsCb cb) = 0;                                // 4
    virtual void SetLogCallback(TpEngLogCb cb) = 0;                                         // 5
    virtual void SetNextCallCallback(TpEngNextCallCb cb) = 0;                               // 6
    virtual void SetRefFreqCallback(TpEngRefFreqCb cb) = 0;                                 // 7
    virtual void SetEngineDataCallback(TpEngDataCb cb) = 0;                                 // 8
    virtual void SetFixReportCallback(TpEngFixReportCb cb) = 0;                             // 9
    virtual void SetFixEventCallback(TpEngFixEventCb cb) = 0;                               // 10
    virtual void Tick() = 0;                                                                // 11
    virtual void OnAsicData(const uint8_t* bytes, uint32_t length) = 0;                     // 12
    virtual void OnAsicEvent(uint32_t value, uint32_t length) = 0;                          // 13
    virtual void RefFreqStatus(const TpRefFreqStatus* status) = 0;                          // 14
    virtual void EnablePowerSave(bool on) = 0;                                              // 15
    virtual void SetCpuUsage(uint8_t normal) = 0;                                           // 16
    [[nodiscard]] virtual int StartRequest(TpRequest* request) = 0;                         // 17
    [[nodiscard]] virtual int StopRequest(TpRequest* request) = 0;                          // 18
    [[nodiscard]] virtual int Stop(bool immediate) = 0;                                     // 19
    [[nodiscard]] virtual int SetAsstTime(const TpAsstTime* time, uint32_t accuracyMs) = 0; // 20
    [[nodiscard]] virtual int SetAsstLatchedTime(const TpGpsTime* time, uint32_t accuracyMs)
        = 0; // 21
    [[nodiscard]] virtual int SetAsstUtcTime(const TpCalendarTime* time, uint32_t accuracyMs)
        = 0;                                                                            // 22
    [[nodiscard]] virtual int SetAsstPos(const TpAsstPos* position, uint32_t ageS) = 0; // 23
    [[nodiscard]] virtual int SetAsstEph(const TpAsstEph* eph) = 0;                     // 24
    [[nodiscard]] virtual int SetAsstAlm(const TpAsstAlm* alm) = 0;                     // 25
    [[nodiscard]] virtual int SetAsstIono(const TpAsstIono* iono) = 0;                  // 26
    [[nodiscard]] virtual int SetAsstUtc(const TpAsstUtc* utc) = 0;                     // 27
    [[nodiscard]] virtual int SetAsstAcq(const TpAsstAcq* acq) = 0;                     // 28
    [[nodiscard]] virtual int SetRealTimeIntegrity(const TpAsstRti* rti) = 0;           // 29
    [[nodiscard]] virtual int SetSensorData(const TpSensorBatch* batch) = 0;            // 30
    [[nodiscard]] virtual int SetFixStatus(const TpPe_FixStatus* fix) = 0;              // 31
    [[nodiscard]] virtual int SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue)
        = 0;                                                                       // 32
    [[nodiscard]] virtual int SetFlightMode(bool on) = 0;                          // 33
    [[nodiscard]] virtual int WriteNvMem() = 0;                                    // 34
    [[nodiscard]] virtual int ForceReadPQYFile() = 0;                              // 35
    virtual void SetUserData(void* data) = 0;                                      // 36
    virtual void* GetUserData() const = 0;                                         // 37
    [[nodiscard]] virtual int SetPpsPlatformTime(const TpPpsTimeStamp* stamp) = 0; // 38
};
