// Forwarding of the measurement aid filter, and its two operations that decide something:
// the epoch's completion and the conversions of its arguments.
#include "TpMeMeasAidFilter.h"

#include <cstring>

#include "TpMeClkModMgr.h"

// The initialiser of m_msmtMgr calls m_winMgr.Mkf(), so m_winMgr must stay declared first; it gets
// just the address of a manager that is not built yet and must not use it while being constructed.
TpMeMeasAidFilter::TpMeMeasAidFilter(TpMePeLink* sink, uint8_t frameFlag, uint32_t features)
    : m_winMgr(&m_msmtMgr, features),
      m_msmtMgr(&m_winMgr.Mkf(), sink, &m_winMgr, frameFlag, features)
{ }

void TpMeMeasAidFilter::SetListener(
    TpMeUserDynamicListener* ud, TpMeClkListener* clk, TpMeMsmtSsListener* ss)
{
    m_winMgr.SetListener(ud, clk);
    m_msmtMgr.SetSsListener(ss);
}

void TpMeMeasAidFilter::ResetMsmt(uint16_t svId)
{
    if (svId == 0)
        m_msmtMgr.Reset();
    else
        m_msmtMgr.ResetSv(svId);
}

void TpMeMeasAidFilter::SetOscSpec(int32_t ppbA, int32_t ppbB)
{
    const double factor = static_cast<double>(1e-9f);
    TpMeClkModMgr& clk = m_winMgr.ClkModMgr();
    // Half a unit is added before scaling, so an input of 0 still gives about 5e-10 and not zero.
    const double a = (ppbA + 0.5) * factor;
    clk.SetMaxOscUnc(a);
    clk.SetUncCap(a);
    clk.SetRstUncS((ppbB + 0.5) * factor);
}

bool TpMeMeasAidFilter::GetGlnsWipeoffBits(
    uint16_t svId, uint32_t epochCount, int8_t bitIdx, GlnsWipeoff* out)
{
    *out = GlnsWipeoff();
    TpMeGlnsWipeOff pattern;
    // Going through uint8_t keeps a negative index to one byte: -1 arrives as 255, not 4294967295.
    m_msmtMgr.GetWipeOffPattern(
        svId, epochCount, static_cast<uint32_t>(static_cast<uint8_t>(bitIdx)), &pattern);
    // Four symbols fill a word from the top byte down: symbol 5 lands in bits 23..16 of words[1].
    for (int i = 0; i < 20; ++i)
        out->words[i / 4] |= static_cast<uint32_t>(pattern.symbols[i]) << (24 - 8 * (i % 4));
    out->known = pattern.timeMark;
    out->aligned = pattern.meanderPhase;
    out->level = pattern.timeMark != 0 ? 2 : 0;
    out->bitIdx = bitIdx;
    return pattern.timeMark != 0;
}

void TpMeMeasAidFilter::SetUserDynamicLimits(uint16_t speed, float accel)
{
    // The float travels as its raw bits, which DeclaredAccel copies back; a numeric conversion
    // would turn 2.5 into 2.
    uint32_t bits;
    std::memcpy(&bits, &accel, sizeof(bits));
    m_msmtMgr.SetAidPair(speed, bits);
}

void TpMeMeasAidFilter::GetClockAid(TpMeClkAid& out, uint32_t timeMs)
{
    if (timeMs == 0)
        timeMs = m_msmtMgr.GetLatestMeasTimeMs();
    m_winMgr.GetClockAid(out, timeMs);
}

TpMeSigMeas TpMeMeasAidFilter::GetSigMeasAtMs(uint16_t svId, uint32_t ms)
{
    // The reference is to a record that the next query overwrites, so the fields are copied out at
    // once.
    const TpMeasSv& r = m_msmtMgr.GetSigMeasAtMs(svId, ms);
    TpMeSigMeas out(static_cast<uint8_t>(svId));
    out.epochCount = r.epochCount;
    out.epochCount2 = r.epochCount2;
    if (r.flags.IsSet(TP_MEAS_EP))
        out.flags.Set(TP_SIGMEAS_EPOCH);
    return out;
}

void TpMeMeasAidFilter::SetChannelMeas(
    uint8_t channel, uint8_t svId, uint16_t value, const TpMeAidParams* aid, bool clear)
{
    // A clear request and a missing argument end alike: the channel's entry is switched off.
    if (clear || aid == nullptr || svId == 0 || value == 0) {
        m_msmtMgr.SetChannelMeas(channel, 0, 0, nullptr);
        return;
    }
    TpMeSigMeas source(svId);
    source.measTime = aid->codeTime;
    source.dop = aid->dop;
    source.dopUnc = aid->dopUnc;
    source.codePeakUnc = static_cast<float>(aid->timeUnc);
    m_msmtMgr.SetChannelMeas(channel, svId, value, &source);
}

void TpMeMeasAidFilter::MsmtsComplete(uint32_t target, bool handOverB, bool carryOver, bool strict,
    bool filterFeed, float minStrength)
{
    // The third argument is fixed at true, so of the two hand-over flags handOverB decides whether
    // the set goes to the sink.
    m_msmtMgr.MsmtsComplete(
        target, 1000, true, handOverB, carryOver, strict, filterFeed, minStrength);
    m_winMgr.UserDynamic().TpMeUserDynamicUpdate();
}
