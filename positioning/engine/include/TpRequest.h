// One order placed with the position engine: a fix stream, a single fix, raw measurements,
// a query, a timer or a factory test. Built by a factory, owned by the engine once started,
// and the only road by which the engine's results reach the client (its callbacks).
#pragma once

#include <cstdint>

class TpRequest;
class TpPeMeasReport;      // measurement report (types 2 and 3)
struct TpPe_FixStatus;     // fix status record
struct TpPeFactTestReport; // factory-test report
struct TpPeRqdAsst;        // which assistance the engine needs

// Allocation pair handed through to the engine pools; null = the engine's own pools.
using TpAllocFn = void* (*)(uint32_t size);
using TpDeallocFn = void (*)(void* memory);

// An element of the engine pool, or memory from the pair when one is given (passed to the
// pools' context-style callbacks).
void* TpPoolAlloc(uint32_t poolId, uint32_t size, TpAllocFn alloc);
void TpPoolFree(uint32_t poolId, void* pointer, TpDeallocFn dealloc);

// Request types (the 32-bit type word of a request).
enum TpRequestType : int32_t {
    TP_REQ_PERIODIC = 0,
    TP_REQ_SINGLE_SHOT = 1,
    TP_REQ_MEAS_SINGLE_SHOT = 2,
    TP_REQ_MEAS_PERIODIC = 3,
    TP_REQ_COLLECT_EPH = 4,
    TP_REQ_QUERY_CNTIN = 5,
    TP_REQ_QUERY_SYNCIN = 6,
    TP_REQ_TIMER = 7,
    TP_REQ_FACTORY_TEST = 8,
    TP_REQ_QUERY_RQD_ASST_DATA = 9,
    TP_REQ_QUERY_GPS_DATA = 10,
};

// Status values given to the status callback.
enum TpRequestStatus : int32_t {
    TP_REQ_STATUS_ACCEPTED = 0,
    TP_REQ_STATUS_BAD_PARAMS = 2,
    TP_REQ_STATUS_REFUSED = 3,
    TP_REQ_STATUS_SYNCIN_BUSY = 4,
};

// Callback types; every one gets the request itself first.
using TpReqStatusCb = void (*)(TpRequest* request, int32_t status);
using TpReqNmeaCb = void (*)(TpRequest* request, const char* text, uint16_t length);
using TpReqPositionCb = void (*)(TpRequest* request, const TpPe_FixStatus* fix);
using TpReqMeasCb = void (*)(TpRequest* request, const TpPeMeasReport* report);
using TpReqCntinCb
    = void (*)(TpRequest* request, int32_t status, double offsetPpb, double uncertaintyPpb);
using TpReqTimerCb = void (*)(TpRequest* request);
using TpReqSyncinDataCb = void (*)(TpRequest* request, uint32_t value1, uint32_t value2);
using TpReqSyncinStatusCb = void (*)(TpRequest* request, int32_t status);
using TpReqSyncinPulseCb = void (*)(TpRequest* request, int32_t kind, double time);
using TpReqAsstNeedCb = void (*)(TpRequest* request, const TpPeRqdAsst* need);
using TpReqDataCb = void (*)(TpRequest* request, uint32_t item, const void* value);
using TpReqFactoryTestCb = void (*)(TpRequest* request, const TpPeFactTestReport* report);
using TpReqReleaseCb = void (*)(TpRequest* request);

// Extended factory-test parameters (frequency sweep).
struct TpReqTestParams {
    int32_t start = 0;
    int32_t end = 0;
    int32_t step = 0;
    int32_t acqTime = 0;
    uint8_t bandFlag = 1;
    uint8_t lastFlag = 0;
};

