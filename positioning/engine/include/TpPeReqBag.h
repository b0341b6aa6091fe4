// The request bag: the six handler slots of the requests the request state machine admitted,
// the choice of the request in charge (whose time-out and accuracy steer the filter), the
// answers about what the active requests need, and the fan-out of every engine event to all
// handlers. Next to it, the engine status record: chip link counters, engine timing and the
// self-test results that the SIO and PFM sentences print.
#pragma once

#include <cstdint>
#include <new>

#include "TpPeChipStatus.h"
#include "TpPeNmeaGen.h"
#include "TpPeRqHdlr.h"
#include "TpPeSubMsSmoother.h"
#include "TpUtlArray.h"
#include "TpUtlSet.h"

class TpPeMsmtMgr;
class TpSettings;
struct TpMeas;

// Chip link statistics as the chip control keeps them.
struct TpPeLinkStats {
    uint32_t txCount = 0;
    uint32_t rxCount = 0;
    uint16_t txErrors[2] = {0, 0};
    uint16_t rxErrors[2] = {0, 0};
    uint32_t histogram[9] = {};
    uint32_t words[2] = {0, 0};
};

struct TpPeStatusRec {
    static constexpr uint32_t kUpdatePeriodMs = 60000;

    int32_t halResult = TP_TEST_NOT_RUN;
    uint16_t txErrors = 0;
    uint16_t rxErrors = 0;
    uint16_t histLowPct = 0;
    uint16_t histHighPct = 0;
    uint32_t txCount = 0;
    uint32_t rxCount = 0;
    uint32_t dtms = 0;
    uint32_t longestInside = 0;
    uint32_t longestBetween = 0;
    uint32_t totalInside = 0;
    uint32_t totalBetween = 0;
    int32_t hatmd = 0;
    int32_t rfResult = TP_TEST_NOT_RUN;
    int16_t rfLevel = -180;
    uint8_t rfFlag = 0;
    float rfPercent = 0.0f;
    uint8_t rtcPresent = 0;
    float rtcValue = 0.0f;
    float rtcRelated = 999.0f;
    int32_t chipStartResult = TP_TEST_NOT_RUN;
    int32_t stoResult = TP_TEST_NOT_RUN;
    int32_t pqyResult = TP_TEST_NOT_RUN;
    int32_t swResult = TP_TEST_PASSED;
    uint32_t linkWords[2] = {0, 0};
    const TpPeLinkStats* linkStats = nullptr;
    uint32_t nextUpdateLms = kUpdatePeriodMs;
    TpUtlSet seenSet;
    uint32_t sampleCount = 0;
    uint32_t badSampleCount = 0;
    double lastValue = 0.0;
    double largestDeviation = 0.0;
    float highestLevel = -200.0f;
    uint32_t prevTx = 0;
    uint32_t prevRx = 0;
    uint32_t prevLogMs = 0;
    int32_t busyStart = -1;
    int32_t busyEnd = -1;
    uint32_t lastHostMs = 0;
    uint32_t lastChipMs = 0;
    int32_t latencyAccumulator = 0;
    uint8_t rtcFlag = 0;
    uint8_t haveLatencyMarks = 0;

    void SetChipStartResult(bool ok) { chipStartResult = ok ? TP_TEST_PASSED : TP_TEST_FAILED; }
    void SetStoResult(bool ok) { stoResult = ok ? TP_TEST_PASSED : TP_TEST_FAILED; }
    void SetPqyResult(bool ok) { pqyResult = ok ? TP_TEST_PASSED : TP_TEST_FAILED; }
    void SetSwResult(bool ok) { swResult = ok ? TP_TEST_PASSED : TP_TEST_FAILED; }
    void SetLinkStats(const TpPeLinkStats* stats) { linkStats = stats; }
    // Clock hooks around each event-pump run (framework clock, ms).
    void EngineRunStart(uint32_t nowMs);
    void EngineRunEnd(uint32_t nowMs);
    // Evaluates one measurement set at host time hostMs; answers whether the minute's test
    // results were recomputed (then the next update is 60 s later).
    [[nodiscard]] bool OnMeas(const TpMeas& meas, uint32_t hostMs);
    // The self-test results from the link statistics and the levels seen.
    void UpdateTestResults();
    // The record as the SIO and PFM sentences take it.
    void ToChipStatus(TpPeChipStatus* out) const;
};

class TpPeReqBag {
public:
    static constexpr int kSlots = 6;
    static constexpr int32_t kNoHandler = -1;
    static constexpr int32_t kForced = -2;

    explicit TpPeReqBag(const TpSettings* settings);
    ~TpPeReqBag() = default;
    TpPeReqBag(const TpPeReqBag&) = delete;
    TpPeReqBag& operator=(const TpPeReqBag&) = delete;

