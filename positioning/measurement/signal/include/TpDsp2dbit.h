// The bit-edge searches' common programming record, and the 2-D bit synchronisation
// object: for a weak satellite whose aided Doppler is not good enough, it sums the chip's
// per-row energy reports over a grid of 31 frequency offsets by the millisecond offsets of a
// data symbol (500 ms blocks), follows the receiver clock drift on the carrier NCO while it
// runs, and reports the frequency and symbol edge of the grid peak once it stands out.
#pragma once

#include <cstdint>

#include "TpDspBase.h"
#include "TpHsmTimer.h"

// Programming record of the bit synchronisation objects.
struct TpDspBitParams {
    uint16_t usMaxCycles = 0; // completed blocks after which the object gives up
    uint8_t ucCoh = 0;        // coherent integration, ms
    uint8_t ucMode = 0;       // 2-D search mode code (7 GLONASS, 9 otherwise)
    int32_t lFreqStep = 0;    // phase step between rows per coherent interval, 2^-25 cycle
};

class TpDsp2dbit : public TpDspBase {
public:
    static constexpr uint32_t kRows = 31;
    static constexpr uint32_t kCols = 20;
    static constexpr uint32_t kMaxMcv = 7;
    static constexpr uint16_t kBlockMs = 500;

    TpDsp2dbit(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, bool aidOwner, uint8_t energyParam, double lssBinTrigTime);
    ~TpDsp2dbit() override;

    virtual void Start2dBit(double aidTime, double dop, float dopUnc, TpDspBitParams& params);
    // 1 when the grid peak was accepted and reported.
    [[nodiscard]] virtual int Report2dBit();
    virtual void Send2dBitCmd(const TpDspBitParams& params);
    virtual void Accumulate2dBitRow(const TpMeRspPckt& rsp);
    virtual void AccumulateMiniCv(const TpMeRspPckt& rsp);
    virtual float GridPeakToSigStr(float gridPeak) const;
    virtual void ClearGrid();
    void UpdateCarrierDrift();

    // Columns in use for the satellite's symbol: 2 SBAS, 10 GLONASS, 20 otherwise.
    uint32_t Columns() const { return m_bSbas ? 2 : (m_bGlns ? 10 : 20); }
    // Row of a 2-D report's row code (0, 1, 2, 3, ... 30 -> 15, 16, 14, 17, ... 0).
    [[nodiscard]] static int RowOfCode(uint32_t code);

    const char* StateName() const;
    const TpDspBitParams& GetBitParams() const { return m_otBitParams; }
    // A sum of the grid (0 while the object holds no grid buffer).
    uint32_t GetGrid(uint32_t row, uint32_t col) const;
    uint16_t GetGridCycles() const { return m_usGridCycles; }
    float GetRowStep() const { return m_fRowStep; }
    float GetMcvSum(uint32_t i) const { return m_afMcvSum[i]; }
    uint8_t GetM3Dlys() const { return m_ucM3Dlys; }
    double GetProgDop() const { return m_dProgDop; }
    [[nodiscard]] bool HasGridBuffer() const { return m_p2dBitBuf != nullptr; }
    [[nodiscard]] bool IsTimeAdjusted() const { return m_bTimeAdjusted != 0; }
    double GetElapsed() const { return m_dElapsed; }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Running(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

private:
    static TpDsp2dbit* Self(TpHsm* me) { return static_cast<TpDsp2dbit*>(me); }
    const TpMeRspPckt* Response() const;
    void EnterRunning();
    void StartValues();
    void OnResponse(TpHsm* me);

    void AddToGrid(uint32_t row, uint32_t col, uint32_t value);

    TpDspBitParams m_otBitParams;
    // The grid of energy sums, kRows x kCols 32-bit sums row by row, in the chip
    // configuration's shared 2-D buffer; none free, no search.
    uint8_t* m_p2dBitBuf = nullptr;
    uint16_t m_usGridCycles = 0;
    float m_fRowStep = 0.0f;
    float m_afMcvSum[kMaxMcv] = {};
    float m_fDopUnc = 0.0f;
    uint8_t m_ucEnergyParam = 0;
    TpHsmTimer m_otBitTimer;
    double m_dElapsed = 0.0;
    double m_dLssBinTrigTime = 0.0;
    double m_dProgDop = 0.0;
    uint8_t m_bTimeAdjusted = 0;
};
