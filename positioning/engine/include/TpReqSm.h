// The request state machine "pesmRqRtr": decides when the measurement chip is on, when a
// positioning session runs, which requests are active and when each measurement set becomes a
// fix. It owns the request bag with the handlers of the active requests, the input record with
// the requests and assistance not yet applied, and its keep-alive, watchdog and service timers.
// States: idle, standby, on { wait4me, wait4nullme, processing }.
#pragma once

#include <cstdint>

#include "TpEngineRecords.h"
#include "TpAsstRecords.h"
#include "TpHsmActive.h"
#include "TpHsmTimer.h"
#include "TpMeAidRecords.h"
#include "TpMeas.h"
#include "TpPeManager.h"
#include "TpPePmm.h"
#include "TpPeReqBag.h"
#include "TpPe_FixStatus.h"
#include "TpReqSmLinks.h"
#include "TpRequest.h"
#include "TpUtlSet.h"

class TpHsmEventPump;
class TpMeasEng;
class TpPeCallbacks;
class TpPeMsmtMgr;
class TpNvMem;
class TpPeTimeManager;
class TpPosEng;
class TpSettings;

// Input kinds of the input record.
enum : uint32_t {
    TP_INPUT_ALM = 1,
    TP_INPUT_EPH = 2,
    TP_INPUT_IONO = 3,
    TP_INPUT_UTC = 4,
    TP_INPUT_ACQ = 5,
    TP_INPUT_POS = 6,
    TP_INPUT_TIME = 7,
    TP_INPUT_REFCLOCK = 8,
    TP_INPUT_EXTFIX = 9,
    TP_INPUT_ASST_REPORT = 12,
};

struct TpReqSmRefClock {
    int32_t offsetPpb = 0;
    uint16_t uncertaintyPpb = 0;
    uint32_t ageS = 0;
};

// Requests and assistance not yet applied.
struct TpReqSmInput {
    static constexpr int kMaxPending = 6;

    TpUtlSet kinds;
    TpAsstEph eph;
    TpUtlSet ephSats;
    TpAsstAlm alm;
    TpUtlSet almSats;
    TpAsstIono iono;
    TpAsstUtc utc;
    TpAsstAcq acq;
    TpGpsTime time;
    uint32_t timeUncertaintyMs = 0;
    TpAsstPos pos;
    uint32_t posAccuracy = 0;
    TpReqSmRefClock refClock;
    TpPe_FixStatus extFix;
    uint32_t timeReceiptMs = 0;
    uint32_t acqReceiptMs = 0;
    uint32_t fixReceiptMs = 0;
    uint16_t pendingCount = 0;
    TpRequest* pending[kMaxPending] = {};

    void Assign(const TpReqSmInput& other) { *this = other; }
    void AssignWithoutRequests(const TpReqSmInput& other);
    // 0 when stored, -1 when six are pending.
    [[nodiscard]] int PushRequest(TpRequest* request);
    // The most recently pushed entry (may be an empty entry); null when none is pending.
    TpRequest* PopRequest();
    [[nodiscard]] bool HasPendingType(int32_t type) const;
    [[nodiscard]] int32_t GetPendingFactTestItems() const;
    // Pending-list removal: release callback and free of the matching / every entry.
    void RemoveRequest(TpRequest* request);
    void DeleteAllRequests();
    void ClearKinds() { kinds.ClearAll(); }
    [[nodiscard]] bool AnyKind() const { return kinds.Any(); }
};

// Engine parts the machine reaches; the chip control is set once it exists.
struct TpReqSmParts {
    TpMeasEng* chip = nullptr;
    TpPosEng* posEng = nullptr;
    TpSettings* settings = nullptr;
    TpPeTimeManager* timeMgr = nullptr;
    TpPeMsmtMgr* msmt = nullptr;
    TpPeCallbacks* callbacks = nullptr;
    TpPe_FixStatus* engineFix = nullptr;
    TpHsmEventPump* pump = nullptr;
    TpNvMem* nvMem = nullptr;
    TpReqSmLinks* links = nullptr; // null = the silent defaults
    TpPeManager* posMgr = nullptr; // null = the silent defaults
};

