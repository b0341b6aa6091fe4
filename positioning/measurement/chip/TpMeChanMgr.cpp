// Channel reservation by kind and heartbeat-aligned target times.
#include "TpMeChanMgr.h"

#include <cmath>

#include "TpLog.h"
#include "TpMeAsicCfg.h"

// Hands out channel numbers from three kind sets that share one free set, and computes millisecond
// times aligned to a phase within a period. A reservation takes a number out of the free set and a
// release puts it back, while a configuration update rebuilds the sets. The first heartbeat fixes
// the phase; later ones are checked against it, and target times are rounded to it.
uint32_t TpMeChanMgr::MaxChannel = 8;

TpMeChanMgr::TpMeChanMgr()
{
    m_kind1.Set(8);
    for (uint32_t c = 9; c <= 11; ++c)
        m_kind4.Set(c);
    for (uint32_t c = 0; c <= 7; ++c)
        m_kind2.Set(c);
    m_free.Or(m_kind1);
    m_free.Or(m_kind4);
    m_free.Or(m_kind2);
    CheckHook(0x3113);
}

void TpMeChanMgr::Release(uint32_t channel)
{
    TP_LOG(119, " ch %d released\n", static_cast<int>(channel));
    // A failed reservation's -1 arrives here as a huge unsigned value and is ignored.
    if (channel < 96)
        m_free.Set(channel);
}

// The bits of kinds combine and the lowest free number wins: after construction, 3 yields 0 to 7
// first, then 8. With no match, or kinds 0, the result is -1.
int32_t TpMeChanMgr::Reserve(uint32_t kinds)
{
    TpUtlSet wanted;
    if ((kinds & 4) != 0)
        wanted.Or(m_kind4);
    if ((kinds & 2) != 0)
        wanted.Or(m_kind2);
    if ((kinds & 1) != 0)
        wanted.Or(m_kind1);
    wanted.And(m_free);
    for (uint32_t c = 0; c < 96; ++c)
        if (wanted.IsSet(c)) {
            m_free.Reset(c);
            TP_LOG(119, "ch %d reserved\n", static_cast<int>(c));
            return static_cast<int32_t>(c);
        }
    return -1;
}

int32_t TpMeChanMgr::ReserveSbasOnly()
{
    m_byte = 0;
    TP_LOG(119, "SBAS only ch %d reserved! Not supporterd yet!\n", 0);
    return 0;
}

void TpMeChanMgr::UpdateNumChannels(const TpMeAsicCfg& cfg)
{
    TP_LOG(151, "TpMeChanMgr::UpdateNumChannels() - Update to %d full channels\n",
        cfg.m_usFullChannels);
    m_kind4.ClearAll();
    m_kind1.ClearAll();
    m_kind1.SetWord(0, cfg.m_ulSbasMask1);
    m_kind2.ClearAll();
    m_kind2.SetWord(0, cfg.m_ulGpsMask1);
    // Earlier reservations are forgotten here: each channel in the two masks becomes free again.
    m_free.ClearAll();
    m_free.Or(m_kind1);
    m_free.Or(m_kind2);
    // Holds the highest index, not a count: 12 channels give 11. The zero test keeps the
    // subtraction from wrapping.
    MaxChannel = cfg.m_usFullChannels > 0 ? cfg.m_usFullChannels - 1u : 0u;
}

TpMeGroupMgr::TpMeGroupMgr(uint16_t periodMs) : m_period(periodMs) { CheckHook(0x3114); }

uint32_t TpMeGroupMgr::getTargetTimeLms(uint32_t t, bool useLastHeartbeat)
{
    if (useLastHeartbeat)
        t = m_lastHeartbeat;
    const uint16_t r = static_cast<uint16_t>(std::floor(m_d1HzPhaseMs + 0.5));
    const int32_t p = m_period;
    int32_t d = static_cast<int16_t>(static_cast<int32_t>(t % p) - r);
    // Picks the nearest phase point, before or after t. With period 1000, phase 20 and t 5950, d
    // goes from 930 to -70, so the target is 6020.
    if (d < -(p / 2))
        d += p;
    else if (d > p / 2)
        d -= p;
    uint32_t target = t - static_cast<uint32_t>(d);
    // Near time zero the earlier point would wrap below 0, so t itself is returned.
    if (d > 0 && t < static_cast<uint32_t>(d))
        target = t;
    TP_LOG(118,
        "<TpMeGroupMgr::getTargetTimeLms> <TargetTime = %lu> ,CurrentTime=%lu, "
        "usReqPhase=%d\n",
        static_cast<unsigned long>(target), static_cast<unsigned long>(t), r);
    return target;
}

int TpMeGroupMgr::rcvdHeartbeat(uint32_t h, uint16_t period, uint16_t* out)
{
    m_heartbeatReceived = 1;
    const int32_t p = period != 0 ? period : 1000;
    if (m_firstHeartbeat == 0) {
        m_firstHeartbeat = 1;
        *out = static_cast<uint16_t>(h % p);
        // The phase lies 100 ms before the heartbeat: h 5030 with period 1000 gives -70, wrapped
        // to 930. This replaces a phase set earlier.
        m_d1HzPhaseMs = static_cast<double>(h % p) - 100.0;
        while (m_d1HzPhaseMs < 0.0)
            m_d1HzPhaseMs += p;
        TP_LOG(118, "<TpMeGroupMgr::rcvdHeartbeat> <HbLms = %lu, XXX>\n",
            static_cast<unsigned long>(h));
        m_lastHeartbeat = h;
        return 0;
    }
    if (p <= 1000) {
        const int16_t n = static_cast<int16_t>(std::floor(m_d1HzPhaseMs + 100.0 + 0.5));
        *out = static_cast<uint16_t>(((n % p) + p) % p);
        TP_LOG(118,
            "<TpMeGroupMgr::rcvdHeartbeat> <HbLms = %lu, m_d1HzPhaseMs=%f "
            "usTargetPhase=%d> <NewLmsPhase = %i>\n",
            static_cast<unsigned long>(h), m_d1HzPhaseMs, n, *out);
        int32_t drift
            = static_cast<int16_t>(static_cast<int32_t>(*out) - static_cast<int32_t>(h % p));
        // Takes the short way round the period: expected 995 against actual 5 is -10, not 990, and
        // still within tolerance.
        if (drift >= p / 2)
            drift -= p;
        else if (drift < -(p / 2))
            drift += p;
        if (drift < -10 || drift > 10) {
            m_lastHeartbeat = h;
            return 1;
        }
    } else {
        *out = static_cast<uint16_t>((h + p) % p);
    }
    m_lastHeartbeat = h;
    return 0;
}

void TpMeGroupMgr::Set1HzPhaseMs(double x)
{
    m_phaseSet = 1;
    // Floor, unlike truncation, also brings negative input into the period: -70 becomes 930 for
    // 1000.
    m_d1HzPhaseMs = x - m_period * std::floor(x / m_period);
    TP_LOG(118, "<TpMeGroupMgr::Set1HzPhaseMs>  m_d1HzPhaseMs = %f (arg=%f) \n", m_d1HzPhaseMs, x);
}
