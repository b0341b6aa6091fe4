// Acquisition windows and aid parameters of one satellite at one chip time, the time and
// frequency aids handed to the clock model, and the factory-test window.
#include "TpMeWinMgr.h"

#include <cfloat>
#include <cmath>

#include "TpLog.h"
#include "TpMeMsmtMgr.h"
#include "TpMeSigMeas.h"
#include "TpUtlMath.h"

namespace {

const char kModule[] = "tpme_measaidfilter";
constexpr double kGpsEpochLimit = 110.0 / 1023000.0;
constexpr double kGlnsEpochLimit = 182.0 / 511000.0;

bool IsGlns(uint16_t id) { return id >= 52 && id <= 65; }

// Whole milliseconds of a time, saturated as the phone converts (huge times give the largest).
uint32_t RoundMs(double t) { return TpDoubleToU32(std::floor(std::fabs(t) + 0.5)); }

} // namespace

TpMeWinMgr::TpMeWinMgr(TpMeMsmtMgr* msmtMgr, uint32_t platformFlags)
    : m_msmtMgr(msmtMgr),
      m_clkModMgr(this),
      m_userDynamic(msmtMgr),
      m_mkf(&m_satAidMgr, &m_clkModMgr, msmtMgr),
      m_clkRateMon(&m_satAidMgr),
      m_platformFlags(platformFlags)
{
    CheckHook(0x3131);
    m_mkf.Reset();
}

void TpMeWinMgr::SetListener(TpMeUserDynamicListener* ud, TpMeClkListener* clk)
{
    m_userDynamic.SetListener(ud);
    m_clkModMgr.SetListener(clk);
}

bool TpMeWinMgr::IsFactoryWindow() const
{
    if ((m_sigAidCount == 1 || m_sigAidCount == 2) && (m_aidedCount == 1 || m_aidedCount == 2))
        m_factoryActive = 1;
    return m_factoryActive != 0;
}

void TpMeWinMgr::SetFactoryWindow(const TpMeSigAidList& list)
{
    if (!m_factoryActive)
        m_sigAidCount = list.count;
    m_factoryA = static_cast<uint8_t>(list.entries[0].svId & 0xFF);
    m_factoryB = m_factoryA;
    m_factoryC = static_cast<uint8_t>(list.entries[1].svId & 0xFF);
}

void TpMeWinMgr::SetSatAidSet(const TpMeSatAidSet& set)
{
    m_satAidMgr.SetSatAidSet(set);
    if (!m_factoryActive) {
        int n = 0;
        const TpUtlSet& aided = m_satAidMgr.GetAidedSet();
        for (uint32_t id = 1; id <= 70; ++id)
            if (aided.IsSet(id))
                ++n;
        m_aidedCount = static_cast<uint8_t>(n);
    }
    if (set.refTimeMs == 0)
        return;
    TpMeClkAid c;
    c.timeLms = set.refTimeMs;
    c.gpsBias = TpMeTimeMod20ms(set.gpsTimeS - set.refTimeMs / 1000.0, true);
    c.gpsUnc = set.gpsTimeUncS;
    c.glnsBias = TpMeTimeMod20ms(set.glnsTimeS - set.refTimeMs / 1000.0, true);
    c.glnsUnc = set.glnsTimeUncS;
    if (set.gpsTimeUncS < 0.001)
        c.flags.Set(TP_CLK_GPS_BIT);
    if (set.gpsTimeUncS < kGpsEpochLimit)
        c.flags.Set(TP_CLK_GPS_SEP);
    if (set.glnsTimeUncS < 0.001)
        c.flags.Set(TP_CLK_GLNS_BIT);
    if (set.glnsTimeUncS < kGlnsEpochLimit)
        c.flags.Set(TP_CLK_GLNS_SEP);
    m_clkModMgr.InputPe(set.refTimeMs, c);
}

