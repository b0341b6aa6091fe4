// The power-managed reacquisition object: one zoomed M1 search at the aided Doppler that the
// chip repeats once per report interval. It reports M1 energy to its search object once a
// burst's SNR reaches 7, and no energy after 14 bursts without it.
#pragma once

#include <cstdint>

#include "TpDspBase.h"

class TpDspPm1Reacq : public TpDspBase {
public:
    static constexpr uint16_t kMaxCycles = 14;

    TpDspPm1Reacq(uint8_t svId, int8_t chan, uint8_t group, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, bool aidOwner, uint16_t reportMs, uint16_t corrMs);
    ~TpDspPm1Reacq() override;

    uint32_t GetLongInterval() const override;

    // Correlation time rounded up to whole 20 ms.
    static uint16_t RoundCorrTime(uint16_t ms)
    {
        return static_cast<uint16_t>((ms + 19) / 20 * 20);
    }

    const char* StateName() const;
    uint8_t GetCohMs() const { return m_ucCohMs; }
    uint16_t GetNonCoh() const { return m_usBlocks; }
    uint16_t GetCycleCount() const { return m_usCycleCnt; }
    uint16_t GetCorrTimeRounded() const { return m_usCorrTimeRounded; }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Running(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

private:
    static TpDspPm1Reacq* Self(TpHsm* me) { return static_cast<TpDspPm1Reacq*>(me); }
    void AidedStart();
    void OnResponse(TpHsm* me);

    uint8_t m_ucCohMs = 0;
    uint16_t m_usBlocks = 0;
    uint16_t m_usCycleCnt = 0;
    uint16_t m_usCorrelationTime = 0;
    uint16_t m_usCorrTimeRounded = 0;
};
