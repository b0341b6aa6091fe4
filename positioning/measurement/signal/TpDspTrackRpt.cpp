// One tracking report: decoding, lock decisions, the data bits (Viterbi decoding of SBAS
// symbols, differential decoding of the FLL bits), the DSP filter block, the signal
// measurement and its checks, the missing-measurement count and the track-aiding mode.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "TpDspTrack.h"
#include "TpLog.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"

namespace {

const char kBitsModule[] = "tpdsp_trk_bits";
constexpr double kC = 299792458.0;
// Scale of the signed 16-bit frequencies in a report, in cycles per coherent block. Multiplying by
// 1000 and dividing by the block length in ms gives Hz.
constexpr double kTwoM16 = 1.0 / 65536.0;

// Fills all kWords entries of the target, with zeros past the given count, so no stale bits remain
// behind a short block.
void CopyWords(uint32_t* to, const uint32_t* from, uint8_t words)
{
    for (uint8_t i = 0; i < TpMeDataBits::kWords; ++i)
        to[i] = i < words ? from[i] : 0;
}

} // namespace

// Undoes differential coding in place, first bit in the top position: a 1 flips the running state,
// a 0 keeps it. From state 0 the input 1011 becomes 1101. The state belongs to the caller and
// carries over to the next report, so the sequence continues across block borders.
void TpDspTrk::DecodeFllBits(uint32_t* words, uint16_t nbits, uint8_t* state)
{
    const uint16_t nwords = static_cast<uint16_t>((nbits + 31) / 32);
    for (uint16_t w = 0; w < nwords && w < 16; ++w) {
        const uint32_t in = words[w];
        uint32_t out = 0;
        // The last word may be partly filled; its positions past the bit count come out as 0. With
        // 50 bits the second word uses 18.
        const uint16_t here = static_cast<uint16_t>(std::min<int>(32, nbits - 32 * w));
        for (uint16_t b = 0; b < here; ++b) {
            if ((in >> (31 - b)) & 1u)
                *state ^= 1u;
            out |= static_cast<uint32_t>(*state & 1u) << (31 - b);
        }
        words[w] = out;
    }
}

// --- One report ---

void TpDspTrk::OnTrackReport(const TpMeRspPckt& rsp)
{
    m_bFailed = 0;
    TrkRpt rpt;
    rpt.pRsp = &rsp;
    TpMeSigMeas meas;
    meas.Init(255);
    TpDspFiltOut out;
    out.failFlags = &m_otFailFlags.value;
    (void)ProcessTrack(rsp, rpt, out, meas);
    // A killed track is about to be restarted, so neither the aiding mode nor the corrections are
    // touched any more.
    if (m_bKill)
        return;
    // Runs after ProcessTrack because it needs the filter's output flags and the peak-fit verdict,
    // and may replace the corrections collected there.
    UpdateAidingMode(rpt, out.flags);
    const bool tunnel = m_pSrchObj != nullptr && m_pSrchObj->PollTunnel();
    if (!tunnel && m_otAidCheck.bGood) {
        // A calm user gets the higher threshold: at -140 dBm the aid takes over for a calm user
        // but not for a moving one. A multipath indicator of 3 has the same effect at any
        // strength.
        const float forcing = IsCalm() ? -136.0f : -144.0f;
        if (meas.ss < forcing || meas.refWord == 3) {
            // The loops' own corrections are dropped first; otherwise the aid's code and Doppler
            // values would be added on top of them.
            ClearCorrections(&m_otTrkCorr);
            AddCorrection(1, m_otAidCheck.fCodeErrDelays);
            AddCorrection(10, m_otAidCheck.dAidDoppler);
            TP_LOG(95, "Forcing Acquisition range and doppler from PE solution\n");
        }
    }
    if (!m_bFailed)
        ApplyCorrections();
}

