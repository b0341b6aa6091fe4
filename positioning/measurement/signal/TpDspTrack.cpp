// The tracking object's life: construction in the search object's storage, the loop
// parameters taken from the satellite aid, the channel start sequence (loop program, GLONASS
// data wipe-off, trigger), the state machine that takes the chip's trigger and tracking
// reports, and the teardown that returns the shared Viterbi block.
#include "TpDspTrack.h"

#include <cmath>
#include <cstdio>

#include "TpLog.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "TpMeas.h"

namespace {

// The index is the flag number: flag 0 prints as T, 2 as N, 3 as Z and 4 as W. The 21 letters must
// stay in step with the loop bound and the 22-byte buffer of Text.
const char kLetters[] = "TKNZWFAHLUIBRDPECGJMV";

// Rounds half up and clamps to 0..65535, so 7077.888 gives 7078 and 70000 gives 65535. The clamp
// comes before the cast because converting an out-of-range double to uint16_t is undefined.
uint16_t Round16(double x)
{
    const double r = std::floor(x + 0.5);
    if (r < 0.0)
        return 0;
    return r > 65535.0 ? 0xFFFF : static_cast<uint16_t>(r);
}

} // namespace

// Two sets are kept so that a check that ran and passed can be told from one that never ran:
// present records that flag n was evaluated, value holds its result.
void TpDspTrkFailFlags::SetFlagValue(uint32_t n, bool on)
{
    present.Set(n);
    if (on)
        value.Set(n);
    else
        value.Reset(n);
}

// Writes one character per flag: upper case for set, lower case for evaluated but clear, a dot for
// not evaluated. After SetFlagValue(0, false) and SetFlagValue(2, true) the text begins "t.N" and
// goes on in dots. The caller must supply 22 bytes, the last for the terminator.
void TpDspTrkFailFlags::Text(char out[22]) const
{
    for (uint32_t i = 0; i < 21; ++i) {
        const char upper = kLetters[i];
        if (value.IsSet(i))
            out[i] = upper;
        else if (present.IsSet(i))
            out[i] = static_cast<char>(upper - 'A' + 'a');
        else
            out[i] = '.';
    }
    out[21] = '\0';
}

// The two correlator histories use 3 delays for satellite numbers 33 to 51 and 7 for the others.
// The option value, the cleared state and the first-aid-bit flag are all in place before
// StartAndRegister, because EnterRunning and the programming steps below it read them.
TpDspTrk::TpDspTrk(uint8_t svId, int8_t chan, uint8_t group, int8_t soIdx, TpMeEvtRouter* router,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
    const TpUtlSet& sigSet, uint32_t optValue, bool aidOwner, uint8_t realign, uint8_t epochRecon,
    uint8_t firstAidBit, uint8_t packedOpts)
    : TpDspBase(&Initial, svId, chan, false, group, aidOwner, soIdx, router, aidFilter, srchObj,
        chip, sigSet, realign, epochRecon, packedOpts),
      m_pAidFilterTrk(aidFilter),
      m_otDspFilt(this, m_pSysParams, aidFilter, srchObj),
      m_otCorrStore(svId, static_cast<uint8_t>(chan)),
      m_otCorrVec5ms(2, (svId >= 33 && svId <= 51) ? 3 : 7),
      m_otCorrVec20ms(32, (svId >= 33 && svId <= 51) ? 3 : 7)
{
    CheckHook(0x4120);
    m_ulOptValue = optValue;
    InitTrack();
    m_bFirstAidBit = firstAidBit;
    StartAndRegister();
}

TpDspTrk::~TpDspTrk()
{
    TpMeAsicCfg* cfg = Cfg();
    if (m_pViterbiBuf != nullptr && cfg != nullptr)
        cfg->FreeDspFilter(m_pViterbiBuf);
    m_pViterbiBuf = nullptr;
}

uint32_t TpDspTrk::GetLongInterval() const
{
    const TpMeAsicCfg* cfg = Cfg();
    return cfg != nullptr ? cfg->GetShortInterval() : 800;
}