class TpReqSm : public TpHsmActive {
public:
    static constexpr int kSlots = TpPeReqBag::kSlots;
    static constexpr uint8_t kPriority = 49;
    static constexpr uint16_t kQueueSize = 32;

    explicit TpReqSm(const TpReqSmParts& parts);
    // Terminates every handler, runs the clean-up pass, deletes all pending requests.
    ~TpReqSm() override;
    TpReqSm(const TpReqSm&) = delete;
    TpReqSm& operator=(const TpReqSm&) = delete;

    void SetChipCtrl(TpMeasEng* chip) { parts_.chip = chip; }
    void SetNvMem(TpNvMem* nvMem) { parts_.nvMem = nvMem; }
    // The measurement set the engine took last (read by the status record); null = none.
    void SetCurrentMeas(const TpMeas* meas) { currentMeas_ = meas; }

    // Requests.
    void StartRequest(TpRequest* request);
    void StopRequest(TpRequest* request);
    void StopAllRequests(bool flag);

    // Assistance (each but SetRefClock answers 1).
    [[nodiscard]] int SetAsstEph(const TpAsstEph& eph, uint16_t svId);
    [[nodiscard]] int SetAsstAlm(const TpAsstAlm& alm, uint16_t svId);
    [[nodiscard]] int SetAsstIono(const TpAsstIono& iono);
    [[nodiscard]] int SetAsstUtc(const TpAsstUtc& utc);
    [[nodiscard]] int SetAsstAcq(const TpAsstAcq& acq);
    [[nodiscard]] int SetAsstPos(const TpAsstPos& pos, uint32_t accuracy);
    [[nodiscard]] int SetAsstTime(const TpGpsTime& time, uint32_t uncertaintyMs);
    void SetRefClock(int32_t offsetPpb, uint16_t uncertaintyPpb, uint32_t ageS);
    // An external fix: to every handler, reported, then held as input kind 9. 0 for null.
    [[nodiscard]] int SetFixStatus(const TpPe_FixStatus* fix, int flag);

    // Chip and measurement events.
    void OnNewMeas(uint8_t code);
    void OnCommBreakdown();
    void OnMeIsOn();
    void OnMeIsOff();
    void RestoreInput(const TpReqSmInput& record);

