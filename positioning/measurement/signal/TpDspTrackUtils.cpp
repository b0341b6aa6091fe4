// The tracking object's support operations: the queue of code and carrier corrections and the
// packets that apply them, the comparison of the track with the satellite aid, the slave
// channel aiding of the test override, the filter block's input, the peak fits of the report's
// two correlation vectors and the multi-second evaluation of their histories, the multipath
// indicator of a report and the GLONASS wipe-off bit feed.
#include <algorithm>
#include <cmath>

#include "TpDspTrack.h"
#include "TpLog.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSrchObjServices.h"
#include "TpUtlMath.h"

namespace {

const char kModule[] = "tpdsp_trk_utils";

} // namespace

// --- Corrections ---

void TpDspTrk::AddCorrection(uint32_t kind, double value)
{
    if (kind > 11) {
        TpLog::AssertFailed(kModule, 35);
        return;
    }
    m_otTrkCorr.kinds.Set(kind);
    m_otTrkCorr.values[kind] = value;
}

uint32_t TpDspTrk::CarrierWordForDoppler(double d) const
{
    const TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr)
        return 0;
    int32_t zero = cfg->m_lCarrierNco4ZeroDoppler;
    double scale = cfg->m_dL1Rate;
    if (m_scGlnsK != -8 && m_scGlnsK >= -7 && m_scGlnsK <= 6) {
        zero = cfg->m_lGlnsNco[m_scGlnsK + 7];
        scale = cfg->m_dGlnsRate[m_scGlnsK + 7];
    }
    return static_cast<uint32_t>(zero) - static_cast<uint32_t>(TpRound(d * scale));
}

void TpDspTrk::ApplyCorrections()
{
    // Factor of each code kind; the ones marked take off the two previous adjustments too.
    static const float kFactor[7] = {-1.0f, -0.2f, -1.0f, -1.0f, -0.15f, 0.0f, -1.0f};
    static const bool kLessPrevious[7] = {true, false, true, true, false, false, true};
    float code = 0.0f;
    bool sent = false;
    const uint8_t chan = static_cast<uint8_t>(m_scChan);
    for (uint32_t k = 0; k <= 6; ++k) {
        if (!m_otTrkCorr.kinds.IsSet(k))
            continue;
        if (sent)
            TpLog::AssertFailed(kModule, 81);
        float v = static_cast<float>(m_otTrkCorr.values[k]) * kFactor[k];
        if (kLessPrevious[k])
            v -= m_fLastCodeAdj + m_fPrevCodeAdj;
        if (m_pChip != nullptr) {
            TpMeCmdPckt10 packet(m_pChip, 2, v);
            packet.Send(chan);
        }
        code = v;
        sent = true;
    }
    bool carrier = false;
    for (uint32_t k = 8; k <= 11; ++k) {
        if (!m_otTrkCorr.kinds.IsSet(k))
            continue;
        if (carrier)
            TpLog::AssertFailed(kModule, 96);
        const uint32_t word = CarrierWordForDoppler(m_otTrkCorr.values[k]);
        if (word == 0)
            TpLog::AssertFailed(kModule, 100);
        if (m_pChip != nullptr) {
            TpMeCmdPckt11 packet(m_pChip, k > 9 ? 1 : 0, 2, word);
            packet.Send(chan);
        }
        carrier = true;
    }
    m_fPrevCodeAdj = m_fLastCodeAdj;
    m_fLastCodeAdj = code;
}

// --- Aiding ---

