// Quality assurance of the navigation filter: screening of each pseudorange residual before it
// enters the update (with whole-millisecond error detection), posterior residuals of the used
// satellites after the update with the residual-level alarm, isolation of the satellite that
// explains a failed test, and the estimated position error of the solution.
#include <cmath>
#include <initializer_list>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeAsstMgr.h"
#include "TpPeEphRecord.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpSettings.h"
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

void TpPeKF::ReportBadPqy(uint16_t svId)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t number = 0;
    if (sat_ == nullptr || !TpSvIdToGnss(svId, &gnss, &number))
        return;
    sat_->MarkPqyBad(svId);
    const unsigned long id = sat_->GetPqyFileId();
    TP_LOG(99, "<SKFNAV> PQY QA alert! Bad PQY for sv (%d,%d). PQY id=%lu\n", gnss, number, id);
    TP_LOG(6, "Bad PQY for sv (%d,%d). PQY id=%lu\n", gnss, number, id);
}

void TpPeKF::OnSuspectDetected(uint16_t svId, double absResidual)
{
    if (absResidual > 400.0) {
        // A predicted orbit this far off is the prediction's fault: it is not used again.
        if (pqyDerived_.IsSet(svId))
            ReportBadPqy(svId);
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
    if (screenSwitch_ == 0)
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
    // A position held by a recent external location near the filter, both tight, and a tight
    // clock keep the screening strict whatever the gaps in fixes.
    const bool posTight = extLocPacked_ != 0 && IsExtLocRecent(lms) && !IsExtLocFar(50.0f, false)
        && st_.P.At(0, 0) + st_.P.At(2, 2) < 225.0;
    const bool clockTight = st_.P.At(4, 4) < 225.0;
    const bool tight = posTight && clockTight;
    // Otherwise loose screening after a gap in fixes until a few fixes with enough satellites
    // passed.
    bool loose = false;
    if (!tight) {
        int recent = 0;
        for (const SvWork& w : sv_)
            if (w.lastMsmtLms != 0 && lms - w.lastMsmtLms <= 3000)
                ++recent;
        if (lms - lastFixLms_ > 5000) {
            screenResetCount_ = st_.fixCount;
            TP_LOG(
                103, "<SKFNAV> Polaroid reset. no fix for %3.1fs\n", (lms - lastFixLms_) * 0.001);
        } else if (lms - lastFullFixLms_ > 3000) {
            screenResetCount_ = st_.fixCount;
            TP_LOG(103, "<SKFNAV> Polaroid reset, no fully determined fix for %3.1fs\n",
                (lms - lastFullFixLms_) * 0.001);
        }
        loose = !(st_.fixCount - screenResetCount_ > 4 && recent > 3);
    }
    double T;
    if (!tight && prApplied <= 3)
        T = 100.0;
    else if (!tight && prApplied == 4)
        T = 40.0;
    else if (mpFlag_ != 0)
        T = 30.0;
    else
        T = prApplied <= 5 ? 20.0 : 10.0;
    // A reset of the satellites in progress, like a loose screening, takes the wide thresholds,
    // tight or not.
    const bool resetActive = IsResetActive();
    double S = 100.0;
    double V = 10000.0;
    if (resetActive || loose) {
        T = 400.0;
        S = 400.0;
        V = 160000.0;
    }
    // Right after the first fix the 3-sigma test stays strict, unless a reset is in progress.
    if (firstFixSeen_ != 0 && st_.fixCount <= 4 && !resetActive)
        S = 100.0;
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

void TpPeKF::ComputePosteriorResids(const TpPeKfMsmt* list, int n)
{
    raimCount_ = 0;
    TpPeKfZrhOpts o;
    for (uint16_t id = 1; id <= kSvCount && raimCount_ < kRaimSvs; ++id) {
        if (!st_.prUsed.IsSet(id))
            continue;
        RaimSv& rec = raimSv_[raimCount_++];
        rec = RaimSv();
        rec.svId = static_cast<int8_t>(id);
        // The pseudorange as the update applied it (whole milliseconds resolved).
        int k = -1;
        for (int i = 0; i < n && k < 0; ++i)
            if (list[i].kind == TP_KF_MSMT_PR && list[i].enabled != 0 && list[i].svId == id)
                k = i;
        if (k < 0 || msmt_ == nullptr)
            continue;
        TpPeKfMsmt m = list[k];
        if (computeZRH(st_.x, &m, 1, 0, o, H_, meas_, pred_, var_, nullptr) != 0)
            continue;
        rec.resid = meas_.v[0] - pred_.v[0];
        rec.var = var_.v[0];
        for (int c = 0; c < 8; ++c)
            rec.row[c] = H_.At(0, c);
        TP_LOG(167, "PosteriorResids LMS %lu PRN %u PR %.12f\n", static_cast<unsigned long>(m.time),
            static_cast<unsigned>(id), pred_.v[0] / TP_LIGHT);
    }
    // The external location's latitude and longitude, when this update took them.
    for (const int32_t kind : {TP_KF_MSMT_LAT, TP_KF_MSMT_LON}) {
        double r = 999.0;
        for (int i = 0; i < n && extLocPacked_ != 0; ++i) {
            if (list[i].kind != kind || list[i].enabled == 0)
                continue;
            TpPeKfMsmt m = list[i];
            if (computeZRH(st_.x, &m, 1, 0, o, H_, meas_, pred_, var_, nullptr) == 0)
                r = meas_.v[0] - pred_.v[0];
            break;
        }
        double& stored = kind == TP_KF_MSMT_LAT ? extResLat_ : extResLon_;
        TP_LOG(103,
            kind == TP_KF_MSMT_LAT ? "EXTLOC USED LAT ARes:%f pRes:%f\n"
                                   : "EXTLOC USED LON ARes:%f pRes:%f\n",
            stored, r);
        stored = r;
    }
}

void TpPeKF::SkfRAIM(bool countAlarms)
{
    const bool ext = extLocPacked_ != 0 && extResLat_ != 999.0 && extResLon_ != 999.0;
    if (ext)
        raimAlarm_ = 0;
    const int n = raimCount_;
    double sum = 0.0;
    double largest = 0.0;
    double smallest = 0.0;
    TpUtlSet svs;
    for (int i = 0; i < n; ++i) {
        const double r = raimSv_[i].resid;
        sum += r;
        largest = std::fabs(r) > largest ? std::fabs(r) : largest;
        smallest = i == 0 || r < smallest ? r : smallest;
        svs.Set(static_cast<uint32_t>(raimSv_[i].svId));
    }
    bool bigExt = false;
    if (!ext) {
        TP_LOG(103, "ExtLoc: none\n");
        extInRaim_ = 0;
    } else {
        const double rH = std::sqrt(extResLat_ * extResLat_ + extResLon_ * extResLon_);
        sum += rH;
        extInRaim_ = 1;
        extLocUsed_ = 1;
        if (rH > largest) {
            bigExt = largest > 0.1 && dops_.hdop > 45.0f;
            largest = rH;
        }
        TP_LOG(103, "ExtLoc: Resid:%f Max %f\n", rH, largest);
    }
    raimSvs_ = svs;
    raimLargest_ = largest;
    const int m = n + 2 * (ext ? 1 : 0);
    double meanLimit = 100.0;
    double largestLimit = 200.0;
    double jumpLimit = 100.0;
    if (dynModel_ == 0)
        jumpLimit = 30.0;
    else if (st_.sol.velValid != 0 && st_.sol.speed < 1.0)
        jumpLimit = 50.0;
    const double jump = prevCheckedValid_ != 0 ? TpGeoDistance(prevChecked_, st_.ref) : 0.0;
    // A built-in area where ranges were seen to go wrong together: a jump there lowers the
    // limits.
    const bool area = st_.ref.lat >= 37.19416 && st_.ref.lat <= 37.19416 + 0.01336
        && st_.ref.lon >= 127.06629 && st_.ref.lon <= 127.077;
    if (area && st_.fixCount > 30 && jump > jumpLimit) {
        TP_LOG(99, "<SKFNAV> SkfRAIM lower RAIM threshholds due to large jump:%.1fm limit %.1fm\n",
            jump, jumpLimit);
        meanLimit = 50.0;
        largestLimit = 100.0;
    }
    const double pH = st_.P.At(0, 0) + st_.P.At(2, 2);
    const double sigmaH = std::sqrt(pH > 0.0 ? pH : 0.0);
    const double minR = (st_.fixCount >= 11 && sigmaH < 30.0) ? TpRound(smallest) : 0.0;
    if (m < 1) {
        if (raimAlarm_ == 0)
            raimAlarm_ = 2;
        raimMean_ = 0.0;
    } else {
        const double mean = sum / m;
        raimMean_ = std::fabs(mean);
        // A mean far below the solution is as bad as one far above it.
        if (std::fabs(mean) <= meanLimit && minR > -101.0 && largest <= largestLimit) {
            raimAlarm_ = 0;
            double alt = 0.0;
            double altSigma = 0.0;
            if (n <= minSvForFix_ && AltReferenceAt(st_.ref.lat, st_.ref.lon, &alt, &altSigma)
                && std::fabs(alt - st_.ref.hgt) > 500.0) {
                TP_LOG(103, "<SKFNAV> SkfRAIM altitude residual %.1fm\n", st_.ref.hgt - alt);
                raimAlarm_ = 1;
                altAlarm_ = 1;
            }
        } else {
            const double level = sum / (n - 4 > 1 ? n - 4 : 1);
            const double est = sigmaH > level ? sigmaH : level;
            TP_LOG(99, "TP009 KF Large residuals, est pos err %.0f m\n", est);
            TP_LOG(99, "KFRAIM resids. Min %d. |Ave| %e, |Max| %e.\n", static_cast<int>(minR),
                std::fabs(mean), largest);
            TP_LOG(99,
                "KF internal state: lla=[%10.5f, %11.5f, %3.0f] dts=%5.3fs, bcDot=%3.0fppb\n",
                st_.ref.lat, st_.ref.lon, st_.ref.hgt, st_.dtsMs * 0.001,
                st_.x.v[5] * 3.3356409519815204);
            TP_LOG(103, "<SKFNAV> KF Distance from initial position %4.1fkm\n",
                TpGeoHorizontalDistance(st_.ref, TpLla{start_.lat, start_.lon, start_.hgt})
                    / 1000.0);
            raimAlarm_ = 1;
        }
    }
    if (st_.converged == 0)
        raimAlarm_ = 1;
    if (bigExt && raimAlarm_ == 0 && n <= minSvForFix_)
        raimAlarm_ = 1;
    const bool near = area && st_.epochLms - lastFixLms_ <= 80000u && m < minSvForFix_;
    if (raimAlarm_ == 0 && (m < minSvForFix_ || near) && st_.fixCount > 30 && !IsResetActive()
        && jump > jumpLimit) {
        TP_LOG(
            103, "<SKFNAV> SkfRAIM set BAD due to large jump:%.1fm limit %.1fm\n", jump, jumpLimit);
        raimAlarm_ = 1;
    }
    if (countAlarms) {
        if (m > 0 && raimAlarm_ == 1 && raimAlarmCount_ < 32767)
            ++raimAlarmCount_;
        else if (raimAlarm_ == 0)
            raimAlarmCount_ = 0;
    }
}

void TpPeKF::CheckIntegrity(TpPeKfMsmt* list, int n)
{
    ComputePosteriorResids(list, n);
    SkfRAIM(true);
    // Beyond the residual levels: a residual this many sigmas out (and beyond 15 m) marks a
    // faulty range; with six or more ranges the worst is isolated, with fewer the fix is
    // withheld, which asks for more evidence since nothing is left to report.
    constexpr double kIsolateNorm = 4.5;
    constexpr double kWithholdNorm = 6.0;
    double worstNorm = 0.0;
    double worstResid = 0.0;
    int worst = -1;
    double sumSq = 0.0;
    int count = 0;
    // Fault detection keeps the same residuals against their sigmas as its entries.
    fdiCount_ = 0;
    for (int i = 0; i < raimCount_; ++i) {
        const RaimSv& rec = raimSv_[i];
        int k = -1;
        for (int j = 0; j < n && k < 0; ++j)
            if (list[j].kind == TP_KF_MSMT_PR && list[j].enabled != 0 && list[j].svId == rec.svId)
                k = j;
        if (k < 0 || rec.resid == 999.0)
            continue;
        const double r = rec.resid;
        const double sig2 = list[k].sigma * list[k].sigma + 4.0;
        const double norm = std::fabs(r) / std::sqrt(sig2);
        sumSq += r * r;
        if (norm > worstNorm) {
            worstNorm = norm;
            worst = k;
            worstResid = r;
        }
        ++count;
        if (fdiCount_ < kFdiEntries) {
            FdiEntry& e = fdiEntry_[fdiCount_++];
            e.metric[0] = static_cast<float>(norm);
            e.metric[1] = static_cast<float>(r);
            e.svId = rec.svId;
        }
    }
    isolatedSv_ = 0;
    postRms_ = count > 0 ? std::sqrt(sumSq / count) : 0.0;
    const double largest = raimLargest_;
    // With the external location in the test, telling it from a satellite is fault detection's.
    if (extInRaim_ == 0 && count >= 6 && worst >= 0 && worstNorm > kIsolateNorm && largest > 15.0) {
        raimAlarm_ = 1;
        isolatedSv_ = list[worst].svId;
        removed_.Set(static_cast<uint32_t>(list[worst].svId));
        TP_LOG(103, "<SKFNAV> KFRAIM isolates SvId %d resid %.1f\n", list[worst].svId, worstResid);
        // A satellite found faulty here stays on probation: the next epochs pack it last and
        // leave it out while enough others remain.
        const TpMeasSv* meas = msmt_ != nullptr
            ? msmt_->GetMeas(static_cast<uint16_t>(list[worst].svId), false)
            : nullptr;
        if (meas != nullptr)
            AddProbationEntry(*meas, worstResid, st_.epochLms);
    } else if (count > 0 && worst >= 0 && worstNorm > kWithholdNorm && largest > 15.0) {
        // The residuals disagree and there are too few to tell which range is wrong: the
        // solution cannot be trusted.
        raimAlarm_ = 1;
        TP_LOG(103, "<SKFNAV> KFRAIM inconsistent with %d prns, resid %.1f\n", count, worstResid);
    }
    screening_ = raimAlarm_ == 0 ? 1 : 0;
    // Without ranges there is no geometry to widen the covariance by.
    if (locOnly_ == 0)
        UpdateP();
}

// ---- real-time propagation of the solution ----
// The filter is not updated every epoch; the report then carries the last good solution to the
// epoch along its track and speed, with uncertainty growing by the dynamics model, and says
// whether that may still count as a real-time position. Everything here works on copies.

void TpPeKF::PrepareFixReport(TpPeKfPosition* p)
{
    TpPeKfSolution s;
    int propagated = 0;
    if (st_.lastGood.fixLms == st_.epochLms) {
        s = st_.lastGood;
        const bool feature = settings_ != nullptr && settings_->IsFeatureOn(4);
        if (updateDone_ != 0 && st_.fixCount > 1 && dynModel_ != 2 && feature)
            LookAhead(&s);
    } else {
        propagated = RealTimeNav(&s);
    }
    FillPositionRecord(p, s, propagated);
}

void TpPeKF::LookAhead(TpPeKfSolution* s) const
{
    const double dt = s->speed > 15.0 ? 15.0 / s->speed : 1.0;
    TpPeKfSolution ahead = *s;
    PropPosWithTS(&ahead, dt);
    s->lat = ahead.lat;
    s->lon = ahead.lon;
    s->hgt = ahead.hgt;
    s->posErr = ahead.posErr;
}

int TpPeKF::RealTimeNav(TpPeKfSolution* out)
{
    const TpPeKfSolution& g = st_.lastGood;
    if (g.valid == 0 || st_.fixCount == reinitCount_) {
        MakeDefaultSolution(g, out);
        return 0;
    }
    TpPeKfSolution s = g;
    const int32_t ageMs = static_cast<int32_t>(st_.epochLms - g.fixLms);
    const double dt = ageMs * 0.001;
    if (ageMs == 0)
        TP_LOG(99, "<SKFNAV> Err in RealTimeNav, dt=0!\n");
    s.headingSettled = 0;
    s.speedFlag2 = 0;
    TP_LOG(103, "<SKFNAV> ttRTNav%dms, dt%fs\n", static_cast<int>(ageMs), dt);
    // Only slow solutions count as real-time positions, and for two seconds at most.
    const double propThresh = s.speed <= 10.0 ? 2.0 : 0.0;
    if (dt < 0.0) {
        TP_LOG(100, "<SKFNAV> dt is negative in RealTimeNav. Return w/o propagating! %d %d\n",
            static_cast<int>(st_.epochLms), static_cast<int>(g.fixLms));
        MakeDefaultSolution(g, out);
        return 0;
    }
    if (dt > 2.0) {
        s.prUsed.ClearAll();
        s.rrUsed.ClearAll();
        s.prCount = s.rrCount = 0;
    }
    // A slow receiver that was braking is taken to have stopped.
    if (st_.accelF < -1.0f)
        brakeLms_ = s.propLms != 0 ? s.propLms : 1;
    const double speed = s.speed;
    const bool stopped = speed < 10.0 && std::fabs(dt) > 0.1 && brakeLms_ != 0
        && static_cast<int32_t>(s.propLms - brakeLms_) >= 0 && s.propLms - brakeLms_ <= 4999u;
    if (stopped)
        s.speed = 0.0;
    AddPropNoise(&s, dt);
    PropPosWithTS(&s, dt);
    s.speed = speed;
    // Beyond 400 m only an external location vouches for the position, and then only while the
    // solution's own covariance stays within 400 m.
    const bool vouched = dr_.IsLocationValid() && std::sqrt(s.varNorth + s.varEast) <= 400.0;
    s.valid = s.posErr <= 400.0 || vouched ? 1 : 0;
    TP_LOG(103, "<SKFNAV> RT_POS:%d, %f %d %d\n", s.valid, s.posErr, 400, 0);
    // The satellites' aids follow the propagated position.
    if (static_cast<int32_t>(s.propLms - aidSnapshot_.lms) > 0) {
        const TpPeKfSolution keep = st_.sol;
        st_.sol = s;
        st_.sol.fixLms = st_.epochLms;
        kfAiding(&aidSnapshot_);
        st_.sol = keep;
    }
    if (std::fabs(dt) > propThresh) {
        s.valid = 0;
        TP_LOG(103, "<SKFNAV> dt > propThresh, dt %f, propThresh %d\n", dt,
            static_cast<int>(propThresh));
    }
    *out = s;
    return 1;
}

void TpPeKF::MakeDefaultSolution(const TpPeKfSolution& src, TpPeKfSolution* out) const
{
    TpPeKfSolution& s = *out;
    s = src;
    s.fixLms = st_.epochLms;
    if (start_.source != 0 || start_.lat != 0.0 || start_.lon != 0.0 || start_.hgt != 0.0) {
        s.lat = start_.lat;
        s.lon = start_.lon;
        s.hgt = start_.hgt;
    } else {
        s.lat = 0.0;
        s.lon = 0.0;
        s.hgt = -6.378037e6;
    }
    s.valid = 0;
    s.trackValid = 0;
    s.speedValid = 0;
    s.velValid = 0;
    s.propLms = 0;
    s.track = 0.0;
    s.speed = 0.0;
    s.trackCos = 1.0;
    s.trackSin = 0.0;
    s.trackVar = s.speedVar = 1000000.0;
    s.fromEstimate = startMode_ == 1 ? 1 : 0;
    s.posErr = start_.sigma;
}

void TpPeKF::GetPropNoise(double* trackTerm, double* speedTerm, double dt) const
{
    double a;
    if (dynModel_ == 0)
        a = (mpFlag_ == 0 && tally_.rr > 3) ? 1.6 : 0.4;
    else
        a = static_cast<double>(propOption_);
    *trackTerm = (a * dt) * (a * dt);
    *speedTerm = (3.0 * dt) * (3.0 * dt);
}

void TpPeKF::AddPropNoise(TpPeKfSolution* s, double dt) const
{
    double trackTerm = 0.0;
    double speedTerm = 0.0;
    GetPropNoise(&trackTerm, &speedTerm, dt);
    if (s->trackValid != 0) {
        s->trackVar += trackTerm;
        s->speedVar += speedTerm;
    } else {
        s->trackVar = 1000000.0;
        s->speedVar += speedTerm;
        s->speedValid = s->speedVar < 400.0 ? 1 : 0;
    }
    s->propLms += static_cast<uint32_t>(static_cast<int32_t>(dt * 1000.0));
}

void TpPeKF::PropDelta(const TpPeKfSolution& s, double dt, double* north, double* east,
    double* varNorth, double* varEast) const
{
    if (s.trackValid == 0) {
        *north = *east = 0.0;
        *varNorth = *varEast = 0.5 * s.speedVar * dt * dt;
        return;
    }
    double h = s.track;
    double varH = s.trackVar;
    double v = s.speed;
    if (dr_.GetMotion().gyroCalibrated != 0) {
        h = dr_.GetMotion().headingDeg / TP_RAD2DEG;
        varH = dr_.GetMotion().headingVar > 0.0003 ? dr_.GetMotion().headingVar : 0.0003;
        if (v < 0.2777777777777778)
            v = 0.0;
    }
    const double c = std::cos(h);
    const double sn = std::sin(h);
    *north = v * c * dt;
    *east = v * sn * dt;
    const double dn = v * sn * dt;
    const double de = v * c * dt;
    *varNorth = dn * dn * varH + dt * dt * s.speedVar * c * c;
    *varEast = de * de * varH + dt * dt * s.speedVar * sn * sn;
}

void TpPeKF::PropPosWithTS(TpPeKfSolution* s, double dt) const
{
    double north = 0.0;
    double east = 0.0;
    double varNorth = 0.0;
    double varEast = 0.0;
    PropDelta(*s, dt, &north, &east, &varNorth, &varEast);
    s->propLms += static_cast<uint32_t>(static_cast<int32_t>(dt * 1000.0));
    TP_LOG(103, "<SKFNAV_PropPosWithTS> tt:%d dt:%.1f From:[%.6f %.6f] dxy:[%.1f %.1f] ",
        static_cast<int>(s->propLms), dt, s->lat, s->lon, north, east);
    TpLla moved;
    TpGeoOffsetLla(moved, TpLla{s->lat, s->lon, s->hgt}, TpNed{north, east, 0.0});
    s->lat = moved.lat;
    s->lon = moved.lon;
    s->hgt = moved.hgt;
    TP_LOG(103, "To:[%.6f %.6f]\n", s->lat, s->lon);
    s->varNorth += varNorth;
    s->varEast += varEast;
    const double grown = std::sqrt(s->varNorth + s->varEast);
    if (grown > s->posErr)
        s->posErr = grown;
}

void TpPeKF::SmoothOutputs()
{
    if (!status_.IsSet(3))
        return;
    const TpPeKfSolution& s = st_.sol;
    const uint32_t fixes = st_.fixCount;
    const bool stale = lastFixLms_ == 0 || s.fixLms - lastFixLms_ > 30000u;
    double alpha;
    if (stale || fixes <= 3)
        alpha = 1.0;
    else if (fixes < 31)
        alpha = 0.5;
    else if (s.speedValid == 0)
        alpha = static_cast<double>(0.2f);
    else if (s.speed < 0.1)
        alpha = static_cast<double>(0.002f);
    else if (s.speed < 4.17)
        alpha = static_cast<double>(0.02f);
    else
        alpha = static_cast<double>(0.2f);
    const double pDown = st_.P.At(6, 6) > 0.0 ? st_.P.At(6, 6) : 0.0;
    // The altitude drifts while moving (k of the path) and with the position error.
    const double k = static_cast<double>(0.067f);
    const double age = stale ? 0.0 : static_cast<double>(s.fixLms - lastFixLms_) * 0.001;
    const double oldVar = smoothAltSigma_ * smoothAltSigma_;
    const double move = k * s.speed * age;
    const double err = k * estErr_;
    double var = (1.0 - alpha) * (1.0 - alpha) * (oldVar + move * move + err * err)
        + alpha * alpha * pDown;
    double cap = pDown;
    if (altRef_.valid != 0 && altRef_.sigma > 0.0f)
        cap += static_cast<double>(altRef_.sigma) * static_cast<double>(altRef_.sigma);
    if (var > cap)
        var = cap;
    smoothAlt_ = (1.0 - alpha) * smoothAlt_ + alpha * s.hgt;
    smoothAltSigma_ = var < 9.0 ? 3.0 : std::sqrt(var);
    if (dynModel_ != 0) {
        smoothSpeed_ = s.speed;
        return;
    }
    double beta;
    if (alpha == 1.0 || s.speed < 0.417 || smoothSpeed_ == 0.0)
        beta = 1.0;
    else if (fixes < 31)
        beta = 0.5;
    else
        beta = 0.1;
    smoothSpeed_ = (1.0 - beta) * smoothSpeed_ + beta * s.speed;
}

// ---- track-frame alignment ----
// A solution kept from the last epoch is predicted along its track and fused, in the frame of
// the track (along and across), with where the filter now puts the receiver.

void TpPeKF::RotateCov(int sign, const double* in, double* out) const
{
    const double c = st_.sol.trackCos;
    const double s = sign * st_.sol.trackSin;
    const double A = in[0];
    const double B = in[1];
    const double C = in[2];
    out[0] = c * c * A + s * s * B + 2.0 * c * s * C;
    out[1] = s * s * A + c * c * B - 2.0 * c * s * C;
    out[2] = c * s * (B - A) + (c * c - s * s) * C;
}

void TpPeKF::FuseTrackFrame(
    const TpPeKfTrackFrame& first, const TpPeKfTrackFrame& second, double* cov, double* alongCross)
{
    const double a1 = first.varAlong;
    const double b1 = first.varCross;
    const double c1 = first.covAlongCross;
    const double sa = a1 + second.varAlong;
    const double sb = b1 + second.varCross;
    const double sc = c1 + second.covAlongCross;
    const double det = sa * sb - sc * sc;
    if (!(det > 0.0) || !std::isfinite(det)) {
        // Nothing to weigh the two by: the second estimate (the filter's) stands.
        cov[0] = second.varAlong;
        cov[1] = second.varCross;
        cov[2] = second.covAlongCross;
        alongCross[0] = second.along;
        alongCross[1] = second.cross;
        return;
    }
    const double k11 = (a1 * sb - c1 * sc) / det;
    const double k12 = (c1 * sa - a1 * sc) / det;
    const double k21 = (c1 * sb - b1 * sc) / det;
    const double k22 = (b1 * sa - c1 * sc) / det;
    const double da = second.along - first.along;
    const double dc = second.cross - first.cross;
    alongCross[0] = first.along + k11 * da + k12 * dc;
    alongCross[1] = first.cross + k21 * da + k22 * dc;
    const double m11 = 1.0 - k11;
    const double m12 = -k12;
    const double m21 = -k21;
    const double m22 = 1.0 - k22;
    cov[0] = m11 * a1 + m12 * c1;
    cov[1] = m21 * c1 + m22 * b1;
    cov[2] = 0.5 * ((m11 * c1 + m12 * b1) + (m21 * a1 + m22 * c1));
}

void TpPeKF::GetTrackFrameOffset(TpPeKfTrackFrame* out) const
{
    const TpPeKfSolution& s = st_.sol;
    TpNed d;
    TpGeoDelta(d, st_.ref, TpLla{s.lat, s.lon, s.hgt}, false);
    const double p[3] = {st_.P.At(0, 0), st_.P.At(2, 2), st_.P.At(0, 2)};
    double r[3];
    RotateCov(1, p, r);
    *out = TpPeKfTrackFrame();
    out->north = d.n;
    out->east = d.e;
    out->along = d.n * s.trackCos + d.e * s.trackSin;
    out->cross = -d.n * s.trackSin + d.e * s.trackCos;
    out->varAlong = r[0];
    out->varCross = r[1];
    out->covAlongCross = r[2];
    out->lms = updateLms_;
}

void TpPeKF::PredictTrackFrameMove(const TpPeKfSolution& s, double dt, TpPeKfTrackFrame* out) const
{
    *out = TpPeKfTrackFrame();
    out->varAlong = out->varCross = 1000000.0;
    const uint32_t sinceInit = st_.fixCount - reinitCount_;
    bool zero;
    if ((dr_.GetMotion().moving == 1 || dr_.GetMotion().moving == 6) && sinceInit > 3
        && accurateFixes_ > 90)
        zero = true;
    else
        zero = dr_.GetMotion().zeroSpeed != 0;
    if (dr_.GetMotion().zeroSpeed != 0)
        TP_LOG(103, "<DRDEBUG> AccIndicatesZeroSpeed() %lu\n",
            static_cast<unsigned long>(st_.fixCount));
    if (s.speedValid != 0 && s.speed > 1.0)
        zero = false;
    if (sinceInit > 3 && st_.fixCount > 10) {
        // The last measured speed of the filter, before any smoothing.
        const double still = mpFlag_ != 0 ? 0.554 : 0.277;
        if (s.speedValid != 0 && st_.sol.speed < still)
            zero = true;
    } else if (st_.fixCount < 10) {
        zero = false;
    }
    // No report hold flag is raised in this engine, so nothing more clears the decision.
    // An epoch carried by the external location alone counts a slow receiver as slow: its
    // position noise is the location's, not the track's.
    const bool slow = locOnly_ != 0 && s.speedValid != 0 && s.speed < 2.77;
    if (s.speedValid == 0 && !zero)
        return;
    const double p[3] = {s.varNorth, s.varEast, s.covNorthEast};
    double r[3];
    RotateCov(1, p, r);
    if (zero) {
        out->along = out->cross = 0.0;
        out->varAlong = r[0] / 100.0 + 1e-12;
        out->varCross = r[1] / 100.0 + 1e-12;
        out->covAlongCross = r[2] / 100.0;
        return;
    }
    const double D = s.speed * dt;
    const double sh = std::sin(std::sqrt(s.trackVar > 0.0 ? s.trackVar : 0.0));
    double varH = sh * sh;
    double q = dr_.GetMotion().posNoise;
    if (!(q > 0.0))
        q = slow ? 10.0 : (dr_.GetMotion().zeroSpeed2 != 0 ? 0.25 : 0.2);
    const bool gyro = dr_.GetMotion().gyroCalibrated != 0;
    const int untracked = tally_.pr - tally_.tracked;
    if (gyro && untracked <= 3) {
        varH /= 10.0;
        q *= 0.25;
    }
    out->along = D;
    out->cross = 0.0;
    out->varAlong = dt * dt * s.speedVar + D * D * varH * varH + r[0] + q;
    out->varCross = dt * dt * s.speedVar * varH + D * D * varH + r[1] + q;
    out->covAlongCross = r[2];
    const double m = gyro ? static_cast<double>(0.0001f) : 9.0;
    if (s.speed > 1.0 && out->varAlong < m) {
        out->covAlongCross /= std::sqrt(out->varAlong / m);
        out->varAlong = m;
    }
    if (gyro) {
        const bool tight = tally_.tracked > 2 || untracked <= 3;
        const double alongCap = tight ? 4.0 : 16.0;
        const double crossCap = tight ? 0.5 : 9.0;
        if (out->varAlong > alongCap) {
            out->covAlongCross /= std::sqrt(out->varAlong / alongCap);
            out->varAlong = alongCap;
        }
        if (out->varCross > crossCap) {
            out->covAlongCross /= std::sqrt(out->varCross / crossCap);
            out->varCross = crossCap;
        }
    }
}

void TpPeKF::CombineTrackFrame(const TpPeKfTrackFrame& offset, const TpPeKfTrackFrame& prediction)
{
    double cov[3];
    double ac[2];
    FuseTrackFrame(prediction, offset, cov, ac);
    double ne[3];
    RotateCov(-1, cov, ne);
    TpPeKfSolution& s = st_.sol;
    const double c = s.trackCos;
    const double sn = s.trackSin;
    const double north = c * ac[0] - sn * ac[1];
    const double east = sn * ac[0] + c * ac[1];
    TpLla moved;
    TpGeoOffsetLla(moved, TpLla{s.lat, s.lon, s.hgt}, TpNed{north, east, 0.0});
    s.lat = moved.lat;
    s.lon = moved.lon;
    s.hgt = moved.hgt;
    s.fixLms = offset.lms;
    s.varNorth = ne[0];
    s.varEast = ne[1];
    s.covNorthEast = ne[2];
    if (std::sqrt(ne[0] + ne[1]) > 20000.0)
        TP_LOG(103, "<SKFNAV>Bad sigma2 %e, %e, %e, %e\n", ne[0], ne[1], ac[0], ac[1]);
}

bool TpPeKF::AlignSolution(const TpPeKfSolution& prev)
{
    TpPeKfSolution& s = st_.sol;
    const double a = static_cast<int32_t>(updateLms_ - prev.fixLms) * 0.001;
    const double age = std::fabs(a);
    const bool recent = dynModel_ == 0 ? age < 30.0 : (inTunnel_ == 0 && age < outageMs_ * 0.001);
    const bool finite = std::isfinite(prev.lat) && std::isfinite(prev.lon)
        && std::isfinite(prev.varNorth) && std::isfinite(prev.varEast)
        && std::isfinite(prev.covNorthEast);
    // Beyond 400 m the kept solution stands only beside a valid external location, while its
    // own covariance stays within 400 m.
    const bool located = dr_.IsLocationValid() && std::sqrt(prev.varNorth + prev.varEast) < 400.0;
    if (st_.fixCount == 0 || !recent || !(prev.posErr < 400.0 || located) || !finite) {
        const double sigma = std::sqrt(s.varNorth + s.varEast);
        if (sigma > 20000.0)
            TP_LOG(103, "<SKFNAV>Bad sigma1 %e, %e, %e, %e\n", s.varNorth, s.varEast,
                s.covNorthEast, sigma);
        return false;
    }
    // The kept solution where it was, with this epoch's track and speed.
    s.lat = prev.lat;
    s.lon = prev.lon;
    s.hgt = prev.hgt;
    s.varNorth = prev.varNorth;
    s.varEast = prev.varEast;
    s.covNorthEast = prev.covNorthEast;
    s.fixLms = prev.fixLms;
    TpPeKfTrackFrame offset;
    GetTrackFrameOffset(&offset);
    s.fixLms = updateLms_;
    TpPeKfTrackFrame prediction;
    PredictTrackFrameMove(s, a, &prediction);
    CombineTrackFrame(offset, prediction);
    s.hgt = st_.ref.hgt;
    return true;
}

// ---- integrity check of the solution ----
// Before the residual screening may judge ranges, the solution itself must be plausible: enough
// satellites, a converged update, small residuals, a sane altitude, near the start position
// and, with few satellites, Doppler residuals that agree with each other.

bool TpPeKF::intQAAnalysis()
{
    const int n = static_cast<int>(raimSvs_.Count());
    const double r = raimLargest_;
    if (n > 0) {
        TP_LOG(103, "<SKFNAV> Int QA w/ prns: ");
        for (uint16_t id = 1; id <= kSvCount; ++id)
            if (raimSvs_.IsSet(id))
                TP_LOG(103, "%02d ", id);
        TP_LOG(103, "\n");
    }
    bool pass = true;
    if (n < 3) {
        TP_LOG(103, "<SKFNAV> Int QA failed (not enough sats) m_stSKF.cNbSKFSats: %d\n", n);
        pass = false;
    }
    if (st_.converged == 0) {
        TP_LOG(103, "<SKFNAV> Int QA failed (KF not converge)!\n");
        pass = false;
    }
    if (r >= 500.0) {
        TP_LOG(103, "<SKFNAV> Int QA failed (|resid| = %ekm).\n", r / 1000.0);
        pass = false;
    }
    if (st_.ref.hgt < -999.0 || st_.ref.hgt > 18287.0) {
        TP_LOG(99,
            "<SKFNAV> Int QA failed (alt out of rng (-1km,18.3km), KF lla=[%10.5f, %11.5f, "
            "%3.1fkm])\n",
            st_.ref.lat, st_.ref.lon, st_.ref.hgt / 1000.0);
        pass = false;
    }
    const int32_t source = start_.source;
    if (source == 4 && dnConfirmed_ == 0 && n <= 4) {
        pass = false;
    } else if (pass) {
        if (n < 5 && (source == 1 || source == 3)) {
            pass = CheckDistFromInitPos();
        } else if (n >= 5) {
            TP_LOG(103, "<SKFNAV> Int QA w/ resid, %d prns\n", n);
            if (r >= 500.0) {
                TP_LOG(
                    103, "<SKFNAV> Int QA failed ( > 2 d.o.f and |resid|=%3.0fkm)!\n", r / 1000.0);
                pass = false;
            }
        }
    }
    if (source != 1)
        dopCheck_ = 1;
    if (pass && n < 6 && dopCheck_ != 0) {
        pass = DopResidChk();
        TpUtlSet missing;
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            if (!raimSvs_.IsSet(id))
                continue;
            if (msmt_ == nullptr || !msmt_->GetSvRecord(id).set.IsSet(1)) {
                missing.Set(id);
                continue;
            }
            const SvWork& w = sv_[id - 1];
            if (w.elevValid != 0 && w.elevation < 0.0) {
                TP_LOG(103, "<SKFNAV> Int QA failed (sat elevation < 0.)\n");
                return false;
            }
        }
        if (pass && missing.Any()) {
            TP_LOG(99, "<SKFNAV> Err: pr not found in meas @intQAAnalysis: ");
            missing.Print(99);
            TP_LOG(99, "\n");
        }
    }
    return pass;
}

bool TpPeKF::CheckDistFromInitPos()
{
    const double d = TpGeoHorizontalDistance(st_.ref, TpLla{start_.lat, start_.lon, start_.hgt});
    const double limit = tally_.pr > 3 ? 100000.0 : 50000.0;
    TP_LOG(
        103, "<SKFNAV> Int QA Distance from init pos=%3.0fm. dts=%5.3fs\n", d, st_.dtsMs * 0.001);
    if (!(d <= limit)) {
        TP_LOG(103, "<SKFNAV> Int QA failed (pos>%3.0fkm from init val)\n", d / 1000.0);
        return false;
    }
    // A receiver time set from the times of week is right whatever its distance from the
    // time manager's.
    const bool towTime = towUncUs_ < 12000u;
    const int64_t dts = st_.dtsMs;
    if (!towTime && (dts >= 90001 || dts <= -90001)) {
        TP_LOG(103, "<SKFNAV> Int QA failed (|dts|>90s)\n");
        return false;
    }
    return true;
}

bool TpPeKF::DopResidChk()
{
    TpPeKfMsmt list[8];
    int n = 0;
    for (uint16_t id = 1; id <= kSvCount && n < 8 && msmt_ != nullptr; ++id)
        if (RrInUse(id) && PackRr(&list[n], id))
            ++n;
    if (n < 2) {
        TP_LOG(103, "<SKFNAV> Int QA failed (not enough dop meas in DopResidChk).\n");
        return false;
    }
    // The velocity solution works on the filter's state vector; the check leaves it as it was.
    const TpVector12 keep = st_.x;
    TpPeKfLsVel v;
    v.vel[0] = st_.x.v[1];
    v.vel[1] = st_.x.v[3];
    v.drift = st_.x.v[5];
    int8_t rows = 0;
    rr2Vel(list, n, false, 7, false, &v, &rows);
    st_.x = keep;
    TpVector12 s;
    s.SetCount(4);
    s.v[0] = v.vel[0];
    s.v[1] = v.vel[1];
    s.v[2] = v.vel[2];
    s.v[3] = v.drift;
    TpPeKfZrhOpts o;
    o.calling = CALLING_FROMTS;
    if (computeZRH(s, list, n, 0, o, H_, meas_, pred_, var_, nullptr) != 0) {
        TP_LOG(103, "<SKFNAV> ComputeZRH fails @ DopResidChk.\n");
        return false;
    }
    const int m = meas_.count < n ? meas_.count : n;
    for (int i = 0; i < m; ++i) {
        const double sd = (pred_.v[i] - pred_.v[0]) - (meas_.v[i] - meas_.v[0]);
        TP_LOG(103, "<SKFNAV> intQA sd dop resid %6.1fm/s, prns %2d-%2d, %d-%d\n", sd, list[i].svId,
            list[0].svId, i, 0);
        if (std::fabs(sd) > 20.0) {
            TP_LOG(99, "<SKFNAV> intQA failed DopResidChk.\n");
            return false;
        }
    }
    return true;
}

void TpPeKF::OnIntQaResult(bool pass)
{
    if (!pass) {
        intQaFailed_ = 1;
        screening_ = 0;
        dnConfirmed_ = 0;
        if (msmt_ != nullptr)
            msmt_->ResetSvRecords();
        st_.P.At(0, 0) += 500000.0;
        st_.P.At(2, 2) += 500000.0;
        raimAlarm_ = 1;
        ++intQaFailures_;
        for (uint16_t id = 1; id <= kSvCount; ++id)
            if (raimSvs_.IsSet(id))
                intQaFailedSvs_.Set(id);
        ++intQaConsecutive_;
        TP_LOG(99, "<SKFNAV> Int QA failed!\n");
    } else {
        over1000_.ClearAll();
        xcorr_.ClearAll();
        intQaFailed_ = 0;
        intQaConsecutive_ = 0;
        intQaFailures_ = 0;
        intQaFailedSvs_.ClearAll();
        tryDn_ = 0;
        dnConfirmed_ = 0;
        screening_ = 1;
        raimAlarmCount_ = 1;
        TP_LOG(103, "<SKFNAV> Int QA passed, prns: ");
        for (uint16_t id = 1; id <= kSvCount; ++id)
            if (raimSvs_.IsSet(id))
                TP_LOG(103, "%02d ", id);
        TP_LOG(103, "\nlla: [%9.5f, %10.5f, %2.0f]\n", st_.ref.lat, st_.ref.lon, st_.ref.hgt);
    }
    if (start_.source == 1 && rmvInitPosSetting_ != 0) {
        const bool manyFailures = intQaConsecutive_ >= 5;
        const bool manyAlarms = raimAlarmCount_ >= 10 && !pass;
        if (manyFailures)
            TP_LOG(103, "<SKFNAV> 5 consecutive intQA fail, rmv init pos\n");
        if (manyAlarms)
            TP_LOG(103, "<SKFNAV> 10 consecutive RAIM alarms + int QA fail, rmv init pos\n");
        if (manyFailures || manyAlarms) {
            TP_LOG(103, "<SKFNAV> will try doppler nav.\n");
            tryDn_ = 1;
            rmvInitPos_ = 1;
        }
    }
    if (start_.source == 3 && !pass) {
        tryDn_ = 1;
        TP_LOG(103, "<SKFNAV> intQA fail w/ POS_NVRAM, will try doppler nav.\n");
    }
    intQaResult_ = pass ? 1 : 0;
    if (intQaConsecutive_ > 59)
        intQaConsecutive_ = 0;
}

// ---- estimated position error ----
// The error the engine reports: the filter's horizontal sigma or the residual level with a
// margin, and, where least-squares positions from all satellites and from all but one scatter
// or sit away from the filter, at least that spread.

double TpPeKF::ComputeEA(bool filterOnly)
{
    const double pH = st_.P.At(0, 0) + st_.P.At(2, 2);
    const double kfErr = std::sqrt(pH > 0.0 ? pH : 0.0);
    const bool dtsLoose = st_.P.At(7, 7) > 1e-6;
    int strong = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id)
        if (raimSvs_.IsSet(id) && st_.svSs[id - 1] > -143)
            ++strong;
    // The estimate starts afresh each update, also in an epoch an external location carried
    // before the first fix: the covariance then follows the location's uncertainty, where the
    // estimate kept from before (none at the start) would say nothing of it.
    double ea = 1.5 * kfErr > 1.5 * raimMean_ ? 1.5 * kfErr : 1.5 * raimMean_;
    // A loose receiver time widens the estimate, unless the update took an external location:
    // its position does not hang on the time.
    if (dtsLoose && extLocPacked_ == 0) {
        ea += 10.0;
        if (strong - 1 - 4 < 2 && ea < 30.0)
            ea = ea / 10.0 + 30.0;
    }
    if (filterOnly)
        return ea;
    // The least-squares check of the estimate, in the configuration without the screening and
    // unless the external location took part.
    if (screenSwitch_ == 0 && ea <= 400.0 && extInRaim_ == 0) {
        const double before = ea;
        estErr_ = ea;
        bool raised = false;
        double eals = ComputeEAfromLS(&raised);
        double t = 0.0;
        const bool early = st_.fixCount - reinitCount_ < 3 || st_.fixCount <= 90;
        if (statusFlag_ != 0) {
            t = 0.0;
        } else if (early) {
            // No recent positions are kept here: a first fix far from the least-squares
            // positions is not trusted below 251 m.
            if (st_.fixCount == 0 && eals > 100.0 && eals < 251.0)
                eals = 251.0;
            t = 0.0;
        } else {
            // The lowered thresholds after a jump apply to a clamped filter, which this one
            // never is (the clamped flag it logs stays 0): the jump test only logs here.
            double jump = 0.0;
            (void)isPosJumpDetected(&jump);
            t = 0.0;
        }
        if (eals > t && eals > ea) {
            TP_LOG(103,
                "<SKFNAV> ComputeEA: increase estPosErr from %5.1f to %.1f. dts %ld. ndof %d Hdop "
                "%.1f, clamped %d. thresh %5.1f, colds %d fn %d fu %d\n",
                before, eals, static_cast<long>(st_.dtsMs), GetNdof(), 0.0, 0, t, 0,
                static_cast<int>(st_.fixCount), 0);
            ea = eals;
        } else {
            TP_LOG(103,
                "<SKFNAV> ComputeEA: DO NOT increase estPosErr from %5.1f to lsq  %.1f. dts %ld. "
                "ndof %d Hdop %.1f. clamped %d\n",
                before, eals, static_cast<long>(st_.dtsMs), GetNdof(), 0.0, 0);
        }
    } else {
        TP_LOG(103, "<SKFNAV> ComputeEA: Skip EALS. dts %ld. ndof %d. KFErr %5.1f (%d %d %d)\n",
            static_cast<long>(st_.dtsMs), GetNdof(), kfErr, 0, 0, 0);
    }
    // A first fix on a satellite on multipath probation is not trusted below 65 m until the
    // filter has stayed within 30 m of the position the estimate last trusted.
    if (reinitCount_ == 0 && eaOverride_ == 0 && msmt_ != nullptr) {
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            const TpPeSvRecord& rec = msmt_->GetSvRecord(id);
            if (accepted_.IsSet(id) && rec.set.IsSet(1) && rec.set.IsSet(7)) {
                eaOverride_ = 1;
                if (ea < 65.0)
                    ea = 65.0;
                TP_LOG(103, "<SKFNAV> ComputeEA: M1 at FF SV%02d - EA override\n", id);
                break;
            }
        }
    } else if (eaOverride_ != 0 && reinitCount_ != 0 && st_.sol.speed < 2.0
        && prevCheckedValid_ != 0) {
        double d = TpGeoDistance(prevChecked_, st_.ref);
        if (statusFlag_ == 0 && d > 100.0 && d < 251.0)
            d = 251.0;
        if (d <= 30.0) {
            eaOverride_ = 0;
            TP_LOG(103, "<SKFNAV> ComputeEA: EA override comp %d\n", static_cast<int>(d));
        } else {
            ea = ea > d ? ea : d;
            ea = ea > 65.0 ? ea : 65.0;
            TP_LOG(103, "<SKFNAV> ComputeEA: EA override cont %d\n", static_cast<int>(d));
        }
    }
    estErr_ = ea;
    if (st_.sol.valid != 0 && raimAlarm_ == 0 && pH < 10000.0) {
        prevChecked_ = prevChecked2_ = st_.ref;
        prevCheckedValid_ = 1;
    }
    accWarning_ = (ea >= 50.0 || (GetNdof() - tally_.tracked < 2 && mpFlag_ != 0)) ? 1 : 0;
    return ea;
}