    // Forwarders and results.
    void SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb);
    // One CNTIN calibration by the engine instance's CNTIN manager (the links' starter when the
    // machine has no engine instance).
    void StartCntin();
    void SetSyncinPulseTime(const TpGpsTime& time, int32_t direction);
    void SetSyncinEvent(int32_t status, double timeLms);
    void SetFactoryTestResult(const int32_t* values, int count);
    void SetFrameData(const TpPeSubFrame& frame);
    void SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue);
    void SetPpsPlatformTime(const TpPpsTimeStamp& stamp);
    [[nodiscard]] bool IsFactoryTestActive() const { return bag_.HasType(TP_REQ_FACTORY_TEST); }

    // Work inside the transitions (public for the engine instance and tests).
    void ProcessMeas(uint8_t code);
    void ApplyAsstData(bool full);
    void PrepareProcessing();
    void ConfigureMe();
    void ActivatePendingRequests();
    void UpdateWaitForUserTimer();
    void StartWarmStandbyTimers();
    void ArmUserTimer();
    void SetOscOffsAiding(bool force);
    void ReportAidRequest();
    // Diagnosis lines at the end of every measurement cycle: the time, position, almanacs,
    // ephemerides by source and range aids ("TP100"), and each aided satellite's aid against
    // its measurement ("TP103"); nothing when the priority is not enabled.
    void LogStatusDump(const TpPe_FixStatus& fix, int priority);
    void LogAidResiduals(int priority);
    // Search strategy: the signal-aiding list and the satellite aid for chip time t from the
    // satellites measured (null: none) and the fix (null: none).
    void SearchStrategy(
        uint32_t t, const TpUtlSet* measured, const TpPe_FixStatus* fix, bool updateSignals);
    void EmptySignalAiding() { sigAidCount_ = 0; }
    // The signal-aiding list last sent to the chip.
    uint32_t GetSignalAidCount() const { return sigAidCount_; }
    uint16_t GetSignalAidSv(uint32_t i) const { return sigAidIds_[i]; }
    uint16_t GetSignalAidMask(uint32_t i) const { return sigAidMasks_[i]; }
    const TpUtlSet& GetSelectedSet() const { return selected_; }
    const TpUtlSet& GetExcludedSet() const { return excluded_; }
    // Search channels the strategy plans for.
    static constexpr uint32_t kSearchChannels = 12;
    static constexpr uint32_t kSigAidMax = 64;
    static constexpr int kBitAidMax = 16; // bit-aid records sent per cycle

    // What the engine API object and the engine instance read.
    TpRequest* GetRequest(int slot) const;
    TpRequest* TakeRequest(int slot);
    [[nodiscard]] int CountRequests() const;
    [[nodiscard]] bool IsPending() const { return pending_; }
    void SetPending(bool on) { pending_ = on; }
    [[nodiscard]] bool IsRestartRequested() const { return restart_ != 0; }
    void RequestRestart(bool on) { restart_ = on ? 1 : 0; }
    [[nodiscard]] bool GetPpsEnable() const { return ppsEnable_ != 0; }
    [[nodiscard]] int32_t GetPpsCableDelay() const { return ppsCableDelay_; }
    uint32_t GetPpsSecondValue() const { return ppsSecondValue_; }
    void SetPowerSave(bool on)
    {
        powerSave_ = on;
        pmm_.EnableLowPower(on);
    }
    [[nodiscard]] bool GetPowerSave() const { return powerSave_; }
    // The power-mode manager, told of every measurement set's chip power state.
    const TpPePmm& Pmm() const { return pmm_; }

    TpPeReqBag& Bag() { return bag_; }
    const TpPeReqBag& Bag() const { return bag_; }
    TpPeStatusRec& StatusRec() { return status_; }
    TpReqSmInput& Input() { return input_; }
    const TpReqSmInput& Input() const { return input_; }
    const char* GetStateName() const;
    // Idle with nothing active or waiting: a stop has nothing to wind down.
    [[nodiscard]] bool IsIdleAndEmpty() const
    {
        return GetState() == &TpReqSm::Idle && input_.pendingCount == 0 && bag_.IsEmpty();
    }
    [[nodiscard]] bool IsWaitForUserArmed() const { return waitForUser_.IsArmed(); }
    [[nodiscard]] bool IsWarmStandby1Armed() const { return warm1_.IsArmed(); }
    [[nodiscard]] bool IsWarmStandby2Armed() const { return warm2_.IsArmed(); }
    [[nodiscard]] bool IsWatchdogArmed() const { return watchdog_.IsArmed(); }
    uint32_t GetWatchdogDuration() const { return watchdog_.GetDuration(); }
    [[nodiscard]] bool IsUserTimerArmed() const { return user_.IsArmed(); }
    double GetPpsOffset() const { return ppsOffset_; }
    // The PPS aiding value: (cable delay / 1000 + offset) brought into -500..500.
    static double PpsAidingValue(int32_t cableDelay, double offsetMs);
    // The PPS offset (ms) of a GPS time: -(f + us / 1000 + ns / 1e6), f = tow mod 1000.
    static double PpsOffsetOf(const TpGpsTime& time);

    // The states.
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Idle(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Standby(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState On(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wait4Me(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wait4NullMe(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Processing(TpHsm* me, const TpHsmEvent* e);

    // The chip link's counters of the last heartbeat, for the fix statuses that follow.
    void SetLinkStats(const TpPeFixLinkStats& stats) { Links().SetLinkStats(stats); }
    // The ephemeris and almanac the navigation parts hold for GPS satellite `number` (1..32),
    // as they would give them as assistance.
    [[nodiscard]] bool HeldGpsEph(uint8_t number, TpAsstEph* out)
    {
        return Links().GpsDataEph(static_cast<uint8_t>(number - 1), out);
    }
    [[nodiscard]] bool HeldGpsAlm(uint8_t number, TpAsstAlm* out)
    {
        return Links().GpsDataAlm(0, number, out);
    }

private:
    void Send(uint8_t sig, uint8_t par = 0);
    TpReqSmLinks& Links() { return parts_.links != nullptr ? *parts_.links : defaultLinks_; }
    [[nodiscard]] bool IsNullMe() const;
    uint32_t Psf() const;
    uint32_t NowLms() const;
    [[nodiscard]] bool AnyKeepAliveArmed() const
    {
        return waitForUser_.IsArmed() || warm1_.IsArmed() || warm2_.IsArmed();
    }
    void ArmProcessingWatchdog();
    void DeathCause(int32_t cause);
    void DropNvRecords(uint32_t mask);
    void DeleteAllPending() { input_.DeleteAllRequests(); }
    void CleanupPass();
    void ReportFixToPlatform(const TpPe_FixStatus& fix);
    void InjectEmptyMeas(uint32_t lms);
    // Reactions shared by the states.
    void NewMeasOrTick(bool inProcessing, const TpHsmEvent* e);
    void UpdateSignalAiding(const TpUtlSet& measured);
    void UpdateSatAiding(uint32_t t, const TpUtlSet& measured);
    // The expected navigation words of the subframe that starts next, to the chip.
    void SendBitAiding();
    void SelectHighestElevation(TpMeSatAidSet* set);
    // Initial-Doppler aiding: the Dopplers the NV image carried over a short sleep, as Doppler
    // aids of their satellites, built before a session measures and sent in place of the range
    // aids while the generator has none; the first measurements confirm them.
    [[nodiscard]] bool InitialDopplersValid() const;
    void GenerateInitialDopplerAiding();
    [[nodiscard]] bool ConfirmInitialDopplers(const TpUtlSet& measured);
    void ReorderForInitialDopplers();
    // The oscillator offset a measurement request learns from its first satellite measured
    // with a fine Doppler: the aid's Doppler less the measured one, averaged.
    void UpdateOscOffsetAid(const TpUtlSet& measured);
    // SBAS supervision: whether an SBAS satellite (33..51) may be searched now; a record
    // tries a satellite for 240 s, keeps it while its messages come or its ephemeris lasts,
    // puts it on probation otherwise, and disables it for good on a bad accuracy index or a
    // "do not use" message.
    struct SbasRecord {
        uint8_t sv = 0;       // 0: free
        float lastSep = 0.0f; // the signal environment at the last "too low" log
        uint32_t state = 0;   // 0 idle, 1 verify, 2 probation, 3 track, 4 disabled
        uint32_t verifyStart = 0;
        uint32_t verifyEnd = 0;
        uint32_t countAtStart = 0;
        uint32_t probationEnd = 0;
        uint32_t trackEnd = 0;
    };
    [[nodiscard]] bool IsSbasUsable(uint16_t svId);
    [[nodiscard]] bool CheckSbasDisabled(SbasRecord* r);
    [[nodiscard]] bool SbasCandidates() const;
    [[nodiscard]] bool AppendSignalAid(uint16_t svId, uint16_t mask);
    [[nodiscard]] bool SystemOn(uint32_t firstId) const;

    TpReqSmParts parts_;
    TpReqSmLinks defaultLinks_;
    TpPeManager defaultPosMgr_;
    uint8_t restart_ = 0;
    bool pending_ = false;
    TpHsmEvent ring_[kQueueSize];
    TpReqSmInput input_;
    TpPeReqBag bag_;
    TpPeStatusRec status_;
    TpHsmTimer waitForUser_;
    TpHsmTimer warm1_;
    TpHsmTimer warm2_;
    TpHsmTimer postEntry_;
    TpHsmTimer timerA_;
    TpHsmTimer user_;
    TpHsmTimer watchdog_;
    TpHsmTimer pqyRefresh_;
    TpHsmTimer nvWrite_;
    TpPePmm pmm_;
    TpRequest* stopped_ = nullptr;
    uint32_t reentrancy_ = 0;
    uint8_t acqReceived_ = 0;
    uint8_t firstFixNvWrite_ = 0;
    uint8_t validFixSeen_ = 0;
    uint32_t nullOriginMs_ = 0;
    uint32_t lastOscStamp_ = 0xFFFFFFFFu;
    // PPS.
    uint8_t ppsEnable_ = 0;
    int32_t ppsCableDelay_ = 0;
    uint32_t ppsSecondValue_ = 0;
    uint8_t ppsDue_ = 0;
    uint8_t ppsOffsetComputed_ = 0;
    double ppsOffset_ = 0.0;
    uint8_t burstSent_ = 0;
    uint8_t burstSeen_ = 0;
    TpPpsTimeStamp platformTime_;
    uint8_t platformTimeSet_ = 0;
    bool powerSave_ = false;
    const TpMeas* currentMeas_ = nullptr;
    TpMeas emptyMeas_;
    double lastRefClockUnc_ = 0.0;
    // CNTIN clock values the factory CW test overrides (0 = the settings' own).
    double cntinUncOverride_ = 0.0;
    uint32_t cntinThird_ = 0;
    // Search strategy.
    uint16_t sigAidIds_[kSigAidMax] = {};
    uint16_t sigAidMasks_[kSigAidMax] = {};
    uint32_t sigAidCount_ = 0;
    TpUtlSet selected_;
    TpUtlSet excluded_;
    SbasRecord sbas_[3];
    uint16_t sbasIds_[19] = {};
    uint32_t sbasCount_ = 0;
    TpUtlSet excludedCopy_;
    TpUtlSet trackedCopy_;
    TpUtlSet resetPendingCopy_;
    // The power mode the chip was last told (0 full power, 1 power save).
    uint32_t powerMode_ = 0;
    // The second range-aid list (initial Dopplers); confirmed once for the engine's life.
    TpMeSatAidSet initialAids_;
    uint8_t initialConfirmed_ = 0;
    // Oscillator-offset aid accumulator (never cleared).
    uint32_t oscAidCount_ = 0;
    double oscAidSum_ = 0.0;
    // Far start: a receiver switched on far from its remembered position searches the
    // satellites below that position's horizon; seeing one of them drops the position.
    enum : uint32_t {
        kFarValidFix = 1,
        kFarRestart = 2,
        kFarEvaluated = 3,
        kFarStopped = 4,
    };
    [[nodiscard]] bool FarStart(uint32_t t, const TpUtlSet& measured, const TpPe_FixStatus* fix);
    void FarStartRestart(uint32_t t, bool cold);
    void FarStartSearch(const TpUtlSet& measured, const uint16_t* underground, uint32_t count);
    uint32_t farSwitchOn_ = 0;
    uint32_t farStart_ = 0xFFFFFFFFu;
    uint8_t farActive_ = 0;
    TpUtlSet underground_;
    TpUtlSet rotation_;
    TpUtlSet farState_;
    uint32_t farLastEval_ = 0;

public:
    [[nodiscard]] bool IsFarStartActive() const { return farActive_ != 0; }
    [[nodiscard]] bool AreInitialDopplersConfirmed() const { return initialConfirmed_ != 0; }
    uint32_t GetPowerMode() const { return powerMode_; }
    const TpUtlSet& GetUndergroundSet() const { return underground_; }
};
