// Satellite aid store and its propagation to a requested chip time.
#include "TpMeSatAidMgr.h"

#include <cmath>

#include "TpLog.h"
#include "TpUtlSlogCodec.h"

namespace {

// Stores one set of satellite aids and answers queries for any chip time by extrapolating from the
// set's reference time. SetSatAidSet replaces the whole store; GetSatAid copies the matching
// record into m_work and advances that copy, so the stored record stays at the reference time and
// repeated queries do not add up. GetAidSysTm does the same for system time.
constexpr int kLogProp = 143;
constexpr int kLogSysTm = 78;

} // namespace

TpMeSatAidMgr::TpMeSatAidMgr() { CheckHook(0x3132); }

void TpMeSatAidMgr::SetSatAidSet(const TpMeSatAidSet& set, TpUtlSlogOutput* output)
{
    // Rebuilt from scratch for each set, so satellites of the previous set do not linger. Ids too
    // large for the small set are left out of m_aided but remain in m_set.
    m_aided.ClearAll();
    int used = 0;
    for (const TpMeSatAid& a : set.aid) {
        if (a.svId == TP_ME_SV_UNUSED)
            continue;
        ++used;
        if (a.signals.IsSet(TP_SATAID_USABLE_A) && a.signals.IsSet(TP_SATAID_USABLE_B)
            && a.svId < 32u * TpUtlSet::kSmallWords)
            m_aided.Set(a.svId);
    }
    m_set.Assign(set);
    if (!TpUtlSlogCodec::IsWanted(output))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(20, 4);
    // The count tells how many entries follow, so the loop below must skip unused slots exactly as
    // the counting loop did.
    record.PutU8(static_cast<uint8_t>(used));
    record.PutU32(m_set.refTimeMs);
    record.PutDouble(m_set.gpsTimeS);
    for (const TpMeSatAid& a : m_set.aid) {
        if (a.svId == TP_ME_SV_UNUSED)
            continue;
        record.PutU16(a.svId);
        record.PutU32(a.ageMs);
        record.PutSet(a.signals);
        record.PutDouble(a.rxTimeOffsetS);
        record.PutDouble(a.rxTimeOffsetUncS);
        record.PutDouble(a.doppler);
        record.PutDouble(a.dopplerUnc);
        record.PutDouble(a.dopplerRate);
        record.PutS16(a.azimuth);
        record.PutS16(a.elevation);
        record.PutU32(a.source);
    }
    record.WriteRecord(output);
}

double TpMeSatAidMgr::GetAidSysTm(uint32_t lms, double* uncertainty, bool glonass) const
{
    TP_LOG(kLogSysTm, "<DbgMkf> <GetAidSysTm> <TimeStamptLms=%i> <PeGlbSysTm=%f>\n",
        static_cast<int>(m_set.refTimeMs), glonass ? m_set.glnsTimeS : m_set.gpsTimeS);
    // The uncertainty is the one at the reference time; it is not enlarged for elapsed time.
    if (uncertainty != nullptr)
        *uncertainty = glonass ? m_set.glnsTimeUncS : m_set.gpsTimeUncS;
    // Chip milliseconds wrap at 32 bits: the difference is taken signed.
    const double dt = static_cast<double>(static_cast<int32_t>(lms - m_set.refTimeMs));
    return (glonass ? m_set.glnsTimeS : m_set.gpsTimeS) + dt / 1000.0;
}

const TpMeSatAid* TpMeSatAidMgr::FindSatAid(uint16_t svId) const
{
    for (const TpMeSatAid& a : m_set.aid) {
        if (a.svId == svId)
            return &a;
    }
    return nullptr;
}

const TpMeSatAid* TpMeSatAidMgr::GetSatAid(uint16_t svId, double lms)
{
    TP_LOG(kLogProp, "TpMeSatAidMgr::GetSatAid PRN %hd dTargetTimeLms %.3f ",
        static_cast<short>(svId), lms);
    const TpMeSatAid* stored = FindSatAid(svId);
    // The unused id would match an empty slot in FindSatAid, so it is refused explicitly.
    if (stored == nullptr || svId == TP_ME_SV_UNUSED) {
        TP_LOG(kLogProp, "UNAVAILABLE\n");
        return nullptr;
    }
    m_work.Assign(*stored);
    const double dt = lms - static_cast<double>(m_set.refTimeMs);
    // Signed 64-bit arithmetic lets a target before the reference time reduce the age: 500 ms with
    // dt = -200.4 gives 300.
    m_work.ageMs = static_cast<uint32_t>(
        static_cast<int64_t>(m_work.ageMs) + static_cast<int64_t>(std::llround(dt)));
    const double x = dt / 1000.0;
    m_work.rxTimeOffsetUncS += m_work.dopplerUnc * std::fabs(x);
    if (m_work.signals.IsSet(TP_SATAID_DOP_RATE)) {
        // Kinematic: the time advances with the stored Doppler and half the rate's effect.
        m_work.rxTimeOffsetS += x * m_work.doppler + 0.5 * m_work.dopplerRate * x * x;
        // Must follow the time update, which needs the stored Doppler. With Doppler 1e-6, rate
        // 1e-8 and x = 2, the time gains 2.02e-6 and the Doppler becomes 1.02e-6.
        m_work.doppler += x * m_work.dopplerRate;
    } else {
        m_work.rxTimeOffsetS += x * m_work.doppler;
    }
    TP_LOG(kLogProp,
        "PropTimeLms %.3f Age [%ld %ld] DopplerPpb %.3f DopplerUncPpb %.3g RcvdSysTimeMs %.6f "
        "RcvdSysTimeUncMs %.6f\n",
        dt, static_cast<long>(stored->ageMs), static_cast<long>(m_work.ageMs), m_work.doppler * 1e9,
        m_work.dopplerUnc * 1e9, m_work.rxTimeOffsetS * 1000.0, m_work.rxTimeOffsetUncS * 1000.0);
    // Points to the shared work record, valid only until the next call.
    return &m_work;
}