void TpMeWinMgr::SetFreqAid(uint32_t t, double f, double u)
{
    TpMeClkAid r;
    r.timeLms = t;
    r.oscOffset = f;
    r.oscUnc = u;
    r.flags.Set(TP_CLK_OSC);
    double drift = 0.0;
    double sigma = 0.0;
    // Without a model the drift and sigma stay 0.
    (void)m_mkf.GetDrift(t, &drift, &sigma);
    const bool never = m_clkModMgr.LastMsmtTime() == 0xFFFFFFFFu;
    const bool override = never && sigma <= u && (m_platformFlags & (1u << 7)) != 0;
    TP_LOG(167,
        "ClkModMgr: IsNeverSeenMsmt %c dOscOffUncPpu <= dFreqUncPpu %c PlatformSpecificFlags %c "
        "Result %c\n",
        never ? 'T' : 'F', sigma <= u ? 'T' : 'F', (m_platformFlags & (1u << 7)) ? 'T' : 'F',
        override ? 'T' : 'F');
    if (!(u <= 1e-8 || sigma >= u || (f != 0.0 && drift == 0.0) || override))
        return;
    m_clkModMgr.InputPe(t, r);
    if (std::fabs(f - drift) > 1e-6 || drift == 0.0)
        m_mkf.OverrideDrift(t, f, u * u);
    if (override)
        m_clkModMgr.SendDeferredEvent();
}

bool TpMeWinMgr::ClockOffset(uint16_t svId, const TpMeClkAid& c, double* offset, double* unc) const
{
    if (IsGlns(svId)) {
        if (!c.flags.IsSet(TP_CLK_GLNS_SEP))
            return false;
        *offset = c.glnsBias;
        *unc = c.glnsUnc;
    } else {
        if (!c.flags.IsSet(TP_CLK_GPS_SEP))
            return false;
        *offset = c.gpsBias;
        *unc = c.gpsUnc;
    }
    return true;
}

int TpMeWinMgr::GetMeAidParams(uint16_t svId, TpMeAidParams* out, double t)
{
    const TpMeSatAid* a = m_satAidMgr.GetSatAid(svId, t);
    if (a == nullptr || !a->signals.IsSet(TP_SATAID_USABLE_A)
        || !a->signals.IsSet(TP_SATAID_USABLE_B)) {
        TP_LOG(167, "No Sat Aiding for %u at time %.12f\n", svId, t);
        return 0;
    }
    TpMeClkAid c;
    GetClockAid(c, RoundMs(t));
    double offset = 0.0;
    double unc = 0.0;
    if (!ClockOffset(svId, c, &offset, &unc)) {
        TP_LOG(167, "Clk time offset not known precisely: SvId%u at time %.12f\n", svId, t);
        return 0;
    }
    const double pr = std::fmod(std::fmod(offset + a->rxTimeOffsetS, 0.001) + 0.001, 0.001);
    const double n = std::floor(unc * 1000.0);
    const double prUnc = n * 0.001 * a->doppler + (unc * 1000.0 - n) * 0.001 + a->rxTimeOffsetUncS;
    out->dop = a->doppler - c.oscOffset;
    out->dopUnc = c.oscUnc + a->dopplerUnc;
    out->dopRate = a->dopplerRate;
    out->codeTime = pr;
    out->timeUnc = prUnc;
    out->flags.Set(TP_AIDPAR_AIDED);
    TP_LOG(167,
        "TpMeWinMgr::GetMeAidParams called for PRN %u at LMS time %.12f AidPRSec %.12f "
        "AidPRUncSec %.12f (%.12f %.12f) DopplerPpb %.12f DopplerUncPpb %.12f\n",
        svId, t, pr, prUnc, offset, unc, out->dop * 1e9, out->dopUnc * 1e9);
    return 1;
}

bool TpMeWinMgr::IsAidingGoodForTrack(uint16_t svId, double t, float chips, float ppb)
{
    const TpMeSatAid* a = m_satAidMgr.GetSatAid(svId, t);
    if (a == nullptr || !a->signals.IsSet(TP_SATAID_USABLE_A)
        || !a->signals.IsSet(TP_SATAID_USABLE_B)) {
        TP_LOG(167, "No Sat Aiding for %u at time %.12f\n", svId, t);
        return false;
    }
    TpMeClkAid c;
    GetClockAid(c, RoundMs(t));
    double offset = 0.0;
    double unc = 0.0;
    if (!ClockOffset(svId, c, &offset, &unc)) {
        TP_LOG(167, "Clk time offset not known precisely: SvId%u at time %.12f\n", svId, t);
        return false;
    }
    const double n = std::floor(unc * 1000.0);
    const double prUnc = n * 0.001 * a->doppler + (unc * 1000.0 - n) * 0.001 + a->rxTimeOffsetUncS;
    const double uncChips = prUnc * (IsGlns(svId) ? 511000.0 : 1023000.0);
    const double uncPpb = (c.oscUnc + a->dopplerUnc) * 1e9;
    const bool good = chips >= uncChips && ppb >= uncPpb;
    TP_LOG(167,
        "TpMeWinMgr::IsAidingGoodForTrack called for PRN %u at LMS time %.12f AidPRUncChips %.3f "
        "(%.3f) DopplerUncPpb %.3f (%.3f) %s\n",
        svId, t, uncChips, chips, uncPpb, ppb, good ? "GOOD" : "nope");
    return good;
}

