// The DSP filter block of the objects that measure continuously: turns one block's raw
// measurement into the reported one. Normal signals (HSS) take the chip's own peak fit,
// refined by the carrier-smoothed code after the first fix and watched by the multipath
// detector; low signals (LSS) take range, range rate and level from the low-signal track
// filter. It writes code peak, Doppler, signal strength and their uncertainties back into the
// measurement and returns code and carrier corrections for the chip's loops.
#pragma once

#include <cstdint>

#include "TpDspFltApprox.h"
#include "TpMeAidParams.h"
#include "TpMeSigMeas.h"
#include "TpUtlPatchBase.h"
#include "TpUtlSet.h"

class TpDspBase;
class TpMeMeasAidFilter;
class TpMeSrchObjServices;
struct TpDspSysParams;

// Input flag bits.
enum : uint32_t {
    TP_FILTIN_LSS = 1,
    TP_FILTIN_FORCED_WINDOW = 2,
    TP_FILTIN_FLL_LOCKED = 3,
    TP_FILTIN_PEAK_FIT = 5,
};
// Output flag bits.
enum : uint32_t {
    TP_FILTOUT_CODE = 1,
    TP_FILTOUT_CARRIER = 2,
    TP_FILTOUT_TERMINATE = 3,
    TP_FILTOUT_LSS = 4,
};

struct TpDspFiltIn {
    TpUtlSet flags;
    TpMeAidParams aid;
    uint8_t bHL = 0;
    float snr = 0.0f;
    float sqrtSnr = 0.0f;
    float acqFreqHz = 0.0f;
    float hssFreqHz = 0.0f;
    uint32_t lssPrompt = 0;
    uint8_t lssCoh = 2;
    int32_t lssHighLow = 0;
    int32_t lssLateEarly = 0;
    uint32_t spare = 0;
    double timeStamp = 0.0;
    uint8_t glns = 0; // the acquisition flag (recent motion) is clear
    uint8_t lssFlag = 0;
    double carrierPhase = 0.0;
    double prevPllPhase = 0.0;
    uint8_t pllLocked = 0;
    float quellans = 0.0f;
};

struct TpDspFiltOut {
    TpUtlSet flags;
    uint8_t bwCode = 0;
    float codeCorr = 0.0f;
    float loopBw = 0.0f;
    float carrCorr = 0.0f;
    TpUtlSet* failFlags = nullptr;
    uint8_t lssPeakValid = 0;
};

class TpMeDspFilter : public TpUtlPatchBase {
public:
    TpMeDspFilter(TpDspBase* dsp, const TpDspSysParams* params, TpMeMeasAidFilter* aidFilter,
        TpMeSrchObjServices* srchObj);

    virtual void Restart();
    virtual void InitLss(const TpDspLssTrkStart& start);
    virtual void ResetLss(TpDspLssTrkStart start, double timeFrac);
    virtual void ConfigureLss();
    virtual void Init(uint8_t svId, int8_t chan, double doppler);
    virtual void Setup(bool zoom, uint8_t cohMs, uint8_t pullInHz, uint16_t blockMs,
        uint32_t sampleRate, uint32_t timeFrac);
    virtual TpMeSigMeas Update(
        TpMeSigMeas& meas, const TpDspFiltIn& in, TpDspFiltOut* out, bool wipeOff);

    double Wavelength() const;
    double RangeAcc() const { return m_dRangeAcc; }
    [[nodiscard]] bool IsFirstUpdate() const { return m_bFirstUpdate != 0; }
    [[nodiscard]] bool IsCcReset() const { return m_bCcReset != 0; }
    TpDspLssTrk& LssTrk() { return m_otLssTrk; }

private:
    double CarrierHz() const;
    int8_t GlnsK() const;

    TpDspLssTrk m_otLssTrk;
    TpDspCodeCarrTrk m_otCodeCarrTrk;
    TpDspDetMultpth m_otDetMultpth;
    TpDspBase* m_dsp;
    const TpDspSysParams* m_pSysParams;
    TpMeMeasAidFilter* m_pAidFilter;
    TpMeSrchObjServices* m_pSrchObj;
    uint8_t m_bFirstUpdate = 1;
    uint8_t m_bCcReset = 1;
    uint32_t m_ulTimeFrac = 0;
    uint8_t m_ucCoh = 0;
    uint16_t m_usBlockMs = 0;
    uint32_t m_ulSampleRate = 0;
    uint8_t m_ucFreqHz = 0;
    uint8_t m_bZoom = 0;
    uint8_t m_ucSvId = 255;
    int8_t m_scChan = -1;
    double m_dRangeAcc = 0.0;
    double m_dCarrRange = 0.0;
    float m_fRangeRate = 0.0f;
    LssTrkOut m_lssOut;
    TpDspLssTrkStart m_lssStart;
    int32_t m_lssCode = 2;
};

// The tracking object's correction record: a kind set and twelve values.
struct TpDspCorrections {
    TpUtlSet kinds;
    double values[12] = {};
};
void ClearCorrections(TpDspCorrections* record);
