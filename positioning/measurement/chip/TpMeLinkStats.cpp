// Chip link statistics and their summary at the end of a run.
#include "TpMeLinkStats.h"

#include <cmath>

#include "TpLog.h"

// Gathers counters on the chip link into one report and prints it at the end of a run. Sends and
// receives are paired per slot to give latencies, with -1 marking a slot that has no send waiting.
// Signal averages and a clock comparison keep running state between calls, so their results depend
// on the order of the calls.
TpMeLinkStats::TpMeLinkStats()
{
    for (double& t : m_sendMs)
        t = -1.0;
}

void TpMeLinkStats::AddTx(uint32_t bytes)
{
    ++m_report.framesSent;
    m_report.bytesSent += bytes;
}

void TpMeLinkStats::CountRx(bool crcOk, bool seqOk)
{
    ++m_report.framesReceived;
    if (!crcOk)
        ++m_report.rxCrcErrors;
    if (!seqOk)
        ++m_report.rxSeqErrors;
}

void TpMeLinkStats::CountMalformed(uint8_t kind, uint8_t byte)
{
    ++m_report.malformed;
    TP_LOG(19, "Malformed packet: kind %u, total %lu, byte 0x%02x\n", kind,
        static_cast<unsigned long>(m_report.malformed), byte);
}

// A second send in a slot before its answer replaces the first time, so the latency is counted
// from the latest send.
void TpMeLinkStats::MarkSend(int slot, double nowMs)
{
    if (slot < 0 || slot >= kSlots) {
        TP_ASSERT(false);
        return;
    }
    m_sendMs[slot] = nowMs;
}

void TpMeLinkStats::MarkReceive(int slot, double nowMs)
{
    if (slot < 0 || slot >= kSlots) {
        TP_ASSERT(false);
        return;
    }
    // An exact comparison works because the marker is assigned as this same constant, not
    // calculated.
    if (m_sendMs[slot] == -1.0)
        return;
    const double dt = nowMs - m_sendMs[slot];
    // Cleared before the range check, so a rejected time isn't used again and a second receive
    // without a new send is ignored.
    m_sendMs[slot] = -1.0;
    // Times that run backwards or exceed ten seconds are left out of the statistics.
    if (dt < 0.0 || dt > 10000.0)
        return;
    // Eight buckets of 250 ms and one for the rest: 600 ms goes to bucket 2, 1999 ms to 7, and
    // 2000 ms or more to 8.
    const int bucket = dt >= 2000.0 ? 8 : static_cast<int>(std::floor(dt / 250.0));
    ++m_report.latency[bucket];
}

// Takes counts for one batch and adds them up; 10 passed out of 12 adds 2 failures. passed must
// not exceed total, as the unsigned difference would wrap.
void TpMeLinkStats::UpdateParity(uint32_t passed, uint32_t total)
{
    m_report.parityTotal += total;
    m_report.parityFailures += total - passed;
    if (m_report.parityTotal != 0)
        TP_LOG(23, "Parity Fail Rate=%.1f%% (%lu out of %lu)\n",
            100.0 * m_report.parityFailures / m_report.parityTotal,
            static_cast<unsigned long>(m_report.parityFailures),
            static_cast<unsigned long>(m_report.parityTotal));
}

void TpMeLinkStats::SsAvg(float dbm, uint32_t channel, uint32_t value)
{
    // Comes before the channel check, so the strongest value is tracked even for a channel that
    // isn't averaged.
    if (dbm > m_report.strongestDbm) {
        m_report.strongestDbm = dbm;
        m_report.strongestValue = value;
    }
    // A block size of 0 switches averaging off.
    if (m_ssBlocks == 0 || channel >= kSlots)
        return;
    m_ssSum[channel] += dbm;
    if (++m_ssCount[channel] >= m_ssBlocks) {
        TP_LOG(119, "SS_Avg: %fdBm over %d blocks (Channel %d)\n",
            m_ssSum[channel] / m_ssCount[channel], m_ssCount[channel], static_cast<int>(channel));
        // With a block size of 1 the sums are kept, so each call logs the average since the start;
        // larger sizes begin a new block.
        if (m_ssBlocks != 1) {
            m_ssSum[channel] = 0.0f;
            m_ssCount[channel] = 0;
        }
    }
}