class TpRequest {
public:
    // Factories: allocate from pool 3 (or the given allocator), construct, return. On no memory
    // they call the status callback with a null request and status 3, and return null.
    static TpRequest* CreatePeriodic(uint32_t periodMs, int16_t timeoutS, int32_t accuracyM,
        TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateSingleShot(int16_t timeoutS, int32_t accuracyM, uint16_t age,
        TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateMeasSingleShot(int16_t timeoutS, int32_t accuracyM, uint8_t enh,
        TpReqStatusCb status, TpReqMeasCb meas, TpAllocFn alloc, TpDeallocFn dealloc,
        uint8_t ctime);
    static TpRequest* CreateMeasPeriodic(uint32_t periodMs, int32_t accuracyM, uint8_t enh,
        TpReqStatusCb status, TpReqMeasCb meas, TpAllocFn alloc, TpDeallocFn dealloc,
        uint8_t ctime);
    static TpRequest* CreateCollectEph(TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateQueryCntin(TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateQuerySyncin(int16_t timeoutS, TpReqSyncinDataCb data,
        TpReqSyncinStatusCb syncStatus, TpReqSyncinPulseCb pulse, TpReqStatusCb status,
        TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateTimer(uint32_t timerCount, uint32_t periodMs, TpReqTimerCb timer,
        TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateFactoryTest(int16_t satellite, int16_t glonassChannel, int32_t items,
        int32_t mode, int16_t maxDurationS, int16_t averagingS, TpReqStatusCb status,
        TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateFactoryTestEx(int32_t start, int32_t end, int32_t step, int32_t acqTime,
        uint8_t bandFlag, TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateQueryRqdAsstData(
        TpReqStatusCb status, TpReqAsstNeedCb need, TpAllocFn alloc, TpDeallocFn dealloc);
    static TpRequest* CreateQueryGpsData(uint32_t dataMask, TpReqStatusCb status, TpReqDataCb data,
        TpAllocFn alloc, TpDeallocFn dealloc);

    // Returns the object to pool 3 through its deallocator. The pointer is dead afterwards.
    static void Free(TpRequest* request);

    // Operations in table order.
    virtual ~TpRequest();
    virtual void SetNmeaCallback(TpReqNmeaCb cb);
    virtual void SetPositionCallback(TpReqPositionCb cb);
    virtual void SetMeasurementCallback(TpReqMeasCb cb);
    virtual void SetCntinCallback(TpReqCntinCb cb);
    virtual void SetTimerCallback(TpReqTimerCb cb);
    virtual void SetFactoryTestCallback(TpReqFactoryTestCb cb);
    virtual void SetReleaseCallback(TpReqReleaseCb cb);
    virtual void SetFixCounts(
        int32_t validFixCount, int32_t fixCount, int32_t durationS, int16_t countOption);
    virtual void SetGsvRate(int16_t rate);
    virtual void SetOwner(void* owner);
    virtual void* GetOwner() const;
    virtual void SetSyncinStatusCallback(TpReqSyncinStatusCb cb);
    virtual void SetSyncinPulseCallback(TpReqSyncinPulseCb cb);
    virtual void SetSyncinDataCallback(TpReqSyncinDataCb cb);

    // The type's name ("TP_REQ_PERIODIC" ...); null (and an assertion report) for a bad type.
    const char* GetName() const;
    // One log line describing the request, at the given log priority.
    void Print(int priority) const;
    // Engine clock minus the start time (32-bit, wrapping).
    uint32_t GetElapsedMs() const;
    void ShiftStartTime(uint32_t deltaMs) { startTimeMs_ -= deltaMs; }
    void SetStartTime(uint32_t ms) { startTimeMs_ = ms; }
    void SetTestParams(const TpReqTestParams& params) { testParams_ = params; }
    void GetTestParams(TpReqTestParams* out) const { *out = testParams_; }

    // Callers inside the engine: each skips an absent callback.
    void ReportStatus(int32_t status);
    void ReportNmea(const char* text, uint16_t length);
    void ReportPosition(const TpPe_FixStatus* fix);
    void ReportMeasurement(const TpPeMeasReport* report);
    void ReportCntin(int32_t status, double offsetPpb, double uncertaintyPpb);
    void ReportTimer();
    void ReportSyncinData(uint32_t value1, uint32_t value2);
    void ReportSyncinStatus(int32_t status);
    void ReportSyncinPulse(int32_t kind, double time);
    void ReportAsstNeed(const TpPeRqdAsst* need);
    void ReportData(uint32_t item, const void* value);
    void ReportFactoryTest(const TpPeFactTestReport* report);
    void ReportRelease();

    // Field readers for the engine's request handlers.
    [[nodiscard]] int32_t GetType() const { return type_; }
    [[nodiscard]] bool HasStatusCallback() const { return statusCb_ != nullptr; }
    [[nodiscard]] bool HasReleaseCallback() const { return releaseCb_ != nullptr; }
    [[nodiscard]] bool HasTimerCallback() const { return timerCb_ != nullptr; }
    [[nodiscard]] bool HasMeasurementCallback() const { return measCb_ != nullptr; }
    uint32_t GetDataMask() const { return dataMask_; }
    uint8_t GetEnh() const { return enh_; }
    uint8_t GetCtime() const { return ctime_; }
    int16_t GetTimeout() const { return timeoutS_; }
    [[nodiscard]] int32_t GetAccuracy() const { return accuracyM_; }
    uint16_t GetAge() const { return age_; }
    [[nodiscard]] int32_t GetDuration() const { return durationS_; }
    uint32_t GetPeriod() const { return periodMs_; }
    uint32_t GetTimerCount() const { return timerCount_; }
    int16_t GetTestSat() const { return testSat_; }
    int16_t GetTestGlnsSat() const { return testGlnsSat_; }
    [[nodiscard]] int32_t GetTestItems() const { return testItems_; }
    [[nodiscard]] int32_t GetTestMode() const { return testMode_; }
    int16_t GetAveragingInterval() const { return averagingS_; }
    [[nodiscard]] int32_t GetValidFixCount() const { return validFixCount_; }
    [[nodiscard]] int32_t GetFixCount() const { return fixCount_; }
    int16_t GetCountOption() const { return countOption_; }
    uint32_t GetStartTime() const { return startTimeMs_; }
    int16_t GetGsvRate() const { return gsvRate_; }
    TpAllocFn GetAllocator() const { return alloc_; }
    TpDeallocFn GetDeallocator() const { return dealloc_; }

    // Satellite number <-> engine satellite index of the factory test (1..32 as is, 120..138
    // to 33..51, 193..197 to 66..70, anything else 0), and back (anything else 255).
    static int16_t SatNumberToIndex(int32_t number);
    static int16_t SatIndexToNumber(int32_t index);

private:
    TpRequest(int32_t type, TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc,
        int16_t timeoutS, int32_t accuracyM, uint16_t age, uint8_t enh, uint8_t ctime);
    TpRequest(int32_t type, TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc,
        int32_t satellite, int32_t glonassChannel, int32_t items, int32_t mode,
        int16_t maxDurationS, int16_t averagingS);
    void SetDefaults(int32_t type, TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc);
    static void* Allocate(TpReqStatusCb status, TpAllocFn alloc);

    int32_t type_;
    TpReqStatusCb statusCb_;
    TpReqNmeaCb nmeaCb_;
    TpReqPositionCb positionCb_;
    TpReqMeasCb measCb_;
    TpReqCntinCb cntinCb_;
    TpReqTimerCb timerCb_;
    TpReqSyncinDataCb syncinDataCb_;
    TpReqSyncinStatusCb syncinStatusCb_;
    TpReqSyncinPulseCb syncinPulseCb_;
    TpReqAsstNeedCb asstNeedCb_;
    TpReqDataCb dataCb_;
    TpReqFactoryTestCb factoryTestCb_;
    TpReqReleaseCb releaseCb_;
    uint32_t dataMask_;
    void* owner_;
    uint8_t enh_;
    uint8_t ctime_;
    int16_t timeoutS_;
    int32_t accuracyM_;
    uint16_t age_;
    int32_t durationS_;
    uint32_t periodMs_;
    uint32_t timerCount_;
    int16_t testSat_;
    int16_t testGlnsSat_;
    int32_t testItems_;
    int32_t testMode_;
    TpReqTestParams testParams_;
    int16_t averagingS_;
    int32_t validFixCount_;
    int32_t fixCount_;
    int16_t countOption_;
    uint32_t startTimeMs_;
    int16_t gsvRate_;
    TpAllocFn alloc_;
    TpDeallocFn dealloc_;
};
