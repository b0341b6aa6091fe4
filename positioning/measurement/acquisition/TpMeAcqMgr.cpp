// Acquisition manager "mesmAcqMgr": chip link objects, start-up hand-off, the ready and
// power-save states, standby, the heartbeat with its chip time, period and phase, AGC reads,
// the power estimate, CNTIN and reference-time capture, and the chip watchdog.
#include "TpMeAcqMgr.h"

#include "TpMeMeasAidFilter.h"

#include <cmath>

#include "TpLog.h"
#include "TpMeAidRecords.h"
#include "TpMeAsicCfg.h"
#include "TpMeCmdPckt.h"
#include "TpMeCrc8.h"
#include "TpMePeLink.h"
#include "TpMeas.h"
#include "TpUtlSlogCodec.h"

namespace {
// Drives a satellite-positioning chip through a hierarchical state machine: Off while it starts,
// AcqReady with full-power and power-save substates while it measures, Test for the CW test and
// Standby until it has stopped. Chip bytes enter through OnChipData, and the state functions read
// the parsed response from m_ctx when its signal arrives. The heartbeat paces the rest: it sets
// the chip time, applies period changes and closes measurement epochs for the position engine. A
// period request is only noted; a later heartbeat applies it and posts AM2AM_HB_INT_CHANGED, which
// the waiting power states need to move on.
const char kModule[] = "tpme_acqmgr";
constexpr int kInfo = 151;
} // namespace

// The pointers passed in are kept and not deleted by the destructor, so they have to outlive this
// object. The methods here test engine and groupMgr for null before calling them, but they use cfg
// untested.
TpMeAcqMgr::TpMeAcqMgr(uint8_t level, uint8_t priority, TpHsmEventPump* pump, TpMeAsicCfg* cfg,
    TpMePeLink* engine, TpMeGroupMgr* groupMgr, uint16_t groupPeriod, uint32_t features,
    const TpMeSrchObjFactory& srchObjs)
    : TpHsmActive(&TpMeAcqMgr::Initial, "mesmAcqMgr", level),
      m_events(pump),
      m_sender(engine, &m_stats),
      m_router(&m_events, &m_stats, &m_sender, cfg),
      m_ctx(&m_sender, &m_router, cfg),
      m_asicInit(119, &m_events, &m_ctx, engine, this),
      m_soCont(srchObjs, &m_events, &m_chanMgr, &m_ctx, this, nullptr),
      m_asst(&m_shared),
      m_blnd(&m_shared),
      m_otSyncInSm(&m_ctx, engine, &m_syncInArmed),
      m_pmm(119, TpMePmm::kPriority, &m_events, nullptr, cfg),
      m_engine(engine),
      m_cfg(cfg),
      m_groupMgr(groupMgr),
      m_groupPeriod(groupPeriod),
      m_features(features)
{
    CheckHook(0x3120);
    TP_LOG(119, "Size,m_otAsicInitSm,%ld\n", static_cast<long>(sizeof m_asicInit));
    TP_LOG(119, "Size,m_otSyncInSm,%ld\n", static_cast<long>(sizeof m_otSyncInSm));
    TP_LOG(119, "Size,m_otChanMgr,%ld\n", static_cast<long>(sizeof m_chanMgr));
    // m_asst and m_blnd were built on the address of m_shared, so its fields and the intervals are
    // filled in before their Begin() calls below start the machines.
    m_shared.cont = &m_soCont;
    m_shared.events = &m_events;
    m_shared.chanMgr = &m_chanMgr;
    m_shared.cfg = cfg;
    m_shared.host = this;
    m_shared.features = features;
    ShareIntervals();
    Start(priority, m_ring, kQueue);
    m_events.SetAcqMgr(this);
    m_asst.Begin();
    m_blnd.Begin();
    m_otSyncInSm.Begin();
    m_pmm.Begin();
}

// The timers are armed with a pointer to this object, so they are disarmed before it goes away;
// otherwise one could expire into a destroyed machine.
TpMeAcqMgr::~TpMeAcqMgr()
{
    m_watchdog.Disarm();
    m_captureTimer.Disarm();
    m_cntinTimer.Disarm();
    m_stats.PrintSummary();
}

void TpMeAcqMgr::OnChipData(const uint8_t* bytes, uint16_t count)
{
    // At most 268 bytes go on. A longer block is reported as an assertion and its tail is dropped,
    // so the record below and the parser see the same shortened count.
    if (count >= 269) {
        TpLog::AssertFailed(kModule, __LINE__);
        count = 268;
    }
    if (TpUtlSlogCodec::IsWanted(nullptr)) {
        TpUtlSlogCodec record;
        record.StartRecord(61, 1);
        record.PutU16(count);
        record.PutBytes(bytes, count);
        record.WriteRecord(nullptr);
    }
    // m_bPacketMode chooses the reader of the bytes: the packet router when set, the start-up
    // machine when clear. Off and Standby put it back to 0 for chip types 6 and 10 and to 1 for
    // the others when the chip is stopped.
    if (m_cfg->m_bPacketMode)
        // Bytes that make no packet are counted by the router's link statistics.
        (void)m_router.ParseChipData(bytes, count);
    else
        m_asicInit.ReceiveMeif(bytes, count);
}

void TpMeAcqMgr::SetPowerState(uint8_t state)
{
    if (state == 1)
        m_firstFix = false;
    // The position engine's consent; the power-management machine answers with the mode
    // once the satellites allow it.
    m_events.PostToPmm(PE2ME_NEW_PWR_STATE, state);
}

// An interval of 0 is taken as 1000 ms, so m_interval stays usable as a divisor. At full power the
// new value is only stored and shared; the heartbeat period follows when WaitToStartPowerSave is
// entered. In power save the period is requested at once.
void TpMeAcqMgr::SetMeasConfig(uint16_t intervalMs)
{
    m_interval = intervalMs != 0 ? intervalMs : 1000;
    ShareIntervals();
    if (m_powerSave)
        RequestHeartbeatPeriod(m_interval);
}

void TpMeAcqMgr::SetFirstFixLms(uint32_t nowMs)
{
    // 0 means that no mark is set, and the first non-zero time wins. GetMsecStatus may have set
    // the mark earlier, in which case this call changes nothing.
    if (m_firstFixMark != 0)
        return;
    m_firstFixMark = nowMs;
    TP_LOG(167, "SetFirstFixLms %lu\n", static_cast<unsigned long>(nowMs));
}

// Builds four words for the chip's non-volatile memory and stores the same four in the
// configuration. Word 2 holds flags in bits 0 to 7, the check byte in 8 to 15, the SNR in 16 to 23
// and the low byte of the time in 24 to 31; word 3 holds the rest of the time.
void TpMeAcqMgr::SetRtc(uint32_t chipMs, uint32_t wordA, uint32_t wordB, int8_t snr, bool invert)
{
    // The time is converted to 1/4096 s and rounded. 1001 ms gives 4100.096, so 4100 or 0x1004:
    // 0x04 goes to the top byte of word 2 and 0x10 to word 3.
    const uint32_t t = static_cast<uint32_t>(std::floor(chipMs * 0.001 * 4096.0 + 0.5));
    bool fail = false;
    bool binCtr = m_cfg->GetBinCtr();
    // An SNR of -3 or lower flips the bit-centre setting that is written; the configuration's own
    // setting is only read here.
    if (snr <= -3) {
        fail = false;
        binCtr = !m_cfg->GetBinCtr();
    }
    const uint32_t flags = (fail ? 1u : 0u) | (binCtr ? 2u : 0u);
    uint32_t words[4] = {wordA, wordB,
        ((t & 0xFF) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(snr)) << 16) | flags,
        t >> 8};
    // The check byte is computed while its own place in word 2 is still 0 and is put in
    // afterwards. Whoever verifies the words has to clear bits 8 to 15 first. With invert set, the
    // complement is stored, so the words do not pass a normal check.
    uint8_t crc = static_cast<uint8_t>(TpMeAsicCfg::NvramCrc(words) ^ 0xED);
    if (invert)
        crc ^= 0xFF;
    words[2] |= static_cast<uint32_t>(crc) << 8;
    TP_LOG(6, "<TpMeasEng::SetNvmem>[snr=%d,Fail=%c][bBinCtr=%c/%c][bBinDir=%c/%c]\n", snr,
        fail ? 'T' : 'F', binCtr ? 'T' : 'F', m_cfg->GetBinCtr() ? 'T' : 'F',
        m_cfg->GetBinDir() ? 'T' : 'F', m_cfg->GetBinDir() ? 'T' : 'F');
    TpMeCmdPckt38 packet(&m_ctx, 0, words, 4);
    packet.SendGlobal();
    m_cfg->StoreNvram(0, 4, words);
}

