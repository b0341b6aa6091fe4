// The binning object's programming, its coarse-bin bookkeeping, its state machine, the
// second-peak tests of the zoom stages and its final reports.
#include "TpDspBinwmm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "TpUtlMath.h"

namespace {

const char kModule[] = "tpdsp_binwmm";

// Equals 2 to the power -25. The reports multiply a signed chip word by 1000 and by this factor to
// get hertz, so about 33554 counts make one hertz.
constexpr double kTwoM25 = 1.0 / 33554432.0;

} // namespace

// The mode, algorithm and output pointer are stored before StartAndRegister because the Coarse
// entry action, through ProgramBinning, reads all three. codeOut stays owned by the caller and may
// be null. It is written again on each programming with algorithm 3, so the target has to outlive
// this object.
TpDspBinwmm::TpDspBinwmm(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
    const TpUtlSet& sigSet, uint32_t binMode, bool aidOwner, double* codeOut)
    : TpDspBase(&Binwmm_initial, svId, chan, false, 0, aidOwner, soIdx, router, aidFilter, srchObj,
        chip, sigSet)
{
    CheckHook(0x4111);
    m_bZoom = 0;
    m_pCodeOut = codeOut;
    m_ulBinMode = binMode;
    m_ulAlgo = AlgoOfMode(binMode);
    StartAndRegister();
}

// Out-of-range modes quietly map to algorithm 0 here, whereas GetBinClass asserts on them. The
// table is not monotonic: mode 6 gives 25 while mode 9 gives 6, so algorithm numbers cannot be
// compared as if they were modes.
uint32_t TpDspBinwmm::AlgoOfMode(uint32_t mode)
{
    static const uint32_t kAlgo[11] = {0, 1, 2, 3, 4, 5, 25, 26, 27, 6, 29};
    return mode <= 10 ? kAlgo[mode] : 0;
}

// Modes 1 to 10 give classes 0 to 3, which lets ProgramBinning add 4 for m_bGlns and reach 4 to 7
// without overlap among valid modes. Mode 0 and modes above 10 assert and return 4.
uint8_t TpDspBinwmm::GetBinClass(uint32_t mode)
{
    static const uint8_t kClass[11] = {4, 0, 0, 0, 1, 2, 1, 2, 2, 3, 3};
    if (mode == 0 || mode > 10) {
        TpLog::AssertFailed(kModule, 992);
        return 4;
    }
    return kClass[mode];
}

// Bins fan out from the centre, alternating sides: indices 0, 1, 2, 3, 4 give offsets 0, +1, -1,
// +2, -2. Odd indices are therefore the positive side, a fact UpdateBinFlags relies on when it
// tests the parity of the best bin.
int8_t TpDspBinwmm::BinOffset(uint32_t i)
{
    const int32_t n = static_cast<int32_t>((i + 1) / 2);
    return static_cast<int8_t>((i & 1) != 0 ? n : -n);
}

const TpMeRspPckt* TpDspBinwmm::Response() const
{
    return m_pChip != nullptr ? m_pChip->GetResponse() : nullptr;
}

// The frequency step is signed and counted in 1/256 of a carrier count. A step of 2560 with index
// 3 (offset +2) adds 2560 * 2 / 256 = 20 counts, and index 4 subtracts 20. The product is formed
// in 64 bits so that a large step cannot overflow, and the final cast wraps modulo 2^32 as the
// carrier word does. The result is relative to the current m_ulCarrierInc, so it depends on
// whether RptCoarse has already moved that word.
uint32_t TpDspBinwmm::IncOfBin(uint8_t index) const
{
    const int64_t offset
        = static_cast<int64_t>(static_cast<int32_t>(m_ulFreqStep)) * BinOffset(index) / 256;
    return static_cast<uint32_t>(static_cast<int64_t>(m_ulCarrierInc) + offset);
}

// Returns the Doppler as a fraction of the carrier frequency, not in hertz: the deviation from the
// nominal IF is scaled by the two configuration factors and divided by CarrierHz.
// ReportEndOfBinSearch multiplies by 1e9 to get ppb. A result of 0.0 also stands for a missing
// configuration or a zero counts-per-hertz value.
double TpDspBinwmm::DopplerOfInc(uint32_t inc) const
{
    const TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr || cfg->m_dCountsPerHz == 0.0)
        return 0.0;
    // The carrier word is a two's-complement frequency (negative IF plans use words above
    // 2^31).
    const float quotient = static_cast<float>(static_cast<int32_t>(inc) / cfg->m_dCountsPerHz);
    const float f = static_cast<float>(NominalIfHz() - quotient)
        * static_cast<float>(cfg->m_lIF * cfg->m_lIDP);
    return f / CarrierHz();
}

// --- Programming ---

uint32_t TpDspBinwmm::ProgramBinning()
{
    // Runs on entry to Coarse, both for the first search and for each later return to it. It asks
    // the configuration for the bin plan, picks the first bin and the centre frequency, and sends
    // them in one command packet. Without a configuration the returned duration is 0, and without
    // a chip context no packet goes out, but the members are still set.
    TpMeAsicCfg* cfg = Cfg();
    const uint8_t binClass = GetBinClass(m_ulBinMode);
    // The trigger flag and best SNR start afresh, but m_ucContinueFrom is left alone here because
    // it is about to serve as the starting bin.
    m_bTrigSeen = 0;
    m_ucMaxSnr = 0;
    TpMeAidParams aid;
    if (m_pAidFilter != nullptr) {
        const uint32_t target = m_pSrchObj != nullptr ? m_pSrchObj->GetTargetTimeLms() : 0;
        (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &aid, target, TpUtlSet());
    }
    // Once the end flag is set, the search is centred on zero Doppler instead of the aided value.
    double dop = GetEndFlag() ? 0.0 : aid.dop;
    TpMeAsicCfg::BinProgram program;
    float binMs = 0.0f;
    if (cfg != nullptr)
        binMs = cfg->GetBinningProgram(
            binClass, static_cast<uint8_t>(m_ulBinMode), m_pChip, &program, m_ucSvId);
    m_ucCoh = program.coherent;
    m_sBinNc = program.nonCoherent;
    m_ulFreqStep = program.freqStep;
    m_ulPeakSnrThresh = 7;

    TpMeBinProgram record;
    const uint8_t factory = m_pAidFilter != nullptr ? m_pAidFilter->GetFactoryA() : 0;
    record.svId = factory != 0 ? factory : m_ucSvId;
    record.flag = 0;
    record.v3 = binClass + (m_bGlns ? 4u : 0u);
    // A normal start resumes at the best bin of the previous pass, or at 0 after a reset. A retry
    // instead backs up two bins from the last one reported: last bin 7 restarts at 5, and last
    // bins 0 and 1 restart at 0, which also keeps the unsigned subtraction from wrapping.
    uint32_t start = m_ucContinueFrom;
    if (m_bRetryBin) {
        start = m_ucLastBin >= 2 ? m_ucLastBin - 2u : 0u;
        TP_LOG(79, "ProgramBinning: (ch %d sv %d) retrying bin %lu\n", m_scChan, m_ucSvId,
            static_cast<unsigned long>(start));
    }
    if (start > 15) {
        TP_LOG(79, "ProgramBinning: (ch %d sv %d) idx %lu too large.  retry %d  last %u  next %u\n",
            m_scChan, m_ucSvId, static_cast<unsigned long>(start), m_bRetryBin, m_ucLastBin, 15u);
        start = 15;
    }
    record.v4 = start;
    const uint8_t smart = cfg != nullptr && cfg->m_bSmartBinning ? 1 : 0;
    record.f[0] = smart;
    record.f[1] = smart;
    record.f[2] = m_bRetryBin;
    record.f[3] = 1;
    record.f[4] = 1;
    if (m_pCodeOut != nullptr && m_ulAlgo == 3)
        *m_pCodeOut = GetAidTime(aid);

    // The step is turned into a Doppler fraction so that it can be added to the aided Doppler
    // below. Adding 7 to m_scGlnsK maps -7 to the first table entry, so the value must not be
    // lower than that. With a zero rate the step becomes 0 and the shift below has no effect.
    double rate = cfg != nullptr ? cfg->m_dL1Rate : 0.0;
    if (m_bGlns && cfg != nullptr)
        rate = cfg->m_dGlnsRate[m_scGlnsK + 7];
    m_dBinStep = rate != 0.0 ? static_cast<int32_t>(program.freqStep) / (256.0 * rate) : 0.0;
    // In mode 3 the centre is moved one bin step towards the side remembered in the configuration,
    // so the pass starts where an earlier search found its signal. Changing -2 to -3 does not
    // block learning: in UpdateBinFlags, only -1 or a stored value at least as large as the new
    // SNR prevents an update.
    if (m_ulBinMode == 3 && cfg != nullptr) {
        if (cfg->m_scBinPeakSnr == -2)
            cfg->m_scBinPeakSnr = -3;
        if (cfg->IsNvramValid())
            dop += cfg->GetBinDir() ? -m_dBinStep : m_dBinStep;
    }
    // Computed after the directional shift, since IncOfBin measures all bin offsets from this word
    // and the chip receives the same word. If the two differed, reported Doppler values would be
    // off by the shift.
    m_ulCarrierInc = CarrierNcoInc(dop);
    record.w0 = m_ulCarrierInc;
    if (m_pChip != nullptr) {
        TpMeCmdPckt03 packet(m_pChip, record);
        packet.Send(static_cast<uint8_t>(m_scChan));
    }
    LogAlgoStart(&aid);
    m_bZoom = 0;
    m_bTimeTagBitAligned = 0;
    // The fraction of a millisecond is dropped. Coarse stores the result in 16 bits and adds 3000
    // ms to it for its timeouts.
    return static_cast<uint32_t>(binMs);
}