void TpDspTrk::GetParametersFromRspPacket(const TpMeRspPckt& rsp, TrkRpt& rpt)
{
    // Latched before ProcessChanTime, so the whole report works with the state as it was on
    // arrival.
    rpt.bResync = m_bFirstBlock;
    // A negative result means the channel time cannot be used. The method returns with the
    // remaining fields unread, and ProcessTrack stops as soon as it sees m_bKill.
    if (ProcessChanTime(rsp) < 0.0) {
        m_bKill = 1;
        TP_LOG(95,
            "TRK: SVID%02d, There was a programming error detected in the NCO (serial error?), "
            "track is restarting\n",
            m_ucSvId);
        return;
    }
    const uint32_t w2 = rsp.GetWord(2);
    const uint32_t w3 = rsp.GetWord(3);
    TP_LOG(95, "<TRK::PacketTOP><%d,%u> <MagCnt=%up,%uf> <EpCnt=%lu>\n", m_scChan, m_ucPrn,
        (w3 >> 16) & 0x7F, (w3 >> 24) & 0x7F, static_cast<unsigned long>(m_ulEpCnt));
    // The GLONASS index counts 10 ms steps, so a wiped-off 20 ms bit moves it by two. 100 bits
    // without wipe-off and 50 bits with it both give 100 steps. The difference wraps modulo 256.
    const int steps = m_bWipeOff ? 2 * rpt.usNumBits : rpt.usNumBits;
    m_scGlnsBitIdx = static_cast<int8_t>(static_cast<uint8_t>(m_scGlnsBitIdx - steps));
    ++m_usBlockCnt;
    // Rounded up to whole words: 50 bits need 2 and 500 need 16. The top four bits of word 2 tell
    // which of the four bit sections are present, and all present ones have this length.
    rpt.ucWords = static_cast<uint8_t>(std::min((rpt.usNumBits + 31) / 32, 255));
    rpt.ucFmgWords = (w2 >> 31) & 1 ? rpt.ucWords : 0;
    rpt.ucFbtWords = (w2 >> 30) & 1 ? rpt.ucWords : 0;
    rpt.ucPmgWords = (w2 >> 29) & 1 ? rpt.ucWords : 0;
    rpt.ucPbtWords = (w2 >> 28) & 1 ? rpt.ucWords : 0;
    rpt.bHL = (w2 >> 27) & 1;
    rpt.bFreqOverride = (w2 >> 23) & 1;
    // The start offset is judged only on the first block; more than half a second restarts the
    // track.
    if (rpt.bResync && std::fabs(m_dStartOffset) > 0.5) {
        TP_LOG(3,
            "TpDspTrk::GetParametersFromRspPacket(%d,%d) time correction %.2lg seconds, possible "
            "communication error.\n",
            m_scChan, m_ucSvId, m_dStartOffset);
        m_bKill = 1;
        return;
    }
    // The two-bit field codes an odd number of delays: 1 means 3 and 3 means 7. A width other than
    // the one the channel was set up with ends the track.
    const uint32_t delays = 2 * ((w2 >> 21) & 3) + 1;
    if (delays != m_ucM3Dlys) {
        TP_LOG(3,
            "TpDspTrk::GetParametersFromRspPacket(%d,%d) delays %d  m3delays %d (!= %d) 0x%08lx "
            "0x%08lx 0x%08lx\n",
            m_scChan, m_ucSvId, static_cast<int>((w2 >> 21) & 3), static_cast<int>(delays),
            m_ucM3Dlys, static_cast<unsigned long>(rsp.GetWord(0)),
            static_cast<unsigned long>(rsp.GetWord(1)), static_cast<unsigned long>(w2));
        m_bKill = 1;
        return;
    }
    const TpMeAsicCfg* cfg = Cfg();
    const int32_t scale = cfg != nullptr ? cfg->m_lScaleP : 1;
    // The product is cut to 16 bits and read as signed. With a scale of 1, 0xFF00 is -256, or
    // -0.0039 cycles per block, which is -0.78 Hz at 5 ms.
    const int16_t hss = static_cast<int16_t>(static_cast<uint16_t>((w2 & 0xFFFF) * scale));
    rpt.fHssFreq = static_cast<float>(hss * kTwoM16);
    const uint8_t coh = m_otTrkParams.ucAcqCoh != 0 ? m_otTrkParams.ucAcqCoh : 1;
    TP_LOG(143, "DH Chan %02u PRN %02u> HSSFreq %hd %.5f %.5f bHL %u\n",
        static_cast<unsigned>(m_scChan), m_ucPrn, hss, rpt.fHssFreq, rpt.fHssFreq * 1000.0 / coh,
        rpt.bHL);
    rpt.bLssBlock = (w3 >> 23) & 1;
    // Taken from the raw bit before SBAS clears bLssBlock, so an SBAS report with the bit set
    // counts as neither an LSS block nor a valid HSS one.
    rpt.bHssValid = rpt.bLssBlock ? 0 : 1;
    if (m_bSbas)
        rpt.bLssBlock = 0;
    // Block magnitude: an 8-bit value with the block's exponent.
    const uint16_t ncoh = static_cast<uint16_t>(m_usBlockMs / coh);
    // The net exponent lies between -7 and 31. With a scale of 2 and a block exponent of 20 it is
    // 6, so a raw value of 100 becomes 6400.
    const int8_t e = static_cast<int8_t>(((w2 >> 24) & 7) + 24 - ((w2 >> 16) & 0x1F));
    uint32_t raw = (w3 >> 8) & 0xFF;
    if (raw < 2 && (w3 & 0xFF) > 253)
        raw = w3 & 0xFF;
    uint32_t mag;
    if (e < 0) {
        const int shift = -e;
        mag = shift >= 32 ? 0 : raw >> shift;
    } else if (e >= 32) {
        mag = raw != 0 ? 0xFFFFFFFFu : 0;
    } else {
        mag = raw << e;
        // Shifting back reveals lost high bits, and the magnitude then saturates: 200 shifted by
        // 25 no longer fits in 32 bits.
        if ((mag >> e) != raw)
            mag = 0xFFFFFFFFu;
    }
    TP_LOG(143, "(%u,%u) PwrScale = %u BlkPwrExp = %u sExp = %d\n", static_cast<unsigned>(m_scChan),
        m_ucPrn, (w2 >> 24) & 7, (w2 >> 16) & 0x1F, e);
    float snr
        = GetM3Snr(static_cast<float>(mag), coh, ncoh, m_otTrkParams.ucCopCohHssPwr, rpt.bHL, true);
    double q = std::trunc(static_cast<double>(snr) * 256.0);
    // The ratio is kept in steps of 1/256 between 1/256 and 65536. Written as a negated
    // comparison, the test also catches NaN. The positive floor matters because FillSigMeas
    // divides by the root of this value.
    if (!(q >= 1.0))
        q = 1.0;
    if (q > 16777216.0)
        q = 16777216.0;
    rpt.fSnr = static_cast<float>(q / 256.0);
    rpt.fSigStrDBm = SnrToDbm(rpt.fSnr, coh);
    TP_LOG(135,
        "Trk params PRN%d: snr [%.1f], SS:%.1f, eramCoh:%d, ncoh:%hu, mag:%lu, copcohHsspwr:%d, "
        "bHL:%c\n",
        m_ucPrn, rpt.fSnr, rpt.fSigStrDBm, coh, ncoh, static_cast<unsigned long>(mag),
        m_otTrkParams.ucCopCohHssPwr, rpt.bHL ? 'T' : 'F');
    rpt.ucPllLowMagCnt = (w3 >> 16) & 0x7F;
    rpt.ucFllLowMagCnt = (w3 >> 24) & 0x7F;
    // Loop phases: the change since the last report gives each loop's frequency.
    const uint32_t w4 = rsp.GetWord(4);
    const uint16_t pll = static_cast<uint16_t>(w4 & 0xFFFF);
    const uint16_t fll = static_cast<uint16_t>(w4 >> 16);
    // Subtracting in 16 bits and reading the result as signed handles the wrap of the phase
    // counter: from 65530 to 10 is +16, or 16 / 512 = 0.03125 cycles. A change of half the counter
    // range or more would be read with the wrong sign.
    const int16_t dp = static_cast<int16_t>(static_cast<uint16_t>(pll - m_usLastPllPhase));
    const int16_t df = static_cast<int16_t>(static_cast<uint16_t>(fll - m_usLastFllPhase));
    m_dPllPhaseCyc += dp / 512.0;
    m_dFllPhaseCyc += df / 512.0;
    const double nc = ncoh != 0 ? ncoh : 1;
    // Averaged over the block's coherent intervals, which puts it in the same unit as fHssFreq so
    // that DetectLock can compare the two directly.
    rpt.fPllFreq = static_cast<float>(dp / (nc * 512.0));
    rpt.fFllFreq = static_cast<float>(df / (nc * 512.0));
    TP_LOG(143, "DH Chan %02u PRN %02u> FLLPhase %hu LastFLLPhase %hu FLLPhiDot %hu %hd %.5f\n",
        static_cast<unsigned>(m_scChan), m_ucPrn, fll, m_usLastFllPhase,
        static_cast<uint16_t>(fll - m_usLastFllPhase), df, rpt.fFllFreq);
    m_usLastPllPhase = pll;
    m_usLastFllPhase = fll;
    rpt.bFllWild = 0;
    // The optional sections start at word 5, or at word 6 when the override word is present. The
    // section readers that follow advance this index, so their order must match the report.
    rpt.ucWordIdx = 5;
    if (rpt.bFreqOverride) {
        const uint32_t w5 = rsp.GetWord(5);
        const int16_t p5 = static_cast<int16_t>(static_cast<uint16_t>((w5 & 0xFFFF) * scale));
        const int16_t f5 = static_cast<int16_t>(static_cast<uint16_t>((w5 >> 16) * scale));
        rpt.fPllFreq = static_cast<float>(p5 * kTwoM16);
        rpt.fFllFreq = static_cast<float>(f5 * kTwoM16);
        // Values at either end of the 16-bit range count as saturated. DetectLock answers such a
        // reading with an immediate FLL restart.
        rpt.bFllWild = (f5 == 32767 || f5 < -32766) ? 1 : 0;
        TP_LOG(143, "DH Chan %02u PRN %02u> FLLPhiDot overwritten %hd %.5f wild=%u\n",
            static_cast<unsigned>(m_scChan), m_ucPrn, f5, rpt.fFllFreq, rpt.bFllWild);
        rpt.ucWordIdx = 6;
    }
    // The FLL's frequency and the block frequency must agree on a weak signal.
    const double acqHz = CarrierIncToFreq(m_ulCarrierInc);
    const double fllHz = rpt.fFllFreq * 1000.0 / coh;
    const double blkHz = rpt.fHssFreq * 1000.0 / coh;
    const double fllPpb = (acqHz + fllHz) / CarrierFreq() * 1e9;
    const double blkPpb = (acqHz + blkHz) / CarrierFreq() * 1e9;
    // Only marked on signals below -140 dBm. On the 1575.42 MHz carrier the limit of 30 ppb is
    // about 47 Hz. A wild FLL reading is left out, since its frequency means nothing here.
    rpt.bFreqIgnored
        = !rpt.bFllWild && rpt.fSigStrDBm < -140.0f && std::fabs(fllPpb - blkPpb) > 30.0;
    TP_LOG(167,
        "VG Chan %02u PRN %02u> SS: %.3f AcqHz: %.5f FLLHz: %.5f FLLEst(ppb): %.5f BlkEstHz:  "
        "%.5f BlkEstPpb: %.5f %s\n",
        static_cast<unsigned>(m_scChan), m_ucPrn, rpt.fSigStrDBm, acqHz, fllHz, fllPpb, blkHz,
        blkPpb, rpt.bFreqIgnored ? "IGNORED" : "OK");
}

