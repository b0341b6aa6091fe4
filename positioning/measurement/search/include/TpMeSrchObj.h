// The search object: per satellite and channel, the controller that walks a list of search
// algorithms, then bit synchronisation, then continuous or power-managed tracking, falls back
// to reacquisition when energy is lost and ends waiting for the chip to confirm its channel is
// killed. Each leaf state owns one signal-processing object, built on entry in the object's
// own storage and destroyed on exit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TpDspBinwmm.h"
#include "TpDspCcrnmm.h"
#include "TpMeSigMeas.h"
#include "TpMeSrchObjIf.h"
#include "TpMeSrchObjServices.h"
#include "TpMeUserDynamic.h"

class TpDspBase;
class TpMeAsicPcktCtx;
class TpMeChanMgr;
class TpMeEvtRouter;
class TpMeMeasAidFilter;

// The signal-processing object a state builds.
enum TpMeSoDsp : uint8_t {
    TP_SODSP_NONE = 0,
    TP_SODSP_CCR,    // correlation-ratio search (coherent code, dwell, algorithm)
    TP_SODSP_BIN,    // binning (bin mode)
    TP_SODSP_BIT1D,  // 1-D bit synchronisation
    TP_SODSP_BIT2D,  // 2-D bit synchronisation
    TP_SODSP_TRACK,  // continuous tracking
    TP_SODSP_PMMTRK, // power-managed tracking
    TP_SODSP_PM1,    // power-managed reacquisition
    TP_SODSP_WAIT4KILL,
    TP_SODSP_CW,
};

// The arguments of one state's signal-processing object.
struct TpMeSoDspSpec {
    TpMeSoDsp kind = TP_SODSP_NONE;
    uint8_t coherent = 0;
    uint32_t dwellMs = 0;
    uint8_t secondWord = 0;
    uint32_t algo = 0;
    uint8_t dopOffset = 0;
    uint8_t binMode = 0;
};

class TpMeSrchObj : public TpMeSrchObjIf, public TpMeSrchObjServices {
public:
    static constexpr uint8_t kLevel = 119;
    static constexpr uint8_t kQueue = 4;
    // Room for the largest signal-processing object a state builds (each builder checks its
    // object fits).
    static constexpr size_t kDspStorageMin = 32768;
    static constexpr size_t kDspStorage = sizeof(TpDspBinwmm) > kDspStorageMin
        ? (sizeof(TpDspBinwmm) > sizeof(TpDspCcrnmm) ? sizeof(TpDspBinwmm) : sizeof(TpDspCcrnmm))
        : (sizeof(TpDspCcrnmm) > kDspStorageMin ? sizeof(TpDspCcrnmm) : kDspStorageMin);

    explicit TpMeSrchObj(const TpMeSrchObjArgs& args);
    ~TpMeSrchObj() override;
    TpMeSrchObj(const TpMeSrchObj&) = delete;
    TpMeSrchObj& operator=(const TpMeSrchObj&) = delete;

    void StartNow();
    // The factory the container builds search objects with.
    static TpMeSrchObjFactory Factory();

    // Services of the signal-processing objects.
    [[nodiscard]] bool HasFirstFix() const override;
    [[nodiscard]] bool QueryAcqMgr() const override;
    [[nodiscard]] bool GetGroupCounter() const override;
    void ResetGroupCounter() override;
    uint32_t GetTargetTimeLms() const override;
    void SetChanTime(const TpMeSigMeas& meas) override;
    void ReportSvDetected(uint8_t svId, uint16_t dopplerPpb) override;
    float GetAsstWindow(const TpUtlSet& signals) override
    {
        return m_host != nullptr ? m_host->GetAsstWindow(signals) : 0.0f;
    }
    [[nodiscard]] bool GetAcqFlag() const override;
    [[nodiscard]] bool IsZoomAllowed() const override;
    [[nodiscard]] bool PollTunnel() override;
    [[nodiscard]] bool NextCwTestStep(uint8_t svId, TpMeCwStep* step) override;
    void ReportCwMeas(const TpMeSigMeas& meas) override;
    [[nodiscard]] bool IsTrackWanted() const;