// --- Reports of the chip ---

void TpDspBinwmm::ProcessBitHist(const TpMeRspPckt& rsp)
{
    // Pairs with SetAwait7 in the Mode3 entry action. Clearing the mark is what lets
    // IsCycleComplete become true and the final report go out.
    ClearAwait7();
    m_otBitHist.FromRsp(rsp, m_ucSvId);
}

// Keeps the raw word. ReportFullBinning later reads it as a signed offset, and uses it for the
// weaker signals and for SBAS, where the M3 frequency is not applied.
void TpDspBinwmm::ProcessFineFreq(const TpMeRspPckt& rsp)
{
    ClearAwait5();
    m_ulFineFreq = rsp.GetWord(0);
}

// Keeps a running best and second-best bin over the pass. With SNRs 5, 9, 7 in bins 0, 1, 2, bin 0
// first leads, bin 1 takes over and pushes bin 0 to second, then bin 2 replaces bin 0 as second,
// ending with 9 at bin 1 and 7 at bin 2. An SNR equal to the best does not replace it, so the
// earlier bin wins a tie.
void TpDspBinwmm::CoarseBinReport(const TpMeRspPckt& rsp)
{
    const TpMeAsicCfg* cfg = Cfg();
    const bool smart = cfg != nullptr && cfg->m_bSmartBinning;
    if (smart && rsp.GetCode() != 0x211E)
        TpLog::AssertFailed(kModule, 235);
    if (!smart && rsp.GetCode() != 0x2110)
        TpLog::AssertFailed(kModule, 246);
    if (smart && rsp.GetCode() == 0x2110)
        TP_LOG(3, "SMART BINNING NOT SUPPORTED! PLEASE LOAD APPROPRIATE PATCH!\n");
    // The low byte is the SNR and the next byte the bin index: 0x0309 means SNR 9 in bin 3. The
    // time and peak position come with code 0x211E alone and are 0 otherwise.
    const uint32_t w0 = rsp.GetWord(0);
    const uint8_t snr = static_cast<uint8_t>(w0 & 0xFF);
    const uint8_t index = static_cast<uint8_t>((w0 >> 8) & 0xFF);
    const bool timed = rsp.GetCode() == 0x211E;
    const uint32_t timeMs = timed ? rsp.GetWord(1) : 0;
    const uint16_t peak = timed ? static_cast<uint16_t>(rsp.GetBits(2, 0, 0xFFF)) : 0;
    m_ucLastBin = index;
    if (snr > m_ucMaxSnr) {
        // The old best has to be copied down before the lines below overwrite it, or the runner-up
        // would be lost.
        if (m_ucMaxSnr > m_ucSnr2) {
            m_ucSnr2 = m_ucMaxSnr;
            m_ucMaxPos2 = m_ucContinueFrom;
        }
        m_ucMaxSnr = snr;
        // Capped at 15, the highest start bin ProgramBinning accepts. m_ucLastBin keeps the
        // uncapped index for the retry logic in Mode3.
        m_ucContinueFrom = std::min<uint8_t>(index, 15);
        const bool lower
            = HasFirstFix() && m_pAidFilter != nullptr && m_pAidFilter->UseLowerThresholds();
        // An SNR of 7 or more qualifies for an early report; exactly 6 qualifies only after a
        // first fix with lower thresholds enabled. The peak data is saved here because the
        // matching 0x8323 packet, handled in Coarse, arrives later. Clock mode 6 does not wait for
        // that packet. The smart flag implies a non-null configuration, so the dereference below
        // needs no check of its own.
        if (snr > 5 && (snr > 6 || lower) && m_ulBinMode == 3 && smart) {
            m_ucM1Snr = snr;
            m_usMaxPos = peak;
            m_dTimeStampSecs = timeMs / 1000.0;
            m_bEarly = 1;
            if (cfg->m_ulClockMode == 6)
                EarlyCoarseM1NormalReport();
        }
    } else if (snr > m_ucSnr2) {
        m_ucSnr2 = snr;
        m_ucMaxPos2 = index;
    }
    if (GetEndFlag())
        ReportEndOfBinSearch(index, snr);
    TP_LOG(79,
        "TpDspBinwmm::coarseCHN%d><PRN%02d> IDX=%d SNR=%02d PK=%f(%i,%i) BIN(1,2)=(%d,%d) "
        "MAX(1,2)=(%d,%d) Bin(snr=%d,ctr=%c/%c,dir=%c/%c)\n",
        m_scChan, m_ucPrn, index, snr, timeMs / 1000.0, peak, timed ? 1 : 0, m_ucContinueFrom,
        m_ucMaxPos2, m_ucMaxSnr, m_ucSnr2, cfg != nullptr ? cfg->m_scBinPeakSnr : 0,
        cfg != nullptr && cfg->GetBinCtr() ? 'T' : 'F',
        cfg != nullptr && cfg->m_bBinCtr ? 'T' : 'F',
        cfg != nullptr && cfg->GetBinDir() ? 'T' : 'F',
        cfg != nullptr && cfg->m_bBinDir ? 'T' : 'F');
    ArmChanTimeout(m_usBinMs + 3000u);
}

// Called for each bin while the end flag is set, so a detection is announced per bin rather than
// for the best bin of the pass.
void TpDspBinwmm::ReportEndOfBinSearch(uint8_t index, uint8_t snr)
{
    const double ppb = DopplerOfInc(IncOfBin(index)) * 1e9;
    // The SNR is floored at 6 before conversion, so for an SNR of 5 or less the logged strength is
    // an upper bound and is printed with the "SS <=" prefix.
    const float ss
        = SnrToSigStr(m_ucCoh, static_cast<uint16_t>(m_sBinNc), std::max<uint8_t>(snr, 6));
    TP_LOG(78, "<SRCH-EOB %02d,%02d> <SNR=%02d> <%s%4.1fdBm> <DOP= %5.1f, %5.1fppb>\n", m_ucPrn,
        m_scChan, snr, snr > 5 ? "SS == " : "SS <= ", ss, ppb,
        m_ucCoh != 0 ? 280.0 / m_ucCoh : 0.0);
    // An SNR of 7 or more counts as a detection. The ppb value travels as its low 16 bits, so a
    // negative offset arrives in two's complement form.
    if (snr >= 7 && m_pSrchObj != nullptr)
        m_pSrchObj->ReportSvDetected(
            m_ucSvId, static_cast<uint16_t>(static_cast<int32_t>(ppb + 0.5)));
}