// Must run before CollectDataBits: it steps the word index over the two-word LSS entry, and the
// data bits are read from there. Without such an entry the powers are zeroed and the index stays
// put.
void TpDspTrk::ReadLssBlock(TrkRpt& rpt)
{
    if (!rpt.bLssBlock || rpt.pRsp == nullptr) {
        rpt.ulEarly = rpt.ulPrompt = rpt.ulLate = rpt.ulHigh = rpt.ulLow = 0;
        rpt.ucCopCoh = 0;
        return;
    }
    // The entry's four packed powers are early, prompt, late and high; its common scale is
    // the low power.
    uint32_t count = 0;
    const float low = TpMeRspTrk::GetCorrPowers(
        *rpt.pRsp, rpt.ucWordIdx, &rpt.ulEarly, &rpt.ulPrompt, &rpt.ulLate, &rpt.ulHigh, &count);
    // Limited before the cast, because a float outside the range of uint32_t has no defined
    // conversion.
    rpt.ulLow = low <= 0.0f ? 0 : (low >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(low));
    rpt.ucCopCoh = static_cast<uint8_t>(count);
    rpt.ucWordIdx = static_cast<uint8_t>(rpt.ucWordIdx + 2);
    TP_LOG(95, "<TRK::PacketLSS><%d,%d> <EPL= %lu,%lu,%lu> <HL= %lu,%lu><CopCoh=%u>\n", m_scChan,
        m_ucPrn, static_cast<unsigned long>(rpt.ulEarly), static_cast<unsigned long>(rpt.ulPrompt),
        static_cast<unsigned long>(rpt.ulLate), static_cast<unsigned long>(rpt.ulHigh),
        static_cast<unsigned long>(rpt.ulLow), rpt.ucCopCoh);
}