void TpDspTrk::AidCheck(double dopplerProg)
{
    TpDspAidCheck& c = m_otAidCheck;
    c.dAidDoppler = 0.0;
    c.fCodeErrChips = 0.0f;
    c.fCodeErrDelays = 0.0f;
    c.bValid = 0;
    c.bGood = 0;
    if (m_bSbas)
        return;
    const double len = m_bGlns ? 511.0 : 1023.0;
    const double rate = m_bGlns ? 511000.0 : 1023000.0;
    TpMeAidParams later;
    bool ok = false;
    if (m_pAidFilter != nullptr) {
        const int a1
            = m_pAidFilter->GetMeAcqWindow(m_ucSvId, &c.aid, m_dTimeStampSecs * 1000.0, TpUtlSet());
        const int a2 = m_pAidFilter->GetMeAcqWindow(
            m_ucSvId, &later, (m_dTimeStampSecs + 3.0) * 1000.0, TpUtlSet());
        ok = a1 == 0 && a2 == 0;
    }
    c.bWindowOk = ok ? 1 : 0;
    const double u = std::fmod((m_dTimeStampSecs - 2.0 * dopplerProg - later.dop) * rate, len);
    if (!ok)
        return;
    TP_LOG(95, "PRN%02dAidingUnc: DopplerUnc=%.2f ppb,  RangeUnc=%.2f chips\n", m_ucSvId,
        c.aid.dopUnc * 1e9, c.aid.timeUnc * rate);
    c.dAidDoppler = later.dop;
    c.bGood = later.dopUnc < 7.5e-8 && later.timeUnc * rate < 0.75;
    c.bValid = later.dopUnc < 5e-8 && later.timeUnc * rate < 0.5;
    if (!c.bValid)
        return;
    double a = std::fmod(later.codeTime * rate, len);
    if (a < 0.0)
        a += len;
    double err = (len - u) - (len - a);
    if (err > len / 2.0)
        err -= len;
    else if (err < -len / 2.0)
        err += len;
    c.fCodeErrChips = static_cast<float>(err);
    c.fCodeErrDelays = c.fCodeErrChips * GetSamplesPerChip();
    TP_LOG(95,
        "PRN%02dAiding LMS: %.9f CodePhaseErr(dlys): %.3f %.5f DopplerErrPpb: %.3f fMsmtPRChips "
        "%.5f fAidPRChips %.5f\n",
        m_ucSvId, m_dTimeStampSecs * 1000.0, c.fCodeErrDelays, c.fCodeErrChips,
        (dopplerProg - later.dop) * 1e9, len - u, a);
}

void TpDspTrk::SlaveChannelAiding()
{
    if (m_pAidFilter == nullptr)
        return;
    TpMeAidParams aid;
    // A time stamp before the chip's epoch (negative) converts to 0, as on the phone.
    const uint32_t target = TpDoubleToU32(m_dTimeStampSecs * 1000.0);
    (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &aid, target, TpUtlSet());
    TP_LOG(143,
        "DH Chan %02u PRN %02u> Slave channel - pilot window manager aiding available at target "
        "time = %lu\n",
        static_cast<unsigned>(m_scChan), m_ucPrn, static_cast<unsigned long>(target));
    TP_LOG(143,
        "    SS %.1f Dop %.3f DopUnc %.3f DopRate %.3f SatUnc %.3f Time %.9f TimeUnc %.3f\n",
        aid.ss, aid.dop * 1e9, aid.dopUnc * 1e9, aid.dopRate * 1e9, aid.aidDopUnc * 1e9,
        aid.codeTime, aid.timeUnc * 1e9);
    double delta = aid.codeTime - m_dTimeStampSecs;
    delta -= TpFloor(delta);
    double chips = std::fmod(delta * 1023000.0, 1023.0);
    if (chips >= 511.5)
        chips -= 1023.0;
    const double delays = chips * GetSamplesPerChip();
    if (std::fabs(delays) > 0.01) {
        AddCorrection(6, delays);
        TP_LOG(143, "    Sending code NCO hit = %.9f delays\n", delays * -0.2);
    }
    AddCorrection(11, aid.dop);
    TP_LOG(143, "    Sending carrier aiding:\n");
}