// Teaches the shared configuration on which side of the centre the strongest signal so far was
// found, for ProgramBinning to use in mode 3. Nothing is stored unless the NVRAM data is valid.
void TpDspBinwmm::UpdateBinFlags()
{
    TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr || !cfg->IsNvramValid())
        return;
    const char* what = "NO UPDATE";
    // An update needs an SNR strictly above the stored one, and a stored value of -1 blocks
    // updates altogether. As the SNR is stored below, a second call with the same SNR (up to 127)
    // does nothing, which keeps the direction from being flipped back.
    if (!(cfg->m_scBinPeakSnr >= static_cast<int>(m_ucMaxSnr) || cfg->m_scBinPeakSnr == -1)) {
        bool dir = cfg->GetBinDir();
        // Even non-zero indices lie on the negative side of the fan, so a best bin of 2 or 4
        // reverses the direction, while bin 0 and the odd bins keep it.
        if ((m_ucContinueFrom & 1) == 0 && m_ucContinueFrom != 0)
            dir = !dir;
        // Which bin counts as centre depends on the previous setting: bin 1 if the flag was set,
        // bin 2 if not. Both getters are read before either field is written, because the new
        // values are derived from the old ones.
        const bool ctr = cfg->GetBinCtr() ? m_ucContinueFrom == 1 : m_ucContinueFrom == 2;
        cfg->m_bBinDir = dir ? 1 : 0;
        cfg->m_bBinCtr = ctr ? 1 : 0;
        // The field is a signed 8-bit value, and an SNR above 127 would turn negative and lose its
        // meaning as a threshold.
        cfg->m_scBinPeakSnr = static_cast<int8_t>(std::min<uint8_t>(m_ucMaxSnr, 127));
        what = "UPDATE";
    }
    TP_LOG(79,
        "<Binwmm::RptCoarse><%s><m_ucSvId=%i> <m_ucContinueFrom=%i><cMaxPos=%i> "
        "<m_ucMaxSnr=%d> <m_bBinCtr=%c,%c><m_bBinDir=%c,%c>\n",
        what, m_ucSvId, m_ucContinueFrom, m_ucMaxPos2, m_ucMaxSnr, cfg->GetBinCtr() ? 'T' : 'F',
        cfg->GetBinCtr() ? 'T' : 'F', cfg->GetBinDir() ? 'T' : 'F', cfg->GetBinDir() ? 'T' : 'F');
}

// Final report of a mode 3 search, sent after the trigger and without any zoom stage. It offers
// strength and Doppler of the best bin, but a code peak of 0, since no fine code position has been
// measured.
void TpDspBinwmm::RptCoarse()
{
    TP_LOG(79,
        "<Binwmm::RptCoarse><N><MaxPos[(Mag,Idx,Snr)]=[(%d,%d,%d)(%d,%d,%d)][fSnrRat=%f][MaxPos=%d]"
        ">\n",
        0, m_ucContinueFrom, m_ucMaxSnr, 0, m_ucMaxPos2, m_ucSnr2,
        m_ucSnr2 != 0 ? static_cast<double>(m_ucMaxSnr) / m_ucSnr2 : 0.0, m_ucContinueFrom);
    // Moves the base word onto the best bin. IncOfBin adds to this same word, so a second call
    // before the next ProgramBinning would apply the offset twice.
    m_ulCarrierInc = IncOfBin(m_ucContinueFrom);
    UpdateBinFlags();
    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.acqMode = 0;
    meas.acqSnr = m_ucMaxSnr;
    meas.ss = SnrToSigStr(m_ucCoh, static_cast<uint16_t>(m_sBinNc), m_ucMaxSnr);
    meas.flags.Set(TP_SIGMEAS_SS);
    meas.codePeak = 0.0f;
    meas.codePeakUnc = 2.4437927e-7f;
    meas.flags.Set(TP_SIGMEAS_PEAK);
    meas.dop = DopplerOfInc(m_ulCarrierInc);
    // The uncertainty shrinks with the coherent time: 10 gives 3e-8, or 30 ppb. A coherent value
    // of 0 is treated as 1 to avoid the division by zero.
    meas.dopUnc = 3e-7 / (m_ucCoh != 0 ? m_ucCoh : 1);
    meas.flags.Set(TP_SIGMEAS_DOP);
    if (!meas.flags.IsEmpty()) {
        meas.flags.Reset(TP_SIGMEAS_BITTIME);
        meas.measTime = m_dTimeStampSecs;
        meas.flags.Set(TP_SIGMEAS_TIME);
        meas.flags.Set(TP_SIGMEAS_OUT);
        if (m_ucM1Snr <= 6)
            meas.flags.Set(TP_SIGMEAS_CHECK);
    }
    SetDspMeas(meas);
    // The measurement is stored before either notice is sent. A held measurement suppresses the
    // energy report but not this M1 notice.
    PostToSo(DSP2SO_M1EGY, m_ucContinueFrom);
    if (!m_bHeldMeas)
        ReportEnergyFound(255);
}

// Reports the best bin while the coarse pass is still running. Unlike RptCoarse it computes the
// bin's word without storing it, because further bins may follow and their offsets are still
// counted from the original centre. It also carries a real code peak, taken from the chip's sample
// index.
void TpDspBinwmm::EarlyCoarseM1NormalReport()
{
    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.acqMode = 6;
    const float ss = SnrToSigStr(m_ucCoh, static_cast<uint16_t>(m_sBinNc), m_ucMaxSnr);
    meas.ss = ss;
    meas.acqSnr = m_ucMaxSnr;
    meas.flags.Set(TP_SIGMEAS_SS);
    UpdateBinFlags();
    meas.dop = DopplerOfInc(IncOfBin(m_ucContinueFrom));
    meas.dopUnc = 3e-7 / (m_ucCoh != 0 ? m_ucCoh : 1);
    meas.flags.Set(TP_SIGMEAS_DOP);
    const double rate = GetSampleRate();
    // Sample index divided by samples per second gives seconds: index 1000 at 2 million samples
    // per second is 0.5 ms.
    meas.codePeak = static_cast<float>(m_usMaxPos / rate);
    meas.codePeakUnc = 2.5e-7f;
    meas.flags.Set(TP_SIGMEAS_PEAK);
    meas.measTime = m_dTimeStampSecs;
    meas.flags.Set(TP_SIGMEAS_TIME);
    if (m_ucM1Snr <= 6)
        meas.flags.Set(TP_SIGMEAS_CHECK);
    TP_LOG(95,
        "TpDspBase::EarlyCoarseM1NormalReport channel0 %d, Prn %d, Coh=%d, NcStat=NA, snr=%d, "
        "SS=%f, dTimeStampLs=%.10f, fPeakOffS=%.10f\n",
        m_scChan, m_ucPrn, m_ucCoh, m_ucM1Snr, ss, m_dTimeStampSecs, meas.codePeak);
    SetDspMeas(meas);
    ReportM1Snf(m_ucContinueFrom);
}

// --- Second-peak tests ---

uint16_t TpDspBinwmm::PeakIndex(const uint16_t* values, uint16_t n)
{
    // The strict comparison keeps the first of equal maxima, so {3, 8, 8} gives 1. A length of 0
    // or 1 gives 0 without reading the array.
    uint16_t best = 0;
    for (uint16_t i = 1; i < n; ++i)
        if (values[i] > values[best])
            best = i;
    return best;
}

// Both ends are inclusive and clipped to the array: centre 3 with half width 5 clears 0 to 8. The
// early return for n of 0 matters because n - 1 would wrap to a huge upper bound.
void TpDspBinwmm::ZeroRange(uint16_t* values, uint16_t n, uint16_t centre, uint16_t halfWidth)
{
    if (n == 0)
        return;
    const uint16_t from = centre > halfWidth ? static_cast<uint16_t>(centre - halfWidth) : 0;
    const uint32_t to = std::min<uint32_t>(centre + halfWidth, n - 1u);
    for (uint32_t i = from; i <= to; ++i)
        values[i] = 0;
}