// Reads the bit sections in their fixed order, PLL bits, PLL mask, FLL bits, FLL mask, each moving
// the word index on. SBAS symbols are decoded and delivered here, while the other bits are only
// stored in rpt for DetectLock. Returns 1 if the track has failed, otherwise 0.
int TpDspTrk::CollectDataBits(TrkRpt& rpt, TpMeDataBits& fll, TpMeDataBits& pll)
{
    memset(rpt.aulPbt, 0, sizeof rpt.aulPbt);
    memset(rpt.aulPmg, 0, sizeof rpt.aulPmg);
    memset(rpt.aulFbt, 0, sizeof rpt.aulFbt);
    memset(rpt.aulFmg, 0, sizeof rpt.aulFmg);
    // The expected size depends on the mix: up to 16 words when only PLL bits are present, up to 4
    // when any other section is.
    if (rpt.ucPmgWords || rpt.ucFbtWords || rpt.ucFmgWords) {
        if (rpt.ucWords >= 5)
            TpLog::AssertFailed(kBitsModule, 303);
    } else if (rpt.ucWords >= 17) {
        TpLog::AssertFailed(kBitsModule, 307);
    }
    // Never more bits than the report's arrays hold.
    const uint16_t nbits = static_cast<uint16_t>(std::min<int>(rpt.usNumBits, 16 * 32));
    for (TpMeDataBits* b : {&fll, &pll}) {
        b->Clear();
        b->channel = static_cast<uint8_t>(m_scChan);
        b->svId = m_ucSvId;
        b->bitCount = 0;
        b->endEpoch = m_ulEpCnt;
        b->endRef = m_ulSysCnt;
        b->endTime = m_dTimeStampSecs;
    }
    fll.flags.Set(TP_DATABITS_FLL);
    const TpMeRspPckt& rsp = *rpt.pRsp;
    if (rpt.ucPbtWords) {
        rpt.ucWordIdx = static_cast<uint8_t>(
            rpt.ucWordIdx + TpMeRspTrk::CopyBits(rsp, rpt.ucWordIdx, nbits, rpt.aulPbt));
        TP_LOG(95, "<TRK::PacketPBT><%d,%d> %08lx\n", m_scChan, m_ucPrn,
            static_cast<unsigned long>(rpt.aulPbt[0]));
        if (m_bSbas) {
            m_bSbasBadBits = 0;
            if (rpt.fSigStrDBm > -137.0f) {
                m_ucWaasLowCnt = 0;
            } else {
                // The count before the increment is tested, so four weak SBAS blocks in a row are
                // tolerated and the fifth fails the track. One block above -137 dBm starts the
                // count again.
                const uint8_t was = m_ucWaasLowCnt;
                if (m_ucWaasLowCnt < 255)
                    ++m_ucWaasLowCnt;
                if (was >= 4) {
                    m_otFailFlags.SetFlagValue(4, true);
                    m_bFailed = 1;
                    TP_LOG(143, "ProcessTrack killing track because m_ucWaasLowCnt = %u > 4\n",
                        m_ucWaasLowCnt);
                    return 1;
                }
            }
            if (m_pViterbiBuf != nullptr) {
                // Saturates rather than wraps: the decoder is told to start afresh when the count
                // is 1, and a wrap would bring that value back in the middle of a track.
                if (m_ucViterbiBlkCnt < 255)
                    ++m_ucViterbiBlkCnt;
                const uint16_t errors = TpMeViterbi::DecodeBits(nbits, rpt.aulPbt,
                    m_ucViterbiBlkCnt == 1, reinterpret_cast<TpMeViterbiMem*>(m_pViterbiBuf));
                // The decoder yields one bit for two symbols, so 500 symbols leave 250 bits, which
                // still fit the 8-bit bitCount.
                rpt.usNumBits = static_cast<uint16_t>(nbits / 2);
                TP_LOG(135,
                    "WAASDATA%d:usBitErrors %hu,WaasBlockCnt:%d,GotSbasBitTiming:%s,"
                    "GoodAidBit:%s\n",
                    m_ucSvId, errors, m_ucViterbiBlkCnt, m_bAuxFlag ? "true" : "false",
                    m_bGoodAidBit ? "true" : "false");
                if (m_bTimeTagBitAligned)
                    m_bDecodeQual = 1;
                // While the bit timing is open, a good aid settles it at once and posts 0.
                // Otherwise the error count of each block is posted to the search object until
                // m_bAuxFlag is set.
                if (m_bGoodAidBit && !m_bAuxFlag) {
                    m_bAuxFlag = 1;
                    PostViterbi(0);
                } else if (!m_bGoodAidBit && !m_bAuxFlag) {
                    PostViterbi(static_cast<uint8_t>(std::min<uint16_t>(errors, 255)));
                }
                // The first five blocks are decoded but not passed on as data.
                if (m_ucViterbiBlkCnt >= 6) {
                    TpMeDataBits sbas;
                    sbas.Clear();
                    sbas.channel = static_cast<uint8_t>(m_scChan);
                    sbas.svId = m_ucSvId;
                    sbas.endEpoch = m_ulEpCnt;
                    sbas.endRef = m_ulSysCnt;
                    sbas.endTime = m_dTimeStampSecs;
                    if (errors >= 6)
                        sbas.flags.Set(TP_DATABITS_UNRELIABLE);
                    sbas.bitCount = static_cast<uint8_t>(std::min<uint16_t>(rpt.usNumBits, 250));
                    CopyWords(sbas.bits, rpt.aulPbt, TpMeDataBits::kWords);
                    TP_LOG(135, "WAASDATA%d:usBitErrors %hu\n", m_ucSvId, errors);
                    // Accepts a block with fewer than one error in ten symbols: for 250 bits, 49
                    // errors pass and 50 do not. The fll record handed over with it holds no bits
                    // yet, since DetectLock fills it only later.
                    if (errors * 10u < rpt.usNumBits * 2u && !m_bHeldMeas
                        && m_pAidFilter != nullptr)
                        m_pAidFilter->SetDataBits(fll, sbas);
                }
                if (m_pAidFilter != nullptr && m_pAidFilter->IsSbasSynced(m_ucSvId)) {
                    m_dWaasEphDecTime = m_dTimeStampSecs;
                    TP_LOG(135, "WAASEphDec%d %lf\n", m_ucSvId, m_dWaasEphDecTime);
                }
            }
            // The decoded bits have been dealt with here. With the count at 0, DetectLock does not
            // copy them into the PLL record a second time.
            rpt.ucPbtWords = 0;
        }
    }
    if (rpt.ucPmgWords)
        rpt.ucWordIdx = static_cast<uint8_t>(
            rpt.ucWordIdx + TpMeRspTrk::CopyBits(rsp, rpt.ucWordIdx, nbits, rpt.aulPmg));
    if (rpt.ucFbtWords) {
        rpt.ucWordIdx = static_cast<uint8_t>(
            rpt.ucWordIdx + TpMeRspTrk::CopyBits(rsp, rpt.ucWordIdx, nbits, rpt.aulFbt));
        // m_ucFbtState carries the last decoded bit into the next report, so that its first bit is
        // resolved against this one's end.
        DecodeFllBits(rpt.aulFbt, nbits, &m_ucFbtState);
    }
    if (rpt.ucFmgWords) {
        rpt.ucWordIdx = static_cast<uint8_t>(
            rpt.ucWordIdx + TpMeRspTrk::CopyBits(rsp, rpt.ucWordIdx, nbits, rpt.aulFmg));
        // Applies to the first report only, and only when the first bit is the sole one marked in
        // the first mask word; any other mask is left as it is.
        if (m_bFirstReport && nbits >= 32 && rpt.aulFmg[0] == 0x80000000u)
            rpt.aulFmg[0] = 0;
    }
    m_bSeqOk = 1;
    return 0;
}

