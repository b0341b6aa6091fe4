// The BAT object: block tracking of a weak satellite on one channel. It programs the channel's
// loops for block tracking, collects the chip's 200-ms block reports (response 0x210E) into a
// one-second measurement block, turns each complete block into a signal measurement, two
// data-bit blocks and loop corrections, checks the data-bit alignment with the chip's energy
// vectors (response 0x2102), and ends by reporting no energy or bad bit alignment to its search
// object and waiting to be killed.
//
// A block report carries, after the fixed words 0-4 (time base, block fields, phase counters),
// the FLL rate word (word 2 bit 23), the correlation vector (7 F16 values in 4 words), the
// second vector (word 3 bit 31), the correlator powers (word 3 bit 23, 2 words), the present
// data-bit streams 4, 3, 2, 1 (word 2 bits 28, 29, 30, 31; block ms / symbol ms bits each), and
// last the entry word: bits 0-2 the report's number in the block (1..5), bit 4 the carrier-phase
// reset.
#pragma once

#include <cstdint>

#include "TpDspBase.h"
#include "TpDspCorrStore.h"
#include "TpMeDspFilter.h"
#include "TpMeRspPckt.h"
#include "TpMeSigMeas.h"
#include "TpUtlBitBuffer.h"
#include "TpUtlSet.h"

struct TpMeAidParams;

class TpDspBat : public TpDspBase {
public:
    static constexpr uint8_t kReports = 5;
    // Scale of the late-early power input and the 0.9 reduction of all power inputs; the chip
    // configuration carries neither yet, so the neutral values apply.
    static constexpr double kPowerFactor = 1.0;
    static constexpr bool kReducePowers = false;

    // Loop parameters of the object (filled from the aid).
    struct LoopPrm {
        uint8_t mode = 0;
        uint8_t fllPullIn = 30;
        uint8_t optA = 0;
        uint8_t optB = 1;
        uint8_t optC = 1;
        uint8_t optD = 1;
        uint8_t optE = 1;
        uint8_t coh = 1;
        uint8_t pattern = 1;
        float pllBw = 9.0f;
        float fllBw = 3.0f;
    };
    // What the power reference keeps of each report of a block.
    struct RptRecord {
        uint8_t pwr = 0;      // word 3 bits 0-7
        uint8_t amp = 0;      // word 3 bits 8-15
        uint8_t blkExp = 0;   // word 2 bits 16-20
        uint8_t pwrScale = 0; // word 2 bits 24-26
        uint8_t valid = 0;
    };
    // Content flags of the block being collected.
    enum : uint32_t {
        kFlagMaskF = 1, // stream 1: mask of the frequency-locked bits
        kFlagBitsF = 2, // stream 2: frequency-locked bits (transition coded)
        kFlagMaskP = 3, // stream 3: mask of the phase-locked bits
        kFlagBitsP = 4, // stream 4: phase-locked bits (SBAS: channel symbols)
        kFlagPowers = 5,
        kFlagHl = 6,
        kFlagFllRate = 7,
        kFlagCv2 = 8,
        kFlagNewBlock = 9,
    };

    TpDspBat(uint8_t svId, int8_t chan, uint8_t group, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, bool aidOwner);
    ~TpDspBat() override;

    virtual void OnBitResync() { ReportEpochCntReset(); }
    virtual void Reserved() { }
    // True when the channel must be killed for bad bit alignment.
    [[nodiscard]] virtual bool NavQualityTest();
    // True when the report completes a block.
    [[nodiscard]] virtual bool PacketBLK(const TpMeRspPckt& rsp);
    // True when the channel must end with a no-energy report.
    [[nodiscard]] virtual bool ProcessMeasurement(const TpMeRspPckt& rsp);
    virtual void Init();
    virtual void ResetBlock();
    virtual void ProgramLoops(const LoopPrm& p);
    virtual void InitFromAid(const TpMeAidParams& aid);
    virtual void ReportEpochCntReset();
    virtual void StartBat(double trigTime, double dop, const LoopPrm& p);
    virtual void ProgramFreqStep(float freqHz, uint8_t count);
    virtual void OnMeasurementEnd() { }
    virtual void ReportViterbi(uint16_t metric);
    // 1 good, 2 medium, 3 poor.
    static uint8_t ClassifyMeasQuality(float ss, float fitErrX1000, float peakOffset);
    // value << shift (all ones when bits would be lost or shift >= 32); value >> -shift for a
    // negative shift (0 from 32 on).
    static uint32_t ShiftSaturate(uint32_t value, int32_t shift);
    virtual void ClearReportRecords();
    virtual void ProgramPowerRef(float ss);

