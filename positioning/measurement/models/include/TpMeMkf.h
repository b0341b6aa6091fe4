// Measurement Kalman filter of the receiver clock: three scalar filters (clock against GPS
// time, against GLONASS time, and the clock's frequency offset) fed by single-satellite
// measurements compared with the satellite aid; their estimates go to the clock model. The
// clock-rate monitor beside it watches the clock frequency reported from outside and the
// per-satellite Doppler differences for a fast-changing oscillator.
#pragma once

#include <cstdint>

#include "TpMeClkModMgr.h"
#include "TpMeas.h"
#include "TpUtlPatchBase.h"
#include "TpUtlSet.h"

class TpMeSatAidMgr;

// Measurement flags (as words: 1 << bit) of a filter step; bits as the clock record's.
constexpr uint32_t TP_MKF_GPS_MS = 1u << TP_CLK_GPS_BIT;
constexpr uint32_t TP_MKF_GPS_SUBMS = 1u << TP_CLK_GPS_SEP;
constexpr uint32_t TP_MKF_FREQ = 1u << TP_CLK_OSC;
constexpr uint32_t TP_MKF_GLNS_MS = 1u << TP_CLK_GLNS_BIT;
constexpr uint32_t TP_MKF_GLNS_SUBMS = 1u << TP_CLK_GLNS_SEP;

// Where the filter gets a satellite's measurement for the clock model (the measurement
// manager); the record is read before the next call.
class TpMeMkfSource {
public:
    virtual ~TpMeMkfSource() = default;
    virtual const TpMeasSv& GetSigMeasForClockModel(uint16_t svId, uint32_t lms) = 0;
};

struct TpMeMkfFilter {
    double x = 0.0;
    double q = 0.0;
    double p = 0.0;
    double k = 0.0;
    double rFloor = 0.0;
    uint32_t epoch = 0;
    uint32_t flags = 0; // measurement flag words applied at this epoch
};

class TpMeMkf : public TpUtlPatchBase {
public:
    static constexpr double kTimeP0 = 2.5e-7; // (0.5 ms)^2

    TpMeMkf(TpMeSatAidMgr* aid, TpMeClkModMgr* clk, TpMeMkfSource* source);

    virtual void SendEmptyEpoch(uint32_t lms);
    // Low byte of the measurement flags applied (0: skipped).
    virtual uint8_t ProcessMeasurement(uint16_t svId, uint32_t lms);
    virtual void PublishState(uint32_t lms, uint32_t flags);
    virtual void Reset();
    virtual void ResetGps();
    virtual void ResetGlonass();
    virtual void ResetDrift();
    virtual void GetState(TpMeClkAid& out, uint32_t flags);
    virtual void OverrideGpsTime(uint32_t lms, double x, double p);
    virtual void OverrideDrift(uint32_t lms, double x, double p);
    // True when the drift is usable; drift and its sigma at chip time lms.
    [[nodiscard]] virtual bool GetDrift(uint32_t lms, double* drift, double* sigma) const;
    virtual void UpdateGps(double z, double r, uint32_t lms, uint32_t flags);
    virtual void UpdateGlonass(double z, double r, uint32_t lms, uint32_t flags);
    virtual void UpdateDrift(double z, double r, uint32_t lms, uint32_t flags);

    const TpMeMkfFilter& Gps() const { return m_gps; }
    const TpMeMkfFilter& Glonass() const { return m_glns; }
    const TpMeMkfFilter& Drift() const { return m_drift; }

private:
    double SigmaMax() const;
    void UpdateTime(TpMeMkfFilter& f, uint8_t& first, uint8_t& pending, bool glonass, double z,
        double r, uint32_t lms, uint32_t flags);

    TpMeSatAidMgr* m_aid;
    TpMeClkModMgr* m_clk;
    TpMeMkfSource* m_source;
    uint8_t m_gpsFirst = 1;
    uint8_t m_glnsFirst = 1;
    uint8_t m_gpsPending = 1;
    uint8_t m_glnsPending = 1;
    TpMeMkfFilter m_gps;
    TpMeMkfFilter m_glns;
    uint8_t m_driftFirst = 1;
    TpMeMkfFilter m_drift;
};

// What the clock-rate monitor knows; handed out by address.
struct TpMeClkRateStatus {
    uint32_t dopplerTimeMs = 0;
    uint16_t highRateCopy = 0;
    double dopplerFreq = 0.0; // aided minus measured Doppler, smoothed
    double dopplerVar = 0.0;
    double filteredRate = 0.0; // s/s per second
    double prevFreq = 0.0;
    double currFreq = 0.0;
    uint32_t estimateCount = 0;
    uint16_t sampleCount = 0;
    uint16_t highRateCount = 0;
    uint32_t prevLms = 0;
};

class TpMeClkRateMon {
public:
    explicit TpMeClkRateMon(TpMeSatAidMgr* aid);

    void ReportFrequency(double frequency, uint32_t lms);
    // True when the satellite's Doppler was used.
    [[nodiscard]] bool EstimateFromDoppler(
        uint16_t svId, double doppler, double dopplerUnc, double timeS);
    void ResetMonitor();
    const TpMeClkRateStatus& Status() const { return m_status; }

private:
    TpMeSatAidMgr* m_aid;
    TpMeClkRateStatus m_status;
};