// Decides for each loop whether it is locked, counts consecutive failures, restarts a loop that
// stays unlocked, and fills the two data-bit records with flags that follow the signal strength.
void TpDspTrk::DetectLock(TrkRpt& rpt, TpMeDataBits& fll, TpMeDataBits& pll)
{
    const float fllSs = m_pSysParams != nullptr ? m_pSysParams->v[4] : -147.0f;
    const float pllSs = m_pSysParams != nullptr ? m_pSysParams->v[5] : -147.0f;
    const float fllDf = m_pSysParams != nullptr ? m_pSysParams->v[6] : 0.05f;
    const float pllDf = m_pSysParams != nullptr ? m_pSysParams->v[7] : 0.05f;
    const float ss = rpt.fSigStrDBm;
    const float tenth = 0.1f * rpt.usNumBits;
    TP_LOG(143, "DH Chan %02u PRN %02u> HssSS = %.1f FllLowMagCnt = %u\n",
        static_cast<unsigned>(m_scChan), m_ucPrn, ss, rpt.ucFllLowMagCnt);
    // With 50 bits, more than 5 low magnitudes count as unlocked. For the FLL this holds only from
    // -142 dBm upwards; weaker signals are judged by strength and frequency alone. The PLL test
    // below applies the count at any strength.
    rpt.bFllUnlock = (ss < fllSs || (ss >= -142.0f && rpt.ucFllLowMagCnt > tenth)
                         || std::fabs(rpt.fHssFreq - rpt.fFllFreq) > fllDf || rpt.bFllWild)
        ? 1
        : 0;
    bool fllReinit = false;
    // -1 means a restart was sent on the previous report. This report is not counted, whatever its
    // verdict, so the loop has one block to settle.
    if (m_scFllUnlockCnt < 0) {
        m_scFllUnlockCnt = 0;
    } else if (rpt.bFllUnlock) {
        ++m_scFllUnlockCnt;
        // The FLL restarts on the sixth unlocked report in a row, or at once on a wild frequency.
        // The PLL restarts on the fourth.
        if (rpt.bFllWild || m_scFllUnlockCnt > 5) {
            m_scFllUnlockCnt = -1;
            fllReinit = true;
        }
    } else {
        m_scFllUnlockCnt = 0;
    }
    TP_LOG(87,
        "FllLockInfo<Unlock=%c><SigStr=%5.1f,%5.1f><LowMagCnt=%5i,%5.3f><FrqDiff=%10.5f,%10.5f> "
        "\n",
        rpt.bFllUnlock ? 'T' : 'F', ss, fllSs, rpt.ucFllLowMagCnt, tenth,
        rpt.fHssFreq - rpt.fFllFreq, fllDf);
    TP_LOG(143, "DH Chan %02u PRN %02u> FLLUnlockCount %d FLLReinit %u\n",
        static_cast<unsigned>(m_scChan), m_ucPrn, m_scFllUnlockCnt, fllReinit ? 1u : 0u);
    rpt.bPllUnlock = (ss < pllSs || rpt.ucPllLowMagCnt > tenth
                         || std::fabs(rpt.fHssFreq - rpt.fPllFreq) > pllDf)
        ? 1
        : 0;
    TP_LOG(87,
        "PllLockInfo<Unlock=%c><SigStr=%5.1f,%5.1f><LowMagCnt=%5i,%5.3f><FrqDiff=%10.5f,%10.5f> "
        "\n",
        rpt.bPllUnlock ? 'T' : 'F', ss, pllSs, rpt.ucPllLowMagCnt, tenth,
        rpt.fHssFreq - rpt.fPllFreq, pllDf);
    bool pllReinit = false;
    if (m_scPllUnlockCnt < 0) {
        m_scPllUnlockCnt = 0;
    } else if (rpt.bPllUnlock) {
        ++m_scPllUnlockCnt;
        if (m_scPllUnlockCnt > 3) {
            m_scPllUnlockCnt = -1;
            pllReinit = true;
        }
    } else {
        m_scPllUnlockCnt = 0;
    }
    const uint8_t words = static_cast<uint8_t>(std::min<int>(rpt.ucWords, TpMeDataBits::kWords));
    const uint8_t count = static_cast<uint8_t>(std::min<int>(rpt.usNumBits, 255));
    // Bits are copied only above -153 dBm. VALID needs more than -150 dBm and TIMEMARK_OFF more
    // than -142 dBm here, but more than -140 dBm for the PLL bits.
    if (ss > -153.0f && rpt.ucFbtWords) {
        if (ss > -142.0f)
            fll.flags.Set(TP_DATABITS_TIMEMARK_OFF);
        if (ss > -150.0f)
            fll.flags.Set(TP_DATABITS_VALID);
        if (rpt.bFllUnlock)
            fll.flags.Set(TP_DATABITS_UNRELIABLE);
        CopyWords(fll.bits, rpt.aulFbt, words);
        if (rpt.ucFmgWords)
            CopyWords(fll.weak, rpt.aulFmg, words);
        else
            memset(fll.weak, rpt.bFllUnlock ? 0xFF : 0, sizeof fll.weak);
        fll.bitCount = count;
    }
    if (ss > -153.0f && rpt.ucPbtWords) {
        if (ss > -140.0f)
            pll.flags.Set(TP_DATABITS_TIMEMARK_OFF);
        if (ss > -150.0f)
            pll.flags.Set(TP_DATABITS_VALID);
        if (rpt.bPllUnlock)
            pll.flags.Set(TP_DATABITS_UNRELIABLE);
        CopyWords(pll.bits, rpt.aulPbt, words);
        if (rpt.ucPmgWords)
            CopyWords(pll.weak, rpt.aulPmg, words);
        else
            memset(pll.weak, rpt.bPllUnlock ? 0xFF : 0, sizeof pll.weak);
        pll.bitCount = count;
    }
    // One command covers both loops, so a double restart reaches the channel in a single packet.
    if ((pllReinit || fllReinit) && m_pChip != nullptr) {
        TpMeCmdPckt13 reinit(m_pChip, pllReinit, fllReinit);
        reinit.Send(static_cast<uint8_t>(m_scChan));
    }
    // A restart of the PLL alone breaks the phase continuity. Clearing the flag makes FillSigMeas
    // signal a phase reset at the next lock.
    if (pllReinit && !fllReinit)
        m_bCphValid = 0;
}

// Needs the verdicts of DetectLock and the flags that BuildFilterInput put into in, so both must
// have run for this report.
void TpDspTrk::FillSigMeas(TpMeSigMeas& meas, const TrkRpt& rpt, TpDspFiltIn& in)
{
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.refWord = 0;
    meas.ss = rpt.fSigStrDBm;
    const uint8_t coh = m_otTrkParams.ucAcqCoh != 0 ? m_otTrkParams.ucAcqCoh : 1;
    const double acqHz = CarrierIncToFreq(m_ulCarrierInc);
    const double hssHz = rpt.fHssFreq * 1000.0 / coh;
    const double carrier = m_bGlns ? CarrierFreq() : static_cast<double>(1575.42e6f);
    meas.dop = (acqHz + hssHz) / carrier;
    const double rate = GetSampleRate();
    // With m_bTrigFlagB set the fit index counts from the first delay, and half the width moves
    // the origin to the centre: 3 for 7 delays, 1 for 3. Dividing by the sample rate then gives
    // seconds.
    const float fit = rpt.fFitIdx - (m_bTrigFlagB ? m_ucM3Dlys / 2 : 0);
    meas.codePeak = static_cast<float>(fit / rate);
    m_bPllLocked = rpt.bPllUnlock ? 0 : 1;
    m_dPrevPllPhaseCyc = m_dPllPhaseCyc;
    const double lambda = m_bGlns ? kC / CarrierFreq() : 0.19029367279836487;
    // Cycles times wavelength, so the carrier phase is in metres; the fixed factor is the 1575.42
    // MHz wavelength, about 0.19 m.
    meas.cph = (m_dHsDf - m_dPllPhaseCyc) * lambda;
    in.pllLocked = m_bPllLocked;
    in.prevPllPhase = m_dPrevPllPhaseCyc;
    if (m_bPllLocked) {
        // Lock after a phase break starts a new phase arc: the reset is flagged and the variance
        // gathered so far is dropped.
        if (!m_bCphValid) {
            m_bCphReset = 1;
            m_fCphVar = 0.0f;
        }
        m_bCphValid = 1;
        meas.flags.Set(TP_SIGMEAS_CPH);
    } else {
        // Each unlocked report after a valid phase adds 0.04 to the variance. At a ratio of 100
        // the uncertainty grows from 0.001 to about 0.2 after one such report.
        if (m_bCphValid)
            m_fCphVar += 0.04f;
        meas.flags.Reset(TP_SIGMEAS_CPH);
    }
    const double root = std::sqrt(static_cast<double>(rpt.fSnr));
    const double cphUnc = std::sqrt((0.01 / root) * (0.01 / root) + m_fCphVar);
    // The limits keep strong signals from claiming unreal precision. In units of range the floors
    // are about 0.03 m/s for Doppler and 2 m for the code peak.
    meas.cphUnc = static_cast<float>(std::clamp(cphUnc, 1.6e-5, 0.999));
    meas.dopUnc = std::max(1.1e-9 / root, 1.0006922632272405e-10);
    meas.codePeakUnc = static_cast<float>(std::max(0.2728 / (rate * root), 6.6712817e-9));
    if (!in.flags.IsSet(TP_FILTIN_LSS)) {
        meas.acqMode = 4;
        meas.flags.Set(TP_SIGMEAS_SS);
    } else {
        meas.acqMode = 1;
    }
    // Below -147 dBm and for SBAS the indicator stays 0, meaning no statement from this test;
    // ProcessTrack may still overwrite it from the correlator history.
    if (!m_bSbas && meas.ss >= -147.0f) {
        meas.refWord = static_cast<uint32_t>(
            SetMultipathIndicator(meas.ss, rpt.fQuellans, rpt.fTavrisk, fit));
        TP_LOG(143,
            "SvId = %u fHssSS = %.1f fErrQuellans = %.1f fFit1 = %.1f , bUseCorrVecMetrics = %d, "
            "MPInd = %d\n",
            m_ucSvId, meas.ss, rpt.fQuellans, fit, 1, static_cast<int>(meas.refWord));
    }
}

