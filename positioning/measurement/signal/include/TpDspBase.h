// The common base of every per-channel signal-processing object: what they all keep about
// their channel (time base, trigger, block counts, the last correlator reports), the response
// cycle bookkeeping, the channel-programming packets, the reports to the search object and the
// acquisition manager, and the shared numeric tools (peak fits, noise model, signal strength,
// fixed-point logarithms). A DSP object lives in its search object's storage and never frees
// itself.
#pragma once

#include <cstdint>

#include "TpHsmActive.h"
#include "TpHsmTimer.h"
#include "TpMeRspPckt.h"
#include "TpMeSigMeas.h"
#include "TpUtlSet.h"

class TpMeAsicCfg;
class TpMeAsicPcktCtx;
class TpMeEvtRouter;
class TpMeMeasAidFilter;
class TpMeSrchObjServices;
class TpUtlSlogOutput;
struct TpMeAidParams;

// Threshold record of a system: entries 2-3 feed the tracking programming, 4 and 5 are the
// FLL and PLL signal-strength thresholds (dBm), 6 and 7 the frequency-difference thresholds.
struct TpDspSysParams {
    float v[8];
};

// Peak-fit results.
enum : uint32_t {
    TP_PEAKFIT_NONE = 0,
    TP_PEAKFIT_OK = 1,
    TP_PEAKFIT_EDGE = 2,      // the largest value is the first or the last element
    TP_PEAKFIT_NO_POINTS = 3, // one edge has no points
    TP_PEAKFIT_BAD_SLOPE = 4, // zero slope, or the position lies outside [0, n]
    TP_PEAKFIT_DEGENERATE = 5,
    TP_PEAKFIT_OK_BY_LSS = 6,
};

class TpDspBase : public TpHsmActive {
public:
    static constexpr uint8_t kLevel = 119;
    static constexpr uint8_t kQueue = 4;
    static constexpr uint32_t kChanTimeoutMs = 5000;

    // Instance = channel. soIdx < 0 marks a partner object (-99 standing for index 0).
    TpDspBase(TpHsmStateHandler initial, uint8_t svId, int8_t chan, bool bat, uint8_t group,
        bool aidOwner, int8_t soIdx, TpMeEvtRouter* router, TpMeMeasAidFilter* aidFilter,
        TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip, const TpUtlSet& sigSet,
        uint8_t aux0 = 0, uint8_t aux1 = 0, uint8_t aux2 = 0);
    ~TpDspBase() override;
    TpDspBase(const TpDspBase&) = delete;
    TpDspBase& operator=(const TpDspBase&) = delete;

    // The derived constructor's last step: start on the member ring (priority = channel) and
    // register under the channel with the event router.
    void StartAndRegister();
    // Ends the object's chip use and leaves the router; a second run only logs.
    void Shutdown();

    // --- Channel group ---
    virtual void ApplyChannelGroup();

    // --- Reports of the chip (each clears its awaited bit first) ---
    virtual void Egy0MiniCvZoom(const TpMeRspPckt& rsp);
    virtual void Egy0MiniCvNormal(const TpMeRspPckt& rsp);
    virtual void ProcessM1Stat(const TpMeRspPckt& rsp);
    virtual uint8_t ProcessSNR(const TpMeRspPckt& rsp);
    virtual TpMeCorrPeak ProcessEnergyVector(const TpMeRspPckt& rsp);
    virtual void ProcessEgy0MiniCv(const TpMeRspPckt& rsp);
    virtual uint32_t ProcessEgy0MiniCvFloat(const TpMeRspPckt& rsp, float* modelError);
    virtual void ProcessHssFreq(const TpMeRspPckt& rsp);
    virtual void ProcessFullZoomCv(const TpMeRspPckt& rsp);
    // The zoom vector's log line (level 95): fit, then the values.
    void LogZoomVector(float peak, const uint32_t* values, int n) const;
    // The intermediate sums and the estimate of an M1 SNR estimator (level 143).
    struct TpDspSnrSteps {
        uint32_t peakSum;
        uint32_t removed;
        uint64_t removedSq;
        uint64_t mag;
        uint64_t pwr;
        uint32_t mean;
        uint32_t meanSq;
    };
    void LogSnrSteps(const char* name, const TpDspSnrSteps& steps) const;
    void LogSnrEstimate(const char* name, double var, uint32_t stdev, int64_t s, uint32_t e) const;
    // The aid filter's aid of the satellite at the target time, asked by every M1 report.
    void AskAidOfReport();
    void LogReportTimes(double measTime, double halfDwell) const;
    virtual double ProcessChanTime(const TpMeRspPckt& rsp);
    virtual void ProcessTrig(const TpMeRspPckt& rsp);