// Hands the predicted bits to the first slot that holds this satellite, is not marked and is
// tracking. When no slot qualifies, the bits are dropped without a message.
void TpMeAcqMgr::ForwardToTrackingDsp(const TpPePredBits& bits)
{
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i) {
        bool marked = false;
        TpMeSrchObjIf* so = m_soCont.Get(i, &marked);
        if (so == nullptr || marked || so->GetSvId() != bits.svId || !m_soCont.IsTracking(i))
            continue;
        so->ForwardToTracker(bits);
        return;
    }
}

void TpMeAcqMgr::DataBurstCtrl(uint8_t a, uint8_t b, uint8_t c)
{
    TpMeCmdPckt49 packet(&m_ctx, a, b, c);
    packet.SendGlobal();
    m_dataBurst = a;
}

// The answers arrive later as separate responses, which OnResponseReady passes to LogRegDump by
// their code.
void TpMeAcqMgr::RequestRegDump()
{
    {
        TpMeAuxPckt aux(&m_ctx, 0, 20);
        aux.SendRequest(0);
    }
    static const uint8_t kIds[3] = {0, 32, 64};
    for (uint8_t id : kIds) {
        TpMeSysPckt sys(&m_ctx, id, 32);
        sys.SendRequest(0);
    }
}

void TpMeAcqMgr::LogRegDump(const TpMeRspPckt& rsp)
{
    const int level = 31;
    if (!TpLog::IsEnabled(level))
        return;
    const uint32_t code = rsp.GetCode();
    const uint16_t n = rsp.GetWordCount();
    // Four words are printed per line, so a count that is no multiple of 4 would read past the end
    // on the last line; the missing words are shown as 0.
    auto word = [&](uint16_t i) { return i < n ? rsp.GetWord(i) : 0u; };
    // The low byte of the response code is the first register's index, and four times the index is
    // the printed address. For code 0x7020 the index is 32, so the second line (i = 4) starts at
    // (32 + 4) * 4 = 0x0090.
    const uint32_t id = code & 0xFF;
    for (uint16_t i = 0; i < n; i += 4) {
        if (code == 0x6F00)
            TpLog::Printf(level, "gpsGlbRegDump 0x%04X: %08X %08X %08X %08X\n", (id + i) * 4,
                word(i), word(i + 1), word(i + 2), word(i + 3));
        else
            TpLog::Printf(level, "gps%s DUMP 0x%04X: %08X %08X %08X %08X\n",
                code == 0x3400 ? "DR" : "AR", (id + i) * 4, word(i), word(i + 1), word(i + 2),
                word(i + 3));
    }
}

// ---- PPS time aiding ----

namespace {
// The nominal 16.368 MHz stands in until the configuration has a sample clock, which keeps the
// divisions by this value away from zero.
double ClockHz(const TpMeAsicCfg* cfg)
{
    return cfg->m_dSampleClkHz > 0.0 ? cfg->m_dSampleClkHz : 16368000.0;
}
} // namespace

// Takes the predicted edge (atMs + offsetMs) and the period, both in chip milliseconds. The call
// is ignored while sync-in is armed. Periods below 100 ms are refused by clearing the stored
// period and edge.
void TpMeAcqMgr::SetPpsAiding(bool on, double atMs, double offsetMs, double periodMs)
{
    if (m_syncInArmed)
        return;
    if (!on) {
        m_ppsPeriod = 0.0;
        m_ppsExpected = 0.0;
        StopPpsAiding();
        return;
    }
    if (periodMs < 100.0) {
        m_ppsPeriod = 0.0;
        m_ppsExpected = 0.0;
        return;
    }
    const double expected = atMs + offsetMs;
    const double residual = expected - m_ppsExpected;
    // The lock is noted when a new prediction falls within 1 ms of the edge already expected.
    // Nothing in this method clears the flag again, and Off leaves it as it is.
    if (std::fabs(residual) < 1.0 && !m_ppsLocked) {
        m_ppsLocked = true;
        TP_LOG(79, "<TpMeAcqMgr::SetPpsAiding><GPS LOCKED><dRes =%f>\n", residual);
    } else {
        TP_LOG(79, "<TpMeAcqMgr::SetPpsAiding><GPS NOT LOCKED><dRes =%f>\n", residual);
    }
    const double previous = m_ppsPeriod;
    m_ppsPeriod = periodMs;
    m_ppsExpected = expected;
    // Only the step from no period to a period starts the pulses. A later call just moves the
    // expected edge, and ProcessPpsCapture then steers the running pulses towards it.
    if (previous <= 0.0)
        SendPpsAiding();
}

void TpMeAcqMgr::SendPpsAiding()
{
    const double now = m_chipTimeS * 1000.0;
    const double period = m_ppsPeriod;
    if (period <= 0.0)
        return;
    // n counts periods to the edge nearest to now, and the start is set three periods beyond that
    // edge. With now = 10250, an expected edge of 9100 and a period of 1000, n is 1 and the new
    // edge is 9100 + 4 * 1000 = 13100.
    const float n = std::floor(static_cast<float>((now - m_ppsExpected) / period) + 0.5f);
    m_ppsExpected += (n + 3) * period; // the third edge after now
    const double ticksPerMs = ClockHz(m_cfg) / 1000.0;
    const uint32_t periodTicks = static_cast<uint32_t>(std::floor(period * ticksPerMs + 0.5));
    // StopPpsAiding zeroes m_ppsPeriod, which is why the period was copied to a local before and
    // is restored on the next line. Without that the aiding would count as off right after its
    // start.
    StopPpsAiding();
    m_ppsPeriod = period;
    {
        TpMeCmdPckt31 packet(&m_ctx, periodTicks);
        packet.SendGlobal();
    }
    uint32_t width = 255;
    const uint32_t type = m_cfg->m_ulRfType;
    // These chip types take the pulse width from the configuration in microseconds, held to
    // 1..0xFFFFF clock ticks; the others use 255 ticks. At 16.368 MHz, 100 us is 1636.8 and
    // becomes 1637 ticks.
    if (type == 6 || type == 7 || type == 10) {
        const double w = std::floor(m_cfg->m_ulPpsWidthUs * 1e-6 * ClockHz(m_cfg) + 0.5);
        width = w < 1.0 ? 1u : (w > 0xFFFFF ? 0xFFFFFu : static_cast<uint32_t>(w));
    }
    // Word 0 is the counter value at which the pulse starts, word 1 has bit 0 set for on and the
    // width from bit 8 upwards. StopPpsAiding writes the same block with bit 0 clear.
    TpMeBlkPckt pulse(&m_ctx, 28, 2);
    pulse.SetWordAt(0,
        m_clockCounter - 1
            + static_cast<uint32_t>(static_cast<int64_t>(ticksPerMs * (m_ppsExpected - now))));
    pulse.SetWordAt(1, 1u | (width << 8));
    pulse.SendGlobal();
}

void TpMeAcqMgr::StopPpsAiding()
{
    m_ppsPeriod = 0.0;
    TpMeBlkPckt pulse(&m_ctx, 28, 2);
    pulse.SetWordAt(0, 0);
    pulse.SetWordAt(1, 255u << 8);
    pulse.SendGlobal();
}

