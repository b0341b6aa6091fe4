// The acquisition manager, active object "mesmAcqMgr" at the centre of chip control. It owns
// the chip link objects (event router, packet router, sender and context, link statistics),
// the chip start-up machine, the channel manager and the satellite queues. Its machine takes
// the chip from "off" through start-up to "AcqReady" (full power or power save) and finally to
// "standby"; while the chip is ready it works the chip's heartbeat (chip time, heartbeat
// period and phase, AGC reads, the power estimate, the link report to the position engine) and
// a watchdog that ends the job when the chip goes silent. Its "test" state runs the factory CW
// test over every channel it can take.
#pragma once

#include <cstdint>

#include "TpHsmActive.h"
#include "TpHsmTimer.h"
#include "TpMeAcqMgrAsicInit.h"
#include "TpMeAcqMgrAsst.h"
#include "TpMeAcqMgrBlnd.h"
#include "TpMeAcqShared.h"
#include "TpMeAsicPckt.h"
#include "TpMeChanMgr.h"
#include "TpMeClkModMgr.h"
#include "TpMeCwTest.h"
#include "TpMeEvtRouter.h"
#include "TpMeLinkStats.h"
#include "TpMeMsmtMgr.h"
#include "TpMePmm.h"
#include "TpMeSignals.h"
#include "TpMeSoCont.h"
#include "TpMeSrchObjIf.h"
#include "TpMeSvQueue.h"
#include "TpMeSyncIn.h"
#include "TpMeUserDynamic.h"
#include "TpMeas.h"

class TpHsmEventPump;
class TpMeAsicCfg;
class TpMeMeasAidFilter;
class TpMePeLink;

// The power estimate handed on at every heartbeat.
struct TpMePwrMeas {
    double powerMw = 0.0;
    uint32_t intervalMs = 0;
    uint32_t offMs = 0;
    uint32_t onMs[3] = {};
};

class TpMeAcqMgr : public TpHsmActive, public TpMeSrchObjHost, public TpMeAcqHost {
public:
    static constexpr uint8_t kPriority = 48;
    static constexpr uint16_t kQueue = 38;
    static constexpr uint32_t kWatchdogEntryMs = 10000;
    static constexpr uint32_t kWatchdogHeartbeatMs = 20000;
    static constexpr uint32_t kWatchdogStandbyMs = 3000;
    static constexpr uint32_t kWatchdogTestMs = 5000;

    // The search objects of its container come from srchObjs.
    TpMeAcqMgr(uint8_t level, uint8_t priority, TpHsmEventPump* pump, TpMeAsicCfg* cfg,
        TpMePeLink* engine, TpMeGroupMgr* groupMgr, uint16_t groupPeriod, uint32_t features,
        const TpMeSrchObjFactory& srchObjs);
    ~TpMeAcqMgr() override;

    // Operations of the chip-control object (most post one event).
    void StartAsic() { Post(ME2AS_START_ASIC); }
    void StandbyAsic() { Post(ME2AM_STANDBY_ASIC); }
    void NewSatAid() { Post(ME2AM_NEW_SAT_AID); }
    // Predicted navigation words to the first unmarked search object tracking their satellite.
    void ForwardToTrackingDsp(const TpPePredBits& bits);
    void SetSignalAiding() { Post(ME2AM_NEW_SIG_AID); }
    void StartCntIn(bool on)
    {
        if (on)
            Post(ME2AS_START_CNTIN);
    }
    void SetSyncIn(bool start) { Post(start ? ME2AS_START_SYNCIN : ME2AS_STOP_SYNCIN); }
    void StartRefTimeCapture() { Post(ME2AS_START_REFTIMECAPTURE); }
    void EcpuFeaturesChanged() { Post(ME2AM_ECPU_FEATURES_CHANGED); }
    // The factory CW test: offsets in Hz from the band's carrier; runs once no search is busy.
    void StartCwTest(int32_t startHz, int32_t stopHz, int32_t stepHz, uint32_t integration,
        bool gps, bool output);
    void SetPowerState(uint8_t state);
    void SetMeasConfig(uint16_t intervalMs);
    void SetMeasurementPeriodCorrection(int16_t ms) { m_periodCorrection = ms; }
    // The measurement side that builds each epoch's measurement set (none: an empty set).
    void SetAidFilter(TpMeMeasAidFilter* filter);
    // The signal-aid list planning works from.
    void SetSignalAidList(const TpMeSigAidList& list);
    void SetFirstFixLms(uint32_t nowMs);
    void ClearFirstFix() { m_firstFix = false; }
    // Builds and sends the chip NVRAM block (chip ms, words A and B, SNR byte, invert flag).
    void SetRtc(uint32_t chipMs, uint32_t wordA, uint32_t wordB, int8_t snr, bool invert);
    void DataBurstCtrl(uint8_t a, uint8_t b, uint8_t c);
    // Received chip bytes (fewer than 269 at a time).
    void OnChipData(const uint8_t* bytes, uint16_t count);
    void SetHeartbeatDivider(uint16_t ms)
    {
        if (ms != 0 && ms != m_divider)
            m_divider = ms;
    }
    uint16_t GetHeartbeatDivider() const { return m_divider; }
    uint16_t GetAppliedPeriod() const { return m_appliedPeriod; }
    void UpdateNumChannels() { m_chanMgr.UpdateNumChannels(*m_cfg); }
    void RequestRegDump();
    void LogRegDump(const TpMeRspPckt& rsp);
    [[nodiscard]] bool IsCaptureDisabled() const { return m_captureDisabled; }
    void SetCaptureDisabled(bool on) { m_captureDisabled = on; }