    // --- Alignment ---
    [[nodiscard]] virtual int ResetAlignment();
    virtual void CheckAlignment(
        double timeStamp, bool bitsAligned, bool bitsKnown, uint16_t blocksPerInterval);

    // --- Algorithm reports ---
    // The algorithm reports to the measurement side, with compact records 10 and 11.
    virtual void LogAlgoStart(const TpMeAidParams* aid);
    virtual void LogAlgoEnd();
    // Where the compact records go (null: the process's own output).
    void SetSlogOutput(TpUtlSlogOutput* output) { m_pSlogOut = output; }
    uint8_t LogId() const;
    [[nodiscard]] bool IsZoom() const { return m_bZoom != 0; }

    // --- Integration patterns ---
    virtual uint32_t GetCohPatternB(bool flag, uint8_t cohMs) const;
    virtual uint32_t GetCohPatternA(bool flag, uint8_t cohMs) const;
    static uint8_t DecodeCohPattern(uint32_t code);

    // --- M1 SNR estimators and reports ---
    virtual uint8_t CalculateMode1SnrNorm(bool* negVar, uint32_t* mean, uint32_t* meanSq);
    virtual uint8_t CalculateMode1SnrZoom(bool* negVar, uint32_t* mean, uint32_t* meanSq);
    virtual void ReportM1Normal(bool bitTimingTrusted);
    virtual void ReportM1Zoom(bool bitTimingTrusted, bool multipath);

    // --- Services of the owner ---
    virtual uint32_t GetLongInterval() const;
    [[nodiscard]] bool HasFirstFix() const;
    [[nodiscard]] bool QueryAcqMgr() const;
    void SetEndFlag() { m_bEndFlag = 1; }
    [[nodiscard]] bool GetEndFlag() const { return m_bEndFlag != 0; }

    // --- Response cycle ---
    [[nodiscard]] bool IsCycleComplete()
    {
        if (m_usAwait != 1)
            return false;
        m_usAwait = 0;
        return true;
    }
    void StartCycle() { m_usAwait = 1; }
    // One pair per awaited response, in bit order (bit 0 is the open cycle itself).
    void SetAwait1() { SetAwaitBit(1); }
    void ClearAwait1() { ClearAwaitBit(1); }
    void SetAwait2() { SetAwaitBit(2); }
    void ClearAwait2() { ClearAwaitBit(2); }
    void SetAwait3() { SetAwaitBit(3); }
    void ClearAwait3() { ClearAwaitBit(3); }
    void SetAwait4() { SetAwaitBit(4); }
    void ClearAwait4() { ClearAwaitBit(4); }
    void SetAwait5() { SetAwaitBit(5); }
    void ClearAwait5() { ClearAwaitBit(5); }
    void SetAwait6() { SetAwaitBit(6); }
    void ClearAwait6() { ClearAwaitBit(6); }
    void SetAwait7() { SetAwaitBit(7); }
    void ClearAwait7() { ClearAwaitBit(7); }
    void SetAwait8() { SetAwaitBit(8); }
    void ClearAwait8() { ClearAwaitBit(8); }
    void SetAwait9() { SetAwaitBit(9); }
    void ClearAwait9() { ClearAwaitBit(9); }
    void SetAwait10() { SetAwaitBit(10); }
    void ClearAwait10() { ClearAwaitBit(10); }
    void SetAwait11() { SetAwaitBit(11); }
    void ClearAwait11() { ClearAwaitBit(11); }
    uint16_t GetAwait() const { return m_usAwait; }
    void ArmChanTimeoutDefault() { ArmChanTimeout(kChanTimeoutMs); }
    void ArmChanTimeout(uint32_t ms);
    // The channel timeout after a response: that many blocks and 1500 ms.
    void ArmChanTimeoutBlocks(uint32_t blocks) { ArmChanTimeout(blocks * m_usBlockMs + 1500u); }
    // The final state of a DSP object, traced under its own state name: it takes its entry and
    // exit and leaves every other event to the top state until the search object deletes it.
    static TpHsmState WaitToBeKilled(TpHsm* me, const TpHsmEvent* e, const char* traceName);