// Turns the captured counter value into chip time, compares it with the expected edge and sends
// the chip a correction in clock ticks. The counter and time of the last heartbeat are the
// reference, so a heartbeat must have been processed before.
void TpMeAcqMgr::ProcessPpsCapture(const TpMeRspPckt& rsp)
{
    const double clock = ClockHz(m_cfg);
    // The unsigned difference read as signed stays right when the counter wraps between heartbeat
    // and capture. The + 1 matches the - 1 that SendPpsAiding puts into the start count.
    const int32_t ticks = static_cast<int32_t>(rsp.GetFirstWord() - m_clockCounter + 1);
    const double t = (ticks / clock + m_chipTimeS) * 1000.0;
    if (m_engine != nullptr)
        m_engine->SetPpsCapture(t);
    TP_LOG(47, "Got PpsCapture @ %.10f ASIC ms (%d)\n", t, static_cast<int>(ticks));
    // A capture that arrives with no period set, or with sync-in armed, means the chip is still
    // producing pulses that are no longer wanted, so they are switched off.
    if (m_ppsPeriod <= 0.0 || m_syncInArmed) {
        StopPpsAiding();
        return;
    }
    const double period = m_ppsPeriod;
    // The expected edge is moved by whole periods to the one nearest the capture. With a period of
    // 1000, an expected edge of 5000 and a capture at 7000.5, it moves to 7000 and the error is
    // 0.5 ms, which at 16.368 MHz is a correction of -8184 ticks.
    m_ppsExpected += std::floor((t - m_ppsExpected) / period + 0.5) * period;
    double err = t - m_ppsExpected;
    // An error beyond 200 ms is corrected in steps of 100 ms. The hold-off value 10 lives only
    // until the test below, which turns it into 3 and lets this step through.
    if (err > 200.0) {
        err = 100.0;
        m_ppsHoldOff = 10;
    } else if (err < -200.0) {
        err = -100.0;
        m_ppsHoldOff = 10;
    }
    if (m_ppsHoldOff == 10) {
        m_ppsHoldOff = 3;
    } else if (m_ppsHoldOff != 0) {
        // After a correction the next three captures are taken with an error of 0, so they send
        // nothing while the hold-off runs 3, 2, 1, 0. The fourth capture is judged again.
        --m_ppsHoldOff;
        err = 0.0;
    }
    const double ticksPerMs = clock / 1000.0;
    const double x = -err * ticksPerMs;
    const int32_t correction
        = static_cast<int32_t>(x >= 0 ? std::floor(x + 0.5) : -std::floor(-x + 0.5));
    if (correction != 0) {
        const uint32_t periodTicks = static_cast<uint32_t>(std::floor(period * ticksPerMs + 0.5));
        TpMeCmdPckt31 packet(&m_ctx, static_cast<uint32_t>(correction), periodTicks);
        packet.SendGlobal();
        if (m_ppsHoldOff == 0)
            m_ppsHoldOff = 3;
    }
}

// Logs each satellite once. The list holds at most 24 ids; once it is full, further ones are
// dropped without a log line.
void TpMeAcqMgr::ReportSvDetected(uint8_t svId, uint16_t value)
{
    for (uint8_t i = 0; i < m_detectedCount; ++i)
        if (m_detected[i] == svId)
            return;
    if (m_detectedCount >= 24)
        return;
    m_detected[m_detectedCount++] = svId;
    // The log uses a different numbering from the internal ids: 33 to 51 are shown as 120 to 138
    // and 66 to 70 as 193 to 197. Ids outside the listed ranges appear as 255.
    const int shown = svId <= 32   ? svId
        : svId >= 33 && svId <= 51 ? svId + 87
        : svId >= 66 && svId <= 70 ? svId + 127
                                   : 255;
    TP_LOG(79, "MESVD,%02d,%d,\n", shown, value);
}

// Answers true while IsFirstFix() holds and for 60 s after the mark. The first call after that
// phase sets the mark itself if SetFirstFixLms has not, so asking changes state despite the const.
bool TpMeAcqMgr::GetMsecStatus(uint32_t nowMs) const
{
    bool answer = true;
    if (!IsFirstFix()) {
        if (m_firstFixMark == 0)
            m_firstFixMark = nowMs;
        // The sum is formed in 64 bits so that a mark near the top of the 32-bit range does not
        // wrap and end the minute early. A mark of 5000 gives true up to and including 65000.
        answer = static_cast<uint64_t>(m_firstFixMark) + 60000 >= nowMs;
    }
    TP_LOG(167, "MSECSTATUS current LMS %lu IsFirstFix() %s FirstFixLms %lu Answer %s\n",
        static_cast<unsigned long>(nowMs), IsFirstFix() ? "T" : "F",
        static_cast<unsigned long>(m_firstFixMark), answer ? "T" : "F");
    return answer;
}

// ---- heartbeat ----

void TpMeAcqMgr::RequestHeartbeatPeriod(uint16_t ms)
{
    if (ms == m_appliedPeriod)
        return;
    m_pendingPeriod = ms;
    m_pending = true;
}

// Chip time, counter and host clock are taken over before the ignore check, so time conversions
// stay current even for heartbeats that are otherwise skipped. The period and phase handling comes
// last because it needs the new time.
void TpMeAcqMgr::ProcessHeartbeat(const TpMeRspPckt& rsp)
{
    // Heartbeat words: w0 status (bit 14: w6 holds a blanking count), w1 chip ms, w2 and
    // w4[16..23] the reference time (1/4096 s), w3 and w4[0..15] wipe-off levels, w5 the
    // sub-millisecond count in clock ticks x 256.
    if (rsp.GetWordCount() < 6) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    if (!m_powerSave) {
        // The countdown starts again at 5 and is decremented in the same pass, so the AGC
        // registers are asked for on every fifth heartbeat outside power save.
        if (m_agcCountdown == 0) {
            RequestAgc();
            m_agcCountdown = 5;
        }
        --m_agcCountdown;
    }
    const double clock = m_cfg->m_dSampleClkHz > 0.0 ? m_cfg->m_dSampleClkHz : 16368000.0;
    if ((rsp.GetWord(0) & (1u << 14)) != 0 && rsp.GetWordCount() > 6) {
        const double denominator = clock * 0.5;
        // The blanking count is related to half the clock rate: at 16.368 MHz a count of 4092000
        // gives 0.5. A ratio slightly above 1, below 1.001, is cut to 1; anything further out is
        // an assertion and leaves the old ratio in place.
        double ratio = rsp.GetWord(6) / denominator;
        if (!(denominator > 0.0) || ratio < 0.0 || ratio >= 1.001) {
            TpLog::AssertFailed(kModule, __LINE__);
        } else {
            if (ratio > 1.0)
                ratio = 1.0;
            m_cfg->SetBlankingRatio(ratio);
        }
        TP_LOG(143,
            "TpMeAcqMgr::ProcessHeartbeat: blanking count = %lu clk freq = %.3f ratio = "
            "%.6f\n",
            static_cast<unsigned long>(rsp.GetWord(6)), clock, ratio);
    }
    // Word 1 gives whole milliseconds and word 5 the fraction. At 16.368 MHz, words of 5000 and
    // 2095104 (8184 ticks x 256) give 5.0005 s, and hbMs is truncated to 5000.
    const double hbS = rsp.GetWord(1) / 1000.0 + rsp.GetWord(5) / (clock * 256.0);
    const uint32_t hbMs = static_cast<uint32_t>(hbS * 1000.0);
    m_chipTimeS = hbS;
    m_heartbeatFrameworkMs = TpLog::ReadClockMs();
    m_clockCounter = rsp.GetWord(5);
    uint8_t levels[18] = {};
    const bool eighteen = m_cfg->m_usFullChannels >= 18;
    rsp.GetNibbles(levels, true, eighteen && rsp.GetWordCount() > 6);
    if (TpLog::IsEnabled(134)) {
        if (eighteen)
            TpLog::Printf(134,
                "<TpMeAcqMgr::ProcessHeartbeat><Got Heartbeat,wipeOffBufLevels[%d %d %d %d %d %d "
                "%d "
                "%d %d %d %d %d %d %d %d %d %d %d]>\n",
                levels[0], levels[1], levels[2], levels[3], levels[4], levels[5], levels[6],
                levels[7], levels[8], levels[9], levels[10], levels[11], levels[12], levels[13],
                levels[14], levels[15], levels[16], levels[17]);
        else
            TpLog::Printf(134,
                "<TpMeAcqMgr::ProcessHeartbeat><Got Heartbeat,wipeOffBufLevels[%d %d %d %d %d %d "
                "%d "
                "%d %d %d %d %d]>\n",
                levels[0], levels[1], levels[2], levels[3], levels[4], levels[5], levels[6],
                levels[7], levels[8], levels[9], levels[10], levels[11]);
    }
    TP_LOG(94, "<TpMeAcqMgr::ProcessHeartbeat><Got Heartbeat=%f Secs>\n", hbS);
    if (hbMs < m_ignoreUntil) {
        TP_LOG(94, "<TpMeAcqMgr::ProcessHeartbeat><All HBs ignored till %lu>\n",
            static_cast<unsigned long>(m_ignoreUntil));
        return;
    }
    m_ignoreUntil = 0;
    m_stats.UpdateClockDrift(hbS, rsp.GetTime256());
    // The pulses are started again when no edge is known or the expected one is more than four
    // periods away. SendPpsAiding places the edge at most three and a half periods ahead, so a
    // fresh start does not trigger this test at once.
    if (m_ppsPeriod > 0.0
        && (m_ppsExpected <= 0.0 || std::fabs(hbMs - m_ppsExpected) > 4.0 * m_ppsPeriod))
        SendPpsAiding();
    TP_LOG(143,
        "ProcessHeartbeat: m_HeartBeatIntrvlChngPndng = %hu, m_usDecimCount = %hu, "
        "m_usDecimRatio = %hu\n",
        static_cast<unsigned short>(m_pending), m_decimCount, m_decimRatio);
    // The chip gets the period in units of the divider, 1000 ms when none is set: 5000 ms is sent
    // as 5.
    const uint16_t divider = m_divider != 0 ? m_divider : 1000;
    // A pending change waits for a heartbeat with a decimation count of 0, which is the one that
    // closes an output interval. Until then the old period stays in use, and the group manager may
    // only ask for a new phase.
    if (!m_pending || m_decimCount != 0) {
        uint16_t phase = 0;
        if (m_groupMgr == nullptr
            || m_groupMgr->rcvdHeartbeat(hbMs, m_appliedPeriod, &phase) == 0) {
            if (m_rephaseHoldOff != 0)
                --m_rephaseHoldOff;
            if (m_trackModeHoldOff != 0)
                --m_trackModeHoldOff;
            return;
        }
        // While IsFirstFix() holds, a phase change asked for by the group manager is not sent.
        if (IsFirstFix())
            return;
        TP_LOG(78, "<TpMeAcqMgr::ProcessHeartbeat><APPLIED usNewHeartbeatPhaseMs=%hu>\n", phase);
        TpMeCmdPckt02 packet(&m_ctx, m_appliedPeriod / divider, phase, 0);
        packet.SendGlobal();
        m_rephaseHoldOff = 2;
        return;
    }
    m_appliedPeriod = m_pendingPeriod;
    uint16_t phase = 0;
    if (m_groupMgr != nullptr)
        // The phase stays 0 when the group manager keeps its period.
        (void)m_groupMgr->rcvdHeartbeat(hbMs, m_appliedPeriod, &phase);
    TP_LOG(143,
        "HeartBeatIntrvlChngPndng: heartbeatTimeMs = %lu, heartbeatIntervalMs = %hu, "
        "newHeartbeatPhaseMs = %hu\n",
        static_cast<unsigned long>(hbMs), m_interval, phase);
    m_decimRatio = m_appliedPeriod != 0 ? static_cast<uint16_t>(m_interval / m_appliedPeriod) : 1;
    if (m_appliedPeriod > 1000) {
        // After a change to more than 1000 ms, heartbeats before the new period has passed are
        // ignored. A change to 5000 ms at chip time 20000 skips those before 25000; one at exactly
        // 25000 counts.
        m_ignoreUntil = hbMs + m_appliedPeriod;
        TP_LOG(143, "interval > 1000 ms: ulNewHeartbeatTimeMs = %lu\n",
            static_cast<unsigned long>(m_ignoreUntil));
    }
    TP_LOG(94,
        "<TpMeAcqMgr::ProcessHeartbeat><Heartbeat changed to T=%hu ms PH=%hu, "
        "dividerMs=%hu>\n",
        m_appliedPeriod, phase, divider);
    TpMeCmdPckt02 packet(&m_ctx, m_appliedPeriod / divider, phase, 0);
    packet.SendGlobal();
    m_pending = false;
    // Releases WaitToStartPowerSave and WaitToStopPowerSave. In steady power save the PowerSave
    // parent takes the signal without action.
    Post(AM2AM_HB_INT_CHANGED);
}

