// The binning object: searches one satellite on one channel by frequency bins. The chip sweeps
// the programmed bins around the aided Doppler and reports the best peak of each; the object
// keeps the best two, then (except in the LSS bin mode, which ends at the coarse stage) zooms
// in on the winner in two code-zoom ranges around a sub-coherent stage, checks for a second,
// earlier correlation peak that would mean a false lock, and reports a full measurement with
// bit alignment. SBAS satellites end with two half-symbol frequency searches instead.
#pragma once

#include <cstdint>

#include "TpDspBase.h"

class TpDspBinwmm : public TpDspBase {
public:
    static constexpr uint16_t kCvValues = 70;

    TpDspBinwmm(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, uint32_t binMode, bool aidOwner, double* codeOut = nullptr);
    ~TpDspBinwmm() override = default;

    // Bin class of a bin mode (4 and an assertion for a mode outside 1..10).
    static uint8_t GetBinClass(uint32_t mode);
    // Algorithm id a bin mode starts with.
    static uint32_t AlgoOfMode(uint32_t mode);
    // Frequency offset of bin i in frequency steps: 0, +1, -1, +2, -2, ...
    static int8_t BinOffset(uint32_t i);

    // Programs the binning of the channel; returns the bin time in ms.
    virtual uint32_t ProgramBinning();
    virtual void ProcessBitHist(const TpMeRspPckt& rsp);
    virtual void ProcessFineFreq(const TpMeRspPckt& rsp);
    virtual void ReportEndOfBinSearch(uint8_t index, uint8_t snr);
    virtual void UpdateBinFlags();
    virtual void RptCoarse();
    virtual void EarlyCoarseM1NormalReport();
    virtual void ReportFullBinning(bool badFit);
    virtual void ReportSbasHss();
    // Second, earlier correlation peak tests of the zoom stages (1: a peak strong enough).
    virtual uint8_t TestSecondPeakG(const TpMeRspPckt& rsp);
    virtual uint8_t TestSecondPeakE(const TpMeRspPckt& rsp);
    // SNR of the correlation value at index against the noise outside +-25 values around it.
    virtual uint8_t CalculateMode1Snr(uint16_t index, uint32_t magSum, uint32_t pwrSum, bool* ok);

    // Operations on the correlation vector of the last 0x2120 report.
    static uint16_t PeakIndex(const uint16_t* values, uint16_t n);
    static void ZeroRange(uint16_t* values, uint16_t n, uint16_t centre, uint16_t halfWidth);
    void ClampRange(uint16_t centre, uint16_t left, uint16_t right, uint16_t* from, uint16_t* to);
    void RangeSums(uint16_t centre, uint16_t left, uint16_t right, uint32_t* sum, uint32_t* sumSq,
        uint32_t* count);
    uint16_t MainPeak() const { return PeakIndex(m_ausCv, m_usCvLen); }
    uint16_t SecondPeak(uint16_t main) const;

    // State, for the owner and tests.
    uint32_t GetBinMode() const { return m_ulBinMode; }
    uint8_t GetBestIndex() const { return m_ucContinueFrom; }
    uint8_t GetBestSnr() const { return m_ucMaxSnr; }
    uint8_t GetSecondIndex() const { return m_ucMaxPos2; }
    uint8_t GetSecondSnr() const { return m_ucSnr2; }
    uint8_t GetLastBin() const { return m_ucLastBin; }
    [[nodiscard]] bool IsRetrying() const { return m_bRetryBin != 0; }
    uint16_t GetRetryCount() const { return m_usRetryBinCnt; }
    uint8_t GetMultiPeak() const { return m_ucMultiPeak; }
    double GetBinStep() const { return m_dBinStep; }
    const char* StateName() const;
    void SetAlgo(uint32_t algo) { m_ulAlgo = algo; }

    static TpHsmState Binwmm_initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Running(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Coarse(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Mode1Range1(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Subcoherent(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Mode1Range2(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Mode3(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WassHss1(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WassHss2(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

private:
    static TpDspBinwmm* Self(TpHsm* me) { return static_cast<TpDspBinwmm*>(me); }
    const TpMeRspPckt* Response() const;
    void CoarseBinReport(const TpMeRspPckt& rsp);
    double DopplerOfInc(uint32_t inc) const;
    uint32_t IncOfBin(uint8_t index) const;
    void NoEnergyAndWait();
    // The zoom stages' shared responses; true when the response was one of them.
    [[nodiscard]] bool ZoomResponse(const TpMeRspPckt& rsp);
    void ZoomCycleEnd(bool range2);
    void EnterZoomStage();
    void SendHss(uint8_t second);
    void PostFreqBit();

    uint32_t m_ulBinMode = 0;
    uint16_t m_usBinMs = 0;
    uint8_t m_ucContinueFrom = 0;
    uint8_t m_ucMaxSnr = 0;
    uint8_t m_ucMaxPos2 = 0;
    uint8_t m_ucSnr2 = 0;
    uint8_t m_ucLastBin = 0;
    uint8_t m_bTrigSeen = 0;
    uint8_t m_bEarly = 0;
    uint8_t m_ucMultiPeak = 0;
    uint8_t m_bRetryBin = 0;
    uint16_t m_usRetryBinCnt = 0;
    uint32_t m_ulPeakSnrThresh = 7;
    int16_t m_sBinNc = 0;
    uint32_t m_ulFreqStep = 0;
    uint16_t m_ausCv[kCvValues] = {};
    uint16_t m_usCvLen = 0;
    TpMeCorrPeak m_otEnergyVec;
    TpMeBinPeak m_otBitHist;
    uint32_t m_ulFineFreq = 0;
    TpMeM3Snr m_otHss1;
    float m_fHss1PkPos = 0.0f;
    double* m_pCodeOut = nullptr;
    double m_dBinStep = 0.0;
};