double TpPeKF::ComputeEAfromLS(bool* raised)
{
    *raised = false;
    if (GetNdof() <= 0)
        return 50.0;
    bool jump = false;
    double jumpM = 0.0;
    if (statusFlag_ == 0 && dynModel_ == 0 && st_.fixCount - reinitCount_ > 3 && st_.fixCount > 90)
        jump = isPosJumpDetected(&jumpM) && jumpM > 100.0;
    // The least-squares work leaves the epoch's own least-squares result as it was.
    const TpPeLsResult keep = ls_;
    constexpr int kMaxSolutions = 19;
    TpPeLsSolution sols[kMaxSolutions];
    int kept = 0;
    uint16_t ids[kSvCount];
    int m = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id)
        if (st_.prUsed.IsSet(id))
            ids[m++] = id;
    for (int k = 0; k <= m; ++k) {
        if (kept == kMaxSolutions) {
            TP_LOG(5, "ComputeEAfromLS: remove[%d] meas[%d] > %d\n", k, m, kMaxSolutions);
            break;
        }
        TpUtlSet set = st_.prUsed;
        if (k > 0)
            set.Reset(ids[k - 1]);
        if (LsPos(set) == 1 && (ls_.valid != 0 || jump)) {
            TpPeLsSolution& s = sols[kept++];
            s.lat = ls_.lat;
            s.lon = ls_.lon;
            s.hdop = ls_.hdop;
            s.q = ls_.residRms;
        }
    }
    ls_ = keep;
    if (kept == 0) {
        double hdop = 99.0, vdop = 99.0, pdop = 99.0;
        ComputeDops(st_.prUsed, &hdop, &vdop, &pdop);
        return raimLargest_ * hdop;
    }
    TpPeLsBox box{sols[0].lat, sols[0].lat, sols[0].lon, sols[0].lon};
    double wSum = 0.0, wLat = 0.0, wLon = 0.0;
    int worst = 0, over350 = 0;
    for (int i = 0; i < kept; ++i) {
        const TpPeLsSolution& s = sols[i];
        box.minLat = s.lat < box.minLat ? s.lat : box.minLat;
        box.maxLat = s.lat > box.maxLat ? s.lat : box.maxLat;
        box.minLon = s.lon < box.minLon ? s.lon : box.minLon;
        box.maxLon = s.lon > box.maxLon ? s.lon : box.maxLon;
        if (s.q > 0.1) {
            const double w = 10000.0 / (s.q * s.q);
            wSum += w;
            wLat += w * s.lat;
            wLon += w * s.lon;
        }
        if (s.q > sols[worst].q)
            worst = i;
        over350 += s.q > 350.0 ? 1 : 0;
    }
    double eals = CompareLsWithKf(raised, box);
    if (eals > 50.0 && wSum > 0.1 && over350 == 1 && kept > 3 && !jump) {
        const TpLla mean{wLat / wSum, wLon / wSum, st_.ref.hgt};
        const TpLla bad{sols[worst].lat, sols[worst].lon, st_.ref.hgt};
        if (TpGeoHorizontalDistance(mean, bad) > 50.0) {
            const double r = ComputeEAfromLsSubset(raised, sols, kept, sols[worst].q);
            if (r > 0.0 && r < eals) {
                TP_LOG(103, "<SKFNAV> ComputeEA: Reduce eals err from %5.1f to %5.1f.\n", eals, r);
                eals = r;
            }
        }
    }
    return eals;
}

