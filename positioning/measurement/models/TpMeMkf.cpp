// Measurement Kalman filter of the receiver clock and the clock-rate monitor.
#include "TpMeMkf.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "TpLog.h"
#include "TpMeSatAidMgr.h"
#include "TpMeSigMeas.h"

namespace {

// Estimates the receiver clock with three scalar Kalman filters, for GPS time, GLONASS time and
// drift, from the difference between each satellite's measurement and its aid. ProcessMeasurement
// picks the filters to feed and returns flags saying what the measurement contributed;
// PublishState takes such flags, reads the filters through GetState and passes the result to the
// clock model. Measurements with the same chip time form one epoch and refine the same state, so
// chip time must not go backwards between calls. TpMeClkRateMon is independent of the filters and
// watches the rate of change of a reported frequency.
constexpr const char* kSource = "tpme_mkf";
constexpr int kLogState = 78;
constexpr int kLogFilter = 79;
constexpr int kLogFlags = 119;
constexpr int kLogSkip = 167;
constexpr int kLogRate = 95;

bool IsSbas(uint16_t id) { return id >= 33 && id <= 51; }
bool IsGlonass(uint16_t id) { return id >= 52 && id <= 65; }

// Elapsed chip milliseconds; a negative step is an assertion.
int32_t Elapsed(uint32_t lms, uint32_t epoch)
{
    // The signed difference stays right across the 32-bit wrap. A negative result is still
    // returned, and callers then take the path for an unchanged epoch.
    const int32_t dt = static_cast<int32_t>(lms - epoch);
    if (dt < 0)
        TpLog::AssertFailed(kSource, __LINE__);
    return dt;
}

} // namespace

TpMeMkf::TpMeMkf(TpMeSatAidMgr* aid, TpMeClkModMgr* clk, TpMeMkfSource* source)
    : m_aid(aid), m_clk(clk), m_source(source)
{
    CheckHook(0x3133);
    // Needs m_clk already set, because ResetDrift takes its starting variance from SigmaMax.
    Reset();
}

double TpMeMkf::SigmaMax() const { return m_clk != nullptr ? m_clk->GetMaxOscUnc() : 5e-6; }

void TpMeMkf::Reset()
{
    ResetGps();
    ResetGlonass();
    ResetDrift();
    // The first flags make the next update of each filter start from a fresh state with no elapsed
    // time; they are not touched by the single resets.
    m_gpsFirst = m_glnsFirst = m_driftFirst = 1;
}

void TpMeMkf::ResetGps()
{
    m_gps = TpMeMkfFilter{};
    // kTimeP0 is both the starting variance and the ceiling UpdateTime applies, so an idle filter
    // never becomes less certain than a new one.
    m_gps.p = kTimeP0;
    m_gpsPending = 1;
}

void TpMeMkf::ResetGlonass()
{
    m_glns = TpMeMkfFilter{};
    m_glns.p = kTimeP0;
    m_glnsPending = 1;
}

void TpMeMkf::ResetDrift()
{
    m_drift = TpMeMkfFilter{};
    m_drift.p = SigmaMax() * SigmaMax();
}

// z is a fractional frequency difference and r its variance. A new epoch adds process noise and
// clears the flags; a repeated epoch only folds in one more measurement.
void TpMeMkf::UpdateDrift(double z, double r, uint32_t lms, uint32_t flags)
{
    int32_t dt = 0;
    if (m_driftFirst != 0)
        ResetDrift();
    else
        dt = Elapsed(lms, m_drift.epoch);
    m_drift.epoch = lms;
    if (m_driftFirst != 0 || dt > 0) {
        m_drift.flags = 0;
        // Lower bound for the variance in this epoch, at most (90 ppb) squared.
        m_drift.rFloor = std::min(r, 8.1e-15);
        // The drift may wander by 1.25e-9 per 1000 ms, which gives q = 1.5625e-18.
        const double step = dt * 1.25e-12;
        m_drift.q = step * step;
        m_drift.p = std::min(m_drift.p + m_drift.q, SigmaMax() * SigmaMax());
        m_driftFirst = 0;
        TP_LOG(kLogFilter,
            "<DbgMkfCbDot><LTMms=%lu> <dT=%i> <MSMTppb(Z,R)=(%.8f, %.8f)> <KF-PRP>\n",
            static_cast<unsigned long>(lms), static_cast<int>(dt), z * 1e9, r * 1e18);
    } else {
        m_drift.rFloor = std::min(m_drift.rFloor, r);
        TP_LOG(kLogFilter,
            "<DbgMkfCbDot><LTMms=%lu> <dT=%i> <MSMTpbb(Z,R)=(%.8f, %.8f)> <KF-ITR>\n",
            static_cast<unsigned long>(lms), static_cast<int>(dt), z * 1e9, r * 1e18);
    }
    m_drift.k = m_drift.p / (r + m_drift.p);
    const double residual = z - m_drift.x;
    m_drift.x += m_drift.k * residual;
    // Without the floor, many measurements of one epoch would shrink the variance as if their
    // errors were independent. In plain numbers, p = 4 and r = 1 give k = 0.8 and 0.8 for the new
    // p, which a floor of 1 lifts to 1.
    m_drift.p = std::max((1.0 - m_drift.k) * m_drift.p, m_drift.rFloor);
    m_drift.flags |= flags & TP_MKF_FREQ;
    TP_LOG(kLogFilter, "<DbgMkfCbDot><LTMms=%lu> <dT=%li> <CbDotpbb(%.8f,%.8f)> <FLG=%08x>\n",
        static_cast<unsigned long>(lms), static_cast<long>(dt), m_drift.x * 1e9,
        std::sqrt(m_drift.p) * 1e9, static_cast<unsigned>(m_drift.flags));
}