// Produces an inclusive window inside the stored vector: with 70 values, centre 60 and 25 on both
// sides the result is 35 to 69. The vector must not be empty, as the length minus one would wrap;
// RangeSums tests for that before calling. A centre beyond the end trips the assertion.
void TpDspBinwmm::ClampRange(
    uint16_t centre, uint16_t left, uint16_t right, uint16_t* from, uint16_t* to)
{
    *from = centre > left ? static_cast<uint16_t>(centre - left) : 0;
    *to = centre + right < m_usCvLen ? static_cast<uint16_t>(centre + right)
                                     : static_cast<uint16_t>(m_usCvLen - 1);
    if (*from >= m_usCvLen || *to >= m_usCvLen || *to < *from)
        TpLog::AssertFailed(kModule, 1860);
}

// An empty vector leaves all three outputs at 0, which the caller can recognise by the count. The
// cast before squaring keeps the product unsigned, since two 16-bit values would otherwise be
// multiplied as int. A full window of 51 values fits the 32-bit square sum as long as the values
// stay at or below 9176.
void TpDspBinwmm::RangeSums(
    uint16_t centre, uint16_t left, uint16_t right, uint32_t* sum, uint32_t* sumSq, uint32_t* count)
{
    *sum = 0;
    *sumSq = 0;
    *count = 0;
    if (m_usCvLen == 0)
        return;
    uint16_t from = 0, to = 0;
    ClampRange(centre, left, right, &from, &to);
    for (uint32_t i = from; i <= to && i < m_usCvLen; ++i) {
        *sum += m_ausCv[i];
        *sumSq += static_cast<uint32_t>(m_ausCv[i]) * m_ausCv[i];
        ++*count;
    }
}

// Looks for the strongest value before the main peak. The main peak and five neighbours on both
// sides are blanked so that its own slope is not taken for a second peak, and the search length is
// cut to main: for a main peak at 20 the candidates are 0 to 14. It works on a copy because
// CalculateMode1Snr still needs the original values.
uint16_t TpDspBinwmm::SecondPeak(uint16_t main) const
{
    uint16_t copy[kCvValues];
    memcpy(copy, m_ausCv, sizeof copy);
    ZeroRange(copy, m_usCvLen, main, 5);
    return PeakIndex(copy, std::min(main, m_usCvLen));
}

// Expresses one cell as its height above the noise mean in units of the noise standard deviation.
// The noise is what remains of the chip's totals after the window around the cell is removed. With
// mean 100 and mean power 10400 the variance is 400 and the deviation 20, so a peak of 300 yields
// SNR 10. When no estimate is possible it returns 0 with ok false.
uint8_t TpDspBinwmm::CalculateMode1Snr(uint16_t index, uint32_t magSum, uint32_t pwrSum, bool* ok)
{
    *ok = false;
    if (index > 69) {
        TpLog::AssertFailed(kModule, 1888);
        return 0;
    }
    const uint32_t peak = m_ausCv[index];
    uint32_t sum = 0, sumSq = 0, count = 0;
    RangeSums(index, 25, 25, &sum, &sumSq, &count);
    if (count == 0)
        TpLog::AssertFailed(kModule, 1940);
    // A full window of 51 cells leaves 499 noise cells out of 550, while one cut off at index 0
    // has 26 cells and leaves 524. The totals must include the windowed cells, because the
    // differences below are unsigned.
    const uint32_t n = (m_bGlns ? 910u : 550u) - count;
    if (n == 0) {
        TpLog::AssertFailed(kModule, 1978);
        return 0;
    }
    const uint32_t mean = (magSum - sum) / n;
    const uint32_t power = (pwrSum - sumSq) / n;
    TP_LOG(143, "DPD:CalcMode1Snr: sum %lu sumSq %lu count %lu mean %lu power %lu\n",
        static_cast<unsigned long>(sum), static_cast<unsigned long>(sumSq),
        static_cast<unsigned long>(count), static_cast<unsigned long>(mean),
        static_cast<unsigned long>(power));
    // The square is taken in 64 bits since a 32-bit product could overflow. Integer division can
    // push the mean power down to the squared mean, and returning here keeps the variance from
    // going below zero.
    const uint64_t meanSq = static_cast<uint64_t>(mean) * mean;
    if (meanSq >= power)
        return 0;
    const uint32_t stdev
        = static_cast<uint32_t>(std::sqrt(static_cast<double>(power - meanSq)) + 0.5);
    if (stdev == 0) {
        TpLog::AssertFailed(kModule, 2020);
        return 0;
    }
    const double above = peak > mean ? static_cast<double>(peak - mean) : 0.0;
    const uint32_t snr = static_cast<uint32_t>(above / stdev + 0.5);
    TP_LOG(143, "DPD:CalcMode1Snr: variance %lu stdev %lu peak-noise %f snr %lu\n",
        static_cast<unsigned long>(power - meanSq), static_cast<unsigned long>(stdev), above,
        static_cast<unsigned long>(snr));
    *ok = true;
    return static_cast<uint8_t>(std::min<uint32_t>(snr, 255));
}

// Judges the second peak from a correlation vector sent by the chip, so both SNRs are worked out
// locally. Returns 1 if a strong enough peak lies before the main one, and ZoomResponse collects
// that in m_ucMultiPeak.
uint8_t TpDspBinwmm::TestSecondPeakG(const TpMeRspPckt& rsp)
{
    if (rsp.GetWordCount() != 40)
        TpLog::AssertFailed(kModule, 1687);
    // Five of the packet's words are not vector data and the others hold two values each: 40 words
    // give 35 * 2 = 70 values. The test for fewer than five words keeps the count from going
    // negative, and the minimum bounds the copy to the array.
    const uint16_t wanted = rsp.GetWordCount() >= 5 ? (rsp.GetWordCount() - 5) * 2 : 0;
    const uint16_t n = rsp.GetCorrVec12(std::min<uint16_t>(wanted, kCvValues), m_ausCv);
    if (n != kCvValues)
        TpLog::AssertFailed(kModule, 1694);
    // Set before the SNR and second-peak helpers run, because they bound their loops by it.
    m_usCvLen = n;
    const uint16_t words = rsp.GetWordCount();
    // The last two words carry the magnitude and power totals over the whole search range, not
    // just over the vector.
    const uint32_t magSum = words >= 2 ? rsp.GetWord(static_cast<uint16_t>(words - 2)) : 0;
    const uint32_t pwrSum = words >= 1 ? rsp.GetWord(static_cast<uint16_t>(words - 1)) : 0;
    const uint16_t main = MainPeak();
    bool ok1 = false, ok2 = false;
    const uint8_t snr1 = CalculateMode1Snr(main, magSum, pwrSum, &ok1);
    TP_LOG(143,
        "DPDg:CalcMode1Snr(Main peak): pkIdx %hu MagSum %lu PwrSum %lu success %d snr %hu\n", main,
        static_cast<unsigned long>(magSum), static_cast<unsigned long>(pwrSum), ok1 ? 1 : 0,
        static_cast<unsigned short>(snr1));
    const uint16_t second = SecondPeak(main);
    const uint8_t snr2 = CalculateMode1Snr(second, magSum, pwrSum, &ok2);
    TP_LOG(143, "DPDg:CalcMode1Snr(2nd peak): pkIdx %hu MagSum %lu PwrSum %lu success %d snr %hu\n",
        second, static_cast<unsigned long>(magSum), static_cast<unsigned long>(pwrSum), ok2 ? 1 : 0,
        static_cast<unsigned short>(snr2));
    TP_LOG(143,
        "DPDg:Performing multiple peak test: 2nd peak SNR %hu thresh %lu peakIdx %hu 2ndPkIdx "
        "%hu\n",
        static_cast<unsigned short>(snr2), static_cast<unsigned long>(m_ulPeakSnrThresh), main,
        second);
    // A failed SNR calculation returns 0, which is below the threshold of 7, so the ok flags
    // matter for the log alone. The strict position test also covers a main peak at index 0, where
    // SecondPeak has nothing to search and returns 0.
    const bool hit = snr2 >= m_ulPeakSnrThresh && second < main;
    if (hit)
        TP_LOG(142,
            "DPDg:2ND PEAK LEFT: IGNORE MSMT sv %d SNR %hu > %lu.  %hu earlier than SNR %hu\n",
            m_ucSvId, static_cast<unsigned short>(snr2),
            static_cast<unsigned long>(m_ulPeakSnrThresh),
            static_cast<unsigned short>(main - second), static_cast<unsigned short>(snr2));
    const int level = hit ? 142 : 143;
    if (TpLog::IsEnabled(level)) {
        char line[512];
        int at = snprintf(line, sizeof line, "DPDg: sv%d ch%d : ", m_ucSvId, m_scChan);
        // Stopping 8 characters before the end leaves room for the longest entry, five digits, a
        // space and the terminator.
        for (uint16_t i = 0; i < m_usCvLen && at > 0 && at < static_cast<int>(sizeof line) - 8; ++i)
            at += snprintf(line + at, sizeof line - at, "%hu ", m_ausCv[i]);
        TP_LOG(level, "%s\n", line);
    }
    return hit ? 1 : 0;
}

