// The BAT object's measurement step: one complete block becomes a signal measurement, two
// data-bit blocks and the loop corrections of the chip.
#include <cmath>
#include <initializer_list>

#include "TpDspBat.h"
#include "TpLog.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeAsicCfg.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "TpMeViterbi.h"

// Sends the aid filter a pair of records without data bits whose zero epoch and reference counts
// and reset flag tell it that earlier counts no longer apply. ProcessMeasurement calls it on the
// first block after a trigger.
void TpDspBat::ReportEpochCntReset()
{
    // A held measurement suppresses the notice, just as it suppresses the data-bit delivery at the
    // end of the measurement step.
    if (m_bHeldMeas != 0 || m_pAidFilter == nullptr)
        return;
    TpMeDataBits f;
    TpMeDataBits p;
    for (TpMeDataBits* r : {&f, &p}) {
        r->svId = m_ucSvId;
        r->channel = static_cast<uint8_t>(m_scChan);
        r->endEpoch = 0;
        r->endRef = 0;
        r->endTime = m_dTimeStampSecs;
        r->flags.Set(TP_DATABITS_EPOCH_RESET);
    }
    // Only the first record of the pair carries the FLL flag, matching the order used in every
    // other SetDataBits call here.
    f.flags.Set(TP_DATABITS_FLL);
    m_pAidFilter->SetDataBits(f, p);
}

void TpDspBat::ReportViterbi(uint16_t metric)
{
    // The message carries one byte, so the metric saturates: 300 is posted as 255 instead of
    // wrapping to 44.
    PostToSo(DSP2SO_VITERBI, static_cast<uint8_t>(metric > 255 ? 255 : metric));
}

// Grades a measurement 1 (best) to 3 from signal level, fit error times 1000 and peak offset. The
// order of tests matters: from -126 dBm up the peak shape is not looked at. At -135 dBm with
// offset 0, a fit error of 0.15 arrives as 150 and gives 2, while 0.25 gives 3.
uint8_t TpDspBat::ClassifyMeasQuality(float ss, float fitErrX1000, float peakOffset)
{
    if (ss >= -126.0f)
        return 1;
    if (peakOffset <= -2.0f || peakOffset >= 1.0f || fitErrX1000 > 200.0f)
        return 3;
    if (fitErrX1000 > 100.0f)
        return 2;
    return 1;
}

void TpDspBat::ProgramFreqStep(float freqHz, uint8_t count)
{
    if (m_pChip == nullptr)
        return;
    const uint8_t coh = m_otLoopPrm.coh != 0 ? m_otLoopPrm.coh : 1;
    // Frequency becomes a fraction of the coherent-interval rate, scaled by 2^25. For 10 Hz and
    // coh 5 that is 10 / 200 * 33554432 = 1677721.6, truncated to 1677721.
    const double word = freqHz / (1000.0 / coh) * 33554432.0;
    // The cast goes through int64_t because converting a negative double straight to an unsigned
    // type is undefined; this way a negative step becomes its 32-bit two's complement. The product
    // count * 5 has to fit a byte, so count may be at most 51.
    TpMeCmdPckt46 step(m_pChip, static_cast<uint8_t>(count * 5), m_ucCmd46A != 0, m_ucCmd46B != 0,
        static_cast<uint32_t>(static_cast<int64_t>(word)));
    step.Send(static_cast<uint8_t>(m_scChan));
}

namespace {

const char kModule[] = "tpdsp_bat";
constexpr double kTwoPi = 6.283185307179586;
constexpr double kC = 299792458.0;

int16_t Signed16(uint32_t raw) { return static_cast<int16_t>(static_cast<uint16_t>(raw)); }

// A data-bit record's header for this block.
void Header(TpMeDataBits* r, uint8_t svId, int8_t chan, uint32_t ep, uint32_t sys, double t)
{
    // Clear has to come first, as it would wipe the header fields set below it.
    r->Clear();
    r->svId = svId;
    r->channel = static_cast<uint8_t>(chan);
    r->endEpoch = ep;
    r->endRef = sys;
    r->endTime = t;
}

// Always writes kWords words and pads with zeros, so dst must have that size while src is read
// only up to words. Stale bits therefore cannot remain behind a short block.
void CopyWords(uint32_t* dst, const uint32_t* src, uint32_t words)
{
    for (uint32_t w = 0; w < TpMeDataBits::kWords; ++w)
        dst[w] = w < words ? src[w] : 0;
}

void FillWords(uint32_t* dst, uint32_t value)
{
    for (uint32_t w = 0; w < TpMeDataBits::kWords; ++w)
        dst[w] = value;
}

} // namespace