// f, first and pending must belong to the same system as glonass says, because the reset below
// writes the members they refer to. That reset also arms pending.
void TpMeMkf::UpdateTime(TpMeMkfFilter& f, uint8_t& first, uint8_t& pending, bool glonass, double z,
    double r, uint32_t lms, uint32_t flags)
{
    int32_t dt = 0;
    if (first != 0) {
        if (glonass)
            ResetGlonass();
        else
            ResetGps();
    } else {
        dt = Elapsed(lms, f.epoch);
    }
    f.epoch = lms;
    if (first != 0 || dt > 0) {
        f.flags = 0;
        f.rFloor = r;
        // The state is not moved by the drift estimate between epochs, so the noise has to cover
        // it: with SigmaMax 5e-6, 1000 ms add a step of 5 us, or q = 2.5e-11.
        const double step = SigmaMax() / 1000.0 * dt;
        f.q = step * step;
        f.p = std::min(f.p + f.q, kTimeP0);
        first = 0;
    } else {
        f.rFloor = std::min(f.rFloor, r);
    }
    f.k = f.p / (r + f.p);
    const double residual = z - f.x;
    // Split the residual into whole milliseconds within its data bit and the nearest
    // sub-millisecond part.
    double subMs = std::fmod(residual, 0.001);
    double subBit = TpMeTimeInBit(residual);
    // Moves the sub-millisecond part into the range of half a millisecond either way and carries
    // the rest: 0.0007 becomes -0.0003 and subBit gains 0.001, so their sum is kept.
    if (subMs > 0.0005) {
        subMs -= 0.001;
        subBit += 0.001;
    } else if (subMs < -0.0005) {
        subMs += 0.001;
        subBit -= 0.001;
    }
    // Rounding to a whole millisecond removes floating-point residue, as subBit is added below
    // without any gain.
    subBit = std::round(TpMeTimeMod20ms(subBit, false) * 1000.0) / 1000.0;
    const uint32_t whole = glonass ? TP_MKF_GLNS_MS : TP_MKF_GPS_MS;
    // An earlier measurement of this epoch already fixed the whole milliseconds and this one does
    // not know them, so only the weighted sub-millisecond part may move the state.
    if ((flags & whole) == 0 && (f.flags & whole) != 0) {
        f.x += subMs * f.k;
    } else {
        if ((flags & whole) != 0 && pending != 0) {
            // The first measurement with whole milliseconds after a reset nearly replaces the
            // state, whatever the variances say. The variance update below uses this gain as well.
            f.k = 0.995;
            pending = 0;
        }
        f.x += subBit + subMs * f.k;
    }
    f.p = std::max((1.0 - f.k) * f.p, f.rFloor);
    // f.flags gathers what the epoch has seen so far, and the test on whole milliseconds above
    // relies on it. The frequency flag belongs to the drift filter.
    f.flags |= flags & ~TP_MKF_FREQ;
    TP_LOG(kLogFilter,
        "<DbgMkfCb><LTMms=%lu> <dT=%i> "
        "<STATEus(X,Q,P,K,RES,SubMs,SubBit)=(%.8f,%.8f,%.8f,%.8f,%.8f,%.8f,%.8f)> <KF-UPD>\n",
        static_cast<unsigned long>(lms), static_cast<int>(dt), f.x * 1e6, f.q * 1e12, f.p * 1e12,
        f.k, residual * 1e6, subMs * 1e6, subBit * 1e6);
}