void TpDspTrk::InitTrack()
{
    m_ulAlgo = kAlgo;
    TP_LOG(kLevel, "Size,m_otDspFilt,%ld\n", static_cast<long>(sizeof m_otDspFilt));
    m_ucLoopByte4 = 0;
    // LoopProgram copies these two bytes into f5 and f6 and SendCmdPckt46 sends them again as
    // switches, so both commands describe the same loop state.
    m_ucLoopByte5 = 1;
    m_scFllUnlockCnt = 0;
    m_scPllUnlockCnt = 0;
    m_bFailed = 0;
    m_bKill = 0;
    m_bAidingMode = 0;
    m_usAidingBlocks = 0;
    m_ucWaasLowCnt = 0;
    m_ucViterbiBlkCnt = 0;
    m_bSbasBadBits = 0;
    m_dWaasEphDecTime = 0.0;
    m_ucFbtState = 0;
    m_usLastPllPhase = 0;
    m_usLastFllPhase = 0;
    m_dPllPhaseCyc = 0.0;
    m_dFllPhaseCyc = 0.0;
    m_dPrevPllPhaseCyc = 0.0;
    m_bPllLocked = 0;
    m_bCphValid = 0;
    m_bCphReset = 0;
    m_fCphVar = 0.0f;
    m_usMissCnt = 0;
    m_usLssRptCnt = 0;
    m_scGlnsBitIdx = 0;
    m_usBlockCnt = 0;
    m_bTimeTagBitAligned = 0;
    m_bDecodeQual = 0;
    m_bNavQual = 0;
    m_bGoodAidBit = 0;
    m_fLastCodeAdj = 0.0f;
    m_fPrevCodeAdj = 0.0f;
    m_fTotalAdjDelays = 0.0f;
    // Makes ProcessTrack run the DSP filter's Setup once, before the first Update.
    m_bFirstReport = 1;
    ClearCorrections(&m_otTrkCorr);
    m_otFailFlags.Clear();
    TpMeAsicCfg* cfg = Cfg();
    // Only SBAS needs a decoder block. Running out is not fatal: CollectDataBits skips the
    // decoding while the pointer is null and the channel goes on tracking.
    m_pViterbiBuf = (m_bSbas && cfg != nullptr) ? cfg->AllocDspFilter() : nullptr;
    if (m_bSbas && m_pViterbiBuf == nullptr)
        TP_LOG(95, "TpDspTrk: no filter block free for the Viterbi decoder of sv%02u\n", m_ucSvId);
    m_otCorrStore.Clear();
}

// Length of one data symbol in ms, which sets how many bits a report holds. A 1000 ms block gives
// 500 symbols for SBAS, 100 or 50 for GLONASS without or with wipe-off, and 50 otherwise. The
// result depends on m_bWipeOff, so that flag must be settled before the loops are programmed.
uint8_t TpDspTrk::SymbolMs() const
{
    if (m_bSbas)
        return 2;
    if (m_bGlns)
        return m_bWipeOff ? 20 : 10;
    return 20;
}

double TpDspTrk::CarrierFreq() const { return CarrierHz(); }

bool TpDspTrk::IsCalm()
{
    // Without an aid filter the user counts as moving, which selects the lower threshold in
    // OnTrackReport.
    return m_pAidFilter != nullptr && m_pAidFilter->GetUserDynamic().IsCalm();
}

// --- Programming ---

