// The CW test object: one channel's step of the factory CW sweep. It fetches the next frequency
// offset from the test plan through its search object, programs the channel in CW mode there,
// starts it at the plan's chip time and waits for the chip's three results: the HSS frequency
// report (which becomes one measurement for the plan: calibrated level, frequency, validity),
// the end of the memory dump and the end of the IQ dump. All three in, it reports energy found
// and waits to be deleted; a channel timeout reports no energy instead.
#pragma once

#include <cstdint>

#include "TpDspBase.h"

class TpDspCW : public TpDspBase {
public:
    static constexpr uint32_t kAlgo = 28;
    static constexpr uint8_t kLogLevel = 119;
    // Full CW steps with and without the GPS flag, and the short ones below 1000 integrations.
    static constexpr uint8_t kGpsFullStep = 93;
    static constexpr uint8_t kGlnsFullStep = 73;
    static constexpr uint8_t kGpsShortStep = 23;
    static constexpr uint8_t kGlnsShortStep = 18;
    static constexpr uint32_t kEramSamples = 400;
    // Results received (bits of the done set).
    static constexpr uint32_t kDoneHss = 1;
    static constexpr uint32_t kDoneMemDump = 2;
    static constexpr uint32_t kDoneIqDump = 3;
    // The calibration of measured to true levels (dBm).
    static constexpr int kCalPoints = 22;
    static const float kCalMeasured[kCalPoints];
    static const float kCalTrue[kCalPoints];
    static const float kIdentityMeasured[2];
    static const float kIdentityTrue[2];
    // The window of raw levels the calibration covers (its ends widened by 0.75 dB).
    static constexpr float kLowBound = -143.95f;
    static constexpr float kHighBound = -119.05f;
    static constexpr float kOverloadLevel = 2000.0f;

    TpDspCW(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, bool aidOwner);
    ~TpDspCW() override;

    // Raw level (dBm) to the calibrated level; the index of the table point used (0 at both
    // ends) when asked.
    virtual float CwSigStrAdj(float raw, int* index = nullptr);

    [[nodiscard]] bool IsDone(uint32_t bit) const { return m_otDone.IsSet(bit); }
    [[nodiscard]] bool IsAllDone() const;
    float GetCohScale() const { return m_fCohScale; }
    uint8_t GetCohMs() const { return m_ucCohMs; }
    uint8_t GetStep() const { return m_ucStep; }
    [[nodiscard]] bool IsCwOutput() const { return m_bCwOutput != 0; }
    // The process-wide record that the calibration tables passed their one-time check.
    [[nodiscard]] static bool TablesChecked() { return bCwTablesValid != 0; }
    static void ForgetTableCheckForTest() { bCwTablesValid = 0; }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Running(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

private:
    void StartStep();
    void OnResponse(TpHsm* me);
    void OnHssFreq(TpHsm* me, const TpMeRspPckt& rsp);
    void OnAcqRegister();
    void OnMemDump(TpHsm* me);
    void OnIqDump(TpHsm* me, const TpMeRspPckt& rsp);
    void CheckAllDone(TpHsm* me);

    static uint8_t bCwTablesValid;

    float m_fCohScale = 1.0f;
    uint8_t m_ucCohMs = 1;
    TpUtlSet m_otDone;
    uint8_t m_ucStep = 0;
    uint8_t m_ucCopCoh = 1;
    uint32_t m_ulNumEramSamps = kEramSamples;
    uint8_t m_bCwOutput = 0;
};