void TpMeMkf::UpdateGps(double z, double r, uint32_t lms, uint32_t flags)
{
    UpdateTime(m_gps, m_gpsFirst, m_gpsPending, false, z, r, lms, flags);
}

void TpMeMkf::UpdateGlonass(double z, double r, uint32_t lms, uint32_t flags)
{
    UpdateTime(m_glns, m_glnsFirst, m_glnsPending, true, z, r, lms, flags);
}

// Returns 0 if the satellite is skipped. An SBAS satellite, or an aid lacking either usable flag,
// is refused before the measurement is fetched.
uint8_t TpMeMkf::ProcessMeasurement(uint16_t svId, uint32_t lms)
{
    const TpMeSatAid* a = m_aid != nullptr ? m_aid->GetSatAid(svId, lms) : nullptr;
    if (a == nullptr || IsSbas(svId) || !a->signals.IsSet(TP_SATAID_USABLE_A)
        || !a->signals.IsSet(TP_SATAID_USABLE_B)) {
        TP_LOG(kLogSkip,
            "MKF skipping msmt because of aid inavailability for svid %d at time %lu\n",
            static_cast<int>(svId), static_cast<unsigned long>(lms));
        return 0;
    }
    // The aid record is overwritten by the next query: keep what is needed.
    const double aidRx = lms * 0.001 + a->rxTimeOffsetS;
    const double aidRxUnc = a->rxTimeOffsetUncS;
    const double aidDop = a->doppler;
    const double aidDopUnc = a->dopplerUnc;
    if (m_source == nullptr)
        return 0;
    const TpMeasSv& m = m_source->GetSigMeasForClockModel(svId, lms);
    if (m.flags.IsSet(TP_MEAS_XCOR) || !m.flags.IsSet(TP_MEAS_CL))
        return 0;
    uint32_t flags = 0;
    // DBL_MAX in dopErr marks a missing Doppler. The time filters below are still fed in that
    // case.
    if (m.dopErr < DBL_MAX) {
        TP_LOG(kLogFlags, "<DMkfFlg>New meas%d: Add OSC_VAL\n", static_cast<int>(svId));
        flags |= TP_MKF_FREQ;
        UpdateDrift(aidDop - m.dop, m.dopErr * m.dopErr + aidDopUnc * aidDopUnc, lms, flags);
    }
    // Variances add because the measurement and aid errors are treated as independent.
    const double r = m.rstBiasErr * m.rstBiasErr + aidRxUnc * aidRxUnc;
    const bool glonass = IsGlonass(svId);
    // With either flag the bias is known within a 20 ms data bit; otherwise only its part within
    // one millisecond means anything, and z is folded accordingly.
    if (m.flags.IsSet(TP_MEAS_BL) || m.flags.IsSet(TP_MEAS_SL)) {
        TP_LOG(kLogFlags, "<DMkfFlg>New meas%d: Add BIT_VAL+SE_VAL\n", static_cast<int>(svId));
        flags
            |= glonass ? (TP_MKF_GLNS_MS | TP_MKF_GLNS_SUBMS) : (TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS);
        const double z = TpMeTimeMod20ms(m.rstBias - aidRx, true);
        if (glonass)
            UpdateGlonass(z, r, lms, flags);
        else
            UpdateGps(z, r, lms, flags);
    } else {
        TP_LOG(kLogFlags, "<DMkfFlg>New meas%d: Add SE_VAL\n", static_cast<int>(svId));
        flags |= glonass ? TP_MKF_GLNS_SUBMS : TP_MKF_GPS_SUBMS;
        const double z = TpMeTimeMod1ms(m.rstBias - aidRx, true);
        if (glonass)
            UpdateGlonass(z, r, lms, flags);
        else
            UpdateGps(z, r, lms, flags);
    }
    // Only the low eight bits reach the caller, so every flag has to fit in them.
    return static_cast<uint8_t>(flags & 0xFFu);
}

