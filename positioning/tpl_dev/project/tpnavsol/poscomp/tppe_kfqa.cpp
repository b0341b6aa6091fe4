// Quality assurance of the navigation filter: screening of each pseudorange residual before it
// enters the update (with whole-millisecond error detection), posterior residuals of the used
// satellites after the update with the residual-level alarm, isolation of the satellite that
// explains a failed test, and the estimated position error of the solution.
#include <cmath>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlMath.h"
#include "tppe_kf.h"
#include "tppe_kfrti.h"

bool TpPeKF::CheckIntegerMsError(TpPeKfMsmt& m, const double* residual)
{
    if (m.kind != TP_KF_MSMT_PR || screening_ == 0 || st_.fixCount == 0)
        return false;
    if (std::fabs(std::fabs(*residual) - TP_LIGHT_MS) >= 3000.0)
        return false;
    m.enabled = 0;
    if (msmt_ != nullptr) {
        TpPeSvRecord& rec = msmt_->GetSvRecord(static_cast<uint16_t>(m.svId));
        rec.set.Reset(2);
        rec.index1 = -1;
    }
    sv_[m.svId - 1].offsetValid = 0;
    TP_LOG(103, "<SKFNAV> Polaroid found integer error SvId: %d\n", m.svId);
    return true;
}

void TpPeKF::OnSuspectDetected(uint16_t svId, double absResidual)
{
    if (absResidual > 400.0) {
        // GLONASS channels land on the orbital slot they carry now.
        if (health_ != nullptr)
            health_->OnDetectedSvId(svId, timeMgr_ != nullptr ? timeMgr_->GetCurrentLms() : 0);
        TP_LOG(103, "<SKFNAV> OnSuspectDetected Svid: %d (resid:%d)\n", svId,
            static_cast<int>(absResidual));
    }
}

void TpPeKF::Polaroid(double* residual, TpPeKfMsmt& m, int prApplied, int /*rrApplied*/)
{
    if (m.kind != TP_KF_MSMT_PR)
        return;
    screenedEpoch_ = 0;
    if (screening_ == 0 || st_.fixCount == 0 || st_.fixCount == reinitCount_)
        return;
    if (CheckIntegerMsError(m, residual))
        return;
    // Altitude check: a filter far off the altitude reference is not fit to judge ranges; a
    // moderate disagreement of a settled filter widens the thresholds instead.
    bool relax = false;
    double refAlt = 0.0;
    double refSigma = 0.0;
    TpPeKfPrediction here;
    if (Prediction(st_.x, CALLING_FROMKF, &here)
        && AltReferenceAt(here.lla.lat, here.lla.lon, &refAlt, &refSigma)) {
        const double d = TpRound(std::fabs(here.lla.hgt - refAlt));
        const double limit = 2.0 * refSigma > 50.0 ? 2.0 * refSigma : 50.0;
        const double limit2 = st_.fixCount > 30 ? 2.0 * limit : limit;
        if (d > limit2) {
            if (altRelaxAllowed_ != 0)
                TP_LOG(
                    103, "<SKFNAV> Polaroid disabled |KF alt - altAsstFromCityFine| = %1.0fm\n", d);
            altRelaxAllowed_ = 0;
            return;
        }
        if (d > limit && altRelaxAllowed_ != 0 && st_.fixCount >= 31) {
            TP_LOG(103,
                "<SKFNAV> Polaroid relaxed due to poor altitude |KF alt - altAsstFromCityFine| = "
                "%1.0fm\n",
                d);
            relax = true;
        }
    }
    const uint32_t lms = st_.epochLms;
    // Loose screening after a gap in fixes until a few fixes with enough satellites passed.
    // (Tight position and clock together would keep it strict, but the position is never tight
    // here: no external location enters this filter.)
    int recent = 0;
    for (const SvWork& w : sv_)
        if (w.lastMsmtLms != 0 && lms - w.lastMsmtLms <= 3000)
            ++recent;
    if (lms - lastFixLms_ > 5000) {
        screenResetCount_ = st_.fixCount;
        TP_LOG(103, "<SKFNAV> Polaroid reset. no fix for %3.1fs\n", (lms - lastFixLms_) * 0.001);
    } else if (lms - lastFullFixLms_ > 3000) {
        screenResetCount_ = st_.fixCount;
        TP_LOG(103, "<SKFNAV> Polaroid reset, no fully determined fix for %3.1fs\n",
            (lms - lastFullFixLms_) * 0.001);
    }
    const bool loose = !(st_.fixCount - screenResetCount_ > 4 && recent > 3);
    double T;
    if (prApplied <= 3)
        T = 100.0;
    else if (prApplied == 4)
        T = 40.0;
    else if (mpFlag_ != 0)
        T = 30.0;
    else
        T = prApplied <= 5 ? 20.0 : 10.0;
    double S = 100.0;
    double V = 10000.0;
    if (loose) {
        T = 400.0;
        S = 400.0;
        V = 160000.0;
        // Right after the first fix the 3-sigma test stays strict.
        if (st_.fixCount <= 4)
            S = 100.0;
    }
    if (relax) {
        S = std::trunc(S * 1.5);
        T = std::trunc(T * 1.5);
        V *= 2.25;
    }
    const double pm0 = st_.P.At(0, 0) + st_.P.At(2, 2) + st_.P.At(4, 4) + st_.P.At(6, 6);
    const double pm = pm0 > estErr_ * estErr_ ? pm0 : estErr_ * estErr_;
    const double r = *residual;
    bool remove = false;
    if (pm < V) {
        bool marked = false;
        if (r * r > 9.0 * pm) {
            if (std::fabs(r) > S) {
                marked = true;
                if (std::fabs(r) > 1000.0)
                    over1000_.Set(static_cast<uint32_t>(m.svId));
            }
            // A strong signal seen on another satellite's code: a cross-correlation suspect.
            if (msmt_ != nullptr && m.enabled != 0 && std::fabs(r) > 400.0
                && msmt_->GetSvRecord(static_cast<uint16_t>(m.svId)).set.IsSet(11)) {
                xcorr_.Set(static_cast<uint32_t>(m.svId));
                TP_LOG(103, "<SKFNAV>Polaroid Rmv SvId for Cross Correlation Suspect %2d, %0.f\n",
                    m.svId, r);
                marked = true;
            }
        }
        remove = marked || (r > T && dynModel_ != 2);
    }
    if (remove) {
        m.enabled = 0;
        removedAny_ = 1;
        if (std::fabs(r) > largestRemoved_)
            largestRemoved_ = std::fabs(r);
        removed_.Set(static_cast<uint32_t>(m.svId));
        if (msmt_ != nullptr)
            msmt_->GetSvRecord(static_cast<uint16_t>(m.svId)).set.Reset(2);
        OnSuspectDetected(static_cast<uint16_t>(m.svId), std::fabs(r));
        TP_LOG(103, "<SKFNAV>Polaroid Rmv SvId %2d, %.0f\n", m.svId, r);
    }
    altRelaxAllowed_ = 1;
    screenedEpoch_ = 1;
}