void TpMeAcqMgr::RequestAgc()
{
    auto request = [this](bool sys, uint8_t id) {
        if (sys) {
            TpMeSysPckt packet(&m_ctx, id, 1);
            packet.SendRequest(0);
        } else {
            TpMeAuxPckt packet(&m_ctx, id, 1);
            packet.SendRequest(0);
        }
    };
    // Asks for the gain registers this chip type has. The requested index returns as the low byte
    // of the response code: system register 15 is answered with 0x510F, auxiliary register 10 with
    // 0x310A. OnResponseReady and Test choose the LogAgc arguments from those codes.
    switch (m_cfg->m_ulRfType) {
    case 5:
    case 6:
    case 9:
        request(true, 15);
        request(false, 10);
        break;
    case 7:
    case 10:
        request(true, 15);
        request(false, 10);
        request(true, 33);
        request(false, 13);
        break;
    case 1:
    case 3: {
        TpMeCmdPckt packet(&m_ctx, 6, TP_ME_FAM_BLOCK, 1);
        packet.SendRequest(0);
        break;
    }
    default:
        // No AGC registers are known for this chip type: nothing is asked.
        break;
    }
}

void TpMeAcqMgr::LogAgc(const TpMeRspPckt& rsp, bool radioAr, bool gps)
{
    const uint32_t e = rsp.GetFirstWord();
    const uint32_t type = m_cfg->m_ulRfType;
    if (type == 5 || type == 6 || type == 7 || type == 9 || type == 10) {
        if (radioAr) {
            // Two 3-bit fields are added and counted as 3 per step: 0x2A holds 5 and 2, giving 21.
            const int32_t gain = 3 * static_cast<int32_t>(((e >> 3) & 7) + (e & 7));
            if (gps)
                m_gpsAgc = gain;
            TP_LOG(kInfo, "AcqMgr::LogAgc() %s vga_ctrl=0x%2X:%ld Radio:%s agc=%ld\n",
                gps ? "GPS" : "GLNS", e & 0x3F, static_cast<long>(e & 0x3F), "AR",
                static_cast<long>(gain));
        } else {
            // The 9-bit control value in bits 22 to 30 is turned into decibels less 36: 100 gives
            // 40 - 36 = 4. A value of 0 has no logarithm and is given -36.
            const uint32_t v = (e >> 22) & 0x1FF;
            const double gain = v != 0 ? 20.0 * std::log10(static_cast<double>(v)) - 36.0 : -36.0;
            if (gps)
                m_gpsVga = static_cast<float>(gain);
            TP_LOG(kInfo, "AcqMgr::LogAgc() %s vga_ctrl=0x%2X:%ld Radio:%s agc=%.1lf\n",
                gps ? "GPS" : "GLNS", v, static_cast<long>(v), "DR", gain);
        }
    } else if (type == 1 || type == 3) {
        if (radioAr)
            m_gpsAgc = static_cast<int32_t>((e >> 16) & 0x3F);
    } else {
        TpLog::AssertFailed(kModule, __LINE__);
    }
}

// Picks the on time from four configured values by interval; 2000, 5000 and 10000 ms already
// belong to the next longer band. The result is never above the interval, so interval minus on
// time cannot go below zero.
uint32_t TpMeAcqMgr::GetPowerSaveOnTime() const
{
    const uint16_t i = m_interval;
    const uint16_t onTime = i < 2000 ? m_cfg->m_usOnTimes[0]
        : i < 5000                   ? m_cfg->m_usOnTimes[1]
        : i < 10000                  ? m_cfg->m_usOnTimes[2]
                                     : m_cfg->m_usOnTimes[3];
    return onTime < i ? onTime : i;
}

namespace {

// Header counts are signed 16-bit; a longer time stays at the largest count.
int16_t SaturateS16(uint32_t ms) { return static_cast<int16_t>(ms > 0x7FFF ? 0x7FFF : ms); }

// Sleep count = off time, run and measurement counts = on time.
void SetPowerCounts(TpMeasHeader& header, const TpMePwrMeas& power)
{
    header.field[TP_MEAS_HDR_SLEEP] = SaturateS16(power.offMs);
    header.field[TP_MEAS_HDR_RUN] = SaturateS16(power.onMs[0]);
    header.field[TP_MEAS_HDR_MEAS] = SaturateS16(power.onMs[1]);
}

} // namespace

// Estimates the average power and duty cycle. In power save the chip's power is divided by the
// whole-number ratio of interval to on time: 1000 ms with 400 ms on divides by 2 and reports 600
// ms off. Outside power save the off time is 0 and the on counts equal the interval.
void TpMeAcqMgr::ComputePwrMeas(TpMePwrMeas* out) const
{
    const uint32_t channelPower = 0; // no search objects run on this chip yet
    uint32_t chipPower
        = m_cfg->GetPwrInterval1() + m_cfg->GetPwrInterval2() + m_cfg->GetPwrInterval3();
    const uint32_t onTime = GetPowerSaveOnTime();
    if (m_powerSave && onTime != 0 && m_interval / onTime != 0)
        chipPower /= m_interval / onTime;
    out->powerMw = (chipPower + channelPower) * 0.001;
    out->intervalMs = m_interval;
    out->offMs = m_powerSave ? m_interval - onTime : 0;
    for (uint32_t& on : out->onMs)
        on = out->intervalMs - out->offMs;
    TP_LOG(6, "<TpMeAcqMgr::ComputePwrMeas><pwr=%.1fmW on=%dms off=%dms, ASIC=%luuW CHN=%luuW>\n",
        out->powerMw, static_cast<int>(out->onMs[0]), static_cast<int>(out->offMs),
        static_cast<unsigned long>(chipPower), static_cast<unsigned long>(channelPower));
}

