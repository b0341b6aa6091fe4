// How the position manager grades a new solution and adjusts the filter for the next cycle: the
// confidence of the fix, the position-source word, the usable and accurate flags, the widening
// of the position covariance for poor geometry or large residuals with the floors on the drift
// and down variances, and the scalar estimate of each GLONASS frequency channel's
// inter-channel bias.
#include <cmath>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "tppe_kf.h"

// Grades by degrees of freedom: 4 or more give 3 when tightConverge_ is set and 2 otherwise, 2 or
// 3 give 2, 0 or 1 give 1. A nonzero confState_ turns everything below 2 into 0, negative counts
// included.
int8_t TpPeKF::GetConfidence()
{
    const int n = static_cast<int8_t>(GetNdof());
    TP_LOG(103, "<SKFNAV> CONF: ndof %d state %d, Pr %d cLoc %d cAl %d fn %d\n", n,
        static_cast<int>(confState_), static_cast<int>(tally_.pr), static_cast<int>(tally_.extLoc),
        static_cast<int>(tally_.altUsable), static_cast<int>(st_.fixCount));
    int8_t result = 0;
    if (n <= 1 && confState_ != 0) {
        TP_LOG(103, "<SKFNAV> CONF: ndof %d < 2 state %d. Set Unknown\n", n,
            static_cast<int>(confState_));
        result = 0;
    } else if (n >= 4) {
        result = tightConverge_ != 0 ? 3 : 2;
    } else if (n >= 2) {
        result = 2;
    } else if (n >= 0) {
        result = 1;
    } else {
        TP_LOG(103, "<SKFNAV> CONF neg: ndof %d\n", n);
        // With negative degrees of freedom the fix still earns 1, provided it was made in this
        // very epoch, is valid and used no external location.
        const bool fixedNow = st_.fixCount > 0 && lastFixLms_ == st_.epochLms;
        result = (fixedNow && st_.sol.valid != 0 && extLocUsed_ == 0) ? 1 : 0;
    }
    return result;
}

// Returns 1 when there is no objection and 0 when the location must not be used. The 0 case also
// sets useFlags_ to 2, the value GetPosSource reads as released. The measurements are counted
// again first, because GetNdof is to judge the current epoch.
int TpPeKF::CheckExtLocQa()
{
    // A trusted location (source 1 or 2) after fixes, while the last solution is not usable:
    // it stands in for the satellites only when the epoch has degrees of freedom for it.
    const int32_t source = dr_.GetLocation().source;
    if (!dr_.IsLocationValid() || st_.fixCount == 0 || st_.sol.valid != 0
        || (source != 1 && source != 2))
        return 1;
    CountMeasurements(true);
    const int n = GetNdof();
    if (n >= 1)
        return 1;
    useFlags_ = 2;
    posSourceKind_ = 2;
    TP_LOG(103, "<SKFNAV> QA: do not use ExtLoc with conf %d because of ndof %d\n",
        static_cast<int>(confState_), n);
    return 0;
}

// Builds a bit word: 1 or 2 for ranges below or at the minimum, 4 for a location in use, 8 or 16
// for an accepted altitude that was or was not used, 0x10000 and 0x8000 for source states 2 and 4.
// With aiding active, five pseudoranges against a minimum of four, a used altitude and flags 1,
// the word is 2 + 8 + 4 = 14.
uint32_t TpPeKF::GetPosSource(bool forced)
{
    const bool extValid = dr_.IsLocationValid();
    const bool released = useFlags_ == 2;
    uint32_t result = (released && !extValid) ? 2u : 0u;
    if (forced) {
        if (!extValid && !released)
            return 0;
        // A location far older than the solution no longer speaks for it.
        const uint32_t t = st_.sol.fixLms;
        // The age is a signed difference, so a location newer than the solution passes. Solution
        // times up to 1000 ms skip the test.
        const uint32_t locLms = dr_.GetLocation().lms;
        if (!released && t > 1000u && static_cast<int32_t>(t - locLms) > 1000)
            return 0;
        SetPosSourceState(2);
        return 0x10000u;
    }
    if (updateDone_ == 0)
        return 0;
    const bool aiding = dr_.IsActive();
    const bool measured = msmt_ != nullptr && msmt_->GetMeasuredSet().Any();
    if (measured && (tally_.pr > 0 || tally_.rr > 0 || tally_.fineTime > 0)
        && (!aiding || locOnly_ == 0)) {
        // With the aiding active the ranges are judged against the first-fix minimum.
        const int n = aiding ? minPrFirstFix_ : GetMinMeasCount();
        result |= st_.sol.prCount < n ? 1u : 2u;
    }
    if (!aiding)
        return result;
    const TpPeDr::Value& alt = dr_.Altitude();
    if (alt.accepted != 0 && tally_.altUsable > 0)
        result |= alt.used != 0 ? 8u : 16u;
    if (st_.fixCount == 1 && (posSourceKind_ == 1 || useFlags_ == 0))
        useFlags_ = static_cast<uint8_t>(posSourceKind_);
    // The word reports the flags as they stand before an external location in use sets them.
    const uint8_t flags = useFlags_;
    if (extLocUsed_ != 0 && tally_.extLoc > 0)
        useFlags_ = 1;
    TP_LOG(103, "<SKFNAV> PosSrc: UseFlags 0x%x, packed %d cLoc %d\n",
        static_cast<unsigned>(useFlags_), static_cast<int>(extLocUsed_),
        static_cast<int>(tally_.extLoc));
    if (flags == 2) {
        SetPosSourceState(2);
        result += 0x10000u;
    } else if (flags == 4) {
        SetPosSourceState(4);
        result += 0x8000u;
    } else if (flags == 1) {
        SetPosSourceState(1);
        useFlags_ = 1;
        result |= 4u;
    }
    return result;
}