    // Decisions.
    [[nodiscard]] bool CanKeepChannel() const;
    [[nodiscard]] bool HasWindowFlag4() const;
    [[nodiscard]] bool HasWindowFlag1() const;
    [[nodiscard]] bool IsForbiddenAlg(uint32_t code) const;
    [[nodiscard]] bool IsInForbiddenReAcqList(uint32_t code) const;
    [[nodiscard]] bool IsTrackBarred() const;
    [[nodiscard]] bool IsDrillingLimited() const;
    void DeferKill();
    void ReleaseChannel(int16_t channel);
    void SetChannel(int16_t channel);
    void MoveToChannel(int16_t channel);
    // The state list 1 selects next (advancing its index).
    TpHsmStateHandler ChooseSearchState();
    void DrainQueue();

    // What the object is doing, for its owner and tests.
    TpDspBase* GetDsp() const { return m_psmDsp; }
    const TpMeSoDspSpec& GetDspSpec() const { return m_dspSpec; }
    const char* StateName() const;
    int16_t GetIndex() const { return m_index; }
    int16_t GetChannelNum() const { return m_channel; }
    uint8_t GetSvId() const override { return m_svId; }
    uint8_t GetSignalByte() const override { return m_signalByte; }
    uint32_t GetPhase() const override { return m_phase; }
    [[nodiscard]] bool IsStopped() const { return m_stopped != 0; }
    [[nodiscard]] bool IsKillDeferred() const { return m_killDeferred != 0; }
    [[nodiscard]] bool IsAidOwner() const override { return m_aidOwner != 0; }
    [[nodiscard]] bool IsInHacq() override { return IsIn(&Hacq); }
    [[nodiscard]] bool IsWaitingToBeKilled() override { return IsIn(&WaitHereToBeKilled); }
    // While tracking, the predicted words go to the satellite's frame search (the tracking
    // objects take no record of their own).
    void ForwardToTracker(const TpPePredBits& bits) override;
    // Between entry and exit of continuous tracking.
    [[nodiscard]] bool IsTrackingActive() const { return m_trackingActive != 0; }
    double GetLssBinCodeTime() const { return m_lssBinCodeTime; }
    int16_t GetViterbiScore() const { return m_viterbiScore; }
    uint8_t GetRetryCount() const { return m_trackOpts[2]; }
    uint32_t GetReacqTarget() const { return m_reacqTarget; }