// The same test as TestSecondPeakG for a packet in which the chip has already picked both peaks.
// The noise sums are used as they come, without taking out a window, so the noise cell count is a
// fixed 840 or 480. If the noise shows no spread, the answer is 0, meaning no second peak.
uint8_t TpDspBinwmm::TestSecondPeakE(const TpMeRspPckt& rsp)
{
    const uint16_t pkVal = static_cast<uint16_t>(rsp.GetWord(0));
    const uint16_t pkIdx = static_cast<uint16_t>(rsp.GetWord(1));
    const uint16_t secondVal = static_cast<uint16_t>(rsp.GetWord(2));
    const uint16_t secondIdx = static_cast<uint16_t>(rsp.GetWord(3));
    const uint32_t magSum = rsp.GetWord(4);
    const uint32_t pwrSum = rsp.GetWord(5);
    TP_LOG(143,
        "DPDe:SecondPeakParams ch %d sv %d : pkVal %hu pkIdx %hu secondPkVal %hu secondPkIdx %hu "
        "magSum %lu pwrSum %lu\n",
        m_scChan, m_ucSvId, pkVal, pkIdx, secondVal, secondIdx, static_cast<unsigned long>(magSum),
        static_cast<unsigned long>(pwrSum));
    const uint32_t n = m_bGlns ? 840 : 480;
    const uint32_t mean = magSum / n;
    const uint32_t power = pwrSum / n;
    const uint64_t meanSq = static_cast<uint64_t>(mean) * mean;
    if (meanSq >= power)
        return 0;
    const uint32_t stdev
        = static_cast<uint32_t>(std::sqrt(static_cast<double>(power - meanSq)) + 0.5);
    if (stdev == 0) {
        TpLog::AssertFailed(kModule, 2097);
        return 0;
    }
    auto snrOf = [&](uint16_t v) {
        const double above = v > mean ? static_cast<double>(v - mean) : 0.0;
        return std::min<uint32_t>(static_cast<uint32_t>(above / stdev + 0.5), 255);
    };
    const uint32_t pkSnr = snrOf(pkVal);
    const uint32_t secondSnr = snrOf(secondVal);
    TP_LOG(143,
        "DPDe:SecondPeakParams ch %d sv %d : pkSnrEst %lu secondPkSnrEst %lu StdDev %lu "
        "NormMagSum %lu NormPwrSum %lu\n",
        m_scChan, m_ucSvId, static_cast<unsigned long>(pkSnr),
        static_cast<unsigned long>(secondSnr), static_cast<unsigned long>(stdev),
        static_cast<unsigned long>(mean), static_cast<unsigned long>(power));
    TP_LOG(143,
        "DPDe:Performing multiple peak test: 2nd peak SNR %lu thresh %lu peakIdx %hu 2ndPkIdx "
        "%hu\n",
        static_cast<unsigned long>(secondSnr), static_cast<unsigned long>(m_ulPeakSnrThresh), pkIdx,
        secondIdx);
    // Both conditions must hold: with threshold 7, a second SNR of 8 at index 12 against a main
    // peak at 20 gives 1, but the same peak at index 28 gives 0.
    if (secondSnr >= m_ulPeakSnrThresh && secondIdx < pkIdx) {
        TP_LOG(142,
            "DPDe:2ND PEAK LEFT: IGNORE MSMT2 sv %d SNR %lu > %lu.  %hu earlier than SNR %lu\n",
            m_ucSvId, static_cast<unsigned long>(secondSnr),
            static_cast<unsigned long>(m_ulPeakSnrThresh),
            static_cast<unsigned short>(pkIdx - secondIdx), static_cast<unsigned long>(pkSnr));
        return 1;
    }
    return 0;
}

// --- Final reports ---

void TpDspBinwmm::ReportFullBinning(bool badFit)
{
    // Without the zoom stage's register window the channel's carrier word is unknown: the
    // fine stage's reports give no measurement. The chip sent a bad sequence; an assertion
    // here would end the job, so the search ends as no energy and the channel is freed.
    if (!m_bWin13Ok) {
        TP_LOG(6, "ReportFullBinning(ch %d sv %d): no register window, no measurement\n", m_scChan,
            m_ucSvId);
        NoEnergyAndWait();
        return;
    }
    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.acqMode = 0;
    // The strength decides below how much of the measurement is filled in, which is why it is
    // computed first.
    const float snr = GetM3Snr(m_otM3Snr.p1, 1, 420, 1, 1, true);
    const float ss = SnrToDbm(snr, 1);
    meas.ss = ss;
    meas.acqSnr = snr;
    meas.flags.Set(TP_SIGMEAS_SS);
    const float snrDiv = snr != 0.0f ? snr : 1.0f;
    // Three tiers follow. At -144 dBm or weaker, strength is reported without Doppler, code peak
    // or bit timing. Between -144 and -142, and for SBAS at any higher strength, the
    // fine-frequency word is used with a fixed uncertainty. From -142 upwards the M3 frequency is
    // used, with an uncertainty that shrinks as the SNR grows.
    if (ss > -144.0f) {
        double f = CarrierIncToFreq(m_ulCarrierInc);
        if (ss >= -142.0f && !m_bSbas) {
            f += static_cast<int32_t>(m_otM3Snr.scale) * 1000.0 * kTwoM25;
            meas.dopUnc = 5e-9 / snrDiv;
        } else {
            f += static_cast<int32_t>(m_ulFineFreq) * 1000.0 * kTwoM25;
            meas.dopUnc = 1e-8;
        }
        meas.flags.Set(TP_SIGMEAS_DOP);
        meas.dop = f / CarrierHz();
        float pos = m_fPkPos;
        if (m_bTrigFlagB)
            pos -= static_cast<float>(m_ucM3Dlys / 2);
        meas.codePeak = static_cast<float>(pos / GetSampleRate());
        meas.codePeakUnc = 1e-7f / snrDiv;
        // For a strong signal with a bad fit the position is kept, but under a different mode and
        // with a much wider fixed uncertainty of 6.7e-7 s.
        if (ss > -140.0f && badFit) {
            meas.acqMode = 3;
            meas.codePeakUnc = 6.7e-7f;
        }
        meas.flags.Set(TP_SIGMEAS_PEAK);
    }
    if (TpLog::IsEnabled(95)) {
        char line[400];
        int at
            = snprintf(line, sizeof line, "<ReportFullBinning::Bit::Energy> <svId:%i> <", m_ucSvId);
        const int words = m_bGlns ? 10 : 20;
        for (int i = 0; i < words && at > 0 && at < static_cast<int>(sizeof line) - 16; ++i)
            at += snprintf(line + at, sizeof line - at, "%lu ",
                static_cast<unsigned long>(m_otEnergyVec.words[i]));
        TP_LOG(95, "%s>\n", line);
        TP_LOG(95, "<ReportFullBinning::Bit::Hist> <svId:%i> Max:%d Trans:%d singleSpike:%s\n",
            m_ucSvId, m_otBitHist.index, m_otBitHist.largest,
            m_otBitHist.allInOneBin ? "TRUE" : "FALSE");
    }
    // Finds where the data bit starts. Without a code peak there is no Doppler either, and the
    // time correction at the end of this block needs it.
    if (meas.flags.IsSet(TP_SIGMEAS_PEAK)) {
        const uint8_t bitLen = m_bGlns ? 10 : 20;
        uint8_t alignment = 0;
        const uint32_t peakValue = m_otEnergyVec.words[m_otEnergyVec.index % 20];
        // The bit histogram has priority over the energy vector. Alignment is the distance from
        // the found index to the next bit edge: index 13 of 20 gives 7, and the outer modulo turns
        // index 0 into 0 rather than 20.
        if (m_otBitHist.allInOneBin && m_otBitHist.largest > 3) {
            alignment = static_cast<uint8_t>((bitLen - m_otBitHist.index % bitLen) % bitLen);
            meas.flags.Set(TP_SIGMEAS_BITSYNC);
            meas.flags.Set(TP_SIGMEAS_NAV);
            m_bTimeTagBitAligned = 1;
        } else if (m_otEnergyVec.ratio >= 1.35f && peakValue >= GetNoiseK0()) {
            alignment = static_cast<uint8_t>((bitLen - m_otEnergyVec.index % bitLen) % bitLen);
            if (m_otEnergyVec.ratio >= 1.475f && peakValue >= GetNoiseK1())
                meas.flags.Set(TP_SIGMEAS_NAV);
            else
                meas.flags.Reset(TP_SIGMEAS_NAV);
            meas.flags.Set(TP_SIGMEAS_BITSYNC);
            m_bTimeTagBitAligned = 1;
            // If another position reaches more than 97.5 percent of the peak, the bit edge is
            // ambiguous and the sync is withdrawn: with a peak of 1000, a rival of 980 cancels it
            // and one of 900 does not. A sync taken from the histogram is not subject to this
            // check.
            uint32_t other = 0;
            for (uint8_t i = 0; i < m_otEnergyVec.count; ++i)
                if (i != m_otEnergyVec.index)
                    other = std::max(other, m_otEnergyVec.words[i]);
            if (other > 0.975 * peakValue) {
                meas.flags.Reset(TP_SIGMEAS_NAV);
                meas.flags.Reset(TP_SIGMEAS_BITSYNC);
                m_bTimeTagBitAligned = 0;
            }
        }
        if (meas.flags.IsSet(TP_SIGMEAS_BITSYNC)) {
            // Moves the time stamp to the bit edge. BitOffsetToTime also receives the Doppler, so
            // meas.dop has to be filled in first.
            m_dTimeStampSecs += BitOffsetToTime(alignment, meas.dop);
            meas.flags.Set(TP_SIGMEAS_BITTIME);
        }
    }
    if (meas.flags.IsEmpty())
        return;
    meas.measTime = m_dTimeStampSecs;
    meas.flags.Set(TP_SIGMEAS_TIME);
    meas.flags.Set(TP_SIGMEAS_OUT);
    if (m_ucM1Snr <= 6)
        meas.flags.Set(TP_SIGMEAS_CHECK);
    SetDspMeas(meas);
    if (!m_bHeldMeas)
        ReportEnergyFound(255);
}