// Handles a heartbeat in the ready states: restarts the watchdog, updates the chip time, fixes the
// epoch the group should report, and closes the measurement set when that epoch is new.
void TpMeAcqMgr::OnHeartbeatReady()
{
    m_watchdog.Arm(this, AM2AM_WATCHDOG_TIMER, 0, kWatchdogHeartbeatMs);
    ++m_heartbeats;
    const TpMeRspPckt& rsp = *m_ctx.GetResponse();
    m_decimRatio = m_appliedPeriod != 0 ? static_cast<uint16_t>(m_interval / m_appliedPeriod) : 1;
    // An interval shorter than the applied heartbeat period divides to 0, which is raised to 1 so
    // that each heartbeat closes an interval.
    if (m_decimRatio == 0)
        m_decimRatio = 1;
    bool decimated = false;
    // Counting comes before ProcessHeartbeat, which applies a pending period only when it finds
    // the count back at 0. With an interval of 1000 ms and heartbeats every 200 ms, every fifth
    // one is decimated.
    if (++m_decimCount >= m_decimRatio) {
        m_decimCount = 0;
        decimated = true;
    }
    ProcessHeartbeat(rsp);
    const uint32_t chipMs = static_cast<uint32_t>(m_chipTimeS * 1000.0);
    uint32_t target = m_groupMgr != nullptr ? m_groupMgr->getTargetTimeLms(chipMs, false) : chipMs;
    // A target earlier than the last one, for example after a phase change, is asked for again
    // from one group period after the last target, so that epochs do not step back.
    if (target < m_lastTarget && m_groupMgr != nullptr)
        target = m_groupMgr->getTargetTimeLms(m_lastTarget + m_groupPeriod, false);
    TpMePwrMeas power;
    ComputePwrMeas(&power);
    m_stats.SetGroupTarget(target);
    // While a positive correction is held, an epoch that comes too soon after the last decimated
    // one loses its decimated mark, and the interval is taken off the correction. With interval
    // 1000, correction 300 and targets 5000 and 6000, the test gives -300, the epoch is skipped
    // and the correction becomes -700, which the next heartbeat sets to 0.
    if (m_periodCorrection < 0)
        m_periodCorrection = 0;
    else if (m_periodCorrection > 0
        && static_cast<int64_t>(target) - m_lastDecimatedTarget - m_interval - m_periodCorrection
            < -1) {
        m_periodCorrection = static_cast<int16_t>(m_periodCorrection - m_interval);
        decimated = false;
    }
    if (m_engine != nullptr)
        m_engine->SetMeStatus(m_stats.Report());
    if (m_aidFilter != nullptr) {
        m_aidFilter->SetClkMeas(m_clockCounter, m_chipTimeS, 0, 0);
        // Several heartbeats can fall into one epoch; comparing with the last target closes each
        // set once. m_lastTarget is therefore updated only after this block.
        if (target != m_lastTarget) {
            // The epoch's measurement set from what the channels reported since the last one.
            // The header carries the chip's duty cycle of this heartbeat: the position
            // engine tells full power from power save by which counts are non-zero.
            TpMeasHeader header = m_aidFilter->GetMeas().header;
            SetPowerCounts(header, power);
            header.field[TP_MEAS_HDR_KIND] = TP_MEAS_KIND_ALL_SVS;
            m_aidFilter->SetMeasHeader(header);
            m_aidFilter->MsmtsComplete(target, decimated, false, m_firstFix, true, -163.0f);
            m_events.PostToPmm(ME2ME_LP_NEW_MEAS, 0);
        }
    } else if (target != m_lastTarget && decimated && m_engine != nullptr) {
        // Without a measurement side the set is empty; the position engine still sees its
        // epochs and the chip alive.
        m_meas.Reinit();
        m_meas.timeLms = target;
        m_meas.SetConstellation(TP_MEAS_KIND_ALL_SVS);
        SetPowerCounts(m_meas.header, power);
        m_engine->SetSIGMeasuement(m_meas);
    }
    m_lastTarget = target;
    if (decimated)
        m_lastDecimatedTarget = target;
    // The counter stops once it reaches 60000, so it does not overflow and the message below
    // appears only once.
    if (m_hbMsCounter < 60000) {
        m_hbMsCounter += m_appliedPeriod;
        if (m_hbMsCounter >= 60000)
            TP_LOG(127, "TpMeAcqMgr::IsFirstFix(false)\n");
    }
}

// Has to be called after each change of m_interval or m_powerSave. A search object created from
// stale values would track with the wrong report interval and correlation time.
void TpMeAcqMgr::ShareIntervals()
{
    // What the machines hand new search objects: the power-save flag, the heartbeat
    // interval (the discrete track's report interval) and the on time (its correlation time).
    m_shared.powerSave = m_powerSave ? 1 : 0;
    m_shared.heartbeatMs = m_interval;
    m_shared.powerSaveOnMs = GetPowerSaveOnTime();
}

// Tells the objects of the assisted and blind sets how to track, with 2 for power save and 0 for
// full power, and starts a hold-off that ProcessHeartbeat counts down.
void TpMeAcqMgr::SetTrackMode(bool powerSave)
{
    m_trackModeHoldOff = 3;
    const uint8_t mode = powerSave ? 2 : 0;
    for (const TpUtlSet* set : {&m_shared.aso, &m_shared.bso})
        for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
            if (m_soCont.Get(i, nullptr) != nullptr && set->IsSet(static_cast<uint32_t>(i)))
                m_events.DispatchToSrchObj(static_cast<uint8_t>(i), AM2SO_TRKMODE, mode);
}

// The numbered events are dispatched first and collect in m_deferredClk; kind 2 then sends the
// signal that acts on the collected set. In the other order the events would wait for the next
// kind 2 report.
void TpMeAcqMgr::Listener::OnClockEvent(int kind, const TpUtlSet& events)
{
    // Clock event n arrives as signal 121 + n; the signals run to 135.
    for (uint32_t n = 1; n <= 14; ++n) {
        if (!events.IsSet(n))
            continue;
        const TpHsmEvent e = {static_cast<uint8_t>(CM2AM_SEND_DEFERED_EVENT + n), 0};
        m_mgr->Dispatch(&e);
    }
    if (kind == 2) {
        const TpHsmEvent e = {CM2AM_SEND_DEFERED_EVENT, 0};
        m_mgr->Dispatch(&e);
    }
}

void TpMeAcqMgr::Listener::OnUserDynamicChange(int changed, int /*state*/)
{
    if (changed == 1)
        m_mgr->m_asst.Send(AM2AS_USER_DYNAMICS_CHANGE, 0);
}

void TpMeAcqMgr::SendDeferredClockEvents(uint8_t par)
{
    // The oscillator's uncertainty moved: both machines choose their search class again.
    if (m_deferredClk.IsSet(TP_CLKEV_OSC_UNC) || m_deferredClk.IsSet(TP_CLKEV_OSC_UNC2)) {
        m_asst.Send(AM2AS_CLKUNC_CHG, par);
        m_blnd.Send(AM2BL_CLKUNC_CHG, par);
        // Both bits are removed once the machines know, so they do not reach the searches as
        // adjustments. The sync events below stay in the set and are passed on as well.
        m_deferredClk.Reset(TP_CLKEV_OSC_UNC);
        m_deferredClk.Reset(TP_CLKEV_OSC_UNC2);
    }
    // Code-epoch sync: the assisted machine zooms its code windows.
    if (m_deferredClk.IsSet(TP_CLKEV_GPS_SYNC) || m_deferredClk.IsSet(TP_CLKEV_GLNS_SYNC))
        m_asst.Send(AM2AS_CORWTH_ZOOM, 0);
    // What is left adjusts the searches: GPS's events in the low byte, GLONASS's moved down
    // onto the same numbers.
    if (m_deferredClk.Any()) {
        // The adjustment octet has the same layout for both systems: events 1 to 7 stay on bits 1
        // to 7, and events 8 to 14 are shifted down by 7 onto them. Event 9 is 0x200 and arrives
        // as 0x04, like event 2.
        const uint32_t w = m_deferredClk.GetWord(0);
        PostToNonGlonassSearches(AM2SO_CMADJ_EVENT, static_cast<uint8_t>((w & ~1u) & 0xFFu));
        PostToGlonassSearches(AM2SO_CMADJ_EVENT, static_cast<uint8_t>((w & 0x7F00u) >> 7));
    }
    m_deferredClk.ClearAll();
}