    // PPS time aiding: pulses every period ms, one at chip ms at + offset.
    void SetPpsAiding(bool on, double atMs, double offsetMs, double periodMs);
    void SendPpsAiding();
    void StopPpsAiding();
    void ProcessPpsCapture(const TpMeRspPckt& rsp);
    [[nodiscard]] bool IsPpsLocked() const { return m_ppsLocked; }
    double GetPpsPeriod() const { return m_ppsPeriod; }
    double GetPpsExpected() const { return m_ppsExpected; }
    // Satellites the chip has found (at most 24 distinct).
    void ReportSvDetected(uint8_t svId, uint16_t value) override;
    // The millisecond status the search objects ask for: true until 60 s after the first fix
    // (the first call after it marks its time).
    [[nodiscard]] bool GetMsecStatus(uint32_t nowMs) const;

    // Heartbeat work.
    void ProcessHeartbeat(const TpMeRspPckt& rsp);
    void RequestHeartbeatPeriod(uint16_t ms);
    void RequestAgc();
    void LogAgc(const TpMeRspPckt& rsp, bool radioAr, bool gps);
    void ComputePwrMeas(TpMePwrMeas* out) const;
    uint32_t GetPowerSaveOnTime() const;

    // Parts, for the chip-control object and tests.
    TpMeAsicPcktCtx* Ctx() { return &m_ctx; }
    TpMeAsicPcktRouter* Router() { return &m_router; }
    TpMeAsicPcktSender* Sender() { return &m_sender; }
    TpMeLinkStats* Stats() { return &m_stats; }
    TpMeAcqMgrAsicInit* AsicInit() { return &m_asicInit; }
    TpMeChanMgr* ChanMgr() { return &m_chanMgr; }
    TpMeEvtRouter* Events() { return &m_events; }
    double GetChipTimeS() const { return m_chipTimeS; }
    uint32_t GetHeartbeats() const { return m_heartbeats; }
    [[nodiscard]] int32_t GetGpsAgc() const { return m_gpsAgc; }
    float GetGpsVga() const { return m_gpsVga; }
    [[nodiscard]] bool IsPowerSave() const { return m_powerSave; }
    const TpMePmm& Pmm() const { return m_pmm; }

    // Search planning and the channel decisions.
    void PlanSearches();
    void DispatchChannel();
    void OnEnergyFound(int16_t index);
    void OnSearchEnded(int16_t index, bool stopped);
    TpMeAcqShared& Shared() { return m_shared; }
    TpMeSoCont& SoCont() { return m_soCont; }
    TpMeAcqMgrAsst& Asst() { return m_asst; }
    // The listener the aid filter's clock model tells (SetAidFilter installs it); a test binds
    // it to a clock model of its own.
    // reach-kept: a test installs the listener on a clock model of its own
    TpMeClkListener* ClockEventListener() { return &m_listener; }
    TpMeAcqMgrBlnd& Blnd() { return m_blnd; }
    TpMeSyncIn& SyncIn() { return m_otSyncInSm; }
    [[nodiscard]] bool IsSyncInArmed() const { return m_syncInArmed; }