// Compares the two SBAS passes and reports the stronger. The first pass was saved in m_otHss1 and
// m_fHss1PkPos by WassHss1, and the second is still in m_otM3Snr and m_fPkPos, so this must run
// before anything overwrites those.
void TpDspBinwmm::ReportSbasHss()
{
    if (!m_bWin13Ok)
        TpLog::AssertFailed(kModule, 2130);
    // On equal values the second pass is chosen.
    const bool first = m_otHss1.p1 > m_otM3Snr.p1;
    const TpMeM3Snr& chosen = first ? m_otHss1 : m_otM3Snr;
    const float other = first ? m_otM3Snr.p1 : m_otHss1.p1;
    // How clearly the chosen pass beats the other, which decides the NAV flag further down: 300
    // against 200 gives 1.5 and sets it, 280 against 200 gives 1.4 and clears it. A zero rival
    // gives 0, so NAV is cleared in that case too.
    const float ratio = other != 0.0f ? chosen.p1 / other : 0.0f;
    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    const float snr = GetM3Snr(chosen.p1, 1, 419, 1, 1, true);
    const float ss = SnrToDbm(snr, 1);
    const float snrDiv = snr != 0.0f ? snr : 1.0f;
    meas.ss = ss;
    meas.acqSnr = snr;
    meas.flags.Set(TP_SIGMEAS_SS);
    double f = CarrierIncToFreq(m_ulCarrierInc);
    // Below -142 dBm the measured frequency offset is left out and the carrier word stands alone.
    // The Doppler is computed at any strength because the time correction uses it, but it is
    // flagged as valid only from -148 dBm.
    if (ss >= -142.0f)
        f += static_cast<int32_t>(chosen.scale) * 1000.0 * kTwoM25;
    meas.dop = f / CarrierHz();
    meas.dopUnc = 5e-9 / snrDiv;
    if (ss >= -148.0f)
        meas.flags.Set(TP_SIGMEAS_DOP);
    float pos = first ? m_fHss1PkPos : m_fPkPos;
    if (m_bTrigFlagB)
        pos -= static_cast<float>(m_ucM3Dlys / 2);
    meas.codePeak = static_cast<float>(pos / GetSampleRate());
    meas.codePeakUnc = 1e-7f / snrDiv;
    meas.flags.Set(TP_SIGMEAS_PEAK);
    if (ratio >= 1.475f)
        meas.flags.Set(TP_SIGMEAS_NAV);
    else
        meas.flags.Reset(TP_SIGMEAS_NAV);
    meas.flags.Set(TP_SIGMEAS_BITSYNC);
    m_bTimeTagBitAligned = 1;
    // The second pass is treated as starting one millisecond later, so its time stamp moves by 1
    // ms shortened by the Doppler fraction: 1e-6 gives 0.999999 ms.
    if (!first)
        m_dTimeStampSecs += (1.0 - meas.dop) * 0.001;
    meas.flags.Set(TP_SIGMEAS_BITTIME);
    meas.measTime = m_dTimeStampSecs;
    meas.flags.Set(TP_SIGMEAS_TIME);
    meas.flags.Set(TP_SIGMEAS_OUT);
    SetDspMeas(meas);
    if (!m_bHeldMeas)
        ReportEnergyFound(255);
}

// --- State machine ---

void TpDspBinwmm::NoEnergyAndWait()
{
    ReportNoEnergy();
    Tran(&WaitHereToBeKilled);
}

// Reads m_bTimeTagBitAligned, which ProgramBinning clears and the final reports set, so the answer
// reflects what has been reported by the time of the call.
void TpDspBinwmm::PostFreqBit()
{
    PostToSo(m_bTimeTagBitAligned ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO, 255);
}

// Starts one SBAS pass. WassHss1 passes 0 and WassHss2 passes m_ucM3Dlys as the second argument;
// apart from that the two commands are the same.
void TpDspBinwmm::SendHss(uint8_t second)
{
    if (m_pChip == nullptr)
        return;
    TpMeCmdPckt05 packet(m_pChip, m_ucM3Dlys, second, 0, 419, 129);
    packet.Send(static_cast<uint8_t>(m_scChan));
}

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpDspBinwmm::StateName() const
{
    struct Name {
        TpHsmStateHandler h;
        const char* n;
    };
    // States are matched by handler address, so a new state needs an entry here or it shows up as
    // "?", as does the parent state Running.
    static const Name kNames[]
        = {{&Coarse, "coarse"}, {&Mode1Range1, "mode1range1"}, {&Subcoherent, "subcoherent"},
            {&Mode1Range2, "mode1range2"}, {&Mode3, "mode3"}, {&WassHss1, "wassHss1"},
            {&WassHss2, "wassHss2"}, {&WaitHereToBeKilled, "WaitHereToBeKilled"}};
    for (const Name& n : kNames)
        if (GetState() == n.h)
            return n.n;
    return "?";
}