void TpMeAcqMgr::PostToNonGlonassSearches(uint8_t sig, uint8_t par)
{
    PostToAssistedSearches(sig, par, false);
}

void TpMeAcqMgr::PostToGlonassSearches(uint8_t sig, uint8_t par)
{
    PostToAssistedSearches(sig, par, true);
}

void TpMeAcqMgr::PostToAssistedSearches(uint8_t sig, uint8_t par, bool glonass)
{
    // A satellite set that touches ids 52 to 75 counts as GLONASS. The two wrappers above split
    // the assisted searches by this test, so a given object gets the signal from only one of them.
    TpUtlSet band;
    for (uint32_t id = 52; id <= 75; ++id)
        band.Set(id);
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i) {
        if (m_soCont.Get(i, nullptr) == nullptr || !m_shared.aso.IsSet(static_cast<uint32_t>(i)))
            continue;
        if (m_soCont.GetSatSet(i).Intersects(band) != glonass)
            continue;
        TP_ASSERT(m_events.PostToSrchObj(static_cast<uint8_t>(i), sig, par));
    }
}

void TpMeAcqMgr::OkToSearchAgain()
{
    TP_LOG(143, "TpMeAcqMgr::OkToSearchAgain()\n");
    m_asst.Send(AM2AS_SVIDSET_CHGD, 0);
    m_blnd.Send(AM2BL_NEW_SIG_AID, 0);
}

// Shared by the result and the timeout. The feature is switched off at the chip only when it is
// on, so chip types that count without the switch get no extra packet.
void TpMeAcqMgr::CntinCleanUp()
{
    m_cntinTimer.Disarm();
    m_cntinRequest = false;
    if (m_cfg->m_bCntInFeature) {
        m_cfg->m_bCntInFeature = 0;
        TpMeEcpuFeaturesCtrl features(&m_ctx);
        features.SendGlobal();
    }
}

void TpMeAcqMgr::OnCntinResult(const TpMeRspPckt& rsp)
{
    // The chip counts its reference oscillator over the CNTIN cycles packet 45 gave it (none
    // given: its own gate of one second of CNTIN): at the nominal frequency that is reference
    // Hz x cycles / CNTIN Hz; the count's excess over it is the oscillator's relative offset.
    const uint32_t given = TpMeAsicPcktCtx::CntInCount(*m_cfg);
    const double cycles = given != 0 ? given : m_cfg->m_ulCntInFreqHz;
    // With a reference of 26 MHz, 10 kHz on CNTIN and 10000 cycles the nominal count is 26000000;
    // a result of 26000026 is an offset of 1e-6. Without a CNTIN frequency there is no nominal
    // count and the offset is reported as -1.
    const double nominal = m_cfg->m_ulCntInFreqHz != 0
        ? m_cfg->m_ulRefFreqHz * cycles / m_cfg->m_ulCntInFreqHz
        : 0.0;
    const double offset = nominal > 0.0 ? rsp.GetFirstWord() / nominal - 1.0 : -1.0;
    if (m_engine != nullptr)
        m_engine->SetCntinResult(1, offset, m_cfg->m_usCntInPeriod);
    CntinCleanUp();
}

// Serves two kinds of capture: bit 1 of word 0 marks a sync-in pulse, otherwise it is the
// reference-time capture asked for with packet 43. The timer is stopped first, so the 4 s timeout
// does not report a failure after the answer.
void TpMeAcqMgr::OnCapture(const TpMeRspPckt& rsp)
{
    m_captureTimer.Disarm();
    if (rsp.GetWordCount() < 5)
        return;
    // The time is whole units in word 1 and a fraction of 2^32 in word 2, so 0x80000000 there adds
    // 0.5. Words 3 and 4 hold the counter in the same form.
    double hs = rsp.GetWord(1) + rsp.GetWord(2) / 4294967296.0;
    const double counter = rsp.GetWord(3) + rsp.GetWord(4) / 4294967296.0;
    bool valid = (rsp.GetWord(0) & 1) != 0;
    if (hs < 0.0) {
        hs = 0.0;
        valid = false;
    }
    if ((rsp.GetWord(0) & 2) != 0) {
        const double period = m_cfg->m_dSampleClkHz > 0.0 ? 1000.0 / m_cfg->m_dSampleClkHz : 0.0;
        TP_LOG(47, "Got SyncinCapture @ %.10f ASIC ms\n", hs - 2.5 * period);
        // The pulse time is moved back by two and a half sample-clock periods, about 0.00015 ms at
        // 16.368 MHz.
        m_otSyncInSm.Pulse(valid ? 1 : 0, hs - 2.5 * period);
    } else {
        // The offset needs two captures, so the first is only stored. A chip span of 10000.1 ms
        // against a counter span of 10 gives (10.0001 - 10) / 10 = 1e-5. A counter span of 0 is
        // skipped to avoid dividing by it.
        if (m_firstCaptureHeld) {
            const double rtcSpan = counter - m_captureRtc;
            if (rtcSpan != 0.0) {
                const double offset = ((hs - m_captureHs) / 1000.0 - rtcSpan) / rtcSpan;
                m_stats.SetRtcOffset(offset, false);
                TP_LOG(kInfo, "TpMeAcqMgr::ready RTCoffsetPpu=%f\n", offset);
            }
        } else {
            m_firstCaptureHeld = true;
        }
        m_captureHs = hs;
        m_captureRtc = counter;
        if (valid)
            TP_LOG(47, "Got RefTimeCapture @ %f ASIC ms RefTimeCnt= %f ms\n", hs, counter);
        if (m_engine != nullptr)
            m_engine->SetRefTimeCapture(valid, hs, counter);
    }
    // A CNTIN count that still waits for the chip's acknowledgement of the switch owns it: the
    // capture answered in between must not turn it off, or the count is never sent.
    if (m_cfg->m_bCntInFeature && !m_cntinRequest) {
        m_cfg->m_bCntInFeature = 0;
        TpMeEcpuFeaturesCtrl features(&m_ctx);
        features.SendGlobal();
    }
}

void TpMeAcqMgr::OnResponseReady(const TpMeRspPckt& rsp)
{
    switch (rsp.GetCode()) {
    case 0x2F1C:
        // Second step of a CNTIN count: ME2AS_START_CNTIN switched the feature on, and the count
        // is sent only after this answer. Clearing the request keeps a later answer with the same
        // code from sending it again.
        if (m_cntinRequest && m_cfg->m_bCntInFeature) {
            m_cntinRequest = false;
            m_ctx.SendCntInCount();
        }
        break;
    case 0x4106:
    case 0x510F:
        LogAgc(rsp, true, true);
        break;
    case 0x5121:
        LogAgc(rsp, true, false);
        break;
    case 0x310A:
        LogAgc(rsp, false, true);
        break;
    case 0x310D:
        LogAgc(rsp, false, false);
        break;
    case 0x3400:
    case 0x7000:
    case 0x7020:
    case 0x6F00:
        LogRegDump(rsp);
        break;
    case 0x421C:
        ProcessPpsCapture(rsp);
        break;
    case 0x4309:
        OnCntinResult(rsp);
        break;
    case 0x450C:
        OnCapture(rsp);
        break;
    case 0x410C:
        if (m_syncInArmed)
            m_otSyncInSm.ArmStatus((rsp.GetWord(0) & 1) != 0);
        break;
    default:
        break;
    }
}

// With report set, the last link statistics go to the position engine before it hears of the
// breakdown. The ready states ask for that; Off, Test and Standby do not.
void TpMeAcqMgr::CommBreakdown(bool report)
{
    TP_LOG(3, "Communication breakdown!!! \n");
    if (report && m_engine != nullptr)
        m_engine->SetMeStatus(m_stats.Report());
    if (m_engine != nullptr)
        m_engine->OnCommBreakdown();
}

// The chip's confirmation depends on the branch: Standby accepts 0x2F1D with bit 0 set, or 0x4100,
// which answers the block request for register 0 made in the second branch.
void TpMeAcqMgr::SendStandbyCommand()
{
    const uint32_t type = m_cfg->m_ulRfType;
    if (type == 4 || type == 5 || type == 6 || type == 7 || type == 10) {
        TpMeCmdPckt27 standby(&m_ctx);
        standby.SendGlobal();
    } else {
        TpMeCmdPckt request(&m_ctx, 0, TP_ME_FAM_BLOCK, 1);
        request.SendRequest(0);
    }
}

// ---- states ----

TpHsmState TpMeAcqMgr::Initial(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("initial", e);
    me->InitTran(&TpMeAcqMgr::Off);
    return nullptr;
}

