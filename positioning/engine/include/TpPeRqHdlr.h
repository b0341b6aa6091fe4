// Request handlers: one object per active request, built in a slot of the request bag. The bag
// fans every engine event out to all handlers through the virtual operations below; each kind
// reacts to the events it cares about, answers its request through the request's callbacks and
// decides by itself when it is done. The base carries the behaviour every kind shares: ticks
// and time-outs, the NEW/ID/FIN/FIX proprietary sentences and the GSV rate.
#pragma once

#include <cstdint>

#include "TpPe_FixStatus.h"
#include "TpRequest.h"
#include "TpUtlSet.h"

class TpPeMsmtMgr;
class TpPeManager;
class TpPeTimeManager;
class TpReqSmLinks;
struct TpPeStatusRec;
struct TpPeSubFrame;

// Termination reasons carried in the FIN sentence.
enum : int32_t { TP_RQHDLR_END_NORMAL = 0, TP_RQHDLR_END_CHIP_FAILURE = 1 };

// Engine parts a handler may need, handed to the bag's add operation.
struct TpPeRqHdlrParts {
    TpPeManager* posMgr = nullptr;      // readiness and dynamic accuracy masks, aged positions
    TpPeTimeManager* timeMgr = nullptr; // GPS time of aged fixes
    double reference = 0.0;             // the settings' reference value for factory tests
    TpReqSmLinks* links = nullptr;      // navigation and assistance parts (null: none there)
    uint32_t psf = 0;                   // the settings' feature word
};

class TpPeRqHdlr {
public:
    // Every handler class must fit one bag storage area.
    static constexpr uint32_t kStorageSize = 2976;

    // Builds the base and sends the NEW sentence of the request through its NMEA callback.
    TpPeRqHdlr(TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed);
    virtual ~TpPeRqHdlr() = default;
    TpPeRqHdlr(const TpPeRqHdlr&) = delete;
    TpPeRqHdlr& operator=(const TpPeRqHdlr&) = delete;

    // Operations in slot order (the slots without name or caller are left out).
    [[nodiscard]] virtual bool IsTimeoutNear(
        int32_t timeoutS, uint32_t elapsedMs, uint32_t extraMs); // 0
    virtual void SetFixStatus(const TpPe_FixStatus& fix);        // 1
    // Answers whether the sentence was sent.
    [[nodiscard]] virtual bool OutputNmea(uint32_t kind, const TpPe_FixStatus& fix,
        const char* text,
        uint16_t length);                                                               // 3
    virtual void SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb); // 4
    virtual void SetFactTestResult(const int32_t* values, int count);                   // 5
    virtual void SetMsmt(TpPeMsmtMgr& msmt);                                            // 6
    virtual void SetFrameData(const TpPeSubFrame& frame);                               // 7
    virtual void SetRequiredAsst(const TpPeRqdAsst& need);                              // 8
    virtual void SetEngineStatus(const TpPeStatusRec& status);                          // 9
    virtual void Tick(uint32_t nowLms);                                                 // 10
    virtual void SetSyncinEvent(int32_t status, double timeLms);                        // 12
    virtual void SetSyncinPulseTime(const TpGpsTime& time, int32_t direction);          // 13
    virtual void UpdateFix(const TpPe_FixStatus& fix, int flag);                        // 15
    virtual const TpPe_FixStatus* GetReportFix();                                       // 16
    virtual void SetChipFailure();                                                      // 17
    virtual void ReportFin();                                                           // 18
    virtual void Terminate();                                                           // 19
    virtual void Cleanup();                                                             // 20
    [[nodiscard]] virtual bool IsDone() const = 0;                                      // 21
    virtual void SetMeasOption(uint8_t option);                                         // 22

    // Elapsed time of the request: chip milliseconds (now - start) with the chip-time flag,
    // else the engine clock.
    uint32_t GetReqElapsedTimeMs() const;
    // The FIX sentence of a valid fix that is being reported (and the time-to-first-fix log).
    void ReportFixTime(const TpPe_FixStatus& fix, uint32_t validFixCount);
    // Clears the valid flag and the position and velocity fields of a fix copy.
    static void InvalidateFix(TpPe_FixStatus* fix);
    // Dynamic accuracy mask table: time-out (s) and accuracy (m) from the dynamics state and the
    // elapsed time; no matching row leaves the accuracy and gives time-out -1.
    static void SelectDamTimeout(
        int32_t dynamicsState, uint32_t elapsedMs, int32_t* timeoutS, int32_t* accuracyM);

    TpRequest* GetRequest() const { return request_; }
    uint16_t GetId() const { return id_; }
    [[nodiscard]] bool IsTerminated() const { return terminated_ != 0; }
    [[nodiscard]] bool IsTimedOut() const { return timedOut_ != 0; }
    [[nodiscard]] bool IsDurationOver() const { return durationOver_ != 0; }
    [[nodiscard]] int32_t GetTerminationReason() const { return reason_; }
    uint32_t GetNow() const { return now_; }
    uint16_t GetMargin() const { return margin_; }
    [[nodiscard]] bool WasFinSent() const { return finSent_ != 0; }
    // Writes the request-start and request-end compact log records.
    void LogRequestStart() const;
    void LogRequestEnd() const;