// Clears what has to survive from one coarse pass to the next, namely the resume bin and the retry
// state. This happens once, before Coarse is entered, because ProgramBinning reads them. Later
// returns to Coarse skip this reset on purpose, or every retry would begin again at bin 0.
TpHsmState TpDspBinwmm::Binwmm_initial(TpHsm* me, const TpHsmEvent*)
{
    TpDspBinwmm* s = Self(me);
    s->m_ucContinueFrom = 0;
    s->m_ucMaxSnr = 0;
    s->m_ucMaxPos2 = 0;
    s->m_ucSnr2 = 0;
    s->m_bRetryBin = 0;
    s->m_usRetryBinCnt = 0;
    s->m_ucMultiPeak = 0;
    me->InitTran(&Coarse);
    return nullptr;
}

// Parent of the working states. A timeout or a packet sequence error in any of them that is not
// handled locally leads back to Coarse, whose entry action programs the chip anew.
TpHsmState TpDspBinwmm::Running(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBinwmm* s = Self(me);
    me->Log().Trace("running", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        s->Tran(&Coarse);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_NO:
        s->ReportSeqError();
        s->Tran(&Coarse);
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

// Steps through the frequency bins until the chip triggers. Mode 3 ends here with the coarse
// result, and the other modes move on to the zoom stages.
TpHsmState TpDspBinwmm::Coarse(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBinwmm* s = Self(me);
    me->Log().Trace("coarse", e);
    switch (e->sig) {
    case Q_ENTRY_SIG: {
        s->m_bZoom = 0;
        s->m_usBinMs = static_cast<uint16_t>(s->ProgramBinning());
        if (s->m_otSigSet.IsSet(3) && s->m_pChip != nullptr) {
            TpMeCmdPckt32 test(s->m_pChip, true);
            test.Send(static_cast<uint8_t>(s->m_scChan));
        }
        // The duration from ProgramBinning plus three seconds of margin: a 2000 ms program times
        // out after 5000 ms. The call has to follow the programming that yields the duration.
        s->ArmChanTimeout(s->m_usBinMs + 3000u);
        s->m_bProgrammed = 0;
        return nullptr;
    }
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        switch (rsp->GetCode()) {
        case 0x2106:
            s->ArmChanTimeout(s->m_usBinMs + 3000u);
            s->ProcessTrig(*rsp);
            // Remembered so that a later abort in a zoom stage may return to Coarse instead of
            // ending the search.
            s->m_bTrigSeen = 1;
            if (s->m_ulBinMode == 3) {
                // The chip is stopped first, then the best bin is reported, and the change of
                // state comes last.
                s->SendStop();
                s->RptCoarse();
                s->Tran(&WaitHereToBeKilled);
            } else {
                s->Tran(&Mode1Range1);
            }
            break;
        case 0x2110:
        case 0x211E:
            s->CoarseBinReport(*rsp);
            break;
        case 0x2204:
            s->NoEnergyAndWait();
            break;
        case 0x8323:
            // Completes the early report prepared by CoarseBinReport. The correlation data is
            // processed before the report is built, and the flag is cleared afterwards so that a
            // later 0x8323 packet without a new peak reports nothing.
            if (s->m_bEarly) {
                s->Egy0MiniCvNormal(*rsp);
                if ((s->m_ucM1Snr > 5 && s->HasFirstFix()) || s->m_ucM1Snr > 6)
                    s->EarlyCoarseM1NormalReport();
                s->m_bEarly = 0;
            }
            s->ReportEndOfBin(s->m_ucLastBin);
            break;
        default:
            break;
        }
        return nullptr;
    }
    default:
        return &Running;
    }
}

// Shared entry action of both zoom stages. Three reports are marked as awaited, and ZoomCycleEnd
// acts once they are in. Clearing m_ucMultiPeak here means that Mode3 sees the verdict of the
// second stage alone.
void TpDspBinwmm::EnterZoomStage()
{
    StartCycle();
    SetAwait1();
    SetAwait11();
    SetAwait10();
    m_ucMultiPeak = 0;
    ArmChanTimeout(3000);
}

// Returns false for a code that does not belong to a zoom cycle, and the caller then skips
// ZoomCycleEnd. The second-peak results are combined with OR, so one hit holds for the rest of the
// stage.
bool TpDspBinwmm::ZoomResponse(const TpMeRspPckt& rsp)
{
    switch (rsp.GetCode()) {
    case 0x2120:
        m_ucMultiPeak |= TestSecondPeakG(rsp);
        return true;
    case 0x2121:
        m_ucMultiPeak |= TestSecondPeakE(rsp);
        return true;
    case 0x8723:
        Egy0MiniCvZoom(rsp);
        return true;
    case 0x890D:
        ProcessM1Stat(rsp);
        return true;
    default:
        return false;
    }
}

// Decides what a finished zoom cycle leads to: a report, the end of the search, or no action.
void TpDspBinwmm::ZoomCycleEnd(bool range2)
{
    if (!IsCycleComplete())
        return;
    bool negVar = false;
    uint32_t mean = 0, meanSq = 0;
    const uint8_t snr = CalculateMode1SnrZoom(&negVar, &mean, &meanSq);
    if (snr <= 1)
        m_ucM1Snr = 1;
    // With a second peak, a weak M1 SNR or the end flag, the stage stays as it is and waits for
    // the next packet. A second peak must not produce a report, because Mode3 is going to repeat
    // the coarse search for it.
    if (m_ucMultiPeak != 0 || m_ucM1Snr <= 6 || GetEndFlag())
        return;
    // The second range reports whatever the zoom SNR is, but the first needs more than 6. In the
    // first range an M1 SNR of 9 with a zoom SNR of 5 therefore stops the chip and ends the
    // search.
    if (range2 || snr > 6) {
        ReportM1Zoom(false, m_bBadFit != 0);
        return;
    }
    SendStop();
    NoEnergyAndWait();
}

// First zoom stage. A trigger leads on to Subcoherent, and a non-zero result from ProcessSNR ends
// the search.
TpHsmState TpDspBinwmm::Mode1Range1(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBinwmm* s = Self(me);
    me->Log().Trace("mode1range1", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterZoomStage();
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        const uint32_t code = rsp->GetCode();
        if (code == 0x2106) {
            s->ArmChanTimeout(s->m_usBinMs + 3000u);
            s->ProcessTrig(*rsp);
            s->Tran(&Subcoherent);
            return nullptr;
        }
        if (code == 0x210D) {
            if (s->ProcessSNR(*rsp) != 0) {
                s->SendStop();
                s->NoEnergyAndWait();
                return nullptr;
            }
        } else if (code == 0x220A) {
            // A range abort restarts the coarse search from bin 0. Both resets are needed before
            // the transition: with the retry flag still set, ProgramBinning would start from
            // m_ucLastBin and ignore m_ucContinueFrom.
            s->m_bRetryBin = 0;
            if (s->m_pEvtRtr != nullptr)
                s->m_pEvtRtr->PostToAcqMgrFromDsp(
                    DSP2AM_ERR_BIN_RNG_ABORT, static_cast<uint8_t>(s->m_scSoIdx));
            if (s->m_bTrigSeen && !s->GetEndFlag()) {
                s->m_ucContinueFrom = 0;
                s->Tran(&Coarse);
            } else {
                s->NoEnergyAndWait();
            }
            return nullptr;
        } else if (!s->ZoomResponse(*rsp)) {
            return nullptr;
        }
        s->ZoomCycleEnd(false);
        return nullptr;
    }
    default:
        return &Running;
    }
}

// Sits between the two zoom ranges. A trigger moves on to the second range, while code 0x2114
// returns to Coarse, which resumes at the best bin because m_ucContinueFrom is not reset here.
TpHsmState TpDspBinwmm::Subcoherent(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBinwmm* s = Self(me);
    me->Log().Trace("subcoherent", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->ArmChanTimeout(3000);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        if (rsp->GetCode() == 0x2106) {
            s->ArmChanTimeout(s->m_usBinMs + 3000u);
            s->ProcessTrig(*rsp);
            s->Tran(&Mode1Range2);
        } else if (rsp->GetCode() == 0x2114) {
            if (!s->m_bTrigSeen || s->m_ucContinueFrom > 15 || s->GetEndFlag())
                s->NoEnergyAndWait();
            else
                s->Tran(&Coarse);
        }
        return nullptr;
    }
    default:
        return &Running;
    }
}