void TpDspTrk::ParameterInitialization(const TpMeAidParams& aid)
{
    // These three aid qualities are kept for the whole track; ProcessTrack turns them into the
    // bit-time, bit-sync and navigation flags of each measurement.
    m_bTimeTagBitAligned = aid.flags.IsSet(TP_AIDPAR_BIT_TIME) ? 1 : 0;
    m_bDecodeQual = aid.flags.IsSet(TP_AIDPAR_CODE_MEAS) ? 1 : 0;
    m_bNavQual = aid.flags.IsSet(TP_AIDPAR_NAV) ? 1 : 0;
    m_usBlockMs = 1000;
    m_usFirstBlockMs = 1000;
    TpDspTrkParams& p = m_otTrkParams;
    p.ucAcqCoh = m_bSbas ? 2 : 5;
    // Only the low byte of the option value is used, so a value of 256 yields 0 and depends on the
    // zero check that follows.
    if (m_otSigSet.IsSet(5)) {
        p.ucAcqCoh = static_cast<uint8_t>(m_ulOptValue & 0xFF);
        TP_LOG(143, "TpDspTrk::ParameterInitialization: unit test overriding AcqCoh = %lu\n",
            static_cast<unsigned long>(p.ucAcqCoh));
    }
    if (p.ucAcqCoh == 0)
        p.ucAcqCoh = 1; // never divide by a zero block length
    p.bDataStripped = 0;
    p.fFllBwHz = 9.0f;
    p.fPllBwHz = 3.0f;
    p.ucParamB = 1;
    // With these at 0 for SBAS, LoopProgram ends up with f16, f18 and f19 at 0 as well.
    p.ucParamC = p.ucParamD = p.ucParamE = m_bSbas ? 0 : 1;
    p.ucParamA = 0;
    p.ucFreqHz = 30;
    // Provisional for GLONASS: LoopProgram sets it again once StartTrack has decided on wipe-off.
    m_ucBitMs = SymbolMs();
    // Derived after any override of ucAcqCoh, because GetM3Snr later receives this count together
    // with the same block length.
    p.ucCopCohHssPwr = DecodeCohPattern(GetCohPatternA(m_bTimeTagBitAligned != 0, p.ucAcqCoh));
    m_bProgrammed = 1;
    m_bWin13Ok = 1;
    const TpMeAsicCfg* cfg = Cfg();
    // The programmed carrier word is the reference for the whole track: reports carry only
    // frequency offsets, and the absolute frequency is this word converted to Hz plus the offset.
    m_ulCarrierInc = CarrierNcoInc(aid.dop);
    m_ulCodeInc = CodeNcoInc(true, aid.dop, m_bGlns && cfg != nullptr && cfg->m_bGlnsCapable != 0);
    m_otDspFilt.Init(m_ucSvId, m_scChan, aid.dop);
}

