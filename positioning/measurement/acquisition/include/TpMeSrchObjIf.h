// What the acquisition side knows of a search object: the questions its container and the
// acquisition machines ask of a live one, what a search object asks of its acquisition manager,
// and the factory record through which the container has one built in a slot. The search
// object sits above this layer; the chip-control object binds its factory at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TpHsmActive.h"
#include "TpMeUserDynamic.h"

class TpMeAsicPcktCtx;
class TpMeChanMgr;
class TpMeEvtRouter;
class TpMeMeasAidFilter;
class TpUtlSet;
struct TpMeCwStep;
struct TpMeSigMeas;
struct TpPePredBits;

// What a search object asks of the acquisition manager.
class TpMeSrchObjHost {
public:
    virtual ~TpMeSrchObjHost() = default;
    [[nodiscard]] virtual bool IsFirstFix() const = 0;
    [[nodiscard]] virtual bool GetMsecStatus() const = 0;
    virtual uint32_t GetTargetTimeLms() const = 0;
    // Copies of the user dynamics status bytes, refreshed at every heartbeat.
    [[nodiscard]] virtual TpMeUserDynamicStatus GetUserDynamics() const = 0;
    [[nodiscard]] virtual bool IsTunnelFastReacq() const = 0;
    [[nodiscard]] virtual bool IsAcqMgrSetNonEmpty() const = 0;
    [[nodiscard]] virtual bool GetGroupFlag() const = 0;
    [[nodiscard]] virtual bool GetGroupCounter() const = 0;
    virtual void ResetGroupCounter() = 0;
    // The assisted machine sits in one of its fresh-window states.
    [[nodiscard]] virtual bool IsAsstFresh() const = 0;
    virtual uint32_t GetFeatureWord() const = 0;
    virtual void SetAltScanMeas(const TpMeSigMeas& meas) = 0;
    // Another search object tracks this satellite.
    [[nodiscard]] virtual bool IsTrackedElsewhere(uint8_t svId, int16_t self) const = 0;
    virtual void DispatchToAsst(uint8_t sig, uint8_t par) = 0;
    // A satellite a binning search found (Doppler in ppb).
    virtual void ReportSvDetected(uint8_t /*svId*/, uint16_t /*dopplerPpb*/) { }
    virtual float GetAsstWindow(const TpUtlSet& /*signals*/) { return 0.0f; }
    // The factory CW test's plan (false when none answers).
    [[nodiscard]] virtual bool NextCwTestStep(TpMeCwStep* /*step*/) { return false; }
    virtual void ReportCwMeas(const TpMeSigMeas& /*meas*/) { }
};

// Everything a search object is built from.
struct TpMeSrchObjArgs {
    int16_t channel = 0;
    uint8_t svId = 0;
    uint8_t signalByte = 0;
    int16_t index = 0;
    int16_t parent = -1;
    uint32_t list1[8] = {};
    uint32_t list2[8] = {};
    bool bitNeeded = false;
    bool dataBitsNeeded = false;
    uint32_t trackMode = 0;
    bool aidOwner = false;
    bool fixedChannels = false;
    bool batTracking = false;
    bool bit2dCapable = false;
    TpMeEvtRouter* router = nullptr;
    TpMeChanMgr* chanMgr = nullptr;
    TpMeSrchObjHost* host = nullptr;
    TpMeMeasAidFilter* aidFilter = nullptr;
    TpMeAsicPcktCtx* chip = nullptr; // handed to every signal-processing object
    uint16_t pmmReportMs = 0;
    uint16_t pmmCorrMs = 0;
    bool deferStart = false;
};

// A live search object as the container and the acquisition machines see it: an active
// object that takes their events, with the few answers they need.
class TpMeSrchObjIf : public TpHsmActive {
public:
    using TpHsmActive::TpHsmActive;
    ~TpMeSrchObjIf() override = default;

    virtual uint8_t GetSvId() const = 0;
    virtual uint8_t GetSignalByte() const = 0;
    // 0 before any search, 1 searching, 2 synchronising, 3 tracking, 4 reacquiring.
    virtual uint32_t GetPhase() const = 0;
    [[nodiscard]] virtual bool IsAidOwner() const = 0;
    [[nodiscard]] virtual bool IsInHacq() = 0;
    // Waiting for the chip to confirm that its channel is killed.
    [[nodiscard]] virtual bool IsWaitingToBeKilled() = 0;
    // Predicted navigation words of its satellite, taken while it tracks.
    virtual void ForwardToTracker(const TpPePredBits& /*bits*/) { }
};

// Builds a search object in a container slot of kSlotBytes bytes (aligned for any type).
struct TpMeSrchObjFactory {
    static constexpr size_t kSlotBytes = 40960;
    TpMeSrchObjIf* (*create)(void* slot, const TpMeSrchObjArgs& args) = nullptr;
    // Size of the object it builds, for the start-up log.
    size_t objectBytes = 0;
};