    // --- Reports to the search object and the acquisition manager ---
    void SendStop();
    void ReportNoEnergy();
    void ReportEnergyFound(uint8_t par);
    void PostToSo(uint8_t sig, uint8_t par);
    void ReportSeqError();
    void ReportBadBitAlign();
    void ReportM1Snf(uint8_t par);
    void ReportEndOfBin(uint8_t par);
    void SetDspMeas(const TpMeSigMeas& meas);

    // --- Channel programming ---
    virtual void ProgramM1Normal(uint8_t cohMs, uint16_t nonCoh, double dop);
    virtual void ProgramM1Zoom(uint8_t cohMs, uint16_t nonCoh, double dop, bool longDwell);
    virtual void ProgramTrack(uint8_t cohMs, uint16_t nonCoh, uint8_t word9, double dop);
    virtual void ProgramCw(uint8_t cohMs, uint8_t step, uint16_t nonCoh, double dop, bool flag);
    uint32_t CarrierNcoInc(double dop) const;
    uint32_t CodeNcoInc(bool zoom, double dop, bool glnsRate) const;
    float CarrierIncToFreq(uint32_t inc) const;

    // --- Noise model and signal strength ---
    float SnrToSigStr(uint8_t cohMs, uint16_t nonCoh, uint8_t snr) const;
    static float DbmToPower(float dbm, float factor);
    float GetNoiseTableValue(uint8_t cohMs, int index) const;
    float CompensateNoisePwrForBlanking(float noise) const;
    float GetM3Snr(float magnitude, uint8_t cohMs, uint16_t eramSamples, uint8_t copCoh, int index,
        bool compensate) const;
    float ScaledNoise(float a, uint8_t cohMs, float n, int index) const;
    float M1StatToSigStr(
        float statistic, uint8_t cohMs, uint32_t sum, uint32_t count, bool flag) const;
    void InitNoiseConstants();
    float GetNoiseK0() const { return m_afNoiseK[0]; }
    float GetNoiseK1() const { return m_afNoiseK[1]; }
    float GetNoiseK2() const { return m_afNoiseK[2]; }
    float GetNoiseK3() const { return m_afNoiseK[3]; }
    static float NoiseTableDefault(uint8_t cohMs, int index);
    static float NoiseTableClk(uint8_t cohMs, int index);

    // --- Time helpers ---
    struct SplitTime {
        double ms;
        double rest;
    };
    static SplitTime SplitTimeMs(double t);
    // The aid's code time: the chip time a block started now lines up with.
    static double GetAidTime(const TpMeAidParams& aid);
    static double WrapToInt32Range(double x);
    double BitOffsetToTime(uint8_t offsetMs, double dop) const;
    static uint32_t SaturateU16(uint32_t v) { return v > 0xFFFF ? 0xFFFF : v; }
    double GetSampleRate() const;
    float GetSamplesPerChip() const;