int TpMeWinMgr::GetMeAcqWindow(
    uint16_t svId, TpMeAidParams* out, double t, const TpUtlSet& requestIn)
{
    TpUtlSet request(requestIn);
    if (t == 0.0 && m_msmtMgr != nullptr)
        t = m_msmtMgr->GetLatestMeasTimeMs();
    if (IsFactoryWindow())
        request.Reset(TP_ACQWIN_PREFER_AID);
    TP_LOG(143, "GetMeAcqWindow PRN %hu, dTargetTimeLms = %lf, flags = %08X\n",
        static_cast<unsigned short>(svId), t, static_cast<unsigned>(request.GetLowByte()));
    out->flags.ClearAll();
    out->aidDopUnc = DBL_MAX;
    const bool preferAidReq = request.IsSet(TP_ACQWIN_PREFER_AID);
    // The satellite's own measurement.
    TpMeasSv m;
    bool codeValid = false;
    bool measTimed = false;
    bool navSynced = false;
    if (m_msmtMgr != nullptr) {
        m.Assign(request.IsSet(TP_ACQWIN_HELD) && m_msmtMgr->HasHeldMeas(svId)
                ? m_msmtMgr->GetSigMeas(svId, t, false, true, false, false)
                : m_msmtMgr->GetSigMeas(svId, t, false, false, false, false));
        codeValid = m.flags.IsSet(TP_MEAS_CL) && m.propagationMs < 30000;
        measTimed = codeValid && (m.flags.IsSet(TP_MEAS_BL) || m.flags.IsSet(TP_MEAS_SL));
        navSynced = m_msmtMgr->IsNavSynced(svId);
    }
    const TpMeSatAid* a = m_satAidMgr.GetSatAid(svId, t);
    TpMeClkAid c;
    GetClockAid(c, RoundMs(t));
    double timeUnc = DBL_MAX;
    double rxTime = 0.0;
    double dop = 0.0;
    double dopUnc = DBL_MAX;
    bool preferAid = false;
    bool epochOk = false;
    bool bitOk = false;
    const bool glns = IsGlns(svId);
    if (a != nullptr) {
        double o;
        double u;
        if (c.flags.IsSet(TP_CLK_GPS_BIT)) {
            o = c.gpsBias;
            u = c.gpsUnc;
            if (glns && c.flags.IsSet(TP_CLK_GLNS_BIT)) {
                o = c.glnsBias;
                u = c.glnsUnc;
            }
        } else if (c.flags.IsSet(TP_CLK_GLNS_BIT)) {
            o = c.glnsBias;
            u = glns ? c.glnsUnc : 0.01;
        } else {
            o = glns ? c.glnsBias : c.gpsBias;
            u = glns ? c.glnsUnc : c.gpsUnc;
        }
        u = std::fmin(u, 1.0);
        timeUnc = u + a->rxTimeOffsetUncS;
        rxTime = o + a->rxTimeOffsetS + t / 1000.0;
        double f = c.oscOffset;
        if (request.IsSet(TP_ACQWIN_MONITOR_FREQ) && m_clkRateMon.Status().currFreq != 0.0)
            f = m_clkRateMon.Status().currFreq;
        dop = a->doppler - f;
        dopUnc = c.oscUnc + a->dopplerUnc;
        out->aidDopUnc = a->dopplerUnc;
        if (preferAidReq) {
            preferAid = true;
            dopUnc = std::fmax(dopUnc, 6e-9);
        } else {
            const uint32_t cls = m_userDynamic.State();
            if (cls > 3)
                TpLog::AssertFailed(kModule, __LINE__);
            preferAid = (m.dopErr >= 1e-8 && m.dopErr > dopUnc) || !m.flags.IsSet(TP_MEAS_CL)
                || ((cls == TP_UD_TRAIN || cls == TP_UD_FLYING) && m.propagationMs > 5000);
        }
        const double epochLimit = glns ? kGlnsEpochLimit : kGpsEpochLimit;
        epochOk = (!codeValid || preferAidReq) && timeUnc < epochLimit
            && c.flags.IsSet(glns ? TP_CLK_GLNS_SEP : TP_CLK_GPS_SEP);
        bitOk = (preferAidReq || !measTimed) && timeUnc < 0.001
            && (c.flags.IsSet(TP_CLK_GLNS_BIT) || c.flags.IsSet(TP_CLK_GPS_BIT))
            && (IsFactoryWindow() || c.flags.IsSet(TP_CLK_GLNS_SEP)
                || c.flags.IsSet(TP_CLK_GPS_SEP));
        out->dopRate = a->signals.IsSet(TP_SATAID_DOP_RATE) ? a->dopplerRate : 0.0;
    } else {
        if (c.flags.IsSet(TP_CLK_OSC)) {
            dop = -c.oscOffset;
            dopUnc = c.oscUnc;
            out->aidDopUnc = c.oscUnc;
            preferAid = !m.flags.IsSet(TP_MEAS_CL);
        }
        out->dopRate = 0.0;
        if (preferAidReq)
            return 0;
    }
    if (preferAid) {
        out->flags.Set(TP_AIDPAR_AID_DOP);
        out->dop = dop;
        out->dopUnc = dopUnc;
    } else {
        out->dopUnc = m.dopErr;
        if (m.dopErr <= 5e-6) {
            out->dop = m.dop;
        } else {
            out->dop = (c.flags.IsSet(TP_CLK_OSC) && c.oscUnc <= 5e-7) ? -c.oscOffset : 0.0;
            out->dopUnc = DBL_MAX;
        }
    }
    // Measured reference time of the satellite (its code peak at its measurement time).
    const double refTime = m.rstBias;
    double x = 0.0;
    double uOut = DBL_MAX;
    if (epochOk && bitOk) {
        out->flags.Set(TP_AIDPAR_BIT_TIME);
        x = TpMeTimeMod20ms(rxTime, false);
        uOut = timeUnc;
        out->bitAligned = 1;
    } else if (epochOk) {
        x = TpMeTimeMod1ms(rxTime, false);
        uOut = timeUnc;
    } else if (codeValid && measTimed) {
        out->flags.Set(TP_AIDPAR_CODE_MEAS);
        out->flags.Set(TP_AIDPAR_BIT_TIME);
        if (navSynced)
            out->flags.Set(TP_AIDPAR_NAV);
        x = TpMeTimeMod20ms(refTime, true);
        uOut = m.rstBiasErr;
    } else if (codeValid && bitOk) {
        out->flags.Set(TP_AIDPAR_BIT_TIME);
        const double sub = TpMeTimeMod1ms(refTime, true);
        const double rxBit = TpMeTimeMod20ms(rxTime, true);
        const double whole = std::floor(rxBit * 1000.0) / 1000.0;
        x = sub + whole;
        const double rxSub = rxBit - whole;
        if (sub - rxSub > 0.0005)
            x -= 0.001;
        else if (rxSub - sub > 0.0005)
            x += 0.001;
        uOut = m.rstBiasErr;
    } else if (codeValid) {
        x = TpMeTimeMod1ms(refTime, true);
        uOut = m.rstBiasErr;
    }
    out->timeUnc = uOut;
    if (m.flags.IsSet(TP_MEAS_SS)) {
        out->flags.Set(TP_AIDPAR_SS);
        out->ss = m.ss;
    } else {
        out->ss = -180.0f;
    }
    double p = TpMeTimeMod20ms(x, false);
    if (out->flags.IsSet(TP_AIDPAR_BIT_TIME)) {
        if (p >= 0.01)
            p -= 0.02;
        else if (p <= -0.01)
            p += 0.02;
    }
    out->codeTime = t / 1000.0 - p * (1.0 - out->dop);
    if (out->codeTime < 0.0)
        out->codeTime += 1.0;
    TP_LOG(78, "<MeWinMgrFIN%i> <TmLms%lu> <RxSysTmS%6.12g, %g> <Dop%g, %g> <SS%g>\n", svId,
        static_cast<unsigned long>(t), out->codeTime,
        out->timeUnc >= DBL_MAX ? 9999999.0 : out->timeUnc, out->dop,
        out->dopUnc >= DBL_MAX ? 9999999.0 : out->dopUnc, out->ss);
    return a != nullptr ? 1 : 0;
}