// Builds the complete loop record without sending anything. It reads m_bWipeOff through SymbolMs,
// so a call made before the wipe-off decision would describe the wrong symbol length.
TpMeTrkLoopParams TpDspTrk::LoopProgram(const TpDspTrkParams& params)
{
    const TpMeAsicCfg* cfg = Cfg();
    const uint8_t sym = SymbolMs();
    m_ucBitMs = sym;
    const uint8_t t = params.ucAcqCoh != 0 ? params.ucAcqCoh : 1;
    // Each loop bandwidth times the coherent time in seconds, with a factor per loop. At 9 Hz, 3
    // Hz and 5 ms, w1 is 0.054 and w2 is 0.02835, which gives f9 = 7078, f10 = 382, f11 = 83, f12
    // = 13382 and f13 = 537.
    const double w1 = params.fFllBwHz * 1.2 * t * 0.001;
    const double w2 = params.fPllBwHz * 1.89 * t * 0.001;
    TpMeTrkLoopParams r;
    const uint8_t loopMode = params.bDataStripped ? 2 : (m_bSbas ? 1 : 0);
    r.f1 = loopMode;
    r.f2 = loopMode;
    r.f3 = params.bDataStripped ? 2 : 1;
    // Whole coherent blocks per symbol: 20 / 5 = 4, or 10 / 5 = 2 for GLONASS without wipe-off.
    // SBAS uses 0.
    r.f4 = static_cast<uint8_t>(m_bSbas ? 0 : sym / t);
    r.f5 = m_ucLoopByte4;
    r.f6 = m_ucLoopByte5;
    // Coherent blocks per report, 1000 / 5 = 200. GetParametersFromRspPacket divides by the same
    // quotient when it scales the phases.
    r.f7 = static_cast<uint16_t>(m_usBlockMs / t);
    r.f8 = 0;
    r.f9 = Round16(w1 * 131072.0);
    r.f10 = Round16(w1 * w1 * 131072.0);
    r.f11 = Round16(w1 * w1 * w1 * 524288.0);
    r.f12 = Round16(w2 * 1048576.0 * 0.45015815);
    r.f13 = Round16(w2 * w2 * 2097152.0 / M_PI);
    r.f14 = 2;
    r.f15 = GetCohPatternA(true, t);
    r.f16 = params.ucParamE;
    r.f17 = params.ucParamB;
    r.f18 = params.ucParamE ? params.ucParamD : 0;
    r.f19 = params.ucParamB ? params.ucParamC : 0;
    r.f20 = 0;
    r.f21 = params.ucParamA;
    r.f22 = 1;
    r.f23 = 1;
    // Frequency as cycles per coherent block in units of 2^-25. At 30 Hz and 5 ms that is 30 / 200
    // = 0.15 cycles, stored as 5033164 after truncation.
    r.f24 = static_cast<uint32_t>(
        static_cast<uint64_t>(static_cast<double>(params.ucFreqHz) / (1000.0 / t) * 33554432.0));
    // Both threshold words stay 0 for SBAS or when there are no system parameters, yet f25 and f26
    // are still marked as present below.
    uint32_t sqrtWord = 0, packWord = 0;
    if (!m_bSbas && m_pSysParams != nullptr) {
        const float n = static_cast<float>(sym / t);
        // Word of the second threshold: a fixed-point square root per half.
        {
            const float pw = DbmToPower(m_pSysParams->v[3], t);
            uint32_t halves[2];
            for (int v = 0; v < 2; ++v) {
                const float x = ScaledNoise(pw, t, n, v);
                // Dividing by 256 inside the root and multiplying by 16 outside cancel out, so the
                // result is about the root of x itself: 10000 gives about 100. The clamp to 16
                // bits keeps the low half from spilling into the high one.
                const float s = FastSqrt(x / 256.0f) * 16.0f;
                halves[v] = s <= 0.0f ? 0 : (s >= 65535.0f ? 0xFFFF : static_cast<uint32_t>(s));
            }
            sqrtWord = halves[0] | (halves[1] << 16);
        }
        // Word of the first threshold: mantissa and exponent per half.
        {
            const float pw = DbmToPower(m_pSysParams->v[2], t);
            uint32_t halves[2];
            for (int v = 0; v < 2; ++v) {
                const float x = ScaledNoise(pw, t, n, v);
                // The value is limited before the cast, since converting a negative or too large
                // float to uint32_t is undefined. PackFloat16 then reduces it to the 16 bits of
                // one half.
                const uint32_t u
                    = x <= 0.0f ? 0 : (x >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(x));
                halves[v] = PackFloat16(u);
            }
            packWord = halves[0] | (halves[1] << 16);
        }
    }
    r.hasF25 = true;
    r.f25 = sqrtWord;
    r.hasF26 = true;
    r.f26 = packWord;
    // Without a configuration the mode counts as 0 and takes the second pair of values.
    const uint32_t mode = cfg != nullptr ? cfg->m_ulClockMode : 0;
    if (mode == 1 || mode == 2 || mode == 4) {
        r.f27 = m_bGlns ? 576 : 832;
        r.f28 = m_bGlns ? 352 : 512;
    } else {
        r.f27 = m_bGlns ? 832 : 1248;
        r.f28 = m_bGlns ? 256 : 352;
    }
    if (m_otSigSet.IsSet(5)) {
        if (m_ulOptValue > 19) {
            r.f4 = 0;
            TP_LOG(143, "ProgramTrack: unit test overriding CopCoh = 0\n");
        }
        // 2 is the value that bDataStripped would have put in these three switches.
        r.f1 = r.f2 = r.f3 = 2;
        TP_LOG(
            143, "ProgramTrack: unit test overriding FLL, PLL, HSS switches = COP_DATA_STRIPPED\n");
    }
    return r;
}

void TpDspTrk::ProgramTrackLoops(const TpDspTrkParams& params)
{
    if (m_pChip == nullptr)
        return;
    const TpMeTrkLoopParams record = LoopProgram(params);
    {
        // The braces end this packet's life before the next one is built on the same chip context.
        TpMeCmdPckt12 packet(m_pChip, record, false);
        packet.Send(static_cast<uint8_t>(m_scChan));
    }
    if (m_otSigSet.IsSet(5)) {
        TpMeCmdPckt17 extra(m_pChip, 0x00310031);
        extra.Send(static_cast<uint8_t>(m_scChan));
    }
}