    // What the search objects ask.
    [[nodiscard]] bool IsFirstFix() const override { return m_firstFix && m_hbMsCounter < 60000; }
    [[nodiscard]] bool GetMsecStatus() const override { return GetMsecStatus(CurrentChipLms()); }
    uint32_t GetTargetTimeLms() const override;
    [[nodiscard]] TpMeUserDynamicStatus GetUserDynamics() const override;
    [[nodiscard]] bool IsTunnelFastReacq() const override { return false; }
    [[nodiscard]] bool IsAcqMgrSetNonEmpty() const override { return false; }
    [[nodiscard]] bool GetGroupFlag() const override { return false; }
    [[nodiscard]] bool GetGroupCounter() const override;
    void ResetGroupCounter() override;
    [[nodiscard]] bool IsAsstFresh() const override;
    uint32_t GetFeatureWord() const override { return m_features; }
    void SetAltScanMeas(const TpMeSigMeas&) override { }
    // The CW objects' sweep steps and measurements.
    [[nodiscard]] bool NextCwTestStep(TpMeCwStep* step) override
    {
        *step = m_cwTest.NextStep(m_chipTimeS);
        return true;
    }
    void ReportCwMeas(const TpMeSigMeas& meas) override { m_cwTest.ReportMeas(meas, m_engine); }
    const TpMeCwTest& CwTest() const { return m_cwTest; }
    [[nodiscard]] bool IsTrackedElsewhere(uint8_t svId, int16_t self) const override
    {
        return m_soCont.OtherTracking(svId, self);
    }
    void DispatchToAsst(uint8_t sig, uint8_t par) override { m_asst.Send(sig, par); }
    float GetAsstWindow(const TpUtlSet& signals) override { return m_asst.GetAsstWindow(signals); }
    // What the assisted and blind machines ask.
    // Chip time of the last heartbeat (ms).
    uint32_t NowLms() const override { return static_cast<uint32_t>(m_chipTimeS * 1000.0); }
    // Chip time now (ms): the last heartbeat's chip time carried forward by the framework
    // time since it arrived. The heartbeat can be up to a period old, which is too stale to
    // time a channel start by.
    uint32_t CurrentChipLms() const;
    uint32_t TargetLms() const override { return GetTargetTimeLms(); }
    [[nodiscard]] bool IsFirstFixPeriod() const override { return IsFirstFix(); }
    void ToAssisted(uint8_t sig, uint8_t par) override { m_asst.Send(sig, par); }
    void ToBlind(uint8_t sig, uint8_t par) override;

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Off(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState AcqReady(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState FullPower(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState PowerSave(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitToStartPowerSave(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SteadyPowerSave(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitToStopPowerSave(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Test(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Standby(TpHsm* me, const TpHsmEvent* e);

private:
    static TpMeAcqMgr* Self(TpHsm* me) { return static_cast<TpMeAcqMgr*>(me); }
    void Post(uint8_t sig, uint8_t par = 0) { m_events.PostToAcqMgr(sig, par); }
    void OnHeartbeatReady();
    void OnResponseReady(const TpMeRspPckt& rsp);
    void OnCntinResult(const TpMeRspPckt& rsp);
    void OnCapture(const TpMeRspPckt& rsp);
    void CntinCleanUp();
    void ShareIntervals();
    // The search objects' track mode: discrete (power save) or continuous.
    void SetTrackMode(bool powerSave);
    // After power save: the assisted and blind machines plan their searches again.
    void OkToSearchAgain();
    void CommBreakdown(bool report);
    void SendStandbyCommand();
    // The "test" state's work.
    void CwTestEnter();
    void CwTestExit();
    // True when the last test channel came back.
    [[nodiscard]] bool CwTestChannelAvail(uint8_t channel);
    [[nodiscard]] bool CwTestCreate(int32_t channel);

    // The clock model's events, collected in the deferred set, and what the deferred event then
    // tells the assisted and blind machines and the search objects.
    void SendDeferredClockEvents(uint8_t par);
    // AM2SO_CMADJ_EVENT (or any event) posted to the search objects of the assisted channels
    // whose satellites lie outside (or meet) ids 52..75: GLONASS and QZSS go together.
    void PostToNonGlonassSearches(uint8_t sig, uint8_t par);
    void PostToGlonassSearches(uint8_t sig, uint8_t par);
    void PostToAssistedSearches(uint8_t sig, uint8_t par, bool glonass);

    // What the measurement aid filter reports: the clock model's events (each dispatched into
    // the manager as signal 121 + its number, the deferred event after them), a change of the
    // user dynamics class to the assisted machine, the frame managers' word parity and the
    // signal strength of every live report into the link statistics.
    class Listener final : public TpMeMsmtSsListener,
                           public TpMeClkListener,
                           public TpMeUserDynamicListener {
    public:
        Listener(TpMeAcqMgr* mgr, TpMeLinkStats* stats) : m_mgr(mgr), m_stats(stats) { }
        void OnClockEvent(int kind, const TpUtlSet& events) override;
        void OnUserDynamicChange(int changed, int /*state*/) override;
        void OnParity(uint32_t failed, uint32_t total) override
        {
            m_stats->UpdateParity(total - failed, total);
        }
        void OnSignalStrength(float dBm, uint8_t channel, uint8_t svId) override
        {
            m_stats->SsAvg(dBm, channel, svId);
        }

    private:
        TpMeAcqMgr* m_mgr;
        TpMeLinkStats* m_stats;
    };

    TpMeEvtRouter m_events;
    TpMeLinkStats m_stats;
    Listener m_listener{this, &m_stats};
    TpUtlSet m_deferredClk; // clock events waiting for the deferred event
    TpMeAsicPcktSender m_sender;
    TpMeAsicPcktRouter m_router;
    TpMeAsicPcktCtx m_ctx;
    TpMeAcqMgrAsicInit m_asicInit;
    TpMeChanMgr m_chanMgr;
    TpMeAcqShared m_shared;
    TpMeSoCont m_soCont;
    TpMeAcqMgrAsst m_asst;
    TpMeAcqMgrBlnd m_blnd;
    TpMeSyncIn m_otSyncInSm;
    TpMePmm m_pmm;
    TpMePeLink* m_engine;
    TpMeMeasAidFilter* m_aidFilter = nullptr;
    TpMeAsicCfg* m_cfg;
    TpMeGroupMgr* m_groupMgr;
    uint16_t m_groupPeriod;
    uint32_t m_features;
    TpHsmEvent m_ring[kQueue];

    TpHsmTimer m_watchdog;
    TpHsmTimer m_captureTimer;
    TpHsmTimer m_cntinTimer;

    bool m_powerSave = false;
    bool m_firstFix = true;
    uint32_t m_hbMsCounter = 0;
    mutable uint32_t m_firstFixMark = 0; // set by the first status query after the first fix
    uint16_t m_interval = 1000;
    uint16_t m_appliedPeriod = 1000;
    uint16_t m_divider = 1000;
    uint16_t m_pendingPeriod = 0;
    bool m_pending = false;
    uint16_t m_decimCount = 0;
    uint16_t m_decimRatio = 1;
    uint8_t m_agcCountdown = 0;
    uint8_t m_rephaseHoldOff = 0;
    uint8_t m_trackModeHoldOff = 0;
    uint32_t m_ignoreUntil = 0;
    uint32_t m_lastTarget = 0;
    uint32_t m_lastDecimatedTarget = 0;
    bool m_cntinRequest = false;
    bool m_captureDisabled = false;
    bool m_firstCaptureHeld = false;
    double m_captureHs = 0.0;
    double m_captureRtc = 0.0;
    int16_t m_periodCorrection = 0;
    int32_t m_gpsAgc = 0;
    float m_gpsVga = 0.0f;
    uint8_t m_dataBurst = 0;
    double m_chipTimeS = 0.0;
    uint32_t m_heartbeatFrameworkMs = 0; // framework time when m_chipTimeS arrived
    uint32_t m_clockCounter = 0;         // chip counter at the last heartbeat
    double m_ppsPeriod = 0.0;
    double m_ppsExpected = 0.0;
    bool m_ppsLocked = false;
    uint8_t m_ppsHoldOff = 0;
    bool m_syncInArmed = false;
    uint8_t m_detected[24] = {};
    uint8_t m_detectedCount = 0;
    TpMeas m_meas;
    uint32_t m_heartbeats = 0;
    uint8_t m_peAidLatched = 0;
    uint8_t m_scanStarted = 0;
    uint8_t m_scanMode = 0;
    TpMeCwTest m_cwTest;
};