    // --- Shared numeric tools (no object) ---
    static uint32_t PeakFit(
        const uint32_t* v, uint32_t n, uint32_t halfWidth, float* pos, float* peak, float* slope);
    static float QuellansMetric(const uint32_t* v, uint32_t n, float pos, float peak, float slope);
    static float TavriskMetric(const uint32_t* v, uint32_t n, float pos, float peak, float slope);
    static float LeastSquaresTriangleFit(const uint32_t* v, uint32_t n, float* pos);
    static uint32_t ElPkDetect(const uint32_t* v, uint32_t n, uint32_t k, float* pos);
    static uint32_t NormalizeClz(uint32_t* v);
    [[nodiscard]] static int32_t Log2Q8(uint32_t v);
    [[nodiscard]] static int32_t DbQ8(uint32_t v);
    static float RatioToDbm(uint32_t a, uint32_t b);
    static float RatioToDbm16(uint32_t a, uint32_t b);
    static float SnrToDbm(float r, uint32_t b);
    static double RatioToDbmD(double a, double b);
    static float RatioToDbmF(float a, float b);
    static uint16_t PackFloat16(uint32_t v);
    static float Frac(double x);
    static uint32_t FracToU32(double x);
    static float FastSqrt(float x);
    float ComputeBitContrast(const float* v, uint32_t n) const;
    static float Interpolate(float x, const float* xs, const float* ys, uint32_t n, bool root);
    float DumpCorrVecs(const uint32_t* v, uint32_t n, float pos, float peak, float slope) const;

    // --- State, for derived objects and tests ---
    uint8_t GetSvId() const { return m_ucSvId; }
    int8_t GetChan() const { return m_scChan; }
    uint32_t GetAlgo() const { return m_ulAlgo; }
    uint8_t GetPrn() const { return m_ucPrn; }
    uint8_t GetBitMs() const { return m_ucBitMs; }
    int8_t GetGlnsK() const { return m_scGlnsK; }
    [[nodiscard]] bool IsSbas() const { return m_bSbas != 0; }
    [[nodiscard]] bool IsGlns() const { return m_bGlns != 0; }
    [[nodiscard]] bool IsAlive() const { return m_bAlive != 0; }
    TpMeMeasAidFilter* GetAidFilter() const { return m_pAidFilter; }
    [[nodiscard]] bool IsHeldMeas() const { return m_bHeldMeas != 0; }
    double GetTrigTime() const { return m_dTrigTime; }
    double GetTimeStamp() const { return m_dTimeStampSecs; }
    double GetHsDf() const { return m_dHsDf; }
    uint32_t GetEpCnt() const { return m_ulEpCnt; }
    uint32_t GetSysCnt() const { return m_ulSysCnt; }
    uint32_t GetCarrierInc() const { return m_ulCarrierInc; }
    uint32_t GetCodeInc() const { return m_ulCodeInc; }
    float GetPkPos() const { return m_fPkPos; }
    float GetFitErr() const { return m_fFitErr; }
    uint32_t GetPeakFitResult() const { return m_otPeakFitValidResult; }
    uint8_t GetM1Snr() const { return m_ucM1Snr; }
    uint16_t GetMaxPos() const { return m_usMaxPos; }
    uint16_t GetNcStat() const { return m_usNcStat; }

protected:
    TpMeAsicCfg* Cfg() const;
    void SetAwaitBit(unsigned n) { m_usAwait = static_cast<uint16_t>(m_usAwait | (1u << n)); }
    void ClearAwaitBit(unsigned n) { m_usAwait = static_cast<uint16_t>(m_usAwait & ~(1u << n)); }
    double CarrierHz() const;
    double NominalIfHz() const;
    void FillTimeBase(double hsClkHz, double secsPerTick, uint32_t refCount, double refTime);

