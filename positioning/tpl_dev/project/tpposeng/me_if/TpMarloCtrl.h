// The measurement engine's chip-control object as the position engine reaches it: created
// once with the engine, fed with the bytes and events that arrive from the chip, destroyed
// with the engine. This build carries an inert chip control that only counts its input and
// answers a power change at once (the chip "started" or "stopped" on the next pump pass); the
// measurement engine replaces the bodies behind this same interface.
#pragma once

#include <cstdint>

#include "TpRequest.h"

class TpHsmEventPump;
class TpPosEng;

class TpMarloCtrl {
public:
    // Largest chunk the receive operation takes at once.
    static constexpr uint32_t kMaxRxChunk = 268;

    // The single chip-control object (in its static area), created unless it exists; null when
    // it cannot be created.
    static TpMarloCtrl* Create(TpHsmEventPump* pump, TpPosEng* posEng, TpAllocFn alloc,
        TpDeallocFn dealloc, uint8_t loadOption, uint32_t psf);
    static void Destroy(TpDeallocFn dealloc);
    // The existing object, or null.
    static TpMarloCtrl* Get();

    virtual ~TpMarloCtrl() = default;
    // Bytes received from the chip (at most kMaxRxChunk per call).
    virtual void Receive(const uint8_t* bytes, uint32_t length);
    // The second input (chip events handed in by the platform).
    virtual void OnInput(uint32_t value, uint32_t length);
    // Power: the inert control reports the change back to the position engine at once.
    virtual void TurnAsicOn();
    virtual void AsicToStandby();

    // Chip configuration and aiding commands of the request state machine (inert here).
    virtual void SetRefClockParams(uint32_t /*hz*/, uint32_t /*uncPpb*/, uint32_t /*cntinUncPpb*/)
    { }
    virtual void SetRfType(int32_t /*type*/) { }
    virtual void SetRfAtt(int32_t /*db*/) { }
    virtual void SetPadNum(uint8_t /*pad*/) { }
    virtual void SetCntInClockParams(uint32_t /*hz*/, uint32_t /*uncPpb*/, uint32_t /*third*/) { }
    virtual void EnableHahmMode(bool /*on*/) { }
    virtual void EnableLowPowerExt(bool /*on*/) { }
    virtual void SetOscOffsAiding(uint32_t /*lms*/, double /*offset*/, double /*uncertainty*/) { }
    virtual void MeasureRefTime() { }
    virtual void Set1HzPhaseMs(uint32_t /*lms*/) { }
    virtual void SetPpsAiding(bool /*enable*/, double /*a*/, double /*b*/, double /*c*/) { }
    virtual void DataBurstCtrl(bool /*on*/, uint8_t /*v1*/, uint8_t /*v2*/) { }
    virtual void SetSignalAiding(
        uint32_t /*count*/, const uint16_t* /*svIds*/, const uint16_t* /*masks*/)
    { }
    virtual void CWTest(int32_t /*start*/, int32_t /*end*/, int32_t /*step*/, int32_t /*acqTime*/,
        uint8_t /*band*/, uint8_t /*last*/)
    { }
    virtual void armSYNCIN(bool /*on*/) { }

    // What the inert object has been given, for diagnostics.
    uint32_t GetRxBytes() const { return rxBytes_; }
    uint32_t GetRxChunks() const { return rxChunks_; }
    uint32_t GetInputs() const { return inputs_; }
    uint32_t GetPowerOns() const { return powerOns_; }
    uint32_t GetStandbys() const { return standbys_; }

private:
    TpPosEng* posEng_ = nullptr;
    uint32_t powerOns_ = 0;
    uint32_t standbys_ = 0;
    uint32_t rxBytes_ = 0;
    uint32_t rxChunks_ = 0;
    uint32_t inputs_ = 0;
};
