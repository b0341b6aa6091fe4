// Receiver time from the decoded times of week: while the time is not known to a few
// milliseconds, the whole-millisecond time error (dts) is set from the transmit times of the
// satellites whose time of week is known, each giving a candidate with the nominal travel time;
// candidates that disagree with their median by more than 13 ms are dropped.
#include <algorithm>
#include <cmath>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlMath.h"
#include "tppe_kf.h"

namespace {

constexpr double kHalfWeekMs = 302400000.0;

// a - b brought into (-pi, pi].
double AngleDiff(double a, double b)
{
    double d = std::fmod(a - b, 2.0 * TP_PI);
    if (d > TP_PI)
        d -= 2.0 * TP_PI;
    else if (d <= -TP_PI)
        d += 2.0 * TP_PI;
    return d;
}
constexpr double kWeekMs = 604800000.0;

double NominalTravelMs(uint16_t id)
{
    if (IsSbasSv(id))
        return 125.0;
    if (IsGlonassSv(id))
        return 73.0;
    return IsQzssSv(id) ? 129.0 : 77.0;
}

} // namespace

bool TpPeKF::TrimDtsOutliers(double* sorted, int* n)
{
    const int k = *n;
    if (k < 1)
        return false;
    const double median = (k % 2 == 1) ? sorted[k / 2] : 0.5 * (sorted[k / 2 - 1] + sorted[k / 2]);
    if (sorted[k - 1] - median > 13.0) {
        --*n; // the largest goes
        return false;
    }
    if (median - sorted[0] > 13.0) {
        for (int i = 1; i < k; ++i)
            sorted[i - 1] = sorted[i];
        --*n;
        return false;
    }
    return true;
}

bool TpPeKF::CombineDtsCandidates(int n, double* candidates, int32_t* dts)
{
    if (n < 1)
        return false;
    if (n == 1) {
        const int32_t d = TpRound(candidates[0]);
        if (status_.IsSet(3) && st_.fixCount > 0) {
            const double diff = static_cast<double>(d - st_.dtsMs);
            if (diff * diff > st_.P.At(7, 7) * 1000000.0 * 36.0)
                return false;
        }
        *dts = d;
        return true;
    }
    std::sort(candidates, candidates + n);
    int left = n;
    while (!TrimDtsOutliers(candidates, &left)) {
        if (left < 2)
            return false;
    }
    if (left < 2)
        return false;
    // The consistent candidates agree within a few milliseconds: their mean.
    double sum = 0.0;
    for (int i = 0; i < left; ++i)
        sum += candidates[i];
    *dts = TpRound(sum / left);
    return true;
}

void TpPeKF::SetDtsFromTow(TpUtlSet* tow)
{
    if (tow == nullptr || !tow->Any() || timeMgr_ == nullptr || msmt_ == nullptr
        || timeMgr_->GetUncertaintyUs() == TpPeTimeManager::kUnknown || !timeMgr_->IsTimeKnown())
        return;
    const uint32_t lms = msmt_->GetTimeLms();
    TpGpsTime g;
    timeMgr_->LmsToGpsTime(lms, &g, true);
    // GLONASS times of day would need the GLONASS time: those satellites leave the set.
    double largest = -1.0;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!tow->IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr || IsGlonassSv(id)) {
            tow->Reset(id);
            continue;
        }
        largest = std::max(largest, meas->rstBias);
    }
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (tow->IsSet(id) && msmt_->GetMeas(id, false)->rstBias < largest - 0.025) {
            tow->Reset(id);
            TP_LOG(99, "<SKFNAV> TOW outlier  SvId:%d\n", static_cast<int>(id));
        }
    }
    auto wrap = [](double c) {
        if (c > kHalfWeekMs)
            return c - kWeekMs;
        if (c < -kHalfWeekMs)
            return c + kWeekMs;
        return c;
    };
    double cand[kSvCount];
    int n = 0;
    uint32_t sigmaUs = 12000u;
    // A running filter knows where it is: each satellite's travel time from its orbit and the
    // reference position, its clock, and the receiver's sub-millisecond clock bias give the
    // time error to a few microseconds.
    if (status_.IsSet(3) && sat_ != nullptr) {
        TpEcef r;
        TpLlaToEcef(r, st_.ref);
        const uint32_t rxLms = lms - static_cast<uint32_t>(st_.dtsMs);
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            if (!tow->IsSet(id))
                continue;
            double transit = NominalTravelMs(id) * 0.001;
            double rho = 0.0;
            TpPeKfSatState s;
            bool ok = false;
            // The nominal travel time first, then the one of the computed range.
            for (int pass = 0; pass < 2; ++pass) {
                ok = sat_->GetSatState(id, rxLms, transit, &s);
                if (!ok)
                    break;
                const double d[3] = {s.pos[0] - r.x, s.pos[1] - r.y, s.pos[2] - r.z};
                rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                transit = rho / TP_LIGHT;
            }
            const double tx = msmt_->GetMeas(id, false)->rstBias;
            const double c = static_cast<double>(g.towMs) - st_.clkAcc / TP_LIGHT_MS
                - 1000.0 * (tx - s.clkBias) - rho / TP_LIGHT_MS;
            if (ok && std::isfinite(c))
                cand[n++] = wrap(c);
        }
        sigmaUs = st_.sol.posErr > 400.0 ? 10u : 1u;
    }
    if (n == 0) {
        sigmaUs = 12000u;
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            if (!tow->IsSet(id))
                continue;
            const double tx = msmt_->GetMeas(id, false)->rstBias;
            cand[n++] = wrap(
                static_cast<double>(g.towMs) - std::floor(1000.0 * tx) - NominalTravelMs(id));
        }
    }
    int32_t dts = 0;
    if (!CombineDtsCandidates(n, cand, &dts))
        return;
    st_.dtsMs = dts;
    towDtsMs_ = dts;
    st_.timeUncUs = sigmaUs;
    towUncUs_ = sigmaUs;
    TP_LOG(103, "<SKFNAV> Set dts from Tow, bc %5.3fms, dts %5.3fs, sigma %5.3fms, towSvIds: ",
        st_.clkAcc / TP_LIGHT_MS, dts * 0.001, sigmaUs * 0.001);
    for (uint16_t id = 1; id <= kSvCount; ++id)
        if (tow->IsSet(id))
            TP_LOG(103, "%d ", static_cast<int>(id));
    TP_LOG(103, "\n");
}