    // Members (names as every DSP object knows them).
    uint8_t m_ucAux3 = 0;
    uint8_t m_ucAux0 = 0;
    uint8_t m_ucAux1 = 0;
    uint8_t m_ucAuxMode = 0;
    uint8_t m_bAuxFlag = 0;
    uint32_t m_ulAlgo = 0;
    int8_t m_scChan = 0;
    uint8_t m_ucSvId = 0;
    uint8_t m_ucGroup = 0;
    int8_t m_scSoIdx = 0;
    TpHsmTimer m_otChanTimer;
    const TpDspSysParams* m_pSysParams = nullptr;
    TpMeEvtRouter* m_pEvtRtr = nullptr;
    TpHsmEvent m_aotQueue[kQueue] = {};
    TpMeMeasAidFilter* m_pAidFilter = nullptr;
    TpMeSrchObjServices* m_pSrchObj = nullptr;
    TpMeAsicPcktCtx* m_pChip = nullptr;
    uint8_t m_bAlive = 0;
    uint8_t m_bProgrammed = 0;
    uint8_t m_bTrigFlagA = 0;
    uint8_t m_bTrigFlagB = 0;
    uint8_t m_bFirstBlock = 1;
    uint8_t m_bPrevBlockValid = 0;
    uint8_t m_bZoom = 0;
    uint8_t m_bM1Mode = 0;
    uint8_t m_bSbas = 0;
    uint8_t m_bGlns = 0;
    uint8_t m_bWipeOff = 0;
    uint8_t m_bBat = 0;
    uint8_t m_bWin13Ok = 0;
    uint8_t m_bWin17Ok = 0;
    uint8_t m_bZoomReported = 0;
    uint8_t m_bWin18Ok = 0;
    uint8_t m_bTrackLong = 0;
    uint8_t m_bTimeTagBitAligned = 0;
    uint8_t m_bDecodeQual = 0;
    uint8_t m_bNavQual = 0;
    uint8_t m_bGoodAidBit = 0;
    uint8_t m_bSeqOk = 1;
    uint8_t m_bAidOwner = 0;
    uint8_t m_bRegistered = 0;
    uint8_t m_bZoomCv = 0;
    uint8_t m_bHeldMeas = 0;
    double m_dTrigTime = -1.0;
    double m_dTimeStampSecs = 0.0;
    double m_dStartOffset = 0.0;
    double m_dHsDf = 0.0;
    double m_dCarrCycles = 0.0;
    float m_fPkPos = 0.0f;
    float m_fFitErr = 1000.0f;
    uint32_t m_otPeakFitValidResult = TP_PEAKFIT_NONE;
    uint16_t m_ausZoomCv[14] = {};
    uint16_t m_usZoomCvLen = 0;
    uint32_t m_ulMcvMax = 0;
    uint32_t m_ulMcvMaxIdx = 0;
    uint16_t m_ausMcv[6] = {};
    uint32_t m_ulZoomMax = 0;
    uint32_t m_ulZoomMaxIdx = 0;
    uint8_t m_ucCoh = 0;
    uint8_t m_ucM1Snr = 0;
    uint8_t m_ucStartFrac = 0;
    uint8_t m_ucM3Dlys = 0;
    uint8_t m_ucBitMs = 20;
    uint16_t m_usMaxPos = 0;
    uint16_t m_usMaxVal = 0;
    uint16_t m_usNcStat = 0;
    int16_t m_sAlignCnt = 0;
    uint16_t m_usAwait = 0;
    uint16_t m_usBlockMs = 0;
    uint16_t m_usFirstBlockMs = 0;
    int32_t m_lAlignRef = -1;
    uint32_t m_ulEpCnt = 0;
    uint32_t m_ulSysCnt = 0;
    uint32_t m_ulCarrierInc = 0;
    uint32_t m_ulCodeInc = 0;
    uint32_t m_ulLastHsClk = 0;
    uint32_t m_ulPwrSum = 0;
    uint32_t m_ulMagSum = 0;
    uint16_t m_usAgc = 0;
    uint8_t m_bBadFit = 0;
    TpUtlSet m_otSigSet;
    uint32_t m_ulOptValue = 0;
    TpMeM3Snr m_otM3Snr;
    uint32_t m_ulRsv60 = 60;
    int8_t m_scGlnsK = -8;
    float m_afNoiseK[4] = {};
    uint8_t m_bEndFlag = 0;
    uint8_t m_ucPrn = 255;
    TpUtlSlogOutput* m_pSlogOut = nullptr;
};