// Retunes the running loop with the bandwidth and count that the DSP filter returned; ProcessTrack
// calls it when TP_FILTOUT_LSS is set.
void TpDspTrk::SendCmdPckt46(float freqHz, uint32_t count)
{
    if (m_pChip == nullptr)
        return;
    const uint8_t t = m_otTrkParams.ucAcqCoh != 0 ? m_otTrkParams.ucAcqCoh : 1;
    // The scaling is that of f24, but a negative frequency is allowed. It passes through a signed
    // integer and keeps its low 25 bits as two's complement: -1 Hz at 5 ms is -167772, sent as
    // 33386660.
    const double word = static_cast<double>(freqHz) / (1000.0 / t) * 33554432.0;
    const uint32_t w = static_cast<uint32_t>(static_cast<int64_t>(word)) & 0x1FFFFFF;
    TpMeCmdPckt46 packet(m_pChip, count < 1 ? 1 : (count > 32 ? 32 : count), m_ucLoopByte5 != 0,
        m_ucLoopByte4 != 0, w);
    packet.Send(static_cast<uint8_t>(m_scChan));
}

// Hands over an FLL and a PLL record with no bits and the epoch-reset flag, so the receiver of the
// bits learns of a break in the stream. Held measurements suppress it.
void TpDspTrk::ReportEmptyDataBits()
{
    if (m_bHeldMeas != 0 || m_pAidFilter == nullptr)
        return;
    TpMeDataBits fll;
    TpMeDataBits pll;
    fll.Clear();
    pll.Clear();
    for (TpMeDataBits* b : {&fll, &pll}) {
        b->channel = static_cast<uint8_t>(m_scChan);
        b->svId = m_ucSvId;
        b->endTime = m_dTimeStampSecs;
        b->flags.Set(TP_DATABITS_EPOCH_RESET);
    }
    fll.flags.Set(TP_DATABITS_FLL);
    m_pAidFilter->SetDataBits(fll, pll);
}

void TpDspTrk::PostViterbi(uint8_t value) { PostToSo(DSP2SO_VITERBI, value); }