void TpMeLinkStats::UpdateClockDrift(double h, double r)
{
    if (h < m_lastH)
        TP_LOG(119, "Warning: Heartbeat Time less than last time, got %f was %f\n", h, m_lastH);
    // Needs an earlier sample, and skips the comparison if either time has gone backwards.
    if (m_driftInit && r - m_lastR >= 0.0 && h - m_lastH >= 0.0) {
        // A step of r within 0.0003 of 1 earns one point and another costs four, so one bad step
        // cancels four good ones.
        if (std::fabs((r - m_lastR) - 1.0) < 3.0e-4)
            m_score += 1.0f;
        else
            m_score -= 4.0f;
        // A value held by SetRtcOffset must not be overwritten by this estimate.
        if (m_report.rtcOffsetHeld == 0) {
            m_report.valid = (m_score > 5.5f || m_score < -20.0f) ? 1 : 0;
            m_report.drift = 6.0;
        }
        TP_LOG(119, "IAATEST %fppm h=%f r=%f hd=%f rd=%f ValidFlag=%d\n", m_report.drift * 1e6, h,
            r, h - m_lastH, r - m_lastR, m_report.valid);
    }
    // Stored even after a backward step, so the next call compares with the new times.
    m_driftInit = true;
    m_lastH = h;
    m_lastR = r;
}

// Without hold, a later UpdateClockDrift may replace the value; once held, a further call here can
// still change it but doesn't release it.
void TpMeLinkStats::SetRtcOffset(double value, bool hold)
{
    m_report.drift = value;
    m_report.valid = 1;
    if (hold)
        m_report.rtcOffsetHeld = 1;
}

void TpMeLinkStats::PrintSummary() const
{
    const int level = 3;
    if (!TpLog::IsEnabled(level))
        return;
    const TpMeLinkReport& r = m_report;
    // The last heartbeat time serves as the run's length; the rates below are printed as 0 when it
    // isn't positive.
    const double run = m_lastH;
    TpLog::Printf(level, "Tpl Ran for %.1f Secs\n", run);
    TpLog::Printf(level,
        "Serial Tx:  %lu packets Tx'd, %lu Seq errors, %lu CRC errors, Avg Rate=%.1f bytes/sec\n",
        static_cast<unsigned long>(r.framesSent), static_cast<unsigned long>(r.chipSeqErrors),
        static_cast<unsigned long>(r.chipErrorReports), run > 0.0 ? r.bytesSent / run : 0.0);
    TpLog::Printf(level,
        "Serial Rx:  %lu packets Rx'd, %lu Seq errors, %lu CRC errors, %lu Malformed Pckts, "
        "Avg Rate=%.1f bytes/sec\n",
        static_cast<unsigned long>(r.framesReceived), static_cast<unsigned long>(r.rxSeqErrors),
        static_cast<unsigned long>(r.rxCrcErrors), static_cast<unsigned long>(r.malformed),
        run > 0.0 ? r.bytesReceived / run : 0.0);
    uint32_t counted = 0;
    for (uint32_t n : r.latency)
        counted += n;
    // With no latency measured, dividing by 1 prints 0 percent in the nine rows instead of
    // dividing by zero.
    const double divisor = counted == 0 ? 1.0 : counted;
    static const char* const kBuckets[9] = {"    0ms<=x< 250ms:  %.1f%%\n",
        "  250ms<=x< 500ms:  %.1f%%\n", "  500ms<=x< 750ms:  %.1f%%\n",
        "  750ms<=x<1000ms:  %.1f%%\n", " 1000ms<=x<1250ms:  %.1f%%\n",
        " 1250ms<=x<1500ms:  %.1f%%\n", " 1500ms<=x<1750ms:  %.1f%%\n",
        " 1750ms<=x<2000ms:  %.1f%%\n", " 2000ms<=x:         %.1f%%\n"};
    TpLog::Printf(level, "Serial Roundtrip Latency Statistics:\n");
    for (int i = 0; i < 9; ++i)
        TpLog::Printf(level, kBuckets[i], 100.0 * r.latency[i] / divisor);
    TpLog::Printf(level, "Parity Fail Rate=%.1f%% (%ld out of %lu)\n",
        r.parityTotal != 0 ? 100.0 * r.parityFailures / r.parityTotal : 0.0,
        static_cast<long>(r.parityFailures), static_cast<unsigned long>(r.parityTotal));
}