void TpDspTrk::BuildFilterInput(const TrkRpt& rpt, TpDspFiltIn& in)
{
    const uint8_t coh = m_otTrkParams.ucAcqCoh != 0 ? m_otTrkParams.ucAcqCoh : 1;
    in.bHL = rpt.bHL;
    in.timeStamp = m_dTimeStampSecs;
    in.snr = rpt.fSnr;
    in.sqrtSnr = std::sqrt(rpt.fSnr);
    in.acqFreqHz = CarrierIncToFreq(m_ulCarrierInc);
    in.hssFreqHz = rpt.fHssFreq * 1000.0f / coh;
    in.carrierPhase = m_dHsDf;
    in.prevPllPhase = m_dPrevPllPhaseCyc;
    in.quellans = rpt.fQuellans;
    in.glns = m_pSrchObj == nullptr || !m_pSrchObj->GetAcqFlag() ? 1 : 0;
    if (rpt.ePeakFitValidity == 1)
        in.flags.Set(TP_FILTIN_PEAK_FIT);
    if (!rpt.bFllUnlock)
        in.flags.Set(TP_FILTIN_FLL_LOCKED);
    const double target = m_dTimeStampSecs * 1000.0;
    if (rpt.bLssBlock) {
        if (m_usLssRptCnt < 0xFFFF)
            ++m_usLssRptCnt;
        if (m_usLssRptCnt > 180)
            m_bNavQual = 0;
        in.flags.Set(TP_FILTIN_LSS);
        bool forced = false;
        if (m_pAidFilter != nullptr) {
            TpUtlSet signals;
            signals.Set(0);
            forced = m_pAidFilter->GetMeAcqWindow(m_ucSvId, &in.aid, target, signals) == 0;
        }
        if (forced) {
            in.flags.Set(TP_FILTIN_FORCED_WINDOW);
            TP_LOG(95, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING succeeded\n",
                m_ucSvId);
        } else {
            in.flags.Reset(TP_FILTIN_FORCED_WINDOW);
            TP_LOG(
                95, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING failed\n", m_ucSvId);
            if (m_pAidFilter != nullptr)
                (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &in.aid, target, TpUtlSet());
        }
        if (in.aid.dopUnc > 2e-8)
            in.aid.dopUnc = 2e-8;
        in.lssLateEarly = static_cast<int32_t>(rpt.ulLate - rpt.ulEarly);
        in.lssHighLow = static_cast<int32_t>(rpt.ulLow - rpt.ulHigh);
        in.lssPrompt = rpt.ulPrompt;
        in.lssCoh = rpt.ucCopCoh;
    } else {
        m_usLssRptCnt = 0;
        if (m_pAidFilter != nullptr)
            (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &in.aid, target, TpUtlSet());
        in.flags.Reset(TP_FILTIN_LSS);
        in.lssLateEarly = 0;
        in.lssHighLow = 0;
        in.lssPrompt = 0;
    }
}

// --- Correlation vectors ---

void TpDspTrk::ReadCorrVecs(TrkRpt& rpt)
{
    if (rpt.pRsp == nullptr)
        return;
    const uint16_t taps = std::min<uint16_t>(m_ucM3Dlys, 7);
    rpt.ucWordIdx = static_cast<uint8_t>(
        rpt.ucWordIdx + TpMeRspTrk::GetHalfWords(*rpt.pRsp, rpt.ucWordIdx, taps, rpt.alCv5ms));
    rpt.bCv20Present = (rpt.pRsp->GetWord(3) >> 31) & 1;
    if (rpt.bCv20Present)
        rpt.ucWordIdx = static_cast<uint8_t>(
            rpt.ucWordIdx + TpMeRspTrk::GetHalfWords(*rpt.pRsp, rpt.ucWordIdx, taps, rpt.alCv20ms));
    else if (m_ucSvId >= 1 && m_ucSvId <= 32)
        TpLog::AssertFailed(kModule, 117);
}

void TpDspTrk::ProcessCorrVecs(TrkRpt& rpt)
{
    ReadCorrVecs(rpt);
    if (m_ucM3Dlys < 3)
        return;
    const uint16_t taps = std::min<uint16_t>(m_ucM3Dlys, 7);
    if (!m_bSbas) {
        m_otCorrStore.StoreVectorIdx0(rpt.alCv5ms, taps, 1);
        m_otCorrStore.StoreVectorIdx0(rpt.alCv20ms, taps, 2);
        m_otCorrVec5ms.Push(rpt.alCv5ms, taps, m_ulEpCnt / 1000);
        m_otCorrVec20ms.Push(rpt.alCv20ms, taps, m_ulEpCnt / 1000);
    }
    PeakFitReport(rpt);
}

void TpDspTrk::PeakFitReport(TrkRpt& rpt)
{
    const bool firstFix = HasFirstFix();
    const float limit = firstFix ? 0.6f : 0.3f;
    const float ss = rpt.fSigStrDBm;
    const bool strong = ss > -126.5f;
    const uint32_t spc = m_bZoom ? 5 : 2;
    const uint32_t n = std::min<uint32_t>(m_ucM3Dlys, 7);
    const float defaultFit = static_cast<float>(m_ucM3Dlys / 2);
    // The 5-ms vector.
    float pos1 = defaultFit, pk1 = 0.0f, sl1 = 0.0f;
    const uint32_t f1 = TpDspBase::PeakFit(rpt.alCv5ms, n, 2, &pos1, &pk1, &sl1);
    float q1 = 1.0f, t1 = 1.0f;
    bool good1 = false;
    if (f1 == TP_PEAKFIT_EDGE && ss > -150.0f && pos1 <= 0.5f) {
        TP_LOG(95, "PEAK_FIT_INVALID_SKEWED_COR_VEC: PRN%02d fit=%f\n", m_ucSvId, pos1);
        rpt.bSkewed = 1;
    }
    if (f1 == TP_PEAKFIT_OK) {
        m_otPeakFitValidResult = TP_PEAKFIT_OK;
        q1 = QuellansMetric(rpt.alCv5ms, n, pos1, pk1, sl1);
        t1 = ss > -147.0f ? TavriskMetric(rpt.alCv5ms, n, pos1, pk1, sl1) : 1.0f;
        if (t1 < 0.29f)
            q1 = 0.01f;
        good1 = q1 < limit || strong;
    }
    if (firstFix && q1 >= 0.15f && ss > -139.0f) {
        TP_LOG(143, "Use EL PkDetect PRN %d\n", m_ucSvId);
        (void)ElPkDetect(rpt.alCv5ms, n, spc, &pos1);
    } else {
        TP_LOG(143, "Do not use EL PkDetect PRN %d\n", m_ucSvId);
    }
    // The 20-ms vector.
    float pos2 = defaultFit, pk2 = 0.0f, sl2 = 1000.0f;
    uint32_t f2 = TP_PEAKFIT_NONE;
    float q2 = 1.5f, t2 = 1.5f;
    bool good2 = false;
    if (rpt.bCv20Present) {
        f2 = TpDspBase::PeakFit(rpt.alCv20ms, n, 2, &pos2, &pk2, &sl2);
        if (f2 == TP_PEAKFIT_OK) {
            q2 = QuellansMetric(rpt.alCv20ms, n, pos2, pk2, sl2);
            t2 = ss > -147.0f ? TavriskMetric(rpt.alCv20ms, n, pos2, pk2, sl2) : 1.0f;
            if (t2 < 0.29f)
                q2 = 0.01f;
            good2 = q2 < limit || strong;
        }
        if (firstFix && q2 * 1000.0f >= 150.0f && ss > -139.0f)
            (void)ElPkDetect(rpt.alCv20ms, n, spc, &pos2);
    }
    TP_LOG(87, "PkFit1 %2d %10.3f %4.1f Pk %10.5e QuelMet %5.2f Tavrisk %5.2f Fit %6.3f %c\n",
        m_ucSvId, m_dTimeStampSecs, ss, pk1, q1, t1, pos1, good1 ? 'T' : 'F');
    TP_LOG(87, "PkFit2 %2d %10.3f %4.1f Pk %10.5e QuelMet %5.2f  Tavrisk %5.2f Fit %6.3f %c\n",
        m_ucSvId, m_dTimeStampSecs, ss, pk2, q2, t2, pos2, good2 ? 'T' : 'F');
    if (good2 && (pk2 > pk1 - 25000.0f || !good1)) {
        rpt.fFitIdx = pos2;
        rpt.fQuellans = q2;
        rpt.fTavrisk = t2;
        rpt.ePeakFitValidity = 1;
    } else if (good1) {
        rpt.fFitIdx = pos1;
        rpt.fQuellans = q1;
        rpt.fTavrisk = t1;
        rpt.ePeakFitValidity = 1;
    } else if (m_pAidFilter != nullptr && m_pAidFilter->IsFactoryWindow() && ss > -130.0f) {
        rpt.fFitIdx = pos1;
        rpt.ePeakFitValidity = 1;
        TP_LOG(167, "FactoryTestFreePass1\n");
    } else if (!rpt.bLssBlock) {
        rpt.fTavrisk = 1.0f;
        rpt.fQuellans = 1.0f;
        if (f2 == TP_PEAKFIT_EDGE) {
            rpt.ePeakFitValidity = 2;
            rpt.fFitIdx = pos2;
        } else if (f1 == TP_PEAKFIT_EDGE) {
            rpt.ePeakFitValidity = 2;
            rpt.fFitIdx = pos1;
        } else {
            rpt.ePeakFitValidity = 4;
            rpt.fFitIdx = defaultFit;
        }
        TP_LOG(95, "PkFitBadHss %2d %10.3f %4.1f QuelMet1 %8.5f QuelMet2 %8.5f MaxQuelMet %8.5f\n",
            m_ucSvId, m_dTimeStampSecs, ss, q1, q2, limit);
    } else {
        rpt.fFitIdx = defaultFit;
    }
    if (!m_bSbas) {
        m_otCorrStore.StoreFit0(q1 * 1000.0f, pos1, pk1, sl1, 1);
        m_otCorrStore.StoreFit0(q2 * 1000.0f, pos2, pk2, sl2, 2);
    }
}

void TpDspTrk::EvalCorrVecHistory(bool twentyMs, TpDspCvResult* out, float ss, int depthNom)
{
    TpDspCorrvec& history = twentyMs ? m_otCorrVec20ms : m_otCorrVec5ms;
    uint16_t& last = twentyMs ? m_usLastCv20Depth : m_usLastCv5Depth;
    TpDspCorrvecEval eval(&history);
    *out = TpDspCvResult();
    out->validity = 0;
    out->position = 3.0f;
    out->metric = 1.0f;
    out->lsError = 100.0f;
    out->slope = 0.0f;
    out->depth = 0;
    const uint32_t maxDepth = IsCalm() ? 32 : 4;
    for (int i = 0; i <= 5; ++i) {
        int depth = static_cast<int>(std::floor(depthNom * (i * 0.1 + 0.5) + 0.5));
        if (depth < 1)
            depth = 1;
        if (i == 0 && static_cast<uint32_t>(depth) > history.Count())
            depth = std::max<int>(1, static_cast<int>(history.Count()));
        if (static_cast<uint32_t>(depth) > maxDepth)
            break;
        if (!twentyMs && depth == last)
            continue;
        last = static_cast<uint16_t>(depth);
        TpDspCvResult r;
        r.depth = static_cast<uint16_t>(depth);
        if (eval.Evaluate(ss, &r, 2, nullptr) == 0)
            continue;
        if (m_pAidFilter != nullptr && m_pAidFilter->IsFactoryWindow() && ss > -130.0f) {
            r.validity = 1;
            TP_LOG(167, "FactoryTestFreePass2\n");
        }
        TP_LOG(95,
            "SVID%02d (%s) TS: %d, etPeakFitValidity=%d, etMpInd=%d, fFitIdx=%4.2f, fErrLS=%f, "
            "depth=%d, SS=%fdBm\n",
            m_ucSvId, twentyMs ? "20 ms" : "5 ms", static_cast<int>(m_dTimeStampSecs), r.validity,
            r.multipath, r.position, r.lsError, depth, ss);
        *out = r;
        if (r.validity == 1)
            break;
    }
}

int TpDspTrk::SetMultipathIndicator(float ss, float quellans, float tavrisk, float fit)
{
    if (!std::isfinite(tavrisk)) {
        TP_LOG(3, "SetMultipathIndicator: fErrTavrisk %s\n", std::isnan(tavrisk) ? "NaN" : "INF");
        tavrisk = 1.0f;
    }
    int result;
    if (ss >= -126.0f || tavrisk < 0.29f)
        result = 1;
    else if (std::fabs(fit) > 1.0f || quellans > 0.5f)
        result = 3;
    else if (quellans > 0.2f)
        result = 2;
    else
        result = 1;
    TP_LOG(95,
        "SetMultipathIndicator: fHssSS=%.1f, fQuellans=%.3f, fTavrisk=%.3f, fFit=%.3f  Indicator "
        "= %d\n",
        ss, quellans, tavrisk, fit, result);
    return result;
}

// --- GLONASS wipe-off bits ---

int8_t TpDspTrk::FeedGlnsWipeoff(bool* known, bool* aligned)
{
    const TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr || cfg->m_bEpochRecon == 0) {
        TpLog::AssertFailed(kModule, 969);
        return 0;
    }
    TpMeMeasAidFilter::GlnsWipeoff bits;
    if (m_pAidFilter != nullptr)
        (void)m_pAidFilter->GetGlnsWipeoffBits(m_ucSvId, m_ulEpCnt, m_scGlnsBitIdx, &bits);
    TP_LOG(135,
        "<FeedGlnsWipeoff> <SV=%i> BlkNum:%d,WipeoffLevel:%d,dbitsKnown:%s,dbits20msAligned:%s,"
        "bitIdx:%d\n",
        m_ucSvId, m_usBlockCnt, bits.level, bits.known ? "T" : "F", bits.aligned ? "T" : "F",
        bits.bitIdx);
    TP_LOG(135, "[%08lx %08lx %08lx %08lx %08lx]\n", static_cast<unsigned long>(bits.words[0]),
        static_cast<unsigned long>(bits.words[1]), static_cast<unsigned long>(bits.words[2]),
        static_cast<unsigned long>(bits.words[3]), static_cast<unsigned long>(bits.words[4]));
    uint8_t idx = static_cast<uint8_t>(m_scGlnsBitIdx);
    int steps = 0;
    while (idx <= 159) {
        idx = static_cast<uint8_t>(idx + 32);
        ++steps;
    }
    if (steps == 2 || steps == 3)
        idx = static_cast<uint8_t>(idx + 32);
    m_scGlnsBitIdx = static_cast<int8_t>(idx);
    if (known != nullptr && aligned != nullptr) {
        *known = bits.known != 0;
        *aligned = bits.aligned != 0;
    }
    return static_cast<int8_t>(bits.bitIdx);
}