// Runs the whole step for one block: signal level, phase rates, code peak, data bits, lock tests,
// tracking filter, chip commands and delivery. Returns true when the filter asks to terminate, or
// early when SBAS has been too weak for too long; the early return skips everything below it,
// including OnMeasurementEnd.
bool TpDspBat::ProcessMeasurement(const TpMeRspPckt& rsp)
{
    const TpMeAsicCfg* cfg = Cfg();
    // Zero in coh or pattern counts as 1, because both are divisors below, one of them in an
    // integer division.
    const uint8_t coh = m_otLoopPrm.coh != 0 ? m_otLoopPrm.coh : 1;
    const uint8_t pattern = m_otLoopPrm.pattern != 0 ? m_otLoopPrm.pattern : 1;
    const double carrierHz = CarrierHzOf();
    // Wavelength in metres. It follows the carrier for GLNS, whereas the fixed value belongs to
    // 1575.42 MHz.
    const double lambda = m_bGlns ? kC / carrierHz : 0.19029367;
    // Coherent intervals per second, the factor that turns cycles per interval into Hz: coh 20
    // gives 50, so 0.1 cycle is 5 Hz.
    const double perCoh = 1000.0 / coh;
    // 1-3: next block, phase reset, first block after a trigger.
    m_otBlkFlags.Set(kFlagNewBlock);
    // Must run before phaseBefore is taken. Clearing m_bPhaseTrack makes the next block that
    // passes the phase test start a new track with a new origin.
    if (m_bPhaseReset != 0) {
        m_dCarrPhase = 0.0;
        m_bPhaseTrack = 0;
        m_bPhaseReset = 0;
    }
    if (m_bFirstBlock != 0) {
        m_dBlkStartNco = m_dHsDf;
        (void)ProcessChanTime(rsp);
        TP_LOG(119, "Requesting SigMeas for PRN %hu, dTargetTimeLms %.9f\n",
            static_cast<unsigned short>(m_ucSvId), m_dTimeStampSecs * 1000.0);
        TP_LOG(119,
            "TpDspBat::ProcessMeasurement (PRN %hu chan %hu): epoch count reconstruction not "
            "possible - calling ReportEpochCntReset()\n",
            static_cast<unsigned short>(m_ucSvId), static_cast<unsigned short>(m_scChan));
        ReportEpochCntReset();
    }
    // 4-5: bit count and signal.
    uint32_t nb = 0;
    // The streams may differ in length, so the longest one sets the count. Words round up: 33 bits
    // need 2 words.
    for (uint32_t c : m_aulBitCnt)
        nb = c > nb ? c : nb;
    const uint32_t words = (nb + 31) / 32;
    const float mag = std::sqrt(m_fBlkI * m_fBlkI + m_fBlkQ * m_fBlkQ);
    const float snr = GetM3Snr(256.0f * mag, coh,
        static_cast<uint16_t>(m_usFirstBlockMs / (pattern * coh)), pattern, 0, true);
    const float ss = SnrToDbm(snr, static_cast<uint32_t>(coh * pattern));
    // Keeps the square roots and divisions below finite when the SNR is zero or negative. The
    // filter still gets the raw value in in.snr.
    const float snrSafe = snr > 0.0f ? snr : 1e-6f;
    ProgramPowerRef(ss);
    ClearReportRecords();
    // 6-7: phase counters and rates (cycles per coherent interval).
    const double phaseBefore = m_dCarrPhase;
    const uint16_t rawC = static_cast<uint16_t>(rsp.GetBits(4, 0, 0xFFFF));
    const uint16_t rawF = static_cast<uint16_t>(rsp.GetBits(4, 16, 0xFFFF));
    // The counters are 16 bits wide and wrap, so the difference is taken modulo 65536 and read as
    // signed: from 65530 to 4 is +10. This holds only while a block moves the phase by less than
    // 32768 counts, which is 64 cycles at 512 counts per cycle.
    const int16_t dc = static_cast<int16_t>(static_cast<uint16_t>(rawC - m_usLastCarrPhase));
    const int16_t df = static_cast<int16_t>(static_cast<uint16_t>(rawF - m_usLastFllPhase));
    m_dCarrPhase += dc / 512.0;
    m_dFllPhase += df / 512.0;
    // Counts per cycle times coherent intervals in the block, so the quotients are cycles per
    // interval. With a 100 ms block and coh 20 this is 2560, and 256 counts give 0.1.
    const double intervals = 512.0 * m_usFirstBlockMs / coh;
    double rf = df / intervals;
    double rc = dc / intervals;
    TP_LOG(143, "BAT DH %02u> FLLPhase %hu LastFLLPhase %hu FLLPhiDot %hu %hd %.5f\n",
        static_cast<unsigned>(m_scChan), rawF, m_usLastFllPhase,
        static_cast<unsigned short>(rawF - m_usLastFllPhase), df, rf);
    m_usLastCarrPhase = rawC;
    m_usLastFllPhase = rawF;
    m_dPhaseAtBlock = m_dCarrPhase;
    bool wild = false;
    // When the block carries its own rates they replace the counter-based ones, in units of
    // 1/65536 cycle: raw 16384 with scale 1 is 0.25. The accumulated phases above still come from
    // the counters.
    if (m_otBlkFlags.IsSet(kFlagFllRate)) {
        const int32_t p = cfg != nullptr ? cfg->m_lScaleP : 1;
        const uint32_t rawRate = rsp.GetBits(5, 16, 0xFFFF);
        rc = static_cast<int16_t>(static_cast<uint16_t>(Signed16(rsp.GetBits(5, 0, 0xFFFF)) * p))
            / 65536.0;
        rf = static_cast<int16_t>(static_cast<uint16_t>(Signed16(rawRate) * p)) / 65536.0;
        // True for raw values 0x7FFF, 0x8000 and 0x8001, the extremes of the signed range. The
        // test uses the rate before scaling, since the scaled product is cut to 16 bits.
        wild = static_cast<uint16_t>(rawRate - 0x7FFF) < 3;
        TP_LOG(143, "BAT DH %02u> FLLPhiDot overwritten %hd %.5f wild=%u\n",
            static_cast<unsigned>(m_scChan), Signed16(rawRate), rf, wild ? 1u : 0u);
    }
    // 8: code peak from the block's correlation vectors.
    const uint32_t n = m_ucM3Dlys <= 7 ? m_ucM3Dlys : 7;
    const uint32_t halfWidth = m_bZoom ? 5 : 2;
    uint32_t v1[7] = {};
    uint32_t v2[7] = {};
    for (int k = 0; k < 7; ++k) {
        v1[k] = static_cast<uint32_t>(m_alCv1[k]);
        v2[k] = static_cast<uint32_t>(m_alCv2[k]);
    }
    m_otCorrStore.StoreVectorIdx0(v1, static_cast<uint16_t>(n), 1);
    float pos = 0.0f, peak = 0.0f, slope = 0.0f;
    const uint32_t r1 = PeakFit(v1, n, halfWidth, &pos, &peak, &slope);
    // Applied to a vector only after its fit succeeded. The fit is stored before ElPkDetect gets
    // the position to rework, and that happens only after a first fix, with a poor fit (metric 150
    // or more) and a level above -139 dBm.
    auto refine = [&](uint32_t* v, uint32_t r, float* p, float pk, float sl, uint32_t kind) {
        if (r != TP_PEAKFIT_OK)
            return;
        const float q = QuellansMetric(v, n, *p, pk, sl) * 1000.0f;
        m_otCorrStore.StoreFit0(q, *p, pk, sl, kind);
        if (HasFirstFix() && q >= 150.0f && ss > -139.0f) {
            (void)ElPkDetect(v, n, halfWidth, p);
            TP_LOG(143, "Use EL PkDetect PRN %d\n", m_ucPrn);
        } else {
            TP_LOG(143, "Do not use EL PkDetect PRN %d\n", m_ucPrn);
        }
    };
    refine(v1, r1, &pos, peak, slope, 1);
    uint32_t result = r1;
    const uint32_t* chosen = v1;
    if (m_otBlkFlags.IsSet(kFlagCv2)) {
        m_otCorrStore.StoreVectorIdx0(v2, static_cast<uint16_t>(n), 2);
        float pos2 = 0.0f, peak2 = 0.0f, slope2 = 0.0f;
        const uint32_t r2 = PeakFit(v2, n, halfWidth, &pos2, &peak2, &slope2);
        refine(v2, r2, &pos2, peak2, slope2, 2);
        // The second vector wins if the first had no fit or if its peak is less than 25000 below
        // the first: against 100000, 80000 is taken and 75000 is not. When the first fit failed,
        // the result may still be a failed second fit.
        if (r1 != TP_PEAKFIT_OK || peak2 > peak - 25000.0f) {
            chosen = v2;
            pos = pos2;
            peak = peak2;
            slope = slope2;
            result = r2;
        }
    }
    const bool peakFound = result == TP_PEAKFIT_OK;
    // Without a peak the error stays 1.0, which reaches ClassifyMeasQuality as 1000 and grades 3
    // below -126 dBm.
    float fitErr = 1.0f;
    if (peakFound) {
        (void)DumpCorrVecs(chosen, n, pos, peak, slope);
        fitErr = QuellansMetric(chosen, n, pos, peak, slope);
    }
    // Moves the position from the vector's start to its middle, with 7 delays by 3. It has to
    // follow the dump and the metric, which work with the position inside the vector.
    if (m_bTrigFlagB)
        pos -= static_cast<float>(m_ucM3Dlys / 2);
    const float offset = pos;
    // 9-10: power inputs and the bit-count sanity.
    const bool powersUsed = m_otBlkFlags.IsSet(kFlagPowers) && m_bSbas == 0;
    const bool anyOf123 = m_otBlkFlags.IsSet(kFlagMaskF) || m_otBlkFlags.IsSet(kFlagBitsF)
        || m_otBlkFlags.IsSet(kFlagMaskP);
    if (anyOf123 && words >= 5)
        TpLog::AssertFailed(kModule, 1567);
    if (!anyOf123 && words >= 17)
        TpLog::AssertFailed(kModule, 1571);
    // A record holds kWords words and a one-byte bit count, so longer blocks are clipped to both
    // limits.
    const uint32_t recWords = words < TpMeDataBits::kWords ? words : TpMeDataBits::kWords;
    const uint8_t recBits = static_cast<uint8_t>(nb < 255 ? nb : 255);
    // 11: the two data-bit records.
    TpMeDataBits recF;
    TpMeDataBits recP;
    Header(&recF, m_ucSvId, m_scChan, m_ulEpCnt, m_ulSysCnt, m_dTimeStampSecs);
    Header(&recP, m_ucSvId, m_scChan, m_ulEpCnt, m_ulSysCnt, m_dTimeStampSecs);
    recF.flags.Set(TP_DATABITS_FLL);
    // 12: SBAS symbols through the Viterbi decoder.
    bool stream4Used = false;
    if (m_bSbas && m_otBlkFlags.IsSet(kFlagBitsP)) {
        // Counts consecutive SBAS symbol blocks at or below -142 dBm. After a stronger one has
        // cleared the counter, the ninth weak one ends the step with true.
        if (ss > -142.0f) {
            m_ucWeakSbasCnt = 0;
        } else if (++m_ucWeakSbasCnt > 8) {
            return true;
        }
        if (m_pViterbiMem != nullptr) {
            stream4Used = true;
            // Stops at 255: a wrap would bring the count back to 1, which DecodeBits receives as
            // its first-call indication.
            if (m_ucViterbiCnt < 255)
                ++m_ucViterbiCnt;
            uint32_t sym[16] = {};
            StreamWords(4, sym, words);
            const uint16_t metric = TpMeViterbi::DecodeBits(static_cast<uint16_t>(nb), sym,
                m_ucViterbiCnt == 1, reinterpret_cast<TpMeViterbiMem*>(m_pViterbiMem));
            // The first two decoder calls only post their metric; from the third on, the output
            // goes into a record. A metric up to 5 is delivered unmarked, 6 to 20 is delivered as
            // unreliable, and anything above is dropped.
            if (m_ucViterbiCnt > 2) {
                m_bTimeTagBitAligned = 1;
                TpMeDataBits dec;
                Header(&dec, m_ucSvId, m_scChan, m_ulEpCnt, m_ulSysCnt, m_dTimeStampSecs);
                // The decoder takes at most 250 steps a call.
                const uint32_t decoded = nb / 2 < 250 ? nb / 2 : 250;
                dec.bitCount = static_cast<uint8_t>(decoded);
                CopyWords(dec.bits, sym, (decoded + 31) / 32);
                if (metric > 5)
                    dec.flags.Set(TP_DATABITS_UNRELIABLE);
                if (metric <= 20) {
                    // At this point recF holds just its header and FLL flag, since its bits are
                    // filled in further down.
                    if (m_bHeldMeas == 0 && m_pAidFilter != nullptr)
                        m_pAidFilter->SetDataBits(recF, dec);
                    if (m_pAidFilter != nullptr && m_pAidFilter->IsSbasSynced(m_ucSvId))
                        m_dBitsTime = m_dTimeStampSecs;
                }
            } else {
                ReportViterbi(metric);
            }
        }
    }
    // 13-14: the frequency-locked bits are transition coded; a first mask word of only the
    // leading bit is the chip's start marker.
    uint32_t bitsF[16] = {};
    uint32_t maskF[16] = {};
    uint32_t bitsP[16] = {};
    uint32_t maskP[16] = {};
    StreamWords(2, bitsF, words);
    StreamWords(1, maskF, words);
    StreamWords(4, bitsP, words);
    StreamWords(3, maskP, words);
    // A 1 in the stream means the data bit changed, so each 1 toggles the state and the state is
    // written back, most significant bit first. Starting from state 0, 1011 becomes 1101.
    // m_ucDiffState lives on between blocks, so every block must pass through here in order; the
    // limit of 512 is the buffer size.
    if (m_otBlkFlags.IsSet(kFlagBitsF)) {
        for (uint32_t b = 0; b < nb && b < 512; ++b) {
            const uint32_t bit = 31 - b % 32;
            if ((bitsF[b / 32] >> bit) & 1)
                m_ucDiffState ^= 1;
            if (m_ucDiffState)
                bitsF[b / 32] |= 1u << bit;
            else
                bitsF[b / 32] &= ~(1u << bit);
        }
    }
    // Relies on m_bFirstMeas still being set, so it has to stay ahead of the filter start that
    // clears it.
    if (m_bFirstMeas && words > 0 && maskF[0] == 0x80000000u)
        maskF[0] = 0;
    // 15-17: lock tests.
    const double phi = std::atan2(m_fBlkQ, m_fBlkI) / kTwoPi;
    const float* thr = m_pSysParams->v;
    // The frequency test fails on a low level, on more than a tenth of the bits in error, or on a
    // phase too far from the measured rate. With 50 bits, 6 errors fail and 5 pass. Below -142 dBm
    // the error count is ignored here, unlike in the phase test.
    bool testF
        = ss < thr[4] || (ss >= -142.0f && m_ucErrCntB > 0.1 * nb) || std::fabs(phi - rf) > thr[6];
    if (!testF)
        testF = wild;
    bool lossF = false;
    // Read as signed, the counter is negative during a hold-off. A declared loss sets it to 255,
    // that is -1, so the next block only brings it back to 0 and its test result is not counted.
    if (static_cast<int8_t>(m_ucLossCntF) < 0) {
        ++m_ucLossCntF;
    } else if (testF) {
        ++m_ucLossCntF;
        // Loss is declared at the sixth failure in a row, or at once for a wild rate.
        if (wild || m_ucLossCntF > 5) {
            lossF = true;
            m_ucLossCntF = 255;
        }
    } else {
        m_ucLossCntF = 0;
    }
    const bool testP = ss < thr[5] || m_ucErrCntA > 0.1 * nb || std::fabs(phi - rc) > thr[7];
    bool lossP = false;
    if (static_cast<int8_t>(m_ucLossCntP) < 0) {
        ++m_ucLossCntP;
    } else if (testP) {
        ++m_ucLossCntP;
        // The phase loop is given up sooner, at the fourth failure in a row.
        if (m_ucLossCntP > 3) {
            lossP = true;
            m_ucLossCntP = 255;
        }
    } else {
        m_ucLossCntP = 0;
    }
    // 18: record contents.
    if (ss > -153.0f) {
        const bool strong = ss > -150.0f;
        if (m_otBlkFlags.IsSet(kFlagBitsF)) {
            if (strong)
                recF.flags.Set(TP_DATABITS_VALID);
            if (testF)
                recF.flags.Set(TP_DATABITS_UNRELIABLE);
            CopyWords(recF.bits, bitsF, recWords);
            if (m_otBlkFlags.IsSet(kFlagMaskF))
                CopyWords(recF.weak, maskF, recWords);
            else
                FillWords(recF.weak, testF ? 0xFFFFFFFFu : 0u);
            recF.bitCount = recBits;
        }
        // SBAS is left out because its symbols go through the Viterbi decoder and are not plain
        // data bits.
        if (m_otBlkFlags.IsSet(kFlagBitsP) && !stream4Used && !m_bSbas) {
            if (strong)
                recP.flags.Set(TP_DATABITS_VALID);
            if (testP)
                recP.flags.Set(TP_DATABITS_UNRELIABLE);
            CopyWords(recP.bits, bitsP, recWords);
            if (m_otBlkFlags.IsSet(kFlagMaskP))
                CopyWords(recP.weak, maskP, recWords);
            else
                FillWords(recP.weak, testP ? 0xFFFFFFFFu : 0u);
            recP.bitCount = recBits;
        }
    }
    // 19: loop re-initialisation.
    if ((lossF || lossP) && m_pChip != nullptr) {
        TpMeCmdPckt13 reinit(m_pChip, lossP, lossF);
        reinit.Send(static_cast<uint8_t>(m_scChan));
    }
    // 20-22: filter input and aid.
    const float acqHz = CarrierIncToFreq(m_ulCarrierInc);
    TpDspFiltIn in;
    in.snr = snr;
    in.sqrtSnr = std::sqrt(snrSafe);
    in.acqFreqHz = acqHz;
    in.hssFreqHz = static_cast<float>(phi * perCoh);
    in.carrierPhase = m_dHsDf;
    in.quellans = fitErr;
    in.timeStamp = m_dTimeStampSecs;
    // Set to 1 when there is no search object or its acquisition flag is clear; m_bGlns plays no
    // part.
    in.glns = m_pSrchObj == nullptr || !m_pSrchObj->GetAcqFlag() ? 1 : 0;
    in.bHL = m_otBlkFlags.IsSet(kFlagHl) ? 1 : 0;
    if (peakFound)
        in.flags.Set(TP_FILTIN_PEAK_FIT);
    if (!testF)
        in.flags.Set(TP_FILTIN_FLL_LOCKED);
    float noiseScale = 0.2f * GetNoiseTableValue(5, 0) / GetNoiseTableValue(1, 0);
    if (m_ucPowAux == 10)
        noiseScale *= 0.8256318f;
    TpMeAidParams& aid = in.aid;
    const double targetMs = m_dTimeStampSecs * 1000.0;
    // Only blocks that carry powers and sit at -147 dBm or below take the weak-signal branch. Any
    // other block restarts the weak count and asks for the ordinary window.
    if (!powersUsed || ss > -147.0f) {
        m_usWeakCnt = 0;
        if (m_pAidFilter != nullptr)
            (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &aid, targetMs, TpUtlSet());
    } else {
        // The 180th weak block in a row withdraws m_bNavQual, which clears the NAV flag of
        // measurements delivered later.
        if (++m_usWeakCnt > 179)
            m_bNavQual = 0;
        in.flags.Set(TP_FILTIN_LSS);
        // Bit 0 requests a window forced from aiding. If that is refused, the ordinary window is
        // requested instead.
        TpUtlSet force;
        force.Set(0);
        if (m_pAidFilter != nullptr
            && m_pAidFilter->GetMeAcqWindow(m_ucSvId, &aid, targetMs, force)) {
            in.flags.Set(TP_FILTIN_FORCED_WINDOW);
            in.spare = 0;
            TP_LOG(143, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING succeeded\n",
                static_cast<unsigned>(m_scChan));
        } else {
            TP_LOG(143, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING failed\n",
                static_cast<unsigned>(m_scChan));
            if (m_pAidFilter != nullptr)
                (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &aid, targetMs, TpUtlSet());
        }
        // lssCoh is this value divided by 5, so a remainder would be lost.
        if (m_ucPowAux % 5 != 0)
            TpLog::AssertFailed(kModule, 2092);
        const double reduce = kReducePowers ? 0.9 : 1.0;
        in.lssPrompt = static_cast<uint32_t>(m_aulPow[0] * noiseScale * reduce);
        // Subtracting in double lets the difference go negative. The leading minus gives element 1
        // minus element 2: 500 and 300 yield +200 before scaling.
        in.lssHighLow = static_cast<int32_t>(
            -(static_cast<double>(m_aulPow[2]) - m_aulPow[1]) * noiseScale * reduce);
        in.lssLateEarly = static_cast<int32_t>(
            -(static_cast<double>(m_aulPow[4]) - m_aulPow[3]) * noiseScale * kPowerFactor * reduce);
        in.lssCoh = static_cast<uint8_t>(m_ucPowAux / 5);
    }
    // aid refers to the member inside in, so this cap also reaches the filter.
    if (aid.dopUnc > 2e-8)
        aid.dopUnc = 2e-8;
    // 23: the measurement.
    TpMeSigMeas meas;
    meas.Init(m_ucSvId);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.ss = ss;
    meas.flags.Set(TP_SIGMEAS_SS);
    // Doppler as a fraction of the carrier, from the acquisition frequency plus the residual
    // phase. It is provisional: a block that passes the phase test replaces it with the
    // counter-based rate.
    double d = (acqHz + phi * perCoh) / carrierHz;
    const double sampleRate = GetSampleRate();
    meas.codePeak = static_cast<float>(offset / sampleRate);
    if (peakFound)
        meas.flags.Set(TP_SIGMEAS_PEAK);
    TP_LOG(143,
        "BAT Test microKF %d InMeas dopPpb=%lf,ccp:%f,cdp:%f,tmpPpb:%f,acqFrqPpb:%f,SS:%f,"
        "TimeS:%lf\n",
        m_ucSvId, d * 1e9, static_cast<double>(meas.codePeak), static_cast<double>(offset),
        phi * perCoh / carrierHz * 1e9, acqHz / carrierHz * 1e9, static_cast<double>(ss),
        m_dTimeStampSecs);
    // 24: carrier phase.
    if (testP) {
        // A failed test does not end the track. The phase keeps accumulating and its variance
        // grows by 0.04 per block, so one miss already means an uncertainty of at least 0.2 when
        // the phase is next reported.
        if (m_bPhaseTrack)
            m_fPhaseVar += 0.04f;
        meas.flags.Reset(TP_SIGMEAS_CPH);
    } else {
        // The origin is the state before this block's increment, so the first value of a track is
        // just this block's phase change, negated and in metres.
        if (!m_bPhaseTrack) {
            m_bPhaseTrack = 1;
            m_fPhaseVar = 0.0f;
            m_dTrackStartNco = m_dBlkStartNco;
            m_dTrackStartPhase = phaseBefore;
        }
        meas.flags.Set(TP_SIGMEAS_CPH);
        d = (rc * perCoh + acqHz) / carrierHz;
        meas.cph
            = ((m_dBlkStartNco - m_dTrackStartNco) - (m_dCarrPhase - m_dTrackStartPhase)) * lambda;
        const double a = 0.01 / std::sqrt(snrSafe);
        double u = std::sqrt(a * a + m_fPhaseVar);
        u = u < 1.6e-5 ? 1.6e-5 : (u > 0.999 ? 0.999 : u);
        meas.cphUnc = static_cast<float>(u);
    }
    meas.dop = d;
    meas.flags.Set(TP_SIGMEAS_DOP);
    // 25-26: uncertainties.
    double dopUnc = 1.1e-9 / std::sqrt(snrSafe);
    // The floor takes over above an SNR of about 121, where 1.1e-9 / sqrt(snr) would fall below
    // it.
    if (dopUnc < 1.0006922632272405e-10)
        dopUnc = 1.0006922632272405e-10;
    if (!m_bSbas && !m_otBlkFlags.IsSet(kFlagPowers)) {
        uint32_t c1[7] = {};
        uint32_t c2[7] = {};
        // The vectors start one half-word later when the block carries its own rates.
        const uint16_t start = static_cast<uint16_t>(m_otBlkFlags.IsSet(kFlagFllRate) ? 6 : 5);
        const uint16_t used = TpMeRspTrk::GetHalfWords(rsp, start, 7, c1);
        (void)TpMeRspTrk::GetHalfWords(rsp, static_cast<uint16_t>(start + used), 7, c2);
        uint32_t i = 0;
        // Both vectors are compared at the index of the first one's maximum, so the ratio
        // describes the same delay.
        for (uint32_t k = 1; k < 7; ++k)
            if (c1[k] > c1[i])
                i = k;
        if (c2[i] == 0)
            TpLog::AssertFailed(kModule, 2303);
        if (c1[i] == 0)
            TpLog::AssertFailed(kModule, 2304);
        if (c1[i] != 0 && c2[i] != 0) {
            const double r = 20.0 * std::log10(static_cast<double>(c2[i]) / c1[i]);
            const double s = ss;
            const double lim
                = 755.0122 + 17.439537 * s + 0.13420986 * s * s + 0.00034413734 * s * s * s;
            // A second vector weaker than expected for this level widens the Doppler uncertainty.
            // At -130 dBm lim is about -0.05, so the limit is -1.55 dB; a ratio of one half, -6.02
            // dB, sets 1.6e-8.
            if (r < std::min(lim, 0.0) - 1.5)
                dopUnc = 1.6e-8;
        }
    }
    meas.dopUnc = dopUnc;
    double codeUnc = 0.2728 / (sampleRate * std::sqrt(snrSafe));
    if (codeUnc < 6.671281903963041e-9)
        codeUnc = 6.671281903963041e-9;
    meas.codePeakUnc = static_cast<float>(codeUnc);
    // 27-28: kind and the filter's start.
    if (!in.flags.IsSet(TP_FILTIN_LSS)) {
        meas.acqMode = 4;
        meas.flags.Set(1);
    } else {
        meas.acqMode = 1;
    }
    // Setup must precede the first Update below, and clearing the flag makes it run once per
    // start.
    if (m_bFirstMeas) {
        m_bFirstMeas = 0;
        meas.flags.Set(TP_SIGMEAS_OUT);
        m_otDspFilt.Setup(m_bZoom != 0, static_cast<uint8_t>(5 * coh), m_otLoopPrm.fllPullIn,
            m_usFirstBlockMs, static_cast<uint32_t>(sampleRate), FracToU32(m_dTrigTime * 1000.0));
    }
    // 29-32: SBAS code nudge, quality class and the filter.
    if (m_bSbas && std::fabs(offset) > 0.01f && ss > -143.0f && m_pChip != nullptr) {
        TpMeCmdPckt51 code(m_pChip, 1, -0.2 * offset);
        code.Send(static_cast<uint8_t>(m_scChan));
    }
    meas.refWord = ss >= -146.0f ? ClassifyMeasQuality(ss, fitErr * 1000.0f, offset) : 0;
    TpDspFiltOut out;
    (void)m_otDspFilt.Update(meas, in, &out, false);
    // The flags are dropped after Update, so the filter has still seen them. Dropping the peak
    // flag also makes the block count as invalid below.
    if (m_bSbas && (!peakFound || ss < -143.0f)) {
        meas.flags.Reset(TP_SIGMEAS_PEAK);
        meas.flags.Reset(TP_SIGMEAS_DOP);
        meas.flags.Reset(TP_SIGMEAS_CPH);
    }
    // A terminate request is reported here, but the step carries on through delivery and cleanup
    // and returns the result at the end.
    const bool lost = out.flags.IsSet(TP_FILTOUT_TERMINATE);
    if (lost)
        ReportNoEnergy();
    // 34: loop corrections.
    if (m_pChip != nullptr) {
        const uint8_t chan = static_cast<uint8_t>(m_scChan);
        // For ordinary signals the loops are driven directly by this block: the code rate follows
        // the carrier residual scaled to the sample rate, plus the offset term. Weak signals and
        // SBAS get a code command only if the filter supplies one.
        if (!in.flags.IsSet(TP_FILTIN_LSS) && !m_bSbas) {
            double c = sampleRate * (phi * perCoh) / carrierHz;
            if (std::fabs(offset) > 0.01f)
                c += -0.2 * offset;
            TpMeCmdPckt51 code(m_pChip, 1, c);
            code.Send(chan);
            TpMeCmdPckt52 carrier(m_pChip, 1, 50, CarrierNcoInc(d));
            carrier.Send(chan);
        } else if (out.flags.IsSet(TP_FILTOUT_CODE)) {
            TpMeCmdPckt51 code(m_pChip, 1, out.codeCorr);
            code.Send(chan);
        }
        if (out.flags.IsSet(TP_FILTOUT_CARRIER)) {
            TpMeCmdPckt52 carrier(m_pChip, out.carrCorr, m_bGlns ? m_scGlnsK : -8);
            carrier.Send(chan);
        }
        if (out.flags.IsSet(TP_FILTOUT_LSS))
            ProgramFreqStep(out.loopBw, out.bwCode);
    }
    // 35: the block's vectors go to the log.
    m_otCorrStore.m_ulTag = m_ulEpCnt;
    m_otCorrStore.m_bReady = 1;
    m_otCorrStore.Log(m_pSlogOut);
    m_otCorrStore.Clear();
    // 36: repeated blocks without a code peak end the channel.
    bool deliver = true;
    if (!powersUsed) {
        bool kill = false;
        if (!meas.flags.IsSet(TP_SIGMEAS_PEAK)) {
            // Tested before the increment, so the sixth block in a row without a peak stops the
            // channel.
            kill = m_ucInvalidCnt > 4;
            if (m_ucInvalidCnt < 255)
                ++m_ucInvalidCnt;
        } else {
            m_ucInvalidCnt = 0;
        }
        TP_LOG(143, "PRN %hu invalid measurement count = %hu, kill = %hu\n",
            static_cast<unsigned short>(m_ucPrn), static_cast<unsigned short>(m_ucInvalidCnt),
            static_cast<unsigned short>(kill));
        if (kill) {
            if (m_pAidFilter != nullptr)
                m_pAidFilter->SetSigMeasTime(m_ucSvId, m_ulEpCnt, m_dTimeStampSecs);
            ReportNoEnergy();
            deliver = false;
        }
    }
    // 37: delivery.
    if (deliver && meas.flags.Any()) {
        if (m_bTimeTagBitAligned) {
            meas.flags.Set(TP_SIGMEAS_BITTIME);
            if (m_bDecodeQual)
                meas.flags.Set(TP_SIGMEAS_BITSYNC);
            else
                meas.flags.Reset(TP_SIGMEAS_BITSYNC);
            if (m_bNavQual)
                meas.flags.Set(TP_SIGMEAS_NAV);
            else
                meas.flags.Reset(TP_SIGMEAS_NAV);
        }
        meas.flags.Set(TP_SIGMEAS_EPOCH);
        meas.epochCount = m_ulEpCnt;
        meas.epochCount2 = m_ulSysCnt;
        meas.measTime = m_dTimeStampSecs;
        // Moves the time stamp forward to the next 20 ms bit boundary: position 5 adds 15 ms,
        // converted with the Doppler d. Position 0 is already on a boundary.
        if (m_bTimeTagBitAligned && m_ucBitPos != 0) {
            if (m_ucBitPos > 19)
                TpLog::AssertFailed(kModule, 2683);
            const double from = meas.measTime;
            const uint8_t back = static_cast<uint8_t>(20 - m_ucBitPos);
            meas.measTime += BitOffsetToTime(back, d);
            TP_LOG(143,
                "BAT Chan %u Prn %u Propagating dTimeStampLs by %d ms from %.12f to %.12f "
                "(dopplerPpu = %.12f)\n",
                static_cast<unsigned>(m_scChan), m_ucPrn, static_cast<int>(back), from,
                meas.measTime, d);
        }
        meas.flags.Set(TP_SIGMEAS_TIME);
        // Without a code peak the measurement is only logged, yet the energy report below is still
        // sent.
        if (meas.flags.IsSet(TP_SIGMEAS_PEAK))
            SetDspMeas(meas);
        else
            meas.Log(m_pSlogOut);
        TP_LOG(135, "After setdspmeas SvId %d, systimeCnt %lu, epochCnt %lu\n", m_ucSvId,
            static_cast<unsigned long>(m_ulSysCnt), static_cast<unsigned long>(m_ulEpCnt));
        ReportEnergyFound(ss >= -147.0f ? 1 : 0);
        if (m_ulEpCnt <= 5000)
            PostToSo(DSP2SO_TRK1ST2, 255);
    }
    // 38: end of the step.
    OnMeasurementEnd();
    // The bit records go out even when the measurement itself was withheld, unless a held
    // measurement blocks them.
    if (m_bHeldMeas == 0 && m_pAidFilter != nullptr) {
        m_pAidFilter->SetDataBits(recF, recP);
        TP_LOG(135, "After setdspdatabits SvId %d, systimeCnt %lu, epochCnt %lu\n", m_ucSvId,
            static_cast<unsigned long>(m_ulSysCnt), static_cast<unsigned long>(m_ulEpCnt));
    }
    CheckAlignment(m_dTimeStampSecs, true, false, 5);
    return lost;
}