TpHsmState TpDspBinwmm::Mode1Range2(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBinwmm* s = Self(me);
    me->Log().Trace("mode1range2", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterZoomStage();
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        const uint32_t code = rsp->GetCode();
        if (code == 0x2106) {
            s->ArmChanTimeout(s->m_usBinMs + 3000u);
            s->ProcessTrig(*rsp);
            s->Tran(&Mode3);
            return nullptr;
        }
        if (code == 0x210D) {
            // The test differs from the first range: here exactly 1 is required to carry on,
            // whereas Mode1Range1 requires 0.
            if (s->ProcessSNR(*rsp) != 1) {
                s->SendStop();
                s->NoEnergyAndWait();
                return nullptr;
            }
        } else if (code == 0x220A) {
            s->m_bRetryBin = 0;
            if (s->m_pEvtRtr != nullptr)
                s->m_pEvtRtr->PostToAcqMgrFromDsp(
                    DSP2AM_ERR_BIN_RNG_ABORT, static_cast<uint8_t>(s->m_scSoIdx));
            if (s->m_bTrigSeen && !s->GetEndFlag()) {
                s->m_ucContinueFrom = 0;
                s->Tran(&Coarse);
            } else {
                s->NoEnergyAndWait();
            }
            return nullptr;
        } else if (!s->ZoomResponse(*rsp)) {
            return nullptr;
        }
        s->ZoomCycleEnd(true);
        return nullptr;
    }
    default:
        return &Running;
    }
}

// Last stage for signals other than SBAS. It either collects five reports for ReportFullBinning
// or, if a second peak was seen, waits for the chip to finish and repeats the coarse search.
TpHsmState TpDspBinwmm::Mode3(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBinwmm* s = Self(me);
    me->Log().Trace("mode3", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->StartCycle();
        TP_LOG(79, "Binwmm::mode3 (ch %d sv %d) previous vals: retryBin %d retryBinCnt %hu\n",
            s->m_scChan, s->m_ucSvId, s->m_bRetryBin, s->m_usRetryBinCnt);
        // The first second-peak verdict sets the count to 3 and later ones lower it. Successive
        // visits therefore see 3, 2, 1 and 0: the first three return to Coarse and the fourth ends
        // the search. A visit without a second peak clears the retry state.
        if (s->m_ucMultiPeak != 0) {
            if (!s->m_bRetryBin) {
                // ProgramBinning restarts two bins back and accepts at most 15, so 17 is the last
                // bin from which a retry still fits.
                if (s->m_ucLastBin < 18) {
                    s->m_bRetryBin = 1;
                    s->m_usRetryBinCnt = 3;
                } else {
                    TP_LOG(79,
                        "Binwmm::mode3 (ch %d sv %d) bin limit %d reached - reporting no "
                        "energy\n",
                        s->m_scChan, s->m_ucSvId, s->m_ucLastBin);
                    s->NoEnergyAndWait();
                    return nullptr;
                }
            } else if (s->m_usRetryBinCnt > 0) {
                --s->m_usRetryBinCnt;
            }
        } else {
            s->m_bRetryBin = 0;
            s->m_usRetryBinCnt = 0;
        }
        TP_LOG(79, "Binwmm::mode3 (ch %d sv %d) updated vals: retryBin %d retryBinCnt %hu\n",
            s->m_scChan, s->m_ucSvId, s->m_bRetryBin, s->m_usRetryBinCnt);
        // During a retry the measurement is going to be discarded, so none of its reports is
        // awaited.
        if (!s->m_bRetryBin) {
            s->SetAwait3();
            s->SetAwait6();
            s->SetAwait5();
            s->SetAwait2();
            s->SetAwait7();
        }
        s->ArmChanTimeout(3000);
        return nullptr;
    case AI2DSP_SIG54:
        TP_LOG(79, "Binwmm::mode3 (ch %d sv %d) IQ dump 0x%x\n", s->m_scChan, s->m_ucSvId, 0xFFFF);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        const uint32_t code = rsp->GetCode();
        // Code 0x220B closes the stage. The retry waits for it instead of leaving from the entry
        // action, and other packets arriving before it are ignored.
        if (code == 0x220B && s->m_bRetryBin) {
            if (s->m_usRetryBinCnt > 0) {
                TP_LOG(79,
                    "Binwmm::mode3 (ch %d sv %d) retry limit not reached (cnt = %hu) - returning "
                    "to coarse stage\n",
                    s->m_scChan, s->m_ucSvId, s->m_usRetryBinCnt);
                s->Tran(&Coarse);
            } else {
                TP_LOG(79,
                    "Binwmm::mode3 (ch %d sv %d) retry limit reached - reporting no energy\n",
                    s->m_scChan, s->m_ucSvId);
                s->NoEnergyAndWait();
            }
            return nullptr;
        }
        if (!s->m_bRetryBin) {
            switch (code) {
            case 0x2100:
                s->ProcessEgy0MiniCv(*rsp);
                break;
            case 0x2102:
                s->m_otEnergyVec = s->ProcessEnergyVector(*rsp);
                break;
            case 0x2103:
                s->ProcessFineFreq(*rsp);
                break;
            case 0x2104:
                s->ProcessBitHist(*rsp);
                break;
            case 0x2105:
                s->ProcessHssFreq(*rsp);
                break;
            case 0x220B:
                if (s->GetEndFlag()) {
                    s->ReportNoEnergy();
                } else if (s->m_bSbas) {
                    // SBAS goes on to two further passes. Returning at once keeps the checks below
                    // from running after the state has changed.
                    s->Tran(&WassHss1);
                    return nullptr;
                } else {
                    s->PostFreqBit();
                }
                break;
            default:
                break;
            }
        }
        // Runs after each handled packet, so the order in which the five reports arrive does not
        // matter.
        if (s->GetEndFlag())
            s->ReportNoEnergy();
        else if (s->IsCycleComplete() && !s->m_bSbas)
            s->ReportFullBinning(s->m_bBadFit != 0);
        return nullptr;
    }
    default:
        return &Running;
    }
}

// First of two SBAS passes. The frequency report ends the pass, so the peak position from 0x2101
// has to arrive before it.
TpHsmState TpDspBinwmm::WassHss1(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBinwmm* s = Self(me);
    me->Log().Trace("wassHss1", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->SendHss(0);
        s->StartCycle();
        s->SetAwait3();
        s->SetAwait2();
        s->ArmChanTimeout(3000);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        if (rsp->GetCode() == 0x2101) {
            s->ProcessEgy0MiniCvFloat(*rsp, nullptr);
            // Copied aside because the second pass writes its own position to m_fPkPos. The same
            // holds for m_otM3Snr, which is saved below before the transition.
            s->m_fHss1PkPos = s->m_fPkPos;
        } else if (rsp->GetCode() == 0x2105) {
            s->ProcessHssFreq(*rsp);
            s->m_otHss1 = s->m_otM3Snr;
            s->Tran(&WassHss2);
        }
        return nullptr;
    }
    default:
        return &Running;
    }
}

// Second SBAS pass, the same as the first but offset by m_ucM3Dlys. Its results stay in the common
// members, where ReportSbasHss expects them.
TpHsmState TpDspBinwmm::WassHss2(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBinwmm* s = Self(me);
    me->Log().Trace("wassHss2", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->SendHss(s->m_ucM3Dlys);
        s->StartCycle();
        s->SetAwait3();
        s->SetAwait2();
        s->ArmChanTimeout(3000);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        if (rsp->GetCode() == 0x2101) {
            s->ProcessEgy0MiniCvFloat(*rsp, nullptr);
        } else if (rsp->GetCode() == 0x2105) {
            s->ProcessHssFreq(*rsp);
            // The report comes first because it sets the bit-aligned flag that PostFreqBit sends
            // on.
            s->ReportSbasHss();
            s->PostFreqBit();
        }
        return nullptr;
    }
    default:
        return &Running;
    }
}

// Final state of a search that has nothing more to do. The handling is left to the base class,
// which receives the state's name as text.
TpHsmState TpDspBinwmm::WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    return WaitToBeKilled(me, e, "WaitHereToBeKilled");
}
