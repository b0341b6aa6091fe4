// The CCR object: the acquisition signal-processing object of the search object's reacquisition,
// L, M and H acquisition and micro-bin states. It programs the channel for M1 correlation at
// the aided code and Doppler (zoomed or normal code window), keeps the carrier NCO on the aid
// every 200 ms, evaluates the chip's M1 reports and correlation vectors, reports energy to the
// search object and ends with a frequency stage that yields a full measurement and the
// frequency-bit verdict.
#pragma once

#include <cstdint>

#include "TpDspBase.h"
#include "TpHsmTimer.h"

class TpDspCcrnmm : public TpDspBase {
public:
    TpDspCcrnmm(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, uint8_t cohCode, uint32_t dwellMs, bool secondWord, uint32_t algo,
        bool aidOwner, bool useDopOffset);
    ~TpDspCcrnmm() override;

    // Coherent milliseconds of a coherent code for a satellite.
    static uint8_t CoherentMs(uint8_t code, bool sbas, bool glns, bool aligned);
    // The millisecond within the 20-ms bit of a trigger time.
    static uint8_t BitSlot(double triggerS);

    [[nodiscard]] virtual bool IsMode3() const { return m_bMode3 != 0; }
    virtual void UpdateNCO();
    virtual void StartCcr(double triggerS, double doppler);
    virtual void ReportM1IfAllowedB();
    virtual void ProgramCcr();
    virtual void ReportM1IfAllowedA();
    virtual void ReportM3(bool badFit);
    virtual void ReportEndOfSearch(char letter);
    [[nodiscard]] virtual bool ZoomReportAllowed(uint8_t snr) const;
    [[nodiscard]] virtual bool NormReportAllowed(uint8_t snr) const;
    [[nodiscard]] virtual bool MicroBinEarlyExit(bool* report);
    [[nodiscard]] virtual bool CheckCvPmm();
    virtual uint32_t GetCvPeak() const;
    [[nodiscard]] virtual bool CheckSnmm();
    [[nodiscard]] virtual bool SnrDecisionDiffers(uint8_t a, uint8_t b, bool normal) const;

    double GetNcoDoppler() const { return m_dNcoDoppler; }
    uint8_t GetCoh() const { return m_ucCoh; }
    const char* StateName() const;
    // For tests: the M1 state of the last cycle.
    void SetM1(uint8_t snr, uint16_t ncStat) { m_ucM1Snr = snr, m_usNcStat = ncStat; }

    static TpHsmState Ccr_initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState CcrProgram(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState CcrRunning(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState CcrRunningWide(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState CcrMode3(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState CcrWaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

private:
    static TpDspCcrnmm* Self(TpHsm* me) { return static_cast<TpDspCcrnmm*>(me); }
    const TpMeRspPckt* Response() const;
    [[nodiscard]] bool Lower() const;
    void End();
    void Energy();
    void EnterRunning(bool wide);
    void CycleFlagsClear();
    void RestartCycle();
    [[nodiscard]] bool BadStatWindow() const;
    void SearchEnd(char letter);

    uint16_t m_usDwellMs = 0;
    uint8_t m_bSecondWord = 0;
    uint8_t m_bUseDopOffset = 0;
    double m_dProgrammedDopplerOffsetPpb = 0.0;
    double m_dNcoDoppler = 0.0;
    TpHsmTimer m_otNcoTimer;
    float m_fQuellanMetric = 0.0f;
    uint8_t m_bMode3 = 0;
    uint8_t m_bWideDone = 0;
    uint8_t m_bCvSeen = 0;
    uint32_t m_ucCvType = 0;
    uint8_t m_bSnrSeen = 0;
    uint8_t m_bSearchEnd = 0;
    uint16_t m_usSwSnr = 0;
};