void TpPeKF::CheckIntegrity(TpPeKfMsmt* list, int n)
{
    // A posterior residual this many sigmas out (and beyond 15 m) marks a faulty range: with
    // six or more ranges the worst is isolated; with fewer the fix is withheld, which asks for
    // more evidence since nothing is left to report.
    constexpr double kIsolateNorm = 4.5;
    constexpr double kWithholdNorm = 6.0;
    // Posterior residuals of the pseudoranges that entered the update.
    double worstNorm = 0.0;
    double worstResid = 0.0;
    int worst = -1;
    double sum = 0.0;
    double sumSq = 0.0;
    double sumNormSq = 0.0;
    double largest = 0.0;
    int count = 0;
    TpPeKfZrhOpts o;
    for (int i = 0; i < n; ++i) {
        TpPeKfMsmt& m = list[i];
        if (m.kind != TP_KF_MSMT_PR || m.enabled == 0
            || !st_.prUsed.IsSet(static_cast<uint32_t>(m.svId)))
            continue;
        if (computeZRH(st_.x, list, 1, i, o, H_, meas_, pred_, var_, nullptr) != 0)
            continue;
        const double r = meas_.v[0] - pred_.v[0];
        const double sig2 = m.sigma * m.sigma + 4.0;
        const double norm = std::fabs(r) / std::sqrt(sig2);
        sum += r;
        sumSq += r * r;
        sumNormSq += r * r / sig2;
        if (std::fabs(r) > largest)
            largest = std::fabs(r);
        if (norm > worstNorm) {
            worstNorm = norm;
            worst = i;
            worstResid = r;
        }
        ++count;
    }
    raimAlarm_ = 0;
    isolatedSv_ = 0;
    postRms_ = count > 0 ? std::sqrt(sumSq / count) : 0.0;
    if (count < 1) {
        raimAlarm_ = 2;
    } else {
        const double mean = std::fabs(sum / count);
        if (mean > 100.0 || largest > 200.0) {
            raimAlarm_ = 1;
            TP_LOG(99, "TP009 KF Large residuals, est pos err %.0f m\n", largest);
        }
        // With redundancy, a residual far beyond its noise points at one faulty satellite.
        if (count >= 6 && worst >= 0 && worstNorm > kIsolateNorm && largest > 15.0) {
            raimAlarm_ = 1;
            isolatedSv_ = list[worst].svId;
            removed_.Set(static_cast<uint32_t>(list[worst].svId));
            TP_LOG(
                103, "<SKFNAV> KFRAIM isolates SvId %d resid %.1f\n", list[worst].svId, worstResid);
            // A satellite found faulty here stays on probation: the next epochs pack it last
            // and leave it out while enough others remain.
            const TpMeasSv* meas = msmt_ != nullptr
                ? msmt_->GetMeas(static_cast<uint16_t>(list[worst].svId), false)
                : nullptr;
            if (meas != nullptr)
                AddProbationEntry(*meas, worstResid, st_.epochLms);
        } else if (worst >= 0 && worstNorm > kWithholdNorm && largest > 15.0) {
            // The residuals disagree and there are too few to tell which range is wrong: the
            // solution cannot be trusted.
            raimAlarm_ = 1;
            TP_LOG(
                103, "<SKFNAV> KFRAIM inconsistent with %d prns, resid %.1f\n", count, worstResid);
        }
    }
    // Estimated position error: the filter's horizontal sigma, widened when the residuals are
    // larger than their noise.
    double sigmaH = std::sqrt(st_.P.At(0, 0) + st_.P.At(2, 2));
    if (count > 4) {
        const double ratio = std::sqrt(sumNormSq / (count - 4));
        if (ratio > 1.0)
            sigmaH *= ratio;
    }
    estErr_ = sigmaH;
    screening_ = raimAlarm_ == 0 ? 1 : 0;
    raimLargest_ = largest;
    UpdateP();
}
