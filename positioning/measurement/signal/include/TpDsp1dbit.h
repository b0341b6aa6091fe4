// The 1-D bit synchronisation object: keeps the channel on the aided Doppler, sums the chip's
// per-millisecond energy vectors over 300 ms blocks and places the data-symbol edge on the
// millisecond offset whose energy stands out, reporting each block as a signal measurement.
#pragma once

#include <cstdint>

#include "TpDsp2dbit.h"
#include "TpDspBase.h"

class TpDsp1dbit : public TpDspBase {
public:
    static constexpr uint32_t kCols = 20;
    static constexpr uint16_t kBlockMs = 300;

    TpDsp1dbit(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, bool aidOwner, bool bitNeeded);
    ~TpDsp1dbit() override;

    virtual void Start1dBit(double aidTime, double dop, TpDspBitParams& params);
    // 1 when the block placed the symbol edge well enough to end the search.
    [[nodiscard]] virtual int Report1dBit();
    virtual void Send1dBitCmd(const TpDspBitParams& params);
    virtual void Clear1dBit();

    // Columns in use for the satellite's symbol: 2 SBAS, 10 GLONASS, 20 otherwise.
    uint32_t Columns() const { return m_bSbas ? 2 : (m_bGlns ? 10 : 20); }

    const char* StateName() const;
    const TpDspBitParams& GetBitParams() const { return m_otBitParams; }
    float GetAcc(uint32_t i) const { return m_afBitAcc[i]; }
    uint16_t GetAccBlocks() const { return m_usAccBlocks; }
    uint16_t GetBlocks() const { return m_usBlocks; }
    const TpMeCorrPeak& GetEnergyVec() const { return m_otEnergyVec; }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Running(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

private:
    static TpDsp1dbit* Self(TpHsm* me) { return static_cast<TpDsp1dbit*>(me); }
    const TpMeRspPckt* Response() const;
    void EnterRunning();
    void OnResponse(TpHsm* me);

    TpMeCorrPeak m_otEnergyVec;
    TpDspBitParams m_otBitParams;
    float m_afBitAcc[kCols] = {};
    uint16_t m_usAccBlocks = 0;
    uint16_t m_usBlocks = 0;
    uint8_t m_bCmdSent = 0;
    uint8_t m_bBitNeeded = 0;
};