// A NaN or infinity in any listed value makes the solution invalid, whatever the error estimates
// say. Accurate is a stricter grade of valid: a position error of 300 m gives valid alone, one of
// 40 m gives both.
void TpPeKF::UpdateSolutionFlags()
{
    TpPeKfSolution& s = st_.sol;
    const bool finite = std::isfinite(s.lat) && std::isfinite(s.lon) && std::isfinite(s.hgt)
        && std::isfinite(s.speed) && std::isfinite(s.varNorth) && std::isfinite(s.varEast)
        && std::isfinite(s.posErr);
    // A location-only epoch stands on the dead-reckoning location it packed.
    const bool located = locOnly_ != 0 && extLocPacked_ != 0;
    // Without used pseudoranges a small posErr is not enough, since it may merely be carried over;
    // a packed location in a location-only epoch can take their place.
    const bool byRanges = s.posErr <= 400.0 && raimAlarm_ != 1 && (s.prUsed.Any() || located);
    // Or the external speed and heading held a position known to 400 m.
    const bool byMotion = IsExtSpeedHeadingOk() && std::sqrt(s.varNorth + s.varEast) <= 400.0;
    s.valid = (updateDone_ != 0 && finite && (byRanges || byMotion)) ? 1 : 0;
    s.accurate = (s.valid != 0 && s.posErr <= 50.0) ? 1 : 0;
}

// Finds the position sigma that the residuals and the geometry justify and scales the covariance
// up to it, never down. With raimLargest_ 40, HDOP 3 and factor 5, sigma is the larger of 20 and
// 15; against a filter sigma of 8 the scale f is 2.5 and the position variances grow by 6.25.
void TpPeKF::UpdateP()
{
    double sigma = 0.5 * raimLargest_;
    // Without used pseudoranges the 99 stays in force, so the factor 5 alone already asks for 495
    // m.
    double hdop = 99.0;
    double vdop = 99.0;
    double pdop = 99.0;
    if (st_.prUsed.Any())
        ComputeDops(st_.prUsed, &hdop, &vdop, &pdop);
    if (tightConverge_ == 0) {
        double alt = 0.0;
        double altSigma = 0.0;
        const bool check = mpFlag_ != 0
            || (st_.fixCount == 0 && hdop > 2.0 && !IgnoreRomAlm()
                && AltReferenceAt(st_.ref.lat, st_.ref.lon, &alt, &altSigma));
        double a = 5.0;
        if (check) {
            int n = 0;
            int w = 0;
            for (uint16_t id = 1; id <= kSvCount; ++id) {
                if (!st_.prUsed.IsSet(id))
                    continue;
                ++n;
                const TpMeasSv* meas = msmt_ != nullptr ? msmt_->GetMeas(id, false) : nullptr;
                w += (meas != nullptr && static_cast<int16_t>(meas->ss) < -152) ? 1 : 0;
            }
            // The largest factor needs both poor geometry and many weak signals: 4 weak out of 9
            // is 0.44 and passes, 3 out of 9 does not.
            if (n > 0 && hdop > 5.0 && static_cast<double>(w) / n > 0.4) {
                a = 30.0;
                TP_LOG(103,
                    "<SKFNAV> UpdateP: mp %d fms %5.1f dop %5.1f. cNumWeakPr %d (%d) sigma "
                    "%5.1f\n",
                    static_cast<int>(mpFlag_), static_cast<double>(st_.fixCount), hdop, w, n,
                    sigma);
            } else {
                a = 10.0;
            }
        }
        if (hdop * a > sigma)
            sigma = hdop * a;
    }
    // North, east, clock bias and down: the clock bias counts in the sum too, as it absorbs range
    // errors together with the position.
    const int kStates[4] = {0, 2, 4, 6};
    double sum = 0.0;
    for (int i : kStates)
        sum += st_.P.At(i, i);
    double e = std::sqrt(sum > 0.0 ? sum : 0.0);
    if (e < 1.0)
        e = 1.0;
    if (sigma > e) {
        const double f = sigma / e;
        // Scaling rows and then columns keeps the matrix symmetric and its correlations unchanged.
        // Terms between two of these states get f twice, terms with a velocity, drift or time
        // state get it once.
        for (int i : kStates)
            for (int j = 0; j < 8; ++j)
                st_.P.At(i, j) *= f;
        for (int j : kStates)
            for (int i = 0; i < 8; ++i)
                st_.P.At(i, j) *= f;
        if (raimAlarm_ == 1)
            TP_LOG(103, "<SKFNAV> inflated P by %3.1f, Pxx=%1.0f^2, Pyy=%1.0f^2 \n", f,
                std::sqrt(st_.P.At(0, 0)), std::sqrt(st_.P.At(2, 2)));
    }
    // A drift sigma of about 0.12 m/s is the least allowed; a smaller variance would make the
    // filter nearly deaf to drift changes.
    if (st_.P.At(5, 5) < 0.014379999600350857)
        st_.P.At(5, 5) = 0.0143799996;
    if (st_.fixCount <= 9 && st_.P.At(6, 6) < 100.0)
        st_.P.At(6, 6) = 100.0;
}