TpHsmState TpMeAcqMgr::Off(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("off", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // The PPS locked flag survives; the aiding does not.
        self->m_ppsPeriod = 0.0;
        self->m_ppsExpected = 0.0;
        self->m_ppsHoldOff = 0;
        self->m_syncInArmed = false;
        // Standby disabled the sender on entry, so it is enabled again here before the next
        // start-up has to send anything.
        self->m_sender.Enable();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case ME2AS_START_ASIC:
    case AI2AM_GOT_PACKET_SEQ_OK:
    case AI2AM_GOT_PACKET_SEQ_NO:
    case AI2AI_STARTUPTIMER:
    case AI2AI_PATCHLOADTIMER:
    case AI2AI_WAIT_FOR_ECPU_RESET:
    case AI2AI_SIG62:
    case AI2AI_SIG63:
        self->m_events.DispatchToAsicInit(e->sig, e->par);
        return nullptr;
    case AI2AM_HEARTBEAT:
        // The chip time is updated before the start-up machine sees the heartbeat.
        self->ProcessHeartbeat(*self->m_ctx.GetResponse());
        self->m_events.DispatchToAsicInit(e->sig, e->par);
        return nullptr;
    case AI2AM_COMMUNICATION_BREAKDOWN:
        self->CommBreakdown(false);
        return nullptr;
    case AI2AM_SIG66:
        TP_LOG(3, "Asic mismatch!!! \n");
        if (self->m_engine != nullptr)
            self->m_engine->OnAsicMismatch();
        return nullptr;
    case AI2AM_ASIC_REFTIMECTR:
        if (self->m_groupMgr != nullptr)
            self->m_groupMgr->ClearRefTimeCtrFlag();
        return nullptr;
    case AI2AM_ASIC_INIT_COMPLETE:
        me->Tran(&TpMeAcqMgr::FullPower);
        return nullptr;
    case ME2AM_STANDBY_ASIC:
        // Standby asked while the chip is still starting (or was never started): the start-up
        // stops where it is and the chip counts as stopped at once.
        self->m_asicInit.Abort();
        self->m_router.Disable();
        self->m_cfg->m_bPacketMode
            = self->m_cfg->m_ulRfType == 6 || self->m_cfg->m_ulRfType == 10 ? 0 : 1;
        if (self->m_engine != nullptr)
            self->m_engine->AsicStopped();
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

TpHsmState TpMeAcqMgr::AcqReady(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("AcqReady", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // The watchdog starts with its own entry time; from the first heartbeat on,
        // OnHeartbeatReady restarts it with the heartbeat time.
        self->m_watchdog.Arm(self, AM2AM_WATCHDOG_TIMER, 0, kWatchdogEntryMs);
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case AI2AM_HEARTBEAT:
        self->OnHeartbeatReady();
        return nullptr;
    case AI2AM_GOT_PACKET_SEQ_OK:
        self->OnResponseReady(*self->m_ctx.GetResponse());
        return nullptr;
    case AI2AM_COMMUNICATION_BREAKDOWN:
    case AM2AM_WATCHDOG_TIMER:
        self->CommBreakdown(true);
        return &TpHsm::Top;
    case AI2AM_SIG66:
        TP_LOG(3, "Asic mismatch!!! \n");
        if (self->m_engine != nullptr)
            self->m_engine->OnAsicMismatch();
        return nullptr;
    case ME2AM_STANDBY_ASIC:
        TP_LOG(kInfo, "TpMeAcqMgr::ready() - Going to Standby\n");
        me->Tran(&TpMeAcqMgr::Standby);
        return nullptr;
    case ME2AS_SIG30: {
        const bool a = self->m_shared.aso.IsEmpty();
        const bool b = self->m_shared.bso.IsEmpty();
        const bool w = self->m_shared.w2k.IsEmpty();
        TP_LOG(71, "AcqMgr: Empty: %c %c %c\n", a ? 'T' : 'F', b ? 'T' : 'F', w ? 'T' : 'F');
        // The CW test may start only when the assisted, blind and w2k sets are all empty.
        // Otherwise the request is answered at once as not run and the searches go on.
        if (a && b && w)
            me->Tran(&TpMeAcqMgr::Test);
        else
            self->m_cwTest.ReportNotRun(self->m_engine);
        return nullptr;
    }
    case ME2AS_START_REFTIMECAPTURE:
        // A capture is not started while a CNTIN count waits for its switch to be acknowledged.
        // The 4 s timer makes sure the position engine gets an answer: AM2AM_SIG75 reports an
        // invalid capture.
        if (!self->m_cntinRequest) {
            TpMeCmdPckt43 capture(&self->m_ctx, 16);
            capture.SendGlobal();
            self->m_captureTimer.Arm(self, AM2AM_SIG75, 0, 4000);
        }
        return nullptr;
    case AM2AM_SIG75:
        if (self->m_engine != nullptr)
            self->m_engine->SetRefTimeCapture(false, 0.0, 0.0);
        return nullptr;
    case ME2AS_START_CNTIN: {
        // The timer covers the whole exchange, including the wait for the switch on the chip types
        // that need it. On expiry the feature is cleaned up and the engine gets status 3 instead
        // of 1.
        self->m_cntinTimer.Arm(self, AM2CI_CNTIN_TOUT, 0, 4000);
        const uint32_t type = self->m_cfg->m_ulRfType;
        if (type == 5 || type == 6 || type == 7 || type == 10) {
            self->m_cfg->m_bCntInFeature = 1;
            self->m_cntinRequest = true;
            TpMeEcpuFeaturesCtrl features(&self->m_ctx);
            features.SendGlobal();
        } else {
            self->m_ctx.SendCntInCount();
        }
        return nullptr;
    }
    case AM2CI_CNTIN_TOUT:
        self->CntinCleanUp();
        if (self->m_engine != nullptr)
            self->m_engine->SetCntinResult(3, 0.0, 0.0);
        return nullptr;
    case ME2AM_ECPU_FEATURES_CHANGED:
        if (self->m_asicInit.FeaturesWanted()) {
            TpMeEcpuFeaturesCtrl features(&self->m_ctx);
            features.SendGlobal();
        } else {
            TP_LOG(67, "ME2AM_ECPU_FEATURES_CHANGED is not supported with this chip!\n");
        }
        return nullptr;
    case ME2AM_NEW_SAT_AID:
    case ME2AM_NEW_SIG_AID:
        self->PlanSearches();
        return nullptr;
    case ME2AS_START_SYNCIN:
        self->m_otSyncInSm.Send(AM2SI_GOT_REQ, 0);
        return nullptr;
    case ME2AS_STOP_SYNCIN:
        self->m_otSyncInSm.Send(AM2SI_GOT_CANCEL, 0);
        return nullptr;
    case DSP2AM_EGYFOUND:
        self->OnEnergyFound(static_cast<int16_t>(e->par));
        return nullptr;
    case DSP2AM_ERR_BIN_RNG_ABORT:
        self->ToBlind(AM2BL_ERR_BIN_RNG_ABORT, e->par);
        return nullptr;
    case SO2AM_CHAVAIL:
        // Objects that already exist are offered the free channel first; only then does
        // DispatchChannel deal with what is left.
        for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i) {
            const uint32_t u = static_cast<uint32_t>(i);
            if (self->m_soCont.Get(i, nullptr) != nullptr
                && (self->m_shared.aso.IsSet(u) || self->m_shared.bso.IsSet(u)))
                self->m_events.DispatchToSrchObj(static_cast<uint8_t>(i), AM2SO_CHAVAIL, 0);
        }
        self->DispatchChannel();
        return nullptr;
    case SO2AM_EXHAUSTED:
        self->OnSearchEnded(static_cast<int16_t>(e->par), false);
        return nullptr;
    case SO2AM_STOPPED:
        self->OnSearchEnded(static_cast<int16_t>(e->par), true);
        return nullptr;
    case SO2AM_BIT_MEASURED:
        // The satellites of the reporting object no longer need a bit measurement, so its set is
        // removed from bitNeeded.
        self->m_shared.bitNeeded.And(
            TpUtlSet::MakeNot(self->m_soCont.GetSatSet(static_cast<int16_t>(e->par))));
        return nullptr;
    case SO2AM_SINGLEPMM:
    case SO2AM_STARTED_TRACK:
        return nullptr;
    case CM2AM_SEND_DEFERED_EVENT:
        self->SendDeferredClockEvents(e->par);
        return nullptr;
    default:
        // The clock model's events wait in the deferred set.
        if (e->sig > CM2AM_SEND_DEFERED_EVENT && e->sig <= CM2AM_SEND_DEFERED_EVENT + 14) {
            self->m_deferredClk.Set(e->sig - CM2AM_SEND_DEFERED_EVENT);
            return nullptr;
        }
        break;
    }
    return &TpHsm::Top;
}

TpHsmState TpMeAcqMgr::FullPower(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("full_power", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // PowerSave leaves m_powerSave set on exit, so this tells a return from power save from
        // the first entry after start-up. Only the return shares the new values and lets both
        // machines plan their searches again.
        if (self->m_powerSave) {
            self->m_powerSave = false;
            self->ShareIntervals();
            self->OkToSearchAgain();
        }
        return nullptr;
    case ME2AM_NEW_PWR_STATE:
        if (e->par == 1) {
            // At an interval of 1000 ms the heartbeat period does not have to change. Waiting for
            // AM2AM_HB_INT_CHANGED could then last for ever, so the waiting state is passed over.
            if (self->m_interval == 1000)
                me->Tran(&TpMeAcqMgr::SteadyPowerSave);
            else
                me->Tran(&TpMeAcqMgr::WaitToStartPowerSave);
        }
        return nullptr;
    default:
        break;
    }
    return &TpMeAcqMgr::AcqReady;
}

TpHsmState TpMeAcqMgr::PowerSave(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("power_save", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->m_powerSave = true;
        self->ShareIntervals();
        return nullptr;
    case Q_EXIT_SIG:
        // Runs on each way out of power save, standby included, so tracking objects are put back
        // to full-power mode whichever substate was active.
        self->SetTrackMode(false);
        return nullptr;
    // Signals that a substate does not handle end here and do not reach AcqReady.
    // WaitToStopPowerSave relies on this to ignore power-state requests until its period change is
    // done.
    case ME2AM_NEW_PWR_STATE:
    case AM2AM_HB_INT_CHANGED:
        return nullptr;
    default:
        break;
    }
    return &TpMeAcqMgr::AcqReady;
}

TpHsmState TpMeAcqMgr::WaitToStartPowerSave(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("wait_to_start_power_save", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->RequestHeartbeatPeriod(self->m_interval);
        return nullptr;
    case AM2AM_HB_INT_CHANGED:
        me->Tran(&TpMeAcqMgr::SteadyPowerSave);
        return nullptr;
    case ME2AM_NEW_PWR_STATE:
        if (e->par == 0)
            me->Tran(&TpMeAcqMgr::FullPower);
        return nullptr;
    default:
        break;
    }
    return &TpMeAcqMgr::PowerSave;
}

TpHsmState TpMeAcqMgr::SteadyPowerSave(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("steady_power_save", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->SetTrackMode(true);
        return nullptr;
    case ME2AM_NEW_PWR_STATE:
        if (e->par == 0) {
            if (self->m_interval == 1000)
                me->Tran(&TpMeAcqMgr::FullPower);
            else
                me->Tran(&TpMeAcqMgr::WaitToStopPowerSave);
        }
        return nullptr;
    default:
        break;
    }
    return &TpMeAcqMgr::PowerSave;
}

// A substate of PowerSave, so m_powerSave stays true until the 1000 ms heartbeat is in effect and
// FullPower is entered.
TpHsmState TpMeAcqMgr::WaitToStopPowerSave(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("wait_to_stop_power_save", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->RequestHeartbeatPeriod(1000);
        return nullptr;
    case AM2AM_HB_INT_CHANGED:
        self->SetTrackMode(false);
        me->Tran(&TpMeAcqMgr::FullPower);
        return nullptr;
    default:
        break;
    }
    return &TpMeAcqMgr::PowerSave;
}

TpHsmState TpMeAcqMgr::Test(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("test", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->CwTestEnter();
        return nullptr;
    case Q_EXIT_SIG:
        self->CwTestExit();
        return nullptr;
    case SO2AM_CHAVAIL:
        if (self->CwTestChannelAvail(e->par))
            me->Tran(&TpMeAcqMgr::AcqReady);
        return nullptr;
    case SO2AM_EXHAUSTED:
    case SO2AM_STOPPED: {
        const int16_t index = static_cast<int16_t>(e->par);
        self->m_soCont.Destroy(index);
        if (index < TpMeSoCont::kSlots)
            self->m_shared.aso.Reset(static_cast<uint32_t>(index));
        return nullptr;
    }
    case AI2AM_HEARTBEAT:
        // Only channel events keep the test's watchdog away.
        self->ProcessHeartbeat(*self->m_ctx.GetResponse());
        return nullptr;
    case AI2AM_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt& rsp = *self->m_ctx.GetResponse();
        switch (rsp.GetCode()) {
        case 0x4106:
        case 0x510F:
            self->LogAgc(rsp, true, true);
            break;
        case 0x5121:
            self->LogAgc(rsp, true, false);
            break;
        case 0x310A:
            self->LogAgc(rsp, false, true);
            break;
        case 0x310D:
            self->LogAgc(rsp, false, false);
            break;
        default:
            break;
        }
        return nullptr;
    }
    case ME2AS_START_REFTIMECAPTURE:
        if (!self->m_cntinRequest) {
            TpMeCmdPckt43 capture(&self->m_ctx, 16);
            capture.SendGlobal();
            self->m_captureTimer.Arm(self, AM2AM_SIG75, 0, 4000);
        }
        return nullptr;
    case AM2AM_SIG75:
        if (self->m_engine != nullptr)
            self->m_engine->SetRefTimeCapture(false, 0.0, 0.0);
        return nullptr;
    case ME2AM_STANDBY_ASIC:
        // Standby is handled only in AcqReady, so the signal is queued again for that state and
        // the test is left first. The exit action then ends the test before the chip is sent to
        // standby.
        TP_ASSERT(self->PostFifo(ME2AM_STANDBY_ASIC));
        me->Tran(&TpMeAcqMgr::AcqReady);
        return nullptr;
    case AI2AM_COMMUNICATION_BREAKDOWN:
        self->CommBreakdown(false);
        me->Tran(&TpMeAcqMgr::Off);
        return nullptr;
    case AM2AM_WATCHDOG_TIMER:
        TP_LOG(67, "CWTest: watchdog timer!\n");
        // The test ends in Off without telling the position engine of a breakdown, unlike the link
        // failure above.
        me->Tran(&TpMeAcqMgr::Off);
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

TpHsmState TpMeAcqMgr::Standby(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgr* self = Self(me);
    me->Log().Trace("standby", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // The command is sent before the sender is disabled, as it still has to go out. The
        // watchdog then limits the wait for the chip's confirmation.
        self->SendStandbyCommand();
        self->m_sender.Disable();
        self->m_router.StopChannelDelivery(true);
        self->m_watchdog.Arm(self, AM2AM_WATCHDOG_TIMER, 0, kWatchdogStandbyMs);
        return nullptr;
    case Q_EXIT_SIG:
        self->m_watchdog.Disarm();
        TP_LOG(kInfo, "TpMeAcqMgr::ready() - EXIT\n");
        return nullptr;
    case AI2AM_GOT_PACKET_SEQ_OK:
    case AI2AM_GOT_PACKET_SEQ_NO: {
        const TpMeRspPckt& rsp = *self->m_ctx.GetResponse();
        // The stop is posted as a signal and not carried out here, so it runs as a separate step
        // after this response. The 0x4100 answer puts it at the front of the queue, the other one
        // at the end.
        if (rsp.GetCode() == 0x2F1D && (rsp.GetFirstWord() & 1) != 0)
            TP_ASSERT(self->PostFifo(AM2AM_STOP_ASIC));
        else if (rsp.GetCode() == 0x4100)
            TP_ASSERT(self->PostLifo(AM2AM_STOP_ASIC));
        return nullptr;
    }
    case AM2AM_STOP_ASIC:
        TP_LOG(kInfo, "TpMeAcqMgr::ready() - Shutting down\n");
        // The chip is down: the next start begins from reset.
        self->m_router.Disable();
        self->m_router.StopChannelDelivery(false);
        self->m_cfg->m_bPacketMode
            = self->m_cfg->m_ulRfType == 6 || self->m_cfg->m_ulRfType == 10 ? 0 : 1;
        self->m_asicInit.Abort();
        me->Tran(&TpMeAcqMgr::Off);
        if (self->m_engine != nullptr)
            self->m_engine->AsicStopped();
        return nullptr;
    case AI2AM_COMMUNICATION_BREAKDOWN:
    case AM2AM_WATCHDOG_TIMER:
        self->CommBreakdown(false);
        return nullptr;
    case AI2AM_HEARTBEAT:
        // Ignored without restarting the watchdog, so a chip that keeps beating but never confirms
        // the standby still runs into the timeout.
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}