// The caller must set out.timeLms first, since it is checked against each filter's epoch. Parts
// not requested keep the values out came with.
void TpMeMkf::GetState(TpMeClkAid& out, uint32_t flags)
{
    out.flags.ClearAll();
    struct Part {
        const TpMeMkfFilter& f;
        uint32_t ms;
        uint32_t subMs;
        double* bias;
        double* unc;
    } const parts[2] = {{m_gps, TP_CLK_GPS_BIT, TP_CLK_GPS_SEP, &out.gpsBias, &out.gpsUnc},
        {m_glns, TP_CLK_GLNS_BIT, TP_CLK_GLNS_SEP, &out.glnsBias, &out.glnsUnc}};
    for (const Part& part : parts) {
        // The TP_CLK names are used as bit numbers here, while TP_MKF_FREQ is a mask, so both must
        // describe the same layout of the flag word.
        const bool whole = (flags & (1u << part.ms)) != 0;
        const bool sub = (flags & (1u << part.subMs)) != 0;
        // The whole-millisecond flag is ignored without its sub-millisecond partner.
        if (!sub)
            continue;
        if (part.f.epoch != out.timeLms)
            TpLog::AssertFailed(kSource, __LINE__);
        out.flags.Set(part.subMs);
        if (whole) {
            out.flags.Set(part.ms);
            *part.bias = TpMeTimeMod20ms(part.f.x, true);
        } else {
            *part.bias = TpMeTimeMod1ms(part.f.x, true);
        }
        *part.unc = std::sqrt(part.f.p);
    }
    if ((flags & TP_MKF_FREQ) != 0) {
        if (m_drift.epoch != out.timeLms)
            TpLog::AssertFailed(kSource, __LINE__);
        out.flags.Set(TP_CLK_OSC);
        out.oscOffset = m_drift.x;
        out.oscUnc = std::sqrt(m_drift.p);
    }
}

void TpMeMkf::PublishState(uint32_t lms, uint32_t flags)
{
    TpMeClkAid out;
    // Must precede GetState, which asserts that the filters were last updated at this time.
    out.timeLms = lms;
    GetState(out, flags);
    TP_LOG(kLogState, "<DbgMkfCb><LTMms=%lu> <GPS RST=%.9f,%g> <DOPppb=%.3f,%.3f,%s>\n",
        static_cast<unsigned long>(lms), out.gpsBias, out.gpsUnc, out.oscOffset * 1e9,
        out.oscUnc * 1e9, (flags & TP_MKF_FREQ) != 0 ? "ok" : "--");
    if (m_clk != nullptr)
        m_clk->SetClkModFromMkf(out);
}

void TpMeMkf::SendEmptyEpoch(uint32_t lms)
{
    TpMeClkAid empty;
    empty.timeLms = lms;
    // No flag is set, so the clock model is propagated to lms and nothing is merged.
    if (m_clk != nullptr)
        m_clk->SetClkModFromNoMsmt(empty);
}

// p is a variance, not a sigma. m_gpsFirst is left as it is: while it is still set, the next
// UpdateGps starts from a reset instead of this state.
void TpMeMkf::OverrideGpsTime(uint32_t lms, double x, double p)
{
    m_gps.x = x;
    m_gps.p = p;
    m_gps.epoch = lms;
    // The imposed time counts as known only within a millisecond, so a later measurement of this
    // epoch may still supply the whole ones.
    m_gps.flags = (m_gps.flags | TP_MKF_GPS_SUBMS) & ~TP_MKF_GPS_MS;
    TP_LOG(kLogFilter, "<DbgMkfCb><LTMms=%lu><STATEus(X,P)=(%.8f,%.8f)><FLG=%08x><KF-OVER>\n",
        static_cast<unsigned long>(lms), x * 1e6, p * 1e12, static_cast<unsigned>(m_gps.flags));
}

void TpMeMkf::OverrideDrift(uint32_t lms, double x, double p)
{
    m_drift.x = x;
    m_drift.p = p;
    m_drift.epoch = lms;
    m_drift.flags |= TP_MKF_FREQ;
    TP_LOG(kLogFilter, "<DMkfCbDot><LTMms=%lu><STATEppb(X,P)=(%.8f,%.8f)><FLG=%08x><KF-OVER>\n",
        static_cast<unsigned long>(lms), x * 1e9, p * 1e18, static_cast<unsigned>(m_drift.flags));
}