// The order matters. The wipe-off decision comes before the loop program, which depends on the
// symbol length, and the trigger goes last because that decision can move the trigger time and the
// channel must be fully programmed by then.
void TpDspTrk::StartTrack(double trigTime, double doppler, const TpDspTrkParams& params)
{
    if (m_pChip == nullptr)
        return;
    const TpMeAsicCfg* cfg = Cfg();
    const uint8_t chan = static_cast<uint8_t>(m_scChan);
    uint8_t mode = m_bSbas ? 3 : 7;
    if (m_otSigSet.IsSet(5)) {
        if (m_ulOptValue == 1)
            mode = 1;
        else if (m_ulOptValue >= 2 && m_ulOptValue <= 4)
            mode = 3;
    }
    {
        TpMeCmdPckt11 clear(m_pChip, 0, 0, 0);
        clear.Send(chan);
    }
    TpDspBase::ProgramTrack(params.ucAcqCoh, 0, mode, doppler);
    if (m_bGlns) {
        const bool capable = cfg != nullptr && cfg->m_bEpochRecon != 0;
        bool wipe = false;
        // Wipe-off is tried only if the configuration, the m_ucAux1 switch and the aid filter all
        // allow it. In each other case the bit stream is reset and the channel runs on 10 ms
        // symbols.
        if (capable && m_ucAux1 != 0 && m_pAidFilter != nullptr) {
            const double target = trigTime * 1000.0;
            TP_LOG(135, "Requesting SigMeas for PRN %hu, dTargetTimeLms %.9f\n",
                static_cast<unsigned short>(m_ucSvId), target);
            const TpMeasSv& sv = m_pAidFilter->GetSigMeas(m_ucSvId, target, false, false, true);
            if (sv.flags.IsSet(TP_MEAS_EP)) {
                // The epoch count reconstructed for the trigger time becomes the channel's own
                // count, which later stamps data bits and measurements.
                m_ulEpCnt = sv.epochCount;
                m_bWipeOff = 1;
                wipe = true;
                TP_LOG(135,
                    "TpDspTrk::ProcessTrack (PRN %hu chan %hu): reconstructing epoch count = "
                    "%lu, wipeoffenable:%d\n",
                    static_cast<unsigned short>(m_ucSvId), static_cast<unsigned short>(chan),
                    static_cast<unsigned long>(m_ulEpCnt), 1);
            } else {
                ReportEmptyDataBits();
                m_bWipeOff = 0;
            }
        } else {
            ReportEmptyDataBits();
            m_bWipeOff = 0;
        }
        int idx = 0;
        if (capable) {
            bool known = false, aligned = false;
            idx = static_cast<uint8_t>(FeedGlnsWipeoff(&known, &aligned));
            // A count that does not align with the wipe-off sequence cannot be used, so wipe-off
            // is withdrawn before anything about it reaches the chip.
            if (wipe && !aligned) {
                ReportEmptyDataBits();
                wipe = false;
                m_bWipeOff = 0;
            }
        }
        // The index moves in 10 ms steps while wiped-off symbols last 20 ms, so an odd index is
        // raised to the next even one. The trigger time and the epoch count move by the same 10 ms
        // to stay consistent. Index 199 becomes 200 and wraps to 0.
        if (wipe && (idx & 1) != 0) {
            idx += 1;
            if (idx > 199)
                idx -= 200;
            trigTime += 0.01 * (1.0 - doppler);
            m_ulEpCnt += 10;
        }
        // Sent on each GLONASS start, also with wipe-off disabled. Satellite numbers begin at 60
        // here, so 60 is sent as 1.
        TpMeCmdPckt55 wipeOff(
            m_pChip, static_cast<int32_t>(m_ucSvId) - 59, wipe, static_cast<uint8_t>(idx));
        wipeOff.Send(chan);
    }
    ProgramTrackLoops(params);
    if (m_otSigSet.IsSet(3)) {
        TpMeCmdPckt32 trackFlag(m_pChip, true);
        trackFlag.Send(chan);
    }
    if (m_bGlns && cfg != nullptr && cfg->m_bEpochRecon != 0) {
        TpMeRegPckt reg(m_pChip, 30, 1);
        reg.SetWord(0, 0x1F090000);
        reg.Send(chan);
    }
    TP_LOG(135, "StartTrack (PRN %hu chan %hu): dTrigTime = %.12f dDopplerPpb = %.3f\n",
        static_cast<unsigned short>(m_ucSvId), static_cast<unsigned short>(chan), trigTime,
        doppler * 1e9);
    TpMeCmdPckt29 trigger(m_pChip, trigTime, 0);
    trigger.SendTimed(chan);
}

// --- State machine ---

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpDspTrk::StateName() const
{
    if (GetState() == &TrackWaitHereToBeKilled)
        return "TrackWaitHereToBeKilled";
    if (GetState() == &TrackRunning)
        return "TrackRunning";
    return "Trk_initial";
}

TpHsmState TpDspTrk::Initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&TrackRunning);
    return nullptr;
}

// Entry action of TrackRunning: fetches the aid, derives the parameters from it, arms the timeout
// and starts the channel.
void TpDspTrk::EnterRunning()
{
    TpMeAidParams aid;
    TpUtlSet signals;
    if (m_bFirstAidBit != 0)
        aid.flags.Set(0);
    if (m_pAidFilter != nullptr) {
        const double target = m_pSrchObj != nullptr ? m_pSrchObj->GetTargetTimeLms() : 0.0;
        (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &aid, target, signals);
    }
    m_bGoodAidBit = aid.flagA;
    ParameterInitialization(aid);
    // The timeout starts at three blocks; a valid trigger or a report on this channel arms it
    // again with five. If neither comes, TrackRunning receives DSP2DSP_CHAN_TIMEOUT and gives up.
    ArmChanTimeoutBlocks(3);
    TP_LOG(135, "TrkRunning entry SvId %02u [IsGlns %s, Realign %s]  \n", m_ucSvId,
        m_bGlns ? "true" : "false", m_ucAux0 ? "true" : "false");
    // Only the copy used for the trigger is shifted: by m_ucAuxMode ms for SBAS, or by 10 ms for a
    // GLONASS realignment, both scaled by the Doppler. The log gets the unshifted aid.
    TpMeAidParams copy = aid;
    if (m_bSbas)
        copy.codeTime += (m_ucAuxMode / 1000.0) * (1.0 - aid.dop);
    else if (m_bGlns && m_ucAux0 != 0)
        copy.codeTime += 0.01 * (1.0 - aid.dop);
    StartTrack(GetAidTime(copy), aid.dop, m_otTrkParams);
    LogAlgoStart(&aid);
}