    // Admission of an active request: 1 admitted, 0 refused (status 3 no slot, 4 second sync-in;
    // the caller releases and frees a refused request). timedOutAtOnce tells a handler that is
    // finished at once (single shot with time-out 0); id receives the handler id.
    [[nodiscard]] int AddNewRequest(TpRequest* request, uint32_t nowLms,
        const TpPeRqHdlrParts& parts, bool* timedOutAtOnce, uint16_t* id);
    // Frees the slot when its handler is done; always recomputes the request in charge.
    void RequestDone(int slot);
    // Clean-up of every handler, then RequestDone; answers whether the last measurement request
    // (types 2, 3) left in this pass (the state machine then starts its warm standby timers).
    bool CleanupPass();
    void TerminateRequest(TpRequest* request);
    void TerminateAll();
    // Empties the first occupied slot without releasing its request; null when empty.
    TpRequest* TakeRequest();

    // Fan-out, slot order.
    void OnTick(uint32_t nowLms);
    void OnChipFailure();
    void ReportFixes();
    void SetFixStatus(const TpPe_FixStatus& fix, int flag);
    void SetFactoryTestResult(const int32_t* values, int count);
    void SetSyncinEvent(int32_t status, double timeLms);
    void SetSyncinPulseTime(const TpGpsTime& time, int32_t direction);
    void SetFrameData(const TpPeSubFrame& frame);
    void SetRqdAsstData(const TpPeRqdAsst& need);
    void SetStatusRecord(const TpPeStatusRec& status);
    // Smooths the sub-millisecond received times for measurement requests (see the source),
    // then hands the measurements to every handler.
    void OnMeas(TpPeMsmtMgr& msmt);
    // The satellite's smoother, null when it has none.
    const TpPeSubMsSmoother* GetSmoother(uint16_t svId) const;
    void SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb);
    // The per-fix NMEA pass: every handler with a fix to report gets the burst of its fix
    // through its OutputNmea. Answers the number of sentences sent.
    int NmeaPass(const TpPeBurstInput& input);

    // Queries.
    [[nodiscard]] int32_t GetTimeoutSec() const;
    [[nodiscard]] int32_t GetAccuracy() const;
    [[nodiscard]] int32_t GetAccuracyMaskForKf() const;
    uint32_t GetReqElapsedTimeMs() const;
    [[nodiscard]] int32_t GetRemainingMs() const;
    uint32_t GetMinPeriod() const;
    [[nodiscard]] int32_t GetFactoryTestItems() const;
    [[nodiscard]] bool GetFactoryTestSvs(TpUtlSet* set) const;
    uint32_t GetNextTimerMs() const;
    [[nodiscard]] bool IsRareFixMode() const;
    void LogStatus() const;
    static const char* CntinName(int32_t status);

    [[nodiscard]] bool IsEmpty() const { return slotSet_.IsEmpty(); }
    [[nodiscard]] bool HasType(int32_t type) const
    {
        return type >= 0 && type <= 10 && typeSet_.IsSet(type);
    }
    const TpUtlSet& GetTypeSet() const { return typeSet_; }
    const TpUtlSet& GetSlotSet() const { return slotSet_; }
    TpPeRqHdlr* GetHandler(int slot) const
    {
        return (slot >= 0 && slot < kSlots) ? slots_[slot] : nullptr;
    }
    [[nodiscard]] int32_t GetHandlerInCharge() const { return inCharge_; }
    uint16_t GetIdCounter() const { return idCounter_; }
    [[nodiscard]] int CountHandlers() const;
    TpPeNmeaGen& NmeaGen() { return nmeaGen_; }

private:
    void ComputeHandlerInCharge();
    void RebuildTypeSet();
    TpRequest* RequestInCharge() const;
    void SmoothSubMs(TpMeas& meas);
    TpPeSubMsSmoother* TakeSmoother(uint16_t svId, const TpMeas& meas);

    static constexpr uint32_t kSmoothers = 40;
    static constexpr uint32_t kSmootherKeys = 70; // engine satellite ids 1..70

    alignas(8) unsigned char storage_[kSlots][TpPeRqHdlr::kStorageSize];
    TpPeRqHdlr* slots_[kSlots] = {};
    int32_t factoryTestParam_ = 0;
    TpUtlSet slotSet_;
    TpPeNmeaGen nmeaGen_;
    TpUtlSet typeSet_;
    int32_t inCharge_ = kNoHandler;
    uint16_t idCounter_ = 0;
    uint8_t rareFixMode_ = 0;
    int32_t forcedTimeoutS_ = -1;
    int32_t forcedAccuracyM_ = 0;
    uint32_t forcedElapsedMs_ = 0;
    TpPeSubMsSmoother smootherPool_[kSmoothers];
    uint8_t smootherKeys_[kSmootherKeys] = {};
    uint8_t smootherStack_[kSmoothers] = {};
    TpUtlArray smoothers_;
};