protected:
    // Sends one sentence through the request's NMEA callback and logs it at the given priority.
    void SendSentence(const char* text, int priority);
    // The ID sentence, once per handler.
    void SendIdOnce();

    TpRequest* request_;
    uint8_t idSent_ = 0;
    uint8_t finSent_ = 0;
    uint8_t done_ = 0;
    uint8_t terminated_ = 0;
    uint8_t timedOut_ = 0;
    uint8_t durationOver_ = 0;
    uint8_t firstFixSent_ = 0;
    uint32_t now_;
    uint32_t start_;
    uint16_t gsvCounter_ = 0;
    uint8_t gsvAllowed_ = 1;
    uint16_t margin_ = 1000;
    int32_t reason_ = TP_RQHDLR_END_NORMAL;
    TpPe_FixStatus fix_;
    uint16_t id_;
    uint8_t chipTimeElapsed_;
    uint32_t finCount1_ = 0;
    uint32_t finCount2_ = 0;
};

// Handler of the request types whose own handlers belong to other parts of the engine
// (measurement, ephemeris collection, CNTIN, sync-in, timer, factory test, data queries): it
// keeps the shared life cycle (done at clean-up once terminated or timed out) and answers the
// events the base knows (CNTIN result, the required-assistance answer and the GPS data
// query's answer), so such requests can be admitted, run and stopped.
class TpPeRqHdlrGeneric : public TpPeRqHdlr {
public:
    TpPeRqHdlrGeneric(TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed,
        TpReqSmLinks* links = nullptr, const TpPeTimeManager* timeMgr = nullptr);
    void SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb) override;
    // A required-assistance query is answered with the next assistance report, then done.
    void SetRequiredAsst(const TpPeRqdAsst& need) override;
    void Cleanup() override;
    [[nodiscard]] bool IsDone() const override { return done_ != 0; }

private:
    // The answer of a GPS data query, delivered at its first clean-up.
    void DeliverGpsData();

    TpReqSmLinks* links_;
    const TpPeTimeManager* timeMgr_;
    bool answered_ = false;
};

// Ephemeris collection: runs while the receiver decodes ephemerides, until a valid fix and more
// than five range-aid satellites visible an hour ahead, or 60 s at most (10 s while no
// satellite is decodable).
class TpPeRqHdlrCollectEph : public TpPeRqHdlr {
public:
    static constexpr uint32_t kLookAheadMs = 3700000;
    static constexpr uint32_t kMaxMs = 60000;
    static constexpr uint32_t kNothingDecodableMs = 10000;
    static constexpr float kMinPowerDbm = -140.0f;

    TpPeRqHdlrCollectEph(TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed,
        TpReqSmLinks* links);
    void SetFixStatus(const TpPe_FixStatus& fix) override;
    void SetMsmt(TpPeMsmtMgr& msmt) override;
    void Cleanup() override;
    [[nodiscard]] bool IsDone() const override { return done_ != 0; }

private:
    TpUtlSet decoding_;
    uint8_t fixValid_ = 0;
    uint32_t lookAheadLms_;
    TpReqSmLinks* links_;
};

// Sync-in query: reports the chip's arm status and captured pulse, transfers the time of a
// pulse whose GPS time is known (uplink or downlink) to the time manager, and once a precise
// fix time is there reports the GPS time of the pulse.
class TpPeRqHdlrSyncin : public TpPeRqHdlr {
public:
    TpPeRqHdlrSyncin(TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed,
        TpPeTimeManager* timeMgr, TpReqSmLinks* links);
    void SetSyncinEvent(int32_t status, double timeLms) override;
    void SetSyncinPulseTime(const TpGpsTime& time, int32_t direction) override;
    void SetFixStatus(const TpPe_FixStatus& fix) override;
    void Cleanup() override;
    [[nodiscard]] bool IsDone() const override { return done_ != 0; }

    // Progress bits.
    static constexpr uint8_t kPulseReceived = 1u << 1;
    static constexpr uint8_t kPulseTimePending = 1u << 2;
    static constexpr uint8_t kDownlink = 1u << 3;
    static constexpr uint8_t kFailed = 1u << 5;
    uint8_t GetProgress() const { return progress_; }

    static const char* StatusName(int32_t status);

private:
    [[nodiscard]] bool Active() const { return terminated_ == 0 && done_ == 0; }
    void TransferTime();

    TpPeTimeManager* timeMgr_;
    TpReqSmLinks* links_; // the oscillator model
    TpGpsTime pulseTime_;
    double pulseLms_ = 0.0;
    uint8_t progress_ = 0;
};
