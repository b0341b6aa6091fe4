// The measurement manager: per satellite the latest merged signal measurement of the
// channels (24 slots for the 70 satellite ids, a table of three held measurements), the
// per-satellite query that turns one into a position-engine record at a target time, and the
// once-per-epoch measurement set handed to the position engine, with its cross-correlation
// threshold, acquisition-versus-assistance check, weak-signal permission and tunnel detector.
#pragma once

#include <cstdint>
#include <optional>

#include "TpMeMkf.h"
#include "TpMeSigMeas.h"
#include "TpMeUserDynamic.h"
#include "TpMeas.h"
#include "TpUtlPatchBase.h"
#include "TpUtlSet.h"
#include "TpMeFrameAidMgr.h"
#include "TpMeFrameMgr.h"
#include "TpMeGlonassFrameMgr.h"
#include "TpMeWaasFrameMgr.h"

class TpMePeLink;
class TpMeWinMgr;

// Per satellite: its merged measurement, when it last reported bit synchronisation, and its
// navigation frame decoding (GPS and QZSS subframes or GLONASS strings).
struct TpMeMsmtSlot {
    uint8_t svId = 0; // 0: free
    TpMeSigMeas meas;
    TpMeBitAge bitAge;
    std::optional<TpMeFrameMgr> gpsFrame;
    std::optional<TpMeGlonassFrameMgr> glnsFrame;
};

// A channel's externally supplied values (the channel table).
struct TpMeChanTableEntry {
    uint8_t svId = 0;
    uint16_t value = 0;
    float time = 0.0f;
    float dop = 1e-4f;
    float dopUnc = 0.0f;
    float peakUnc = 0.001f;
};

// Where a satellite's navigation time comes from: its frame decoding (GPS and QZSS subframes,
// GLONASS strings).
struct TpMeTowMeas {
    uint16_t svId = 0;
    uint32_t subframeEpoch = 0; // channel epoch count (ms) at the end of the current subframe
    uint32_t towS = 0;          // time of week of that subframe end, whole seconds
    uint32_t confirmEpoch = 0;  // epoch count of the confirmation
};

class TpMeFrameTimeSource {
public:
    virtual ~TpMeFrameTimeSource() = default;
    // 0 not synchronised, 1 synchronised, 2 synchronised and confirmed.
    [[nodiscard]] virtual int GetTowMeas(uint16_t svId, TpMeTowMeas* out) = 0;
    // False without a valid time of day; the time-mark flag in any case.
    [[nodiscard]] virtual bool GetTodMeas(
        uint16_t svId, uint32_t* epoch, uint32_t* todMs, bool* timeMark)
        = 0;
};

class TpMeMsmtMgr : public TpUtlPatchBase, public TpMeMkfSource, public TpMeUserDynamicSource {
public:
    static constexpr int kSlots = 24;
    static constexpr int kHeld = 3;
    static constexpr int kChannels = 24;
    static constexpr const char* kModule = "tpme_msmtmgr";

    TpMeMsmtMgr(
        TpMeMkf* mkf, TpMePeLink* sink, TpMeWinMgr* winMgr, uint8_t frameFlag, uint32_t features);
    ~TpMeMsmtMgr() override = default;