// The format must take the satellite number, the channel as a short and the flag text, in that
// order.
void TpDspTrk::LogFailFlags(const char* fmt)
{
    char text[22];
    m_otFailFlags.Text(text);
    TP_LOG(95, fmt, m_ucSvId, static_cast<short>(m_scChan), text);
}

// Acts on two response codes, the trigger and the tracking report, and ignores the rest. Each
// accepted one arms the timeout again, so a live channel never runs into it.
void TpDspTrk::OnResponse()
{
    const TpMeRspPckt* rsp = m_pChip != nullptr ? m_pChip->GetResponse() : nullptr;
    if (rsp == nullptr)
        return;
    rsp->Log();
    const uint32_t code = rsp->GetCode();
    if (code == 0x2106) {
        // A trigger without its clock and channel words is not valid: the earlier
        // timeout keeps running.
        if (rsp->GetWordCount() < 2)
            return;
        ApplyChannelGroup();
        ProcessTrig(*rsp);
        ArmChanTimeoutBlocks(5);
        return;
    }
    if (code != 0x210E)
        return;
    // Channels are numbered from 1 in the response and from 0 in m_scChan, so a report for channel
    // 3 carries 4. Zero names no channel.
    const uint8_t v = rsp->GetChannel();
    if (v == 0)
        return;
    m_otFailFlags.Clear();
    m_bFailed = 0;
    if (static_cast<int>(v) - 1 != m_scChan)
        return;
    // Sampled here but turned into a failure only after OnTrackReport, because that method starts
    // by clearing m_bFailed.
    const bool negative = m_dTrigTime < 0.0;
    m_otFailFlags.SetFlagValue(0, negative);
    OnTrackReport(*rsp);
    if (negative)
        m_bFailed = 1;
    LogFailFlags("DSPTrk%02d, chan0 %hd, FailFlags: %s\n");
    // A kill only asks the search object to restart the track from the aid. The state changes only
    // on a failure, which reports no energy and then waits for removal.
    if (m_bKill)
        PostToSo(DSP2SO_RESTARTME_FROM_AIDING, 0);
    if (m_bFailed) {
        TP_LOG(
            95, "DSPTrkFailed%02dWaitToDie, chan0 %hd\n", m_ucSvId, static_cast<short>(m_scChan));
        ReportNoEnergy();
        Tran(&TrackWaitHereToBeKilled);
    }
    ArmChanTimeoutBlocks(5);
}

// Returning null means the event was handled; anything else goes up to Top.
TpHsmState TpDspTrk::TrackRunning(TpHsm* me, const TpHsmEvent* e)
{
    TpDspTrk* s = Self(me);
    me->Log().Trace("TrackRunning", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterRunning();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        TP_LOG(143, "DH Chan %02u PRN %02u> DSP2DSP_CHAN_TIMEOUT, calling ReportNoEnergy\n",
            static_cast<unsigned>(s->m_scChan), s->m_ucSvId);
        s->m_bFailed = 1;
        s->m_otFailFlags.SetFlagValue(2, true);
        s->LogFailFlags("DSPTrkFailed%02d, chan0 %hd, FailFlags: %s\n");
        s->ReportNoEnergy();
        me->Tran(&TrackWaitHereToBeKilled);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_NO:
        // A gap in the packet sequence is only noted; the packet is still processed.
        // CollectDataBits raises the flag again once it has read a report's bits.
        s->m_bSeqOk = 0;
        s->OnResponse();
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        s->OnResponse();
        return nullptr;
    case AI2DSP_SIG54:
        return nullptr; // I/Q dumps are not used by the tracking loops
    default:
        break;
    }
    return &TpHsm::Top;
}

TpHsmState TpDspTrk::TrackWaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    return WaitToBeKilled(me, e, "TrackWaitHereToBeKilled");
}
