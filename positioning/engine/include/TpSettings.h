// The engine's configuration: RF front end and oscillator description from the frequency
// plan, log masks, dynamics mode, feature switches, the platform-specific flag word and the
// time-outs and test switches. The platform's settings callback fills it field by field.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

// Test setting: an error added to the PQY data of up to two satellites.
struct TpPqyErrorSetting {
    uint16_t sat1 = 0;
    uint16_t sat2 = 0;
    uint32_t distance = 0;

    void Clear() { *this = TpPqyErrorSetting{}; }
    void Assign(const TpPqyErrorSetting& other) { *this = other; }
};

enum TpDynMode : int32_t { DYN_AUTOMATIC = 0, DYN_PEDESTRIAN = 1, DYN_VEHICLE = 2 };

// Platform-specific flag word bits.
enum : uint32_t {
    TP_PSF_SS_MASK = 0x7,
    TP_PSF_CLK_MASK = 0x18,
    TP_PSF_CLK_MED = 0x8,
    TP_PSF_CLK_HIGH = 0x10,
    TP_PSF_LOWER_THRESHOLDS = 0x40,
    TP_PSF_LARGE_CLOCK_OFFSET = 0x80,
    TP_PSF_ANALOG_IF_MASK = 0x300,
    TP_PSF_PEDESTRIAN_VDR = 0x400,
    TP_PSF_EARLY_MEAS = 0x800,
    TP_PSF_LSQ = 0x1000,
    TP_PSF_WIDE_BINNING = 0x2000,
    TP_PSF_DERATE_TIME = 0x4000,
    TP_PSF_CW_FTS_WIDE = 0x8000,
    TP_PSF_RECOVER_JOBS = 0x10000,
    TP_PSF_DISABLE_CLAMPING = 0x80000,
};

// Far-start parameters.
struct TpFarStart {
    uint8_t enabled = 1;
    uint32_t trustPosS = 10800;
    uint32_t clearPosS = 180;
    uint32_t periodS = 45;
    uint32_t durationS = 4;
};

class TpSettings {
public:
    static constexpr int kConfigTextLength = 29;

    TpSettings();

    // Operations in slot order (the settings callback uses them by these numbers).
    virtual ~TpSettings();
    virtual void SetRfType(int32_t rfType);            // 2
    virtual void SetFrqPlan(int32_t plan);             // 3
    virtual void SetRfAtt(int32_t db);                 // 4
    virtual void SetDbValue(double value);             // 5
    virtual void SetPadNum(uint8_t pad);               // 6
    virtual void SetLogFacMask(uint32_t mask);         // 7
    virtual void SetLogPriMask(uint32_t mask);         // 8
    virtual void SetDynMode(int32_t mode);             // 9
    virtual void SetFeature(uint32_t number, bool on); // 10
    virtual void SetConfigText(const char* text);      // 11
    virtual void EnablePqyQaTest();                    // 12
    virtual void SetFarStart(uint8_t enabled, uint32_t trustS, uint32_t clearS, uint32_t periodS,
        uint32_t durationS);                                               // 13
    virtual void SetNvWritePeriod(uint32_t ms);                            // 14
    virtual void SetCntinOffset(int32_t ppb);                              // 15
    virtual void SetBurstMode(uint8_t on, uint8_t value1, uint8_t value2); // 16
    virtual void SetPsf(uint32_t word);                                    // 17
    virtual void SetNullMe();                                              // 18
    virtual void SetWait4UserTimeout(uint32_t ms);                         // 19
    virtual void SetWarmStandbyTimeouts(uint32_t ms1, uint32_t ms2);       // 20
    virtual void SetLsq(bool on);                                          // 21
    [[nodiscard]] virtual bool IsNullMe() const;                           // 22