// Both outputs may be null. They are written even when the result is false, so the return value
// must be checked before using them.
bool TpMeMkf::GetDrift(uint32_t lms, double* drift, double* sigma) const
{
    double d = m_drift.x;
    double s = std::sqrt(m_drift.p);
    bool usable = false;
    if ((m_drift.flags & TP_MKF_FREQ) != 0) {
        const int32_t dt = static_cast<int32_t>(lms - m_drift.epoch);
        // An older estimate loses 1 ppb of certainty per second; a request for an earlier time
        // adds nothing.
        if (dt > 0)
            s += dt / 1000.0 * 1e-9;
        // Keeps sigma 2 ppb under the clock model's cap. With no clock model the bound is
        // 4.998e-6, so any flagged drift passes the test below.
        const double cap = (m_clk != nullptr ? m_clk->GetUncCap() : 5e-6) - 2e-9;
        s = std::min(s, cap);
        usable = s < 5e-6;
    }
    if (drift != nullptr)
        *drift = d;
    if (sigma != nullptr)
        *sigma = s;
    return usable;
}

TpMeClkRateMon::TpMeClkRateMon(TpMeSatAidMgr* aid) : m_aid(aid) { ResetMonitor(); }

void TpMeClkRateMon::ResetMonitor()
{
    m_status.dopplerFreq = 0.0;
    m_status.dopplerVar = DBL_MAX;
    // A count of 1 means "no estimate yet" and makes EstimateFromDoppler take its next difference
    // unfiltered. The sample count and filtered rate of ReportFrequency are not reset here.
    m_status.estimateCount = 1;
    m_status.dopplerTimeMs = 0;
    m_status.highRateCount = 0;
}

void TpMeClkRateMon::ReportFrequency(double f, uint32_t lms)
{
    TpMeClkRateStatus& s = m_status;
    const bool hadSample = s.sampleCount > 0;
    ++s.sampleCount;
    s.currFreq = f;
    const int32_t dt = static_cast<int32_t>(lms - s.prevLms);
    if (s.sampleCount >= 2 && dt > 0) {
        // Change per second: from 1.0e-7 to 1.2e-7 in 2000 ms is 1e-8. Starting at zero, the
        // filtered rate becomes 3e-9, and a second equal rate makes it 5.1e-9, which counts as
        // high.
        const double rate = (f - s.prevFreq) * 1000.0 / dt;
        if (std::fabs(rate) < 50e-9) {
            s.filteredRate = 0.3f * rate + 0.7f * s.filteredRate;
            if (std::fabs(s.filteredRate) > 5e-9)
                ++s.highRateCount;
        }
        if (s.sampleCount == 2 && rate >= 50e-9)
            s.sampleCount = 1;
    }
    // A gap of over 10 s or more than 60 samples closes the window. hadSample keeps a stale
    // prevLms from counting as a gap; the filtered rate survives.
    if ((hadSample && dt > 10000) || s.sampleCount > 60) {
        s.sampleCount = 0;
        s.highRateCount = 0;
    }
    TP_LOG(kLogRate,
        "Clk dynamics: Count%d, CntHighClkRate%d, clkrate:%lf, CurrLms:%lu, m_ulPrevLms:%lu, "
        "DiffLms:%lu \n",
        s.sampleCount, s.highRateCount, s.filteredRate * 1e9, static_cast<unsigned long>(lms),
        static_cast<unsigned long>(s.prevLms), static_cast<unsigned long>(lms - s.prevLms));
    s.prevLms = lms;
    s.prevFreq = f;
    // Copied after the window check, so it shows 0 right after a restart.
    s.highRateCopy = s.highRateCount;
}

bool TpMeClkRateMon::EstimateFromDoppler(uint16_t svId, double d, double u, double timeS)
{
    const bool known = (svId >= 1 && svId <= 32) || IsGlonass(svId);
    const TpMeSatAid* a
        = known && m_aid != nullptr ? m_aid->GetSatAid(svId, timeS * 1000.0) : nullptr;
    if (a == nullptr)
        return false;
    // The sigmas are added before squaring, which gives a larger variance than adding their
    // squares.
    const double v = (u + a->dopplerUnc) * (u + a->dopplerUnc);
    const double diff = a->doppler - d;
    if (m_status.estimateCount == 1) {
        m_status.dopplerFreq = diff;
    } else {
        // The weight of the new difference never drops below 0.2, so the estimate keeps following:
        // stored variance 1 and v = 9 would give 0.1, and 0.2 is used. The stored variance is then
        // simply replaced by v.
        const double h = std::max(m_status.dopplerVar / (m_status.dopplerVar + v), 0.2);
        m_status.dopplerFreq = h * diff + (1.0 - h) * m_status.dopplerFreq;
    }
    m_status.dopplerVar = v;
    m_status.dopplerTimeMs = static_cast<uint32_t>(timeS * 1000.0);
    ++m_status.estimateCount;
    return true;
}
