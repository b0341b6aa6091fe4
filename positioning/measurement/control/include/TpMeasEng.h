// The measurement engine as the position engine reaches it: one object, created with the
// position engine, that takes the chip's bytes, the chip settings and the aiding, and switches
// the chip on and to standby. TpMarloCtrl is the engine's implementation.
#pragma once

#include <cstdint>

#include "TpUtlPatchBase.h"

struct TpMeSatAidSet;
struct TpPePredBits;

class TpMeasEng : public TpUtlPatchBase {
public:
    // Largest run of chip bytes handed in at once.
    static constexpr uint32_t kMaxRxChunk = 268;

    ~TpMeasEng() override = default;

    virtual void SetRfAtt(int32_t db) = 0;
    virtual void SetPadNum(uint8_t pad) = 0;
    virtual void SetEcpuRefClockParams(uint32_t /*hz*/) { }
    virtual void SetCntInClockParams(uint32_t hz, uint32_t ppb, uint32_t period) = 0;
    virtual void SetRefClockParams(uint32_t hz, uint32_t ppb, uint32_t cntinPpb) = 0;
    virtual void SetRfType(int32_t type) = 0;
    // The user's speed (m/s) and acceleration (m/s^2) that steer the searches; the position
    // engine's navigation hands in its speed after each fix.
    virtual void SetUserDynamicLimits(uint32_t /*speed*/, float /*acceleration*/) { }
    // Chip bytes (at most kMaxRxChunk per call).
    virtual void OnChipData(const uint8_t* bytes, uint32_t length) = 0;
    // A chip event handed in by the platform.
    virtual void OnInput(uint32_t /*value*/, uint32_t /*length*/) { }
    virtual void TurnAsicOn() = 0;
    virtual void AsicToStandby() = 0;
    virtual void SetSignalAiding(uint32_t count, const uint16_t* svIds, const uint16_t* masks) = 0;
    // Where to search each satellite (code, Doppler and their uncertainties at one system time).
    virtual void SetSatAiding(const TpMeSatAidSet& /*set*/) { }
    // The navigation words a satellite is expected to send (bit aiding).
    virtual void SetBitAiding(const TpPePredBits& /*bits*/) { }
    virtual void SetPpsAiding(bool enable, double at, double offset, double period) = 0;
    virtual void DataBurstCtrl(bool on, uint8_t v1, uint8_t v2) = 0;
    virtual void Set1HzPhaseMs(uint32_t lms) = 0;
    virtual void SetOscOffsAiding(uint32_t lms, double offset, double uncertainty) = 0;
    virtual void MeasureRefTime() = 0;
    // The chip's CNTIN frequency counter on (one count, its result through
    // TpMePeLink::SetCntinResult) or off.
    virtual void MeasureCNTIN(bool /*on*/) { }
    virtual void EnableHahmMode(bool on) = 0;
    virtual void CWTest(
        int32_t start, int32_t end, int32_t step, int32_t acqTime, uint8_t band, uint8_t last)
        = 0;
    virtual void EnableLowPowerExt(bool on) = 0;
    // The position engine's power state: 1 power save allowed, 0 full power.
    virtual void SetPowerState(uint8_t /*state*/) { }
    virtual void armSYNCIN(bool on) = 0;
};
