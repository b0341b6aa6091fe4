// The tracking object: keeps one satellite in continuous carrier and code tracking on one
// channel. The chip closes the FLL, PLL and block-processing loops; this object programs them,
// starts the channel at its trigger time, then turns every tracking report (one a second) into
// a signal measurement and two data-bit blocks, judges lock, aiding and restarts, and sends
// code and carrier corrections back to the chip.
#pragma once

#include <cstdint>

#include "TpDspBase.h"
#include "TpDspCorrStore.h"
#include "TpDspCorrvec.h"
#include "TpMeAidParams.h"
#include "TpMeCmdPckt.h"
#include "TpMeDspFilter.h"
#include "TpMeSigMeas.h"
#include "TpMeViterbi.h"

// Loop parameters of a track.
struct TpDspTrkParams {
    uint8_t bDataStripped = 0;
    uint8_t ucFreqHz = 30;
    uint8_t ucParamA = 0;
    uint8_t ucParamB = 1;
    uint8_t ucParamC = 1;
    uint8_t ucParamD = 1;
    uint8_t ucParamE = 1;
    uint8_t ucAcqCoh = 5;
    uint8_t ucCopCohHssPwr = 0;
    float fFllBwHz = 9.0f;
    float fPllBwHz = 3.0f;
};

// One tracking report, decoded.
struct TrkRpt {
    // A freshly built record claims no LSS block and no valid HSS frequency. Reusing a record for
    // the next report would leave old flags, counts and bits in whatever fields that report does
    // not fill.
    uint8_t bLssBlock = 0;
    uint8_t bHssValid = 0;
    uint8_t ucWordIdx = 0;
    float fSigStrDBm = 0.0f;
    float fSnr = 1.0f;
    float fHssFreq = 3.0f;
    float fQuellans = 0.0f;
    float fTavrisk = 0.0f;
    float fFitIdx = 0.0f;
    uint32_t ePeakFitValidity = 4;
    uint8_t bResync = 0;
    // Borrowed pointer to the raw response; the record does not own the packet or free it, so a
    // copy of the record must not be read through this pointer after the packet has gone.
    const TpMeRspPckt* pRsp = nullptr;
    uint8_t bHL = 0;
    uint8_t bFreqOverride = 0;
    uint16_t usNumBits = 0;
    uint8_t ucWords = 0;
    uint8_t ucPbtWords = 0, ucPmgWords = 0, ucFbtWords = 0, ucFmgWords = 0;
    uint8_t ucPllLowMagCnt = 0, ucFllLowMagCnt = 0;
    uint8_t bFllWild = 0;
    float fFllFreq = 0.0f;
    float fPllFreq = 0.0f;
    uint8_t bFllUnlock = 0, bPllUnlock = 0;
    uint8_t bFreqIgnored = 0;
    uint32_t ulEarly = 0, ulPrompt = 0, ulLate = 0, ulHigh = 0, ulLow = 0;
    uint8_t ucCopCoh = 0;
    // Seven taps per vector, half of the 14 that TpDspCorrvec and TpDspCorrStore can hold, so
    // these fit both without any trimming.
    uint32_t alCv5ms[7] = {};
    uint32_t alCv20ms[7] = {};
    // Tells a vector that is absent from one whose taps are really zero, as alCv20ms is zero by
    // default in both cases.
    uint8_t bCv20Present = 0;
    uint8_t bSkewed = 0;
    // Room for 16 words of 32 bits, that is 512 bits, in each array. The word counts above are
    // 8-bit and could go up to 255, so they must be held to 16 before they index these arrays.
    uint32_t aulPbt[16] = {}, aulPmg[16] = {}, aulFbt[16] = {}, aulFmg[16] = {};
};

// Failure reasons of a track: which were judged (present) and which hold (value).
struct TpDspTrkFailFlags {
    // Two sets give three states: not judged, judged and clear, judged and set. A clear bit in
    // value means nothing until the same bit is set in present.
    TpUtlSet present;
    TpUtlSet value;
    // Both sets go together, so that a reason returns to not judged; clearing only value would
    // make an old verdict read as judged and clear.
    void Clear()
    {
        present.ClearAll();
        value.ClearAll();
    }
    void SetFlagValue(uint32_t n, bool on);
    // 21 letters and the terminator: '.' not judged, upper-case set, lower-case clear.
    void Text(char out[22]) const;
};

struct TpDspAidCheck {
    uint8_t bValid = 0;
    uint8_t bGood = 0;
    double dAidDoppler = 0.0;
    float fCodeErrChips = 0.0f;
    float fCodeErrDelays = 0.0f;
    TpMeAidParams aid;
    uint8_t bWindowOk = 0;
};

class TpDspTrk : public TpDspBase {
public:
    static constexpr uint32_t kAlgo = 8;
    static constexpr uint8_t kLevel = 119;