// A scalar Kalman filter per channel. It runs on an epoch without a RAIM alarm and with at least
// five used pseudoranges from ids 1 to 51, so that position and clock rest on satellites without
// this bias.
void TpPeKF::UpdateGlnsIcBias()
{
    if (raimAlarm_ != 0 || !IsTimeValid())
        return;
    int gpsCount = 0;
    for (int i = 0; i < listCount_; ++i) {
        const TpPeKfMsmt& m = list_[i];
        if (m.kind == TP_KF_MSMT_PR && m.svId >= 1 && m.svId <= 51
            && st_.prUsed.IsSet(static_cast<uint32_t>(m.svId)))
            ++gpsCount;
    }
    if (gpsCount <= 4)
        return;
    TpGpsTime g;
    timeMgr_->LmsToGpsTime(st_.epochLms, &g, true);
    // Seconds on one continuous scale across weeks, so that the age of a stored bias is a plain
    // difference.
    const uint32_t now = g.week * 604800u + g.towMs / 1000u;
    const double q = icProcessNoise_;
    for (int i = 0; i < listCount_; ++i) {
        TpPeKfMsmt& m = list_[i];
        if (m.kind != TP_KF_MSMT_PR || !IsGlonassSv(m.svId)
            || !st_.prUsed.IsSet(static_cast<uint32_t>(m.svId)))
            continue;
        // The same index as svId - 59 + 7 in ComputePrRow; ids 52 to 65 map to 0 to 13.
        const int k = m.svId - 52;
        TpPeKfZrhOpts o;
        TpMatrix12 H;
        TpVector12 me;
        TpVector12 pr;
        TpVector12 va;
        if (computeZRH(st_.x, list_, listCount_, i, o, H, me, pr, va, nullptr) != 0)
            continue;
        // The prediction already contains the current bias, so dz is what the bias still lacks and
        // is added to it, not put in its place.
        const double dz = me.v[0] - pr.v[0];
        if (!std::isfinite(dz))
            continue;
        // The filter's own position and clock uncertainty counts as measurement noise here, which
        // keeps a poor solution from leaking into the bias.
        const double r
            = st_.P.At(0, 0) + st_.P.At(2, 2) + st_.P.At(4, 4) + st_.P.At(6, 6) + m.sigma * m.sigma;
        double& bias = st_.icBias[k];
        double& p = st_.icBiasVar[k];
        uint32_t storedT = 0;
        double storedBias = 0.0;
        double storedVar = 0.0;
        // The stored value is looked up while the channel has no update yet. Its variance grows by
        // q for each second of age and is taken when below the present one; the bias itself is
        // taken whenever the record is older than now.
        if (icBiasCount_[k] == 0 && icStore_ != nullptr
            && icStore_->Get(k, &storedT, &storedBias, &storedVar)) {
            if (storedT < now) {
                const double aged = storedVar + (now - storedT) * q;
                if (aged < p)
                    p = aged;
                bias = storedBias;
            }
            TP_LOG(103,
                "<SKFNAV> Glns icBias init from NvRam:  SvId:%d  idx:%d  delFct:%d  Dhw:%.2f  "
                "Phw:%.1f\n",
                static_cast<int>(m.svId), k, static_cast<int>(now - storedT), bias, p);
        }
        // With p = 2 after adding q and r = 98 the gain is 0.02: a dz of 5 m moves the bias by 0.1
        // m and p falls to 1.96.
        p += q;
        const double gain = p / (p + r);
        bias += gain * dz;
        p = (1.0 - gain) * p;
        // The floor keeps the gain above zero, so the bias can still follow slow changes.
        if (p < q)
            p = q;
        ++icBiasCount_[k];
        if (icStore_ != nullptr)
            icStore_->Put(k, now, bias, p);
        TP_LOG(135,
            "<SKFNAV> Glns icBias:  SvId:%d  idx:%d  Dhw:%.2f  Phw:%f  Khw:%f dz:%.2f  R:%.2f\n",
            static_cast<int>(m.svId), k, bias, p, gain, dz, r);
    }
}