    [[nodiscard]] int32_t GetDynMode() const { return dynMode_; }
    [[nodiscard]] bool IsLsqEnabled() const { return (psf_ & TP_PSF_LSQ) != 0; }
    void GetFarStart(TpFarStart* out) const { *out = farStart_; }
    // Logs the settings at engine start (facility 0, priority 6).
    void Log() const;
    // The compact settings record (type 22, sub-type 6) when compact records are wanted.
    void WriteRecord() const;
    // The satellite-id set becomes the given set without the excluded constellations.
    void FilterSatSet(const TpUtlSet& set);
    // The PQY error test setting (chosen once from the seed when the QA switch is on).
    TpPqyErrorSetting GetPqyErrorSetting(long seed);
    // Excludes whole constellations (ids 1..32, 33..51, 52..65, 66..70) from FilterSatSet.
    void SetExclusions(uint8_t gps, uint8_t sbas, uint8_t glonass, uint8_t qzss);

    // Field readers.
    [[nodiscard]] int32_t GetFrqPlan() const { return frqPlan_; }
    [[nodiscard]] int32_t GetRfType() const { return rfType_; }
    [[nodiscard]] int32_t GetRfAtt() const { return rfAtt_; }
    [[nodiscard]] int32_t GetOscKind() const { return oscKind_; }
    uint32_t GetOscFreq() const { return oscFreq_; }
    double GetOscTolerance() const { return oscTolerance_; }
    uint32_t GetRefFreq() const { return refFreq_; }
    double GetRefTolerance() const { return refTolerance_; }
    [[nodiscard]] bool HasRef() const { return hasRef_ != 0; }
    uint32_t GetLogFacMask() const { return logFacMask_; }
    uint32_t GetLogPriMask() const { return logPriMask_; }
    const TpUtlSet& GetFeatures() const { return features_; }
    [[nodiscard]] bool IsFeatureOn(uint32_t number) const { return features_.IsSet(number); }
    const TpUtlSet& GetSatSet() const { return satSet_; }
    uint8_t GetPadNum() const { return padNum_; }
    const char* GetConfigText() const { return configText_; }
    uint32_t GetNvWritePeriod() const { return nvWritePeriodMs_; }
    [[nodiscard]] int32_t GetCntinOffset() const { return cntinOffsetPpb_; }
    uint32_t GetPsf() const { return psf_; }
    uint8_t GetBurstOn() const { return burst_[0]; }
    uint8_t GetBurstValue1() const { return burst_[1]; }
    uint8_t GetBurstValue2() const { return burst_[2]; }
    uint32_t GetWait4UserTimeout() const { return wait4UserMs_; }
    uint32_t GetWarmStandbyTimeout1() const { return warmStandbyMs_[0]; }
    uint32_t GetWarmStandbyTimeout2() const { return warmStandbyMs_[1]; }
    [[nodiscard]] bool IsPqyQaTest() const { return pqyQaTest_ != 0; }
    uint32_t GetDefaultAlmDate() const { return defaultAlmDate_; }
    double GetClockVariationFactor() const { return clockVariation_; }
    double GetDbValue() const { return dbValue_; }

private:
    int32_t frqPlan_;
    int32_t rfType_;
    int32_t rfAtt_;
    int32_t oscKind_;
    int32_t dynMode_;
    uint32_t oscFreq_;
    double oscTolerance_;
    uint32_t refFreq_;
    double refTolerance_;
    uint8_t hasRef_;
    uint16_t fixed2000_;
    uint32_t logFacMask_;
    uint32_t logPriMask_;
    TpUtlSet features_;
    TpUtlSet satSet_;
    uint8_t exclusions_[4];
    uint8_t switches_[2];
    uint8_t padNum_;
    char configText_[kConfigTextLength + 1];
    uint8_t spare_;
    TpFarStart farStart_;
    uint32_t nvWritePeriodMs_;
    int32_t cntinOffsetPpb_;
    uint32_t psf_;
    uint8_t burst_[3];
    uint32_t wait4UserMs_;
    uint32_t warmStandbyMs_[2];
    uint8_t pqyQaTest_;
    TpPqyErrorSetting pqyError_;
    uint8_t nullMe_;
    uint32_t defaultAlmDate_;
    double clockVariation_;
    double dbValue_;
};