    virtual TpMeMsmtSlot* GetSlot(uint16_t svId, bool lookupOnly);
    virtual void SetDSPMeas(const TpMeSigMeas& report);
    virtual void SetSigMeasTime(uint16_t svId, uint32_t epochCount, double time);
    virtual void PreventDSPMeasFromGoingToSigMeas(uint16_t svId);
    virtual void MsmtsComplete(uint32_t target, uint32_t interval, bool handOverA, bool handOverB,
        bool carryOver, bool strict, bool filterFeed, float minStrength);
    virtual void SetMeasHeader(const TpMeasHeader& header) { m_otMeMeas.header = header; }
    virtual uint32_t GetTimeSinceMeas(uint32_t t) const;
    virtual uint32_t GetLatestMeasTimeMs() const;
    virtual uint32_t GetLatestGroupTimeMs() const;
    virtual const TpMeasSv& GetSigMeas(uint16_t svId, double target, bool needNav, bool fromHeld,
        bool reconstruct, bool glnsStrict);
    [[nodiscard]] virtual bool IsNavSynced(uint16_t svId);
    virtual const TpMeas& GetMeas() const { return m_otMeMeas; }
    virtual const TpMeSigMeas* GetSlotSigMeas(uint16_t svId);
    virtual void Reset();
    virtual void RemoveSlot(uint16_t svId);
    virtual void ResetSv(uint16_t svId);
    // A pair of data-bit blocks of one satellite (frequency-locked first, phase-locked second):
    // SBAS blocks go to the satellite's SBAS frame manager, GPS bits to the position engine.
    virtual void SetDataBits(const TpMeDataBits& first, const TpMeDataBits& second);
    // An SBAS satellite whose frame manager has seen a message of type 9.
    [[nodiscard]] virtual bool IsSbasSynced(uint16_t svId) const;
    // The symbols a GLONASS satellite's channel should expect from a time on (its slot is
    // created when absent).
    virtual void GetWipeOffPattern(
        uint16_t svId, uint32_t epoch, uint32_t symbol, TpMeGlnsWipeOff* out);
    // The frame managers of a satellite's slot (null without the slot or of another system).
    TpMeFrameMgr* GpsFrameMgr(uint16_t svId);
    TpMeGlonassFrameMgr* GlonassFrameMgr(uint16_t svId);
    TpMeFrameAidMgr& FrameAid() { return m_otMeFrameAidMgr; }
    virtual void SetAidPair(uint16_t speed, uint32_t accelBits);
    virtual void CheckVlss(const TpMeas& set);
    void UpdateTunnelDetector(const TpMeas& set);

    void SetClkMeas(uint32_t value, double time, uint32_t a, uint32_t b);
    const TpMeasSv& GetSigMeasForClockModel(uint16_t svId, uint32_t lms) override;
    const TpMeasSv& GetSigMeasAtMs(uint16_t svId, uint32_t ms);
    [[nodiscard]] bool AddHeldMeas(uint16_t svId);
    void SetHeldMeas(const TpMeSigMeas& meas);
    void ReleaseHeldMeas(uint16_t svId);
    void RemoveHeldMeas(uint16_t svId);
    [[nodiscard]] bool HasHeldMeas(uint16_t svId) const { return FindHeld(svId) >= 0; }
    void SetChannelMeas(uint8_t channel, uint8_t svId, uint16_t value, const TpMeSigMeas* source);
    void SetSignalStrengthOffset(float dB) { m_ssOffset = dB; }
    // The frame decoding that gives measurements their time of week (null: none yet).
    void SetFrameTimeSource(TpMeFrameTimeSource* source) { m_frameTime = source; }
    void SetSsListener(class TpMeMsmtSsListener* listener) { m_ssListener = listener; }

    [[nodiscard]] bool IsVlssEnabled() const { return m_vlssEnabled != 0; }
    [[nodiscard]] bool IsInTunnel() const { return m_inTunnel != 0; }
    [[nodiscard]] bool UseLowerThresholds() const { return m_lowerThresholds != 0; }
    float GetXcorrThreshold();
    const TpUtlSet& DspMeasSet() const { return m_otMeGpsDspMeasFlg; }
    uint32_t VlssScore() const { return m_vlssScore; }
    void SetHistory(const float* values);

