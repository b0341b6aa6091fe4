// The power-managed (PMM) tracking object: the channel runs a short track program of the
// correlation time once per report interval; each interval's float mini correlation vector,
// HSS frequency report and M1 statistics window become one signal measurement (level,
// Doppler, code peak, integrated carrier phase) for the measurement aid filter. Three weak
// intervals in a row end the track.
#pragma once

#include <cstdint>

#include "TpDspBase.h"
#include "TpDspFltApprox.h"

class TpDspPmmTrk : public TpDspBase {
public:
    static constexpr float kWeakDbm = -150.0f; // below: no Doppler, no code peak
    static constexpr uint16_t kWeakLimit = 3;

    TpDspPmmTrk(uint8_t svId, int8_t chan, uint8_t group, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, bool aidOwner, uint16_t reportMs, uint16_t corrMs);
    ~TpDspPmmTrk() override;

    uint32_t GetLongInterval() const override;
    virtual void StartPmmTrack(double trigger, double dop, uint8_t* cohMs);
    virtual void ProgramPmmBlock();
    // Builds and reports one measurement; true when the track is lost.
    [[nodiscard]] virtual bool ProcessPmmReport();

    const char* StateName() const;
    uint8_t GetCohMs() const { return m_ucCohMs; }
    uint16_t GetNonCoh() const { return m_usBlocks; }
    uint16_t GetCorrTimeRounded() const { return m_usCorrTimeRounded; }
    uint16_t GetWeakCount() const { return m_usWeakCnt; }
    uint32_t GetCvFitStatus() const { return m_ulCvFitStatus; }
    double GetCarPhaseM() const { return m_dCarPhaseM; }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Running(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

private:
    static TpDspPmmTrk* Self(TpHsm* me) { return static_cast<TpDspPmmTrk*>(me); }
    void AidedStart();
    void OnResponse(TpHsm* me);

    TpDspDetMultpth m_otDetMultpth;
    uint8_t m_ucCohMs = 0;
    uint8_t m_ucCohPattern = 0;
    uint8_t m_bReawaitCv = 0;
    uint16_t m_usBlocks = 0;
    uint16_t m_usWeakCnt = 0;
    uint16_t m_usCorrelationTime = 0;
    uint16_t m_usCorrTimeRounded = 0;
    uint32_t m_ulCvFitStatus = 4;
    uint8_t m_bNewCv = 0;
    float m_ulCvMetric = 0.0f; // model error of the latest good fit, kept as the 32-bit float it is
    double m_dCarPhaseM = 0.0;
    double m_dPrevTimeS = 0.0;
};