double TpPeKF::CompareLsWithKf(bool* raised, const TpPeLsBox& box)
{
    const TpLla a{box.minLat, box.minLon, st_.ref.hgt};
    const TpLla b{box.maxLat, box.maxLon, st_.ref.hgt};
    const double h = TpGeoHorizontalDistance(a, b) / 2.0;
    if (!(h < 75.0))
        return h;
    const TpLla centre{
        (box.minLat + box.maxLat) / 2.0, (box.minLon + box.maxLon) / 2.0, st_.ref.hgt};
    const double d = TpGeoHorizontalDistance(centre, st_.ref);
    const double twice = 2.0 * (h + estErr_);
    const double limit = twice > 200.0 ? twice : 200.0;
    if (d > limit) {
        TP_LOG(103,
            "<SKFNAV> ComputeEA: LSQ and KF diff over %5.1f m. Increase eals from %5.1f to "
            "%5.1f.\n",
            limit, h, d);
        *raised = true;
        return d;
    }
    return h;
}

double TpPeKF::ComputeEAfromLsSubset(bool* raised, const TpPeLsSolution* list, int n, double limit)
{
    bool any = false;
    TpPeLsBox box;
    for (int i = 0; i < n; ++i) {
        if (!(list[i].q < limit))
            continue;
        if (!any) {
            box = TpPeLsBox{list[i].lat, list[i].lat, list[i].lon, list[i].lon};
            any = true;
            continue;
        }
        box.minLat = list[i].lat < box.minLat ? list[i].lat : box.minLat;
        box.maxLat = list[i].lat > box.maxLat ? list[i].lat : box.maxLat;
        box.minLon = list[i].lon < box.minLon ? list[i].lon : box.minLon;
        box.maxLon = list[i].lon > box.maxLon ? list[i].lon : box.maxLon;
    }
    return any ? CompareLsWithKf(raised, box) : 0.0;
}