    // packedOpts: bits 0-1 the SBAS start offset in ms, bit 7 SBAS bit timing known.
    TpDspTrk(uint8_t svId, int8_t chan, uint8_t group, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, uint32_t optValue, bool aidOwner, uint8_t realign,
        uint8_t epochRecon, uint8_t firstAidBit, uint8_t packedOpts);
    ~TpDspTrk() override;

    uint32_t GetLongInterval() const override;

    // --- Lifecycle and programming ---
    virtual void InvalidateDataBits() { ReportEmptyDataBits(); }
    // Does nothing here; a derived class can override it.
    virtual void TrkHookA() { }
    virtual void OnTrackReport(const TpMeRspPckt& rsp);
    [[nodiscard]] virtual int ProcessTrack(
        const TpMeRspPckt& rsp, TrkRpt& rpt, TpDspFiltOut& out, TpMeSigMeas& meas);
    virtual void InitTrack();
    virtual void ProgramTrackLoops(const TpDspTrkParams& params);
    virtual void ParameterInitialization(const TpMeAidParams& aid);
    virtual void ReportEmptyDataBits();
    virtual void StartTrack(double trigTime, double doppler, const TpDspTrkParams& params);
    virtual void SendCmdPckt46(float freqHz, uint32_t count);
    virtual void TrkHookB() { }
    virtual int8_t FeedGlnsWipeoff(bool* known, bool* aligned);
    virtual void PostViterbi(uint8_t value);
    virtual void ApplyCorrections();
    virtual void UpdateAidingMode(const TrkRpt& rpt, TpUtlSet& outFlags);

    // --- Report steps ---
    void GetParametersFromRspPacket(const TpMeRspPckt& rsp, TrkRpt& rpt);
    void ReadLssBlock(TrkRpt& rpt);
    [[nodiscard]] int CollectDataBits(TrkRpt& rpt, TpMeDataBits& fll, TpMeDataBits& pll);
    void DetectLock(TrkRpt& rpt, TpMeDataBits& fll, TpMeDataBits& pll);
    void FillSigMeas(TpMeSigMeas& meas, const TrkRpt& rpt, TpDspFiltIn& in);

    // --- Corrections, aiding and correlation vectors ---
    void AddCorrection(uint32_t kind, double value);
    // A kind from 12 up gives 0.0 without touching the twelve-value array: kind 11 reads the last
    // value, kind 12 does not read at all. Since 0.0 can also be a stored correction, the result
    // alone does not show whether one is pending; ask HasCorrection for that.
    double GetCorrection(uint32_t kind) const { return kind < 12 ? m_otTrkCorr.values[kind] : 0.0; }
    // Looks only at the kind set, not at the value, so a correction of exactly 0.0 still counts as
    // present.
    [[nodiscard]] bool HasCorrection(uint32_t kind) const { return m_otTrkCorr.kinds.IsSet(kind); }
    uint32_t CarrierWordForDoppler(double d) const;
    void AidCheck(double dopplerProg);
    void SlaveChannelAiding();
    void BuildFilterInput(const TrkRpt& rpt, TpDspFiltIn& in);
    void ReadCorrVecs(TrkRpt& rpt);
    void ProcessCorrVecs(TrkRpt& rpt);
    void PeakFitReport(TrkRpt& rpt);
    void EvalCorrVecHistory(bool twentyMs, TpDspCvResult* out, float ss, int depthNom);

    [[nodiscard]] static int NominalDepth(float ss) { return TpDspNominalDepth(ss); }
    static float LsThreshold(float ss, uint32_t depth) { return TpDspLsThreshold(ss, depth); }
    // Least-squares form, taking three floats and giving 1, 2 or 3 for none, possible or likely
    // multipath. The overload below takes four, so the number of arguments alone picks the test,
    // and a dropped argument still compiles but runs the other one.
    [[nodiscard]] static int SetMultipathIndicator(float ss, float errLs, float fit)
    {
        return TpDspMultipathIndicatorLs(ss, errLs, fit);
    }
    [[nodiscard]] static int SetMultipathIndicator(
        float ss, float quellans, float tavrisk, float fit);
    // Differential decoding of the FLL bits, in place (most significant bit first).
    static void DecodeFllBits(uint32_t* words, uint16_t nbits, uint8_t* state);
    // The loop-program record of packet 12 for these parameters.
    TpMeTrkLoopParams LoopProgram(const TpDspTrkParams& params);

