// The tracking filter block's three small filters: the low-signal-strength track filter (a
// three-state Kalman filter of range, range rate and signal level whose gains come from
// fixed tables by coherent mode and predicted signal strength, with a correlator attenuation
// model as its measurement model), the carrier-smoothed code filter and the multipath
// detector.
#pragma once

#include <cstdint>

#include "TpUtlPatchBase.h"
#include "TpUtlSet.h"

class TpDspBase;

// Fail flags the filter raises in its owner's record.
enum : uint32_t {
    TP_LSSFAIL_ATTEN = 9,
    TP_LSSFAIL_INVALID_RUN = 10,
    TP_LSSFAIL_RMSE = 12,
    TP_LSSFAIL_NO_AID = 13,
    TP_LSSFAIL_PROMPT_ATTEN = 14,
    TP_LSSFAIL_EARLY_ATTEN = 15,
    TP_LSSFAIL_LATE_ATTEN = 16,
};

struct TpDspLssTrkCfg {
    float rangeRateScale = 1.0f;
    float metresPerDelay = 0.0f;
    uint8_t coh = 1;     // coherent blocks per measurement block of the chip
    uint16_t blocks = 8; // blocks per measurement
};

struct TpDspLssTrkStart {
    int32_t quantity = 0; // 1 low, 0 high
    double range = 0.0;   // m
    double rate = 0.0;    // m/s
};

struct LssTrkIn {
    const TpDspLssTrkStart* acq = nullptr;
    const double* powers = nullptr;   // prompt, early-late, high-low
    const double* accel = nullptr;    // m/s^2
    const int32_t* cohCode = nullptr; // 2, 4 or 8
    float startSs = -150.0f;
    uint8_t wipeOff = 0;
    uint8_t svId = 0;
    uint32_t timeMs = 0;
    int8_t channel = 0;
    double aidRangeUnc = 1.0; // s
    double aidDop = 0.0;
    double accumAcqRange = 0.0; // m
    uint8_t aidPresent = 0;
    uint8_t positionComputed = 0;
    uint8_t glnsDataKnown = 0;
};

struct LssTrkOut {
    double range = 0.0;
    float rate = 0.0f;
    float ss = 0.0f;
    float rangeRmse = 1000.0f;
    float rateRmse = 1000.0f;
    uint8_t valid = 0;
    uint8_t adjust = 0;
    int32_t desiredMode = 2; // 2 LSS, 3 VLSS, 4 DLSS, 5 and 6 reacquire
    float rangeAdjDelays = 0.0f;
    float rateAdj = 0.0f;
    int32_t invalidReason = 0;
    int32_t killReason = 0;
};

class TpDspLssTrk : public TpUtlPatchBase {
public:
    struct ModeBlock {
        double sideOffset = 0.0;  // m/s
        double codeSpacing = 0.0; // m
        int16_t freq[52] = {};
        uint8_t n = 0;
        uint16_t blocks = 0;
        double noiseLow = 0.0;
        double noiseHigh = 0.0;
        double noiseLowTotal = 0.0;
        double noiseHighTotal = 0.0;
        double phase = 0.0;
        double phaseN = 0.0;
    };

    explicit TpDspLssTrk(TpDspBase* owner);
    // The mode blocks are reached through pointers into this object: it is never copied.
    TpDspLssTrk(const TpDspLssTrk&) = delete;
    TpDspLssTrk& operator=(const TpDspLssTrk&) = delete;

    virtual void Configure(const TpDspLssTrkCfg& cfg);
    virtual void Init(const TpDspLssTrkStart& start);
    virtual void Reset(const TpDspLssTrkStart& start);
    virtual void Update(const LssTrkIn& in, LssTrkOut* out, TpUtlSet* failFlags);
    virtual void InitLevel(float ssDbm, bool low);

    // Range and frequency attenuation of the correlator model.
    double RangeAtten(double errorM, bool* clamped) const;
    static double FreqAtten(const ModeBlock& block, double rateErrorMs);
    const ModeBlock& Block(int i) const { return *pModeBlock[i]; }
    const double* State() const { return m_otKalStateEstVec; }
    [[nodiscard]] int32_t AidMode() const { return iAidMode; }
    float NoiseRatio() const { return fNoiseRatio; }
    float LevelFloor(bool low, bool wipeOff) const;

private:
    [[nodiscard]] bool Glns() const;
    double Wavelength() const;

    int32_t iAidMode = 2;
    float fNoiseRatio = 0.0f;
    TpDspBase* pOwner;
    float fNoiseLow = 5.0f;
    float fNoiseHigh = 19.6f;
    float fLvlRefLow = 0.0f;
    float fLvlRefHigh = 0.0f;
    float m_floors[4] = {};
    float fLvlStep = 0.0f;
    uint32_t aulVlssBuf[10] = {};
    uint32_t ulVlssMinSum = 21000;
    double dMinPrompt = 2000.0000389254822;
    int32_t iPrevMode = 1;
    uint8_t ucCoh = 1;
    uint8_t ucVlssIdx = 0;
    uint16_t usInvalidCnt = 0;
    double dPowerScale = 0.0;
    double dUpdateS = 0.0;
    ModeBlock m_modes[3];
    // The blocks of coherent modes 2, 4 and 8, in that order.
    ModeBlock* pModeBlock[3] = {&m_modes[0], &m_modes[1], &m_modes[2]};
    int32_t iPrevQuantity = 0;
    double m_otKalStateEstVec[3] = {};
    uint32_t ulUpdates = 0;
    uint8_t bReinitLevel = 0;
};

struct TpDspCodeCarrIn {
    double code = 0.0;
    double carrierChange = 0.0;
    double rate = 0.0;
    double unc = 0.0;
    double rateUnc = 0.0;
    uint8_t valid[3] = {};
};

struct TpDspCodeCarrOut {
    double code = 0.0;
    double rate = 0.0;
    double unc = 1000000.0;
    double rateUnc = 1000000.0;
    uint8_t valid = 0;
};

class TpDspCodeCarrTrk : public TpUtlPatchBase {
public:
    TpDspCodeCarrTrk();
    virtual void Restart() { m_count = 1; }
    virtual void Init(const TpDspCodeCarrIn& in);
    virtual void Update(const TpDspCodeCarrIn& in, TpDspCodeCarrOut* out);
    uint32_t Count() const { return m_count; }

private:
    double m_smoothed = 0.0;
    double m_carrierRef = 0.0;
    double m_cov[3][3] = {};
    uint32_t m_count = 100000;
};

struct TpDspMultpthIn {
    float a = 0.0f;
    float b = 0.0f;
    float ss = 0.0f;
    uint8_t valid = 0;
};

struct TpDspMultpthOut {
    uint8_t flag = 0;
    float value = 0.0f;
    int32_t result = 0;
};

class TpDspDetMultpth : public TpUtlPatchBase {
public:
    TpDspDetMultpth();
    virtual void Reset();
    virtual void Update(const TpDspMultpthIn& in, TpDspMultpthOut* out);

private:
    uint8_t m_detect = 1;
    uint8_t m_latched = 0;
    uint32_t m_firstDetect = 0;
    float m_a[4] = {};
    float m_b[4] = {};
    uint32_t m_count = 0;
};