// Takes a report from raw words to a measurement and the corrections for the chip. Returns 1 when
// the report is abandoned, with either m_bKill or m_bFailed set, and 0 when it ran to the end.
int TpDspTrk::ProcessTrack(
    const TpMeRspPckt& rsp, TrkRpt& rpt, TpDspFiltOut& out, TpMeSigMeas& meas)
{
    m_otPeakFitValidResult = TP_PEAKFIT_NONE;
    ClearCorrections(&m_otTrkCorr);
    // Set before the parsing, which derives the word count and the GLONASS index step from it.
    rpt.usNumBits = static_cast<uint16_t>(m_usBlockMs / SymbolMs());
    GetParametersFromRspPacket(rsp, rpt);
    if (m_bKill)
        return 1;
    if (rsp.GetChannel() == 0) {
        m_otFailFlags.SetFlagValue(3, true);
        m_bFailed = 1;
        TP_LOG(143, "ProcessTrack killing track because ucChan1 == 0!!\n");
        return 1;
    }
    ProcessCorrVecs(rpt);
    TP_LOG(167, "VG Chan%02d PRN %02d> Prompt value 5msec: %lu 20ms %lu\n", m_scChan, m_ucPrn,
        static_cast<unsigned long>(rpt.alCv5ms[3]), static_cast<unsigned long>(rpt.alCv20ms[3]));
    // This call and CollectDataBits share the word index in rpt, so they cannot change places.
    ReadLssBlock(rpt);
    AidCheck(CarrierIncToFreq(m_ulCarrierInc) / CarrierFreq());
    // Leaving the aiding mode this early lets the loop corrections further down apply again within
    // the same report.
    if (m_bAidingMode && rpt.bHssValid && rpt.ePeakFitValidity == 1) {
        m_bAidingMode = 0;
        TP_LOG(95, "PRN%02dTrackAidingModeRecovered due to good HSS after %03d blocks LMS %.9f\n",
            m_ucSvId, m_usAidingBlocks, m_dTimeStampSecs * 1000.0);
    }
    // After a resynchronisation the old bits and code adjustments no longer connect to the new
    // block. For GLONASS, StartTrack has already reset the bit stream or set up wipe-off.
    if (rpt.bResync) {
        if (!m_bGlns)
            ReportEmptyDataBits();
        m_fLastCodeAdj = 0.0f;
        m_fPrevCodeAdj = 0.0f;
    }
    TpMeDataBits fll;
    TpMeDataBits pll;
    if (CollectDataBits(rpt, fll, pll) != 0)
        return 1;
    DetectLock(rpt, fll, pll);
    TpDspFiltIn in;
    BuildFilterInput(rpt, in);
    FillSigMeas(meas, rpt, in);
    const uint8_t coh = m_otTrkParams.ucAcqCoh != 0 ? m_otTrkParams.ucAcqCoh : 1;
    if (m_bFirstReport) {
        meas.flags.Set(TP_SIGMEAS_OUT);
        m_bFirstReport = 0;
        // Setup must come before the first Update and is done once per track, with the block
        // length and time of the first report.
        m_otDspFilt.Setup(m_bZoom != 0, coh, m_otTrkParams.ucFreqHz, m_usBlockMs,
            static_cast<uint32_t>(GetSampleRate()), FracToU32(m_dTimeStampSecs * 1000.0));
    }
    if (!m_otSigSet.IsSet(5)) {
        m_otDspFilt.Update(meas, in, &out, m_bWipeOff != 0);
        if (out.lssPeakValid) {
            m_otPeakFitValidResult = TP_PEAKFIT_OK_BY_LSS;
            TP_LOG(143, "m_otPeakFitValidResult = PEAK_FIT_OK_BY_LSS;\n");
        }
        double r = std::fmod(m_dTimeStampSecs - m_otAidCheck.aid.codeTime, 0.001);
        if (r > 0.0005)
            r -= 0.001;
        const bool factory = m_pAidFilter != nullptr && m_pAidFilter->IsFactoryWindow();
        const bool valid = m_otAidCheck.bValid && !factory;
        // The measured code time is checked against the aid only when the aid itself is tight.
        // 3.33 microseconds is about 1 km of range; beyond that the measurement is stripped and
        // the track fails.
        if (valid && m_otAidCheck.aid.dopUnc < 1e-7 && m_otAidCheck.aid.timeUnc < 1e-6
            && std::fabs(r) > 3.33e-6) {
            meas.flags.Reset(TP_SIGMEAS_PEAK);
            meas.flags.Reset(TP_SIGMEAS_DOP);
            meas.flags.Reset(TP_SIGMEAS_CPH);
            m_bFailed = 1;
        }
    }
    // In the aiding mode the LSS filter is restarted on each LSS block, from the aid's time and
    // Doppler if they are valid, otherwise from the channel's own time and programmed carrier.
    if (rpt.bLssBlock && m_bAidingMode) {
        TpDspLssTrkStart start;
        double frac;
        if (m_otAidCheck.bValid) {
            frac = Frac(m_otAidCheck.aid.codeTime * 1000.0);
            start.range = 0.0;
            // A relative frequency offset becomes a range rate with the opposite sign: +1e-6 is
            // about -300 m/s.
            start.rate = m_otAidCheck.dAidDoppler * -kC;
        } else {
            frac = Frac(m_dTimeStampSecs * 1000.0);
            start.range = 0.0;
            start.rate = -CarrierIncToFreq(m_ulCarrierInc) * (kC / CarrierFreq());
        }
        start.quantity = rpt.bHL ? 0 : 1;
        TP_LOG(95, "PRN%02dResetLSS  Range(m)=%f, RangeRate(m/s)=%f\n", m_ucSvId, frac * kC * 0.001,
            start.rate);
        m_otDspFilt.ResetLss(start, frac);
    }
    if (out.flags.IsSet(TP_FILTOUT_LSS))
        SendCmdPckt46(out.loopBw, out.bwCode);
    // Outside the aiding mode the loops steer the channel. Inside it UpdateAidingMode supplies the
    // corrections, so none are gathered here.
    if (!m_bAidingMode) {
        const float offset = rpt.fFitIdx - (m_bTrigFlagB ? m_ucM3Dlys / 2 : 0);
        // Offsets up to 0.01 delays are left alone, so the code is not nudged by tiny amounts on
        // every block.
        if (!m_otSigSet.IsSet(5) && rpt.bHssValid && std::fabs(offset) > 0.01f) {
            if (rpt.ePeakFitValidity == 1)
                AddCorrection(m_bSbas ? 2 : 3, offset);
            else if (rpt.ePeakFitValidity == 2)
                AddCorrection(5, offset);
        }
        if (rpt.bLssBlock && out.flags.IsSet(TP_FILTOUT_CODE))
            AddCorrection(4, out.codeCorr);
        if (m_otSigSet.IsSet(5))
            SlaveChannelAiding();
        else if (out.flags.IsSet(TP_FILTOUT_CARRIER))
            AddCorrection(8, out.carrCorr / kC);
    }
    if (!m_bSbas) {
        const int depth = NominalDepth(meas.ss);
        EvalCorrVecHistory(true, &m_otCv20Eval, meas.ss, depth);
        EvalCorrVecHistory(false, &m_otCv5Eval, meas.ss, depth);
        const TpDspCvResult* used = &m_otCv20Eval;
        // The 20 ms history is preferred; the 5 ms one is consulted only when the first gives no
        // validity of 1.
        if (m_otCv20Eval.validity != 1) {
            used = &m_otCv5Eval;
            TP_LOG(167, "USED_5MS_CORRVEC\n");
        }
        const bool ff = QueryAcqMgr();
        // A validity of 0 is let through only if QueryAcqMgr agrees; any other value than 1
        // rejects the measurement.
        const bool valid = used->validity == 1 || (ff && used->validity == 0);
        TP_LOG(167, "MSECVALIDITY PRN%02d %d %s\n", m_ucSvId, used->validity, ff ? "FF" : "notff");
        if (!valid) {
            TP_LOG(95, "PRN%02d Multi-Sec corvec used to reject measurement\n", m_ucSvId);
            meas.flags.Reset(TP_SIGMEAS_PEAK);
            meas.flags.Reset(TP_SIGMEAS_DOP);
            meas.flags.Reset(TP_SIGMEAS_CPH);
        }
        if (used->multipath != 0)
            meas.refWord = static_cast<uint32_t>(used->multipath);
        // A close match of the correlator shape on an HSS block outweighs the aid: with bGood
        // cleared, OnTrackReport does not force the aid's code and Doppler on this report.
        if (rpt.bHssValid && used->lsError < 0.04f)
            m_otAidCheck.bGood = 0;
        // Until the receiver has its first position, the peak from the correlator vectors replaces
        // the LSS filter's one, provided the signal is above -151 dBm and the shape matches well.
        if (!HasFirstFix() && rpt.bLssBlock && rpt.ePeakFitValidity == 1 && meas.ss > -151.0f
            && used->lsError < 0.06f && meas.flags.IsSet(TP_SIGMEAS_PEAK)) {
            const float fit = rpt.fFitIdx - (m_bTrigFlagB ? m_ucM3Dlys / 2 : 0);
            if (fit < 999.0f) {
                const double rate = GetSampleRate();
                const float lssPeak = meas.codePeak;
                meas.codePeak = static_cast<float>(fit / rate);
                // Recomputed only for a root above 2; below that the uncertainty from the earlier
                // step stays.
                if (in.sqrtSnr > 2.0f)
                    meas.codePeakUnc = static_cast<float>(0.2728 / (rate * in.sqrtSnr));
                TP_LOG(95,
                    "PRN%02dPeakFitOverridden by HSS/Multi-Sec CV, fit=%f SS=%f (LSS fit was %f)\n",
                    m_ucSvId, fit, meas.ss, lssPeak * rate);
            }
        }
    }
    // The store is tagged and marked ready before it is logged, then emptied so that the next
    // report does not mix with this one.
    m_otCorrStore.m_ulTag = m_ulEpCnt;
    m_otCorrStore.m_bReady = 1;
    m_otCorrStore.Log(m_pSlogOut);
    m_otCorrStore.Clear();
    // Setting TERMINATE is the request that UpdateAidingMode answers by entering the aiding mode.
    // It is made only with a valid aid, because without one that mode would fail the track at
    // once.
    if (rpt.bHssValid && !meas.flags.IsSet(TP_SIGMEAS_PEAK)) {
        if (m_otAidCheck.bValid) {
            TP_LOG(167, "HSS did not produce a valid measurement - going to aided mode\n");
            out.flags.Set(TP_FILTOUT_TERMINATE);
        } else {
            TP_LOG(167,
                "HSS did not produce a valid measurement but aiding not good enough - ignoring "
                "measurement\n");
        }
    }
    if (meas.flags.IsSet(TP_SIGMEAS_PEAK) && meas.flags.IsSet(TP_SIGMEAS_DOP)) {
        m_usMissCnt = 0;
    } else {
        ++m_usMissCnt;
        TP_LOG(95, "PRN%02d No track Measurements, count =%d\n", m_ucSvId, m_usMissCnt);
        // The ninth report in a row without both peak and Doppler asks for the aiding mode, and
        // the sixty-first restarts the track. The corrections have been collected by now, so
        // clearing CARRIER only keeps UpdateAidingMode from taking the filter for recovered in the
        // same pass.
        if (m_usMissCnt > 8) {
            TP_LOG(95,
                "PRN%02d Too many consectutive missing measurements, entering track aided mode \n",
                m_ucSvId);
            out.flags.Reset(TP_FILTOUT_CARRIER);
            out.flags.Set(TP_FILTOUT_TERMINATE);
        }
        if (m_usMissCnt > 60) {
            m_bKill = 1;
            m_usMissCnt = 0;
        }
    }
    if (!meas.flags.IsEmpty()) {
        // While the aid steers the channel, or below -163 dBm, range, Doppler and phase are
        // withheld; time, epoch and strength still go out.
        if (m_bAidingMode || meas.ss < -163.0f) {
            meas.flags.Reset(TP_SIGMEAS_PEAK);
            meas.flags.Reset(TP_SIGMEAS_DOP);
            meas.flags.Reset(TP_SIGMEAS_CPH);
        }
        if (m_bSbas) {
            // Until the SBAS bit timing is settled the Doppler is given a wide uncertainty, about
            // 6 m/s.
            if (!m_bAuxFlag)
                meas.dopUnc = 2e-8;
            if (m_bSbasBadBits) {
                TP_LOG(95, "PRN%02d Invalidating SBAS measurement due to bad bits\n", m_ucSvId);
                meas.flags.Reset(TP_SIGMEAS_PEAK);
                meas.flags.Reset(TP_SIGMEAS_DOP);
                meas.flags.Reset(TP_SIGMEAS_CPH);
            }
        }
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
        meas.epochCount = m_ulEpCnt;
        meas.epochCount2 = m_ulSysCnt;
        meas.flags.Set(TP_SIGMEAS_EPOCH);
        meas.measTime = m_dTimeStampSecs;
        meas.flags.Set(TP_SIGMEAS_TIME);
        if (m_bWipeOff)
            meas.flags.Set(TP_SIGMEAS_GLO_BIT);
        else
            meas.flags.Reset(TP_SIGMEAS_GLO_BIT);
        SetDspMeas(meas);
        // Cleared only here, after a measurement has gone to SetDspMeas, so a phase reset stays
        // pending across reports that deliver none.
        m_bCphReset = 0;
        if (!m_bHeldMeas)
            ReportEnergyFound(meas.ss >= -147.0f ? 1 : 0);
        if (m_ulEpCnt <= 5000)
            PostToSo(DSP2SO_TRK1ST2, 255);
    }
    if (m_bWipeOff) {
        fll.flags.Set(TP_DATABITS_MEANDER_OFF);
        pll.flags.Set(TP_DATABITS_MEANDER_OFF);
    }
    // SBAS is left out because CollectDataBits has already delivered its decoded bits.
    if (!m_bHeldMeas && !m_bSbas && m_pAidFilter != nullptr)
        m_pAidFilter->SetDataBits(fll, pll);
    // Satellites without epoch reconstruction go to CheckAlignment with these defaults, known but
    // not aligned.
    bool known = true;
    bool aligned = false;
    const TpMeAsicCfg* cfg = Cfg();
    if (m_bGlns && cfg != nullptr && cfg->m_bEpochRecon != 0)
        (void)FeedGlnsWipeoff(&known, &aligned);
    CheckAlignment(m_dTimeStampSecs, known, aligned, 1);
    return 0;
}