bool TpPeKF::UpdateTimeFromTow()
{
    if (timeMgr_ == nullptr || msmt_ == nullptr)
        return false;
    const uint32_t mgrUnc = timeMgr_->IsTimeKnown() ? timeMgr_->GetUncertaintyUs() : 0xFFFFFFFFu;
    if (mgrUnc < st_.timeUncUs) {
        st_.dtsMs = 0;
        st_.timeUncUs = mgrUnc;
    }
    // Satellites whose time of week is known this epoch.
    TpUtlSet tow;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas != nullptr && meas->flags.IsSet(4) && meas->flags.IsSet(5)
            && (meas->flags.IsSet(2) || meas->flags.IsSet(3)))
            tow.Set(id);
    }
    // Coarse time, or a running filter still unsure of its time error.
    const bool loose = st_.timeUncUs > 11999u || (status_.IsSet(3) && st_.P.At(7, 7) > 1e-8);
    if (tow.Any() && loose)
        SetDtsFromTow(&tow);
    timeValid_ = st_.timeUncUs < 60000000u ? 1 : 0;
    return timeValid_ != 0;
}

// ---- accuracy mask, dynamics mode and jump check ----

int TpPeKF::CountLastingEphSats(const TpUtlSet& svs) const
{
    if (sat_ == nullptr)
        return 0;
    // GPS and QZSS with a verified ephemeris usable two hours ahead, and SBAS GEOs whose
    // navigation message still has time left; GLONASS does not count.
    int n = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id)
        if (svs.IsSet(id) && (id <= 51 || IsQzssSv(id)) && sat_->HasLastingEph(id))
            ++n;
    return n;
}

int32_t TpPeKF::GetDynamicAccyMask(int32_t currentMask, uint32_t elapsedMs, uint32_t fixCount)
{
    int32_t base = 50;
    if (tightConverge_ == 0) {
        base = 100;
        TP_LOG(103, "GetDynamicAccyMask: tight flag, %d\n", static_cast<int>(tightConverge_));
    }
    if (fixCount > 0) {
        int32_t mask = 50;
        const TpPeKfSolution& g = st_.lastGood;
        if (accepted_.Any()) {
            mask = base;
        } else if (trackStored_ != 0 && g.velValid != 0
            && std::fabs(AngleDiff(g.track, trackHeading_)) > 0.087266) {
            // Without ranges this epoch: a turning receiver is held to a tighter mask.
            mask = 30;
        }
        // In a tunnel the first fixes out of it are let through at the tunnel mask. (A terrain
        // altitude would hold the height instead; this engine has no terrain table.)
        if (inTunnel_ != 0 && currentMask < tunnelMask_) {
            TP_LOG(103, "GetDynamicAccyMask: tunnel flag, %d\n", static_cast<int>(inTunnel_));
            return tunnelMask_;
        }
        return mask;
    }
    const int n = CountLastingEphSats(st_.prUsed);
    if (n <= 2 || elapsedMs <= 18000u)
        return base;
    TP_LOG(103, "<SKFNAV> VLM %d recent BE\n", n);
    return 400;
}

bool TpPeKF::isPosJumpDetected(double* jump)
{
    double limit = 100.0;
    if (dynModel_ == 0)
        limit = 30.0;
    else if (st_.sol.velValid != 0 && st_.sol.speed < 1.0)
        limit = 50.0;
    // Against the position the estimate check last stored as checked (none yet: no jump).
    const double d = prevCheckedValid_ != 0 ? TpGeoDistance(prevChecked_, st_.ref) : 0.0;
    if (jump != nullptr)
        *jump = d;
    if (d > limit) {
        TP_LOG(99, "<SKFNAV> isPosJumpDetected large jump:%.1fm limit %.1fm\n", d, limit);
        return true;
    }
    return false;
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpPeKF::ToggleStrongDopplersOnly()
{
    strongDopplersOnly_ = strongDopplersOnly_ != 0 ? 0 : 1;
    TP_LOG(103, "<SKFNAV> bStrongDopplersOnly chged to %s!\n",
        strongDopplersOnly_ != 0 ? "true" : "false");
}