    // --- State, for the owner and tests ---
    const char* StateName() const;
    [[nodiscard]] bool IsFailed() const { return m_bFailed != 0; }
    [[nodiscard]] bool IsKill() const { return m_bKill != 0; }
    [[nodiscard]] bool IsAidingMode() const { return m_bAidingMode != 0; }
    uint16_t GetMissCnt() const { return m_usMissCnt; }
    int8_t GetFllUnlockCnt() const { return m_scFllUnlockCnt; }
    int8_t GetPllUnlockCnt() const { return m_scPllUnlockCnt; }
    uint8_t GetWaasLowCnt() const { return m_ucWaasLowCnt; }
    // This getter and the two below return references to live members, not snapshots; copy the
    // result if it must survive the next change of the track's state.
    const TpDspTrkParams& GetParams() const { return m_otTrkParams; }
    const TpDspTrkFailFlags& GetFailFlags() const { return m_otFailFlags; }
    const TpDspAidCheck& GetAidCheck() const { return m_otAidCheck; }
    [[nodiscard]] bool HasViterbiBuffer() const { return m_pViterbiBuf != nullptr; }
    uint16_t GetBlockCnt() const { return m_usBlockCnt; }
    int8_t GetGlnsBitIdx() const { return m_scGlnsBitIdx; }
    // Stores the value with no range check, so the caller must pass a valid index.
    void SetGlnsBitIdx(int8_t v) { m_scGlnsBitIdx = v; }
    float GetLastCodeAdj() const { return m_fLastCodeAdj; }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState TrackRunning(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState TrackWaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e);

private:
    // Unchecked downcast: the state handlers are static and get the object as a TpHsm, so they
    // must only be run on a TpDspTrk.
    static TpDspTrk* Self(TpHsm* me) { return static_cast<TpDspTrk*>(me); }
    void EnterRunning();
    void OnResponse();
    void LogFailFlags(const char* fmt);
    [[nodiscard]] bool IsCalm();
    double CarrierFreq() const;
    uint8_t SymbolMs() const;

    float m_fTotalAdjDelays = 0.0f;
    TpDspTrkParams m_otTrkParams;
    // The raw phase words hold 0 to 65535, whereas the phases in cycles below are doubles and can
    // hold fractions and negative values.
    uint16_t m_usLastPllPhase = 0, m_usLastFllPhase = 0;
    uint16_t m_usLssRptCnt = 0;
    double m_dPllPhaseCyc = 0.0, m_dFllPhaseCyc = 0.0;
    double m_dPrevPllPhaseCyc = 0.0;
    uint8_t m_bPllLocked = 0, m_bCphValid = 0, m_bCphReset = 0;
    float m_fCphVar = 0.0f;
    // Kept in the object and not in TrkRpt, so it lasts from one report to the next; differential
    // decoding of a block needs the bit that came before it.
    uint8_t m_ucFbtState = 0;
    // Signed 8-bit counters, so their range ends at 127.
    int8_t m_scFllUnlockCnt = 0, m_scPllUnlockCnt = 0;
    uint8_t m_ucLoopByte4 = 0, m_ucLoopByte5 = 1;
    uint8_t m_bFailed = 0;
    uint8_t m_bKill = 0;
    uint8_t m_bFirstAidBit = 0;
    uint16_t m_usMissCnt = 0;
    uint8_t m_bAidingMode = 0;
    uint16_t m_usAidingBlocks = 0;
    TpDspTrkFailFlags m_otFailFlags;
    // The kind set says which of the twelve values are meaningful, so both must be changed
    // together.
    TpDspCorrections m_otTrkCorr;
    float m_fLastCodeAdj = 0.0f, m_fPrevCodeAdj = 0.0f;
    TpDspAidCheck m_otAidCheck;
    TpMeMeasAidFilter* m_pAidFilterTrk = nullptr;
    uint8_t m_ucWaasLowCnt = 0;
    uint8_t m_ucViterbiBlkCnt = 0;
    double m_dWaasEphDecTime = 0.0;
    uint8_t m_bSbasBadBits = 0;
    // Starts at 1, so the first report after construction can be told from later ones.
    uint8_t m_bFirstReport = 1;
    uint8_t* m_pViterbiBuf = nullptr;
    int8_t m_scGlnsBitIdx = 0;
    uint16_t m_usBlockCnt = 0;
    // Has no default constructor, so the constructor must initialise it explicitly. It contains a
    // TpDspLssTrk, whose copying is deleted because of pointers into itself, and that makes the
    // whole tracking object non-copyable too.
    TpMeDspFilter m_otDspFilt;
    TpDspCorrStore m_otCorrStore;
    // Separate histories for the 5 ms and 20 ms vectors, so the two kinds are never summed
    // together. Capacity and taps are fixed at construction and must stay within 32 vectors and 14
    // taps, the size of the built-in arrays.
    TpDspCorrvec m_otCorrVec5ms;
    TpDspCorrvec m_otCorrVec20ms;
    // Validity is 0 at first, meaning not evaluated; the default position and error beside it are
    // placeholders until that changes.
    TpDspCvResult m_otCv5Eval;
    TpDspCvResult m_otCv20Eval;
    uint16_t m_usLastCv5Depth = 0;
    uint16_t m_usLastCv20Depth = 0;
};