// Runs the mode in which the satellite aid steers the channel while its own measurements are
// unusable. Each report either recovers, applies one more aid correction, or ends the track by
// kill or failure.
void TpDspTrk::UpdateAidingMode(const TrkRpt& rpt, TpUtlSet& set)
{
    if (m_bFailed)
        return;
    // The counter is raised once per report, beginning with the one that enters the mode, so 31
    // reports are allowed and the next one restarts the track.
    if (m_bAidingMode && m_usAidingBlocks > 30) {
        m_bKill = 1;
        return;
    }
    if (!m_bAidingMode && set.IsSet(TP_FILTOUT_TERMINATE)) {
        TP_LOG(
            95, "PRN%02dTrackAidingModeInitialize LMS %.9f\n", m_ucSvId, m_dTimeStampSecs * 1000.0);
        m_bAidingMode = 1;
        m_usAidingBlocks = 0;
        m_fTotalAdjDelays = 0.0f;
        // The request is consumed here, so the same flag does not veto the recovery test below on
        // the entering report.
        set.Reset(TP_FILTOUT_TERMINATE);
    }
    if (!m_bAidingMode)
        return;
    // On the entering report ProcessTrack had still gathered loop corrections; they must go, or
    // they would be added to those of the aid.
    ClearCorrections(&m_otTrkCorr);
    ++m_usAidingBlocks;
    // The filter counts as recovered only if it delivered both a carrier and a code correction and
    // did not ask to stop.
    const bool goodLss = set.IsSet(TP_FILTOUT_CARRIER) && set.IsSet(TP_FILTOUT_CODE)
        && !set.IsSet(TP_FILTOUT_TERMINATE);
    set.Reset(TP_FILTOUT_TERMINATE);
    if (rpt.bLssBlock && goodLss) {
        TP_LOG(95, "PRN%02dTrackAidingModeRecovered due to good LSS after %03d blocks LMS %.9f\n",
            m_ucSvId, m_usAidingBlocks, m_dTimeStampSecs * 1000.0);
        m_bAidingMode = 0;
    } else if (rpt.bHssValid && rpt.ePeakFitValidity == 1) {
        TP_LOG(95, "PRN%02dTrackAidingModeRecovered due to good HSS after %03d blocks LMS %.9f\n",
            m_ucSvId, m_usAidingBlocks, m_dTimeStampSecs * 1000.0);
        m_bAidingMode = 0;
    } else if (m_otAidCheck.bValid) {
        const float f = m_otAidCheck.fCodeErrDelays;
        // An aid offset of 8 delays or more is too far to step over, so the track restarts.
        // Smaller ones are applied and summed for the log: offsets of 2 and 3 give a total of 5.
        if (std::fabs(f) < 8.0f) {
            m_fTotalAdjDelays += f;
            AddCorrection(0, f);
            AddCorrection(10, m_otAidCheck.dAidDoppler);
            TP_LOG(95,
                "PRN%02dTrackAidingModeCorrection LMS %.3f CodeAdjustmentInDelays %.2f DopplerPpb "
                "%g TotalAdjustmentInDelays=%.2f\n",
                m_ucSvId, m_dTimeStampSecs * 1000.0, f, m_otAidCheck.dAidDoppler * 1e9,
                m_fTotalAdjDelays);
        } else {
            m_bKill = 1;
        }
    } else {
        // With neither a recovered loop nor a valid aid nothing can steer the channel. OnResponse
        // then reports no energy and moves to the waiting state.
        TP_LOG(94, "PRN%02dTrackAidingModeFailed\n", m_ucSvId);
        m_bAidingMode = 0;
        m_bFailed = 1;
    }
}