    // States.
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SearchObject(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Searching(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Drill(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Lacq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Macq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState MicroBin(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Mchacq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState LssBin(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState LssBinBit(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Binning(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState ScanBinFar(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState BlndSlow3500(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState BlndSlow2500(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState BlndScanBin(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SlowBin5000(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState FastBin5000(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SlowBin500(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SlowBin2000(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState ScanBin2000(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Hacq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Sacq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Reacquisition(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SlowRacq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState MediumRacq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState FastRacq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Pm1Reacq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState EnergyFound(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Synchronizing(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Bit2d(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Bit1d(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Tracking(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState ContinuousTrack(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState DiscreteTrack(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitForResurrection(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Cw(TpHsm* me, const TpHsmEvent* e);

protected:
    // Builds the state's signal-processing object in the object's storage (null when this
    // engine has none for that kind yet).
    virtual TpDspBase* BuildDsp(const TpMeSoDspSpec& spec);

private:
    static TpMeSrchObj* Self(TpHsm* me) { return static_cast<TpMeSrchObj*>(me); }
    // Builders of the tracking-side objects, each in its own file (null when not built).
    TpDspBase* BuildTrackDsp(const TpMeSoDspSpec& spec, int8_t soIdx, const TpUtlSet& signals);
    TpDspBase* BuildBatDsp(const TpMeSoDspSpec& spec, int8_t soIdx, const TpUtlSet& signals);
    TpDspBase* BuildBit1dDsp(const TpMeSoDspSpec& spec, int8_t soIdx, const TpUtlSet& signals);
    TpDspBase* BuildBit2dDsp(const TpMeSoDspSpec& spec, int8_t soIdx, const TpUtlSet& signals);
    TpDspBase* BuildPm1Dsp(const TpMeSoDspSpec& spec, int8_t soIdx, const TpUtlSet& signals);
    TpDspBase* BuildPmmTrkDsp(const TpMeSoDspSpec& spec, int8_t soIdx, const TpUtlSet& signals);
    TpDspBase* BuildCwDsp(const TpMeSoDspSpec& spec, int8_t soIdx, const TpUtlSet& signals);
    void EnterDsp(const TpMeSoDspSpec& spec);
    void ExitDsp();
    // The drill states (L, M, micro-bin, multi-channel acquisition and LSS binning) share their
    // entry, exit, move and chip-adjust handling through one row each.
    struct DrillRow;
    static const DrillRow& DrillRowOf(TpHsmStateHandler state);
    TpMeSoDspSpec DrillSpec(TpHsmStateHandler state) const;
    TpHsmState DrillStep(const TpHsmEvent* e, TpHsmStateHandler state);
    // The binning states: binning mode, whether the end flag goes to a binning object built
    // while the acquisition manager's set is not empty, and whether bit 4 of a chip
    // adjustment restarts the state.
    struct BinRow;
    static const BinRow& BinRowOf(TpHsmStateHandler state);
    TpHsmState BinStep(const TpHsmEvent* e, TpHsmStateHandler state);
    // The reacquisition states: the CCR search each builds, restarted by bit 4 of a chip
    // adjustment; the slow one ends, as the drills do, when the user moves before a first fix.
    TpMeSoDspSpec RacqSpec(TpHsmStateHandler state) const;
    TpHsmState RacqStep(const TpHsmEvent* e, TpHsmStateHandler state);
    // Whether a chip-adjust event restarts the running state: any of its restart bits, or, when
    // the CCR object's bits count and that object has not reached its frequency stage, bits 1
    // or 2 in a zoomed search and bit 3 in a normal one.
    [[nodiscard]] bool AdjustRestarts(uint8_t bits, uint8_t restartBits, bool ccrBits) const;
    void Stop();
    void Kill();
    void NextSearch();
    void StartReacquisition(bool reset, bool fast);
    void Go(TpHsmStateHandler target);
    void PostToAcqMgr(uint8_t sig, uint8_t par) const;
    void PostToSelf(uint8_t sig, uint8_t par);
    [[nodiscard]] bool IsWeak() const;
    [[nodiscard]] bool IsSbas() const { return m_svId >= 33 && m_svId <= 51; }
    [[nodiscard]] bool IsGlns() const { return m_svId >= 52 && m_svId <= 65; }
    TpHsmStateHandler StateOfCode(uint32_t code) const;
    TpHsmStateHandler BitSyncChoice() const;
    [[nodiscard]] bool TryMove(uint32_t kinds);
    void ChannelRuleSearching();
    void ChannelRuleEnergyFound();
    void ChannelRuleTrack();
    void OnViterbi(uint8_t n);
    [[nodiscard]] bool IsPartner() const { return m_parent >= 0; }

    uint32_t m_list1[8] = {};
    uint32_t m_list2[8] = {};
    uint8_t m_list1Len = 0;
    uint8_t m_list2Len = 0;
    uint8_t m_list1Idx = 0;
    uint8_t m_list2Idx = 0;
    uint8_t m_energyParam = 255;
    uint32_t m_reacqTarget = 0xFFFFFFFFu;
    TpMeEvtRouter* m_evtRtr;
    TpHsmEvent m_ring[kQueue] = {};
    int16_t m_index;
    int16_t m_partner = -1;
    int16_t m_parent;
    int16_t m_channel;
    int16_t m_extraChannel = -1;
    int16_t m_oldChannel = -1;
    uint8_t m_trackOpts[3] = {};
    int16_t m_viterbiScore = 0;
    uint8_t m_viterbiGood = 0;
    uint8_t m_svId;
    uint8_t m_signalByte;
    uint8_t m_hardAcq = 0;
    int16_t m_tunnelCountdown = 0;
    uint8_t m_fixedChannels;
    uint32_t m_phase = 0;
    uint8_t m_bitNeeded;
    uint8_t m_dataBitsNeeded;
    uint32_t m_trackMode;
    uint8_t m_aidOwner;
    uint8_t m_killDeferred = 0;
    uint8_t m_stopped = 0;
    uint8_t m_lssBitSeen = 0;
    uint8_t m_trackingActive = 0;
    uint8_t m_batTracking;
    uint8_t m_aidingGood = 0;
    uint8_t m_bit2dCapable;
    uint16_t m_usPmmReportIntrvlMs;
    uint16_t m_usPmmCorrTimeMs;
    TpMeChanMgr* m_chanMgr;
    TpDspBase* m_psmDsp = nullptr;
    TpMeSoDspSpec m_dspSpec;
    TpMeMeasAidFilter* m_aidFilter;
    TpMeSrchObjHost* m_host;
    TpMeAsicPcktCtx* m_chip;
    double m_lssBinCodeTime = 1.7976931348623157e308;
    uint8_t m_registered = 0;
    alignas(alignof(std::max_align_t)) unsigned char m_dspStorage[kDspStorage];
};