    // The user dynamics classifier reads the chip time and the declared limits here.
    uint32_t CurrentLms() const override { return GetLatestMeasTimeMs(); }
    uint16_t DeclaredSpeed() const override { return m_aidSpeed; }
    float DeclaredAccel() const override;

private:
    TpMeWaasFrameMgr* WaasOf(uint16_t svId, bool create);
    struct WaasEntry {
        uint16_t svId = 0;
        uint8_t synced = 0;
        TpMeWaasFrameMgr mgr;
    };
    WaasEntry m_otMsmtWaasArray[3];
    TpMeFrameAidMgr m_otMeFrameAidMgr{nullptr};
    // The satellite's time of week (GPS, QZSS) or of day (GLONASS) at the record's epoch count.
    void AddFrameTime(TpMeasSv& r, uint16_t svId);
    // A live report on a restarted channel epoch count restarts the GPS frame's search.
    void CheckEpochRestart(const TpMeSigMeas& slot, const TpMeSigMeas& r);
    // The slots' own frame managers answer unless a source was set.
    class SlotFrameTime : public TpMeFrameTimeSource,
                          public TpMeFrameClock,
                          public TpMeFrameListener {
    public:
        explicit SlotFrameTime(TpMeMsmtMgr* mgr) : m_mgr(mgr) { }
        void OnParity(uint32_t failed, uint32_t total) override;
        [[nodiscard]] int GetTowMeas(uint16_t svId, TpMeTowMeas* out) override;
        [[nodiscard]] bool GetTodMeas(
            uint16_t svId, uint32_t* epoch, uint32_t* todMs, bool* timeMark) override;
        [[nodiscard]] bool GetFrameClock(double* towS, uint32_t* lms, double* uncS) override;

    private:
        TpMeMsmtMgr* m_mgr;
    };
    SlotFrameTime m_slotFrameTime{this};
    TpMeFrameTimeSource* m_frameTime = &m_slotFrameTime;
    uint8_t m_glnsTodLow = 0;
    [[nodiscard]] int FindHeld(uint16_t svId) const;
    void Propagate(TpMeasSv& r, const TpMeSigMeas& src, double refTime, double target, bool glns);

    TpUtlSet m_groupSet;
    TpUtlSet m_otMeGpsDspMeasFlg;
    TpUtlSet m_prevSet;
    TpMePeLink* m_sink;
    TpMeMkf* m_mkf;
    TpMeWinMgr* m_winMgr;
    TpMeas m_otMeMeas;
    struct {
        uint32_t value = 0;
        double time = 0.0;
        uint32_t a = 0;
        uint32_t b = 0;
        double latestLive = 0.0;
        double latestGroup = 0.0;
    } m_otMeClkMeas;
    TpMeasSv m_otMeSigMeas;
    TpMeSigMeas m_held[kHeld];
    uint8_t m_heldUsed[kHeld] = {};
    TpMeMsmtSlot m_slots[kSlots];
    float m_ssOffset = 0.0f;
    class TpMeMsmtSsListener* m_ssListener = nullptr;
    float m_history[5] = {};
    uint8_t m_historyIndex = 0;
    float m_epochMax = -170.0f;
    uint8_t m_best = 0;
    bool m_thresholdCached = false;
    uint8_t m_vlssEnabled = 1;
    uint32_t m_vlssScore = 0;
    uint8_t m_prevIds[24] = {};
    int16_t m_prevSs[24] = {};
    uint16_t m_aidSpeed = 0;
    uint32_t m_aidAccel = 0;
    uint8_t m_frameFlag;
    double m_targetS = 0.0;
    TpMeChanTableEntry m_chanTable[kChannels];
    TpUtlSet m_chanSet;
    uint32_t m_lastValid = 0;
    int16_t m_tunnelCount = 0;
    uint8_t m_inTunnel = 0;
    uint32_t m_features;
    uint8_t m_lowerThresholds = 0;
};

// Told of every live report that carries a signal strength, and of the GPS frame managers'
// word parity.
class TpMeMsmtSsListener : public TpMeFrameListener {
public:
    virtual ~TpMeMsmtSsListener() = default;
    virtual void OnSignalStrength(float dBm, uint8_t channel, uint8_t svId) = 0;
};
