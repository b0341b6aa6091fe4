// The reference oscillator's frequency offset and its uncertainty as the engine knows them, in
// parts per 10^9: set from the filter's clock drift or a CNTIN measurement, read by the search
// and by the assistance request; a test or calibration mode can lock it.
#pragma once

#include <cstdint>

class TpPeTimeManager;

class TpPeOscMgr {
public:
    // defaultUnc: the uncertainty of an unknown offset, a fraction of the nominal frequency.
    TpPeOscMgr(double defaultUnc, const TpPeTimeManager* time);

    // Offset 0, the default uncertainty, not validated, unlocked.
    void Reset();
    void Lock() { locked_ = 1; }
    // Stores both (fractions) as whole ppb unless locked; the value is validated now.
    void SetOscOff(double offset, double uncertainty);
    // Both as fractions; returns the chip time the value was set or validated at
    // (0xFFFFFFFF when it was not since start or reset).
    uint32_t GetOscOff(double* offset, double* uncertainty) const;
    int16_t OffsetPpb() const { return offsetPpb_; }
    int16_t UncertaintyPpb() const { return uncPpb_; }

private:
    const TpPeTimeManager* time_;
    int16_t offsetPpb_ = 0;
    int16_t uncPpb_ = 0;
    int16_t defaultUncPpb_ = 0;
    uint8_t locked_ = 0;
    uint32_t lms_ = 0xFFFFFFFFu;
};
