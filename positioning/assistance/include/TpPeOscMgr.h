// The reference oscillator's frequency offset and its uncertainty as the engine knows them, in
// parts per 10^9: set from the filter's clock drift or a CNTIN measurement, read by the search
// and by the assistance request; kept in the NV image and aged by the time the chip slept.
#pragma once

#include <cstdint>

class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

class TpPeOscMgr {
public:
    static constexpr uint32_t kNvType = 57;
    static constexpr uint32_t kNvVersion = 3;
    // Platform ages above this (40 weeks, in s) are not applied to a stored value.
    static constexpr uint32_t kMaxPlatformAgeS = 24192000u;

    // defaultUnc: the uncertainty of an unknown offset, a fraction of the nominal frequency.
    TpPeOscMgr(double defaultUnc, const TpPeTimeManager* time);

    // Offset 0, the default uncertainty, not validated, unlocked, no stored time.
    void Reset();
    void Lock() { locked_ = 1; }
    // Stores both (fractions) as whole ppb unless locked; the value is validated now.
    void SetOscOff(double offset, double uncertainty);
    // Both as fractions; returns the chip time the value was set or validated at
    // (0xFFFFFFFF when it was not since start or reset).
    uint32_t GetOscOff(double* offset, double* uncertainty) const;
    int16_t OffsetPpb() const { return offsetPpb_; }
    int16_t UncertaintyPpb() const { return uncPpb_; }
    // A forced uncertainty from the platform, written as it is.
    void ForceUncertaintyPpb(int16_t ppb) { uncPpb_ = ppb; }

    // Start-up validation of a value read from the NV image: ages its uncertainty by the time
    // that passed since it was stored. Does nothing once the value is validated.
    void Update();

    // The NV record (without a sink only the stored time is brought up to date).
    void Serialize(TpUtlSlogOutput* sink);
    // Reads the NV record, adding the platform's offset (ppb) and moving the stored time back by
    // the platform's age (s) when that lies in 1..40 weeks. False on a record of another type,
    // an older version or one not read exactly to its end.
    [[nodiscard]] bool Deserialize(
        TpUtlSlogCodec& record, int32_t platformOffsetPpb, uint32_t platformAgeS);

    // What the NV image held, as read (for the start-up analysis).
    struct NvCopy {
        int16_t offsetPpb = 0;
        int16_t uncPpb = 0;
        int16_t defaultUncPpb = 0;
        uint16_t week = 0;
        uint32_t towMs = 0;
    };
    [[nodiscard]] bool WasReadFromNv(NvCopy* out) const;

private:
    const TpPeTimeManager* time_;
    int16_t offsetPpb_ = 0;
    int16_t uncPpb_ = 0;
    int16_t defaultUncPpb_ = 0;
    uint8_t locked_ = 0;
    uint16_t week_ = 0;
    uint32_t towMs_ = 0;
    uint32_t lms_ = 0xFFFFFFFFu;
    uint8_t nvRead_ = 0;
    NvCopy nv_;
};