    // State, for the search object and tests.
    const char* StateName() const;
    const LoopPrm& GetLoopPrm() const { return m_otLoopPrm; }
    const TpUtlSet& GetBlkFlags() const { return m_otBlkFlags; }
    uint8_t GetNextRpt() const { return m_ucNextRpt; }
    uint8_t GetBitPos() const { return m_ucBitPos; }
    uint32_t GetEnergyBlocks() const { return m_ulEnergyBlocks; }
    [[nodiscard]] bool GetNavQual() const { return m_bNavQual != 0; }
    [[nodiscard]] bool GetTimeTagBitAligned() const { return m_bTimeTagBitAligned != 0; }
    uint32_t GetBitCount(uint8_t stream) const { return m_aulBitCnt[StreamIdx(stream)]; }
    float GetBlkI() const { return m_fBlkI; }
    float GetBlkQ() const { return m_fBlkQ; }
    [[nodiscard]] int32_t GetCv1(int i) const { return m_alCv1[i]; }
    uint8_t GetLossCntF() const { return m_ucLossCntF; }
    uint8_t GetLossCntP() const { return m_ucLossCntP; }
    uint8_t GetInvalidCnt() const { return m_ucInvalidCnt; }
    [[nodiscard]] bool HasViterbiMem() const { return m_pViterbiMem != nullptr; }

    static TpHsmState BAT_initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState BatRunning(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState BatWaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

protected:
    static uint8_t StreamIdx(uint8_t stream) { return static_cast<uint8_t>((4 - stream) & 3); }
    // The first words of a stream as most-significant-first words.
    void StreamWords(uint8_t stream, uint32_t* out, uint32_t words) const;
    double CarrierHzOf() const;
    void EnterRunning();
    void OnResponse(const TpMeRspPckt& rsp);

    TpUtlSet m_otBlkFlags;
    float m_fBlkI = 0.0f;
    float m_fBlkQ = 0.0f;
    uint32_t m_aulPow[5] = {};
    uint8_t m_ucPowAux = 0;
    uint32_t m_aulBitCnt[4] = {};
    alignas(4) uint8_t m_aucBits[4][64] = {};
    TpUtlBitBuffer m_aotBitBuf[4];
    uint8_t m_ucErrCntA = 0;
    uint8_t m_ucErrCntB = 0;
    int32_t m_alCv1[7] = {};
    int32_t m_alCv2[7] = {};
    uint8_t m_ucNextRpt = 1;
    RptRecord m_aotRpt[kReports];
    uint8_t m_bPhaseReset = 0;
    double m_dBlkStartNco = 0.0;
    TpMeDspFilter m_otDspFilt;
    TpDspCorrStore m_otCorrStore;
    uint8_t* m_pViterbiMem = nullptr;
    TpMeCorrPeak m_otEnergyVec;
    float m_afBitEnergy[20] = {};
    uint32_t m_ulEnergyBlocks = 0;
    uint8_t m_ucBitPos = 0;
    LoopPrm m_otLoopPrm;
    // The two fields of command 46 the loops program carries.
    uint8_t m_ucCmd46A = 0;
    uint8_t m_ucCmd46B = 1;

    // Measurement step.
    double m_dCarrPhase = 0.0;
    double m_dFllPhase = 0.0;
    uint16_t m_usLastCarrPhase = 0;
    uint16_t m_usLastFllPhase = 0;
    uint8_t m_bPhaseTrack = 0;
    float m_fPhaseVar = 0.0f;
    double m_dTrackStartNco = 0.0;
    double m_dTrackStartPhase = 0.0;
    double m_dPhaseAtBlock = 0.0;
    uint8_t m_ucLossCntF = 0;
    uint8_t m_ucLossCntP = 0;
    uint8_t m_ucDiffState = 0;
    uint8_t m_ucViterbiCnt = 0;
    uint8_t m_ucWeakSbasCnt = 0;
    uint16_t m_usWeakCnt = 0;
    uint8_t m_ucInvalidCnt = 0;
    uint8_t m_bFirstMeas = 1;
    double m_dBitsTime = 0.0;
};
