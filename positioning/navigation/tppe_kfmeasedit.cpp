// Counting and thinning of the epoch's measurements ahead of the filter update: the tally the
// position manager keeps (usable, strong, good, probation pseudoranges and range rates), the
// minimum counts for a first and a later fix, the editing rules that take ranges out of this
// epoch (SBAS after a Doppler start, cross-correlation suspects, the lowest weak satellite of a
// first fix, unsettled tracking, ghosts) and the required-count check that lets the filter coast
// instead of updating on too few ranges. Tight convergence and the predicted-residual metric
// that ranks pseudoranges of a converged filter live here too.
#include <cmath>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpNvMem.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlMath.h"
#include "tppe_kf.h"

namespace {

constexpr uint32_t kPrMark = 1;
constexpr uint32_t kRrMark = 2;
constexpr uint32_t kNoisyMark = 7;
constexpr uint32_t IGNORE_ROM_ALM = 0x40;
constexpr float kGhostLevel = -154.5f;

} // namespace

bool TpPeKF::IgnoreRomAlm() const
{
    return nvMem_ != nullptr && (nvMem_->GetDataToIgnore() & IGNORE_ROM_ALM) != 0;
}

// The filter's time uncertainty: the time manager's, or the finer one a setting from the times
// of week gave (the manager keeps its own until a fix reaches it, so a receiver whose times of
// week fixed a coarse time was held to the coarse-time range count).
uint32_t TpPeKF::TimeUncUs() const
{
    if (!IsTimeValid())
        return 0xFFFFFFFFu;
    const uint32_t mgr = timeMgr_->GetUncertaintyUs();
    return st_.timeUncUs < mgr ? st_.timeUncUs : mgr;
}

bool TpPeKF::PrInUse(uint16_t id) const
{
    return accepted_.IsSet(id) && msmt_->GetSvRecord(id).set.IsSet(kPrMark) && !prHeld_.IsSet(id)
        && !prDropped_.IsSet(id);
}

bool TpPeKF::RrInUse(uint16_t id) const
{
    return accepted_.IsSet(id) && msmt_->GetSvRecord(id).set.IsSet(kRrMark) && !rrHeld_.IsSet(id)
        && !rrDropped_.IsSet(id);
}

void TpPeKF::CountMeasurements(bool strict)
{
    tally_ = TpPeKfTally();
    if (msmt_ == nullptr)
        return;
    bool haveStrong = false;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        const TpPeSvRecord& rec = msmt_->GetSvRecord(id);
        if (meas == nullptr)
            continue;
        if (rec.set.IsSet(kRrMark) && !rrHeld_.IsSet(id) && !(strict && rrDropped_.IsSet(id)))
            ++tally_.rr;
        if (!rec.set.IsSet(kPrMark) || prHeld_.IsSet(id) || (strict && prDropped_.IsSet(id)))
            continue;
        ++tally_.pr;
        const bool onProb = probSet_.IsSet(id);
        tally_.tracked += meas->refWord > 1 ? 1 : 0;
        if (meas->refWord < 3 && !onProb) {
            ++tally_.strongPr;
            if (!haveStrong || meas->ss < tally_.lowestStrongSs)
                tally_.lowestStrongSs = meas->ss;
            haveStrong = true;
        }
        tally_.probPr += onProb ? 1 : 0;
        tally_.goodPr += (meas->refWord < 3 && !rec.set.IsSet(kNoisyMark)) ? 1 : 0;
        if (!IsSbasSv(id) && meas->flags.IsSet(4) && meas->flags.IsSet(5)
            && (meas->flags.IsSet(2) || meas->flags.IsSet(3)))
            ++tally_.towSats;
        MarkTowKnown(*meas, id, nullptr);
    }
    tally_.fineTime = TimeUncUs() <= 19999u ? 1 : 0;
    double alt = 0.0;
    double sigma = 0.0;
    tally_.altUsable = (status_.IsSet(3) && AltReferenceAt(st_.ref.lat, st_.ref.lon, &alt, &sigma)
                           && sigma <= 400.0)
        ? 1
        : 0;
    // The external location counts while it has not gone into an update yet, or once one
    // took an external location.
    const TpPeDr::Location& loc = dr_.GetLocation();
    const bool bounded
        = loc.hUnc1 > 0.0 && loc.hUnc1 < 100000.0 && loc.hUnc2 > 0.0 && loc.hUnc2 < 100000.0;
    tally_.extLoc
        = (dr_.IsLocationValid() && bounded && (!dr_.IsLocationUsed() || extLocUsed_ != 0)) ? 1 : 0;
}

void TpPeKF::ExcludeSbasPr(int* nonSbas, int* total)
{
    *nonSbas = 0;
    *total = 0;
    if (dopplerStart_ == 0 || st_.firstEpoch == 0 || msmt_ == nullptr)
        return;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id) || !msmt_->GetSvRecord(id).set.IsSet(kPrMark))
            continue;
        ++*total;
        if (IsSbasSv(id))
            prHeld_.Set(id);
        else
            ++*nonSbas;
    }
    // Too few others: the SBAS ranges are needed after all.
    if (*nonSbas <= 2 && *total > 4) {
        for (uint16_t id = 1; id <= kSvCount; ++id)
            if (accepted_.IsSet(id))
                prHeld_.Reset(id);
        dopplerStart_ = 0;
    }
}

void TpPeKF::DropFlaggedMeas(bool force)
{
    if (msmt_ == nullptr || (status_.IsSet(3) && !force) || tally_.pr >= minSvForFix_)
        return;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id) || !msmt_->GetSvRecord(id).set.IsSet(kPrMark))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr || !meas->flags.IsSet(TP_MEAS_XCOR))
            continue;
        prDropped_.Set(id);
        rrDropped_.Set(id);
        TP_LOG(103, "<SKFNAV> DropFlaggedMeas SV %d\n", static_cast<int>(id));
    }
}

void TpPeKF::SetMinSvForFix() { minSvForFix_ = TimeUncUs() > 12000u ? 6 : 5; }

void TpPeKF::SetMinPrForFirstFix(int* altCount)
{
    if (*altCount >= 2) {
        *altCount = 1;
        TP_LOG(103,
            "<SKFNAV> Warning cNumAlMeas>1 in SetMinPrForFirstFix(SkfMgr), this should not "
            "happen - check CountNewValidMeas\n");
    }
    const uint32_t unc = TimeUncUs();
    const int fine = unc <= 12000u ? 1 : 0;
    const int coarse = (st_.fixCount == 0 && unc >= 121000000u) ? 1 : 0;
    minPrFirstFix_ = static_cast<int8_t>(5 - fine + coarse - *altCount);
}

void TpPeKF::RemoveLowestElPrForFF(int* prCount, int* strongCount)
{
    const int m = minSvForFix_;
    if (IgnoreRomAlm() || (*prCount <= m + 1 && *strongCount <= m + 1) || msmt_ == nullptr)
        return;
    int lowest = 91;
    uint16_t found = 0;
    float strongest = -180.0f;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!PrInUse(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr)
            continue;
        // Before any update has seen the satellite, its elevation comes from the configured
        // position when there is one.
        const SvWork& w = sv_[id - 1];
        double elDeg = 90.0;
        if (w.elevValid != 0)
            elDeg = w.elevation;
        else if (status_.IsSet(9) && !ElevationFromInitPos(id, st_.epochLms, &elDeg))
            elDeg = 90.0;
        const int el = static_cast<int>(static_cast<int16_t>(elDeg));
        if (el < lowest) {
            lowest = el;
            found = id;
        }
        if (meas->ss > strongest)
            strongest = meas->ss;
    }
    if (found == 0 || strongest < -140.0f || lowest > 10)
        return;
    const TpMeasSv* meas = msmt_->GetMeas(found, false);
    const bool strong = meas->refWord <= 2 && !probSet_.IsSet(found);
    if (strong && *strongCount <= m)
        return;
    if (meas->ss < -140.0f) {
        TP_LOG(103, "<SKFNAV>RemoveLowestElPrForFF exclude SV %d (el %d)\n",
            static_cast<int>(found), lowest);
        prDropped_.Set(found);
        --*prCount;
        if (strong)
            --*strongCount;
    }
}

void TpPeKF::DropUnsettledPr(int* prCount)
{
    if (msmt_ == nullptr)
        return;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!PrInUse(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr)
            continue;
        if (meas->refWord > 2 || probSet_.IsSet(id)) {
            prDropped_.Set(id);
            --*prCount;
        }
    }
    if (*prCount < 0)
        *prCount = 0;
}

void TpPeKF::RemoveGhosts(int* prCount, int* rrCount)
{
    if (IgnoreRomAlm() || msmt_ == nullptr)
        return;
    bool any = false;
    bool strong = false;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr)
            continue;
        any = true;
        strong = strong || meas->ss > kGhostLevel;
    }
    if (!any)
        return;
    if (strong) {
        // A weak copy of a signal shows up beside strong ones once the receiver moves.
        if (st_.sol.velValid == 0 || !(st_.sol.speed > static_cast<double>(6.67f)))
            return;
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            if (!accepted_.IsSet(id))
                continue;
            const TpMeasSv* meas = msmt_->GetMeas(id, false);
            if (meas == nullptr || !(meas->ss < kGhostLevel))
                continue;
            if (PrInUse(id)) {
                prDropped_.Set(id);
                --*prCount;
                TP_LOG(103, "<SKFNAV>RemovedGhost PR SV %d\n", static_cast<int>(id));
            }
            if (RrInUse(id)) {
                rrDropped_.Set(id);
                --*rrCount;
                TP_LOG(103, "<SKFNAV>RemovedGhost RR SV %d\n", static_cast<int>(id));
            }
        }
    } else {
        for (uint16_t id = 1; id <= kSvCount; ++id)
            if (accepted_.IsSet(id)) {
                prDropped_.Set(id);
                rrDropped_.Set(id);
            }
        *prCount = 0;
        *rrCount = 0;
        TP_LOG(103, "<SKFNAV>Removed All Measurements - Ghosts\n");
        if (ghostLatch_ == 0) {
            ghostLatch_ = 1;
            for (uint16_t id = 1; id <= kSvCount; ++id)
                resetPending_.Set(id);
            TP_LOG(
                103, "<SKFNAV>Removed All Measurements - Ghosts  -- Reacquire all channels sent\n");
        }
    }
    if (*prCount < 0)
        *prCount = 0;
    if (*rrCount < 0)
        *rrCount = 0;
}

void TpPeKF::HoldOutAllPr()
{
    for (uint16_t id = 1; id <= kSvCount; ++id)
        if (accepted_.IsSet(id) && msmt_->GetSvRecord(id).set.IsSet(kPrMark))
            prHeld_.Set(id);
}

void TpPeKF::HoldOutAllRr()
{
    for (uint16_t id = 1; id <= kSvCount; ++id)
        if (accepted_.IsSet(id) && msmt_->GetSvRecord(id).set.IsSet(kRrMark))
            rrHeld_.Set(id);
}

int TpPeKF::GetMinMeasCount() const { return st_.fixCount > 1 ? minSvForFix_ - 1 : minPrFirstFix_; }

int TpPeKF::GetNdof() const
{
    return tally_.extLoc + tally_.pr + (st_.fixCount > 1 ? altUsed_ : 0) - GetMinMeasCount();
}

bool TpPeKF::ThinMeasurements()
{
    CheckReinit();
    tooFew_ = 0;
    prHeld_.ClearAll();
    prDropped_.ClearAll();
    rrHeld_.ClearAll();
    rrDropped_.ClearAll();
    if (msmt_ == nullptr)
        return false;
    // The satellites on multipath probation near here, once for the epoch.
    TpPeProbationSv prob[kProbationEntries];
    const int probCount = GetProbationSvs(prob);
    probSet_.ClearAll();
    for (int i = 0; i < probCount; ++i)
        probSet_.Set(prob[i].svId);
    if (haveFirstMsmt_ == 0 && accepted_.Any()) {
        firstMsmtLms_ = st_.epochLms;
        haveFirstMsmt_ = 1;
    }
    // A filter still opening up its position counts as a first update.
    bool g = st_.firstEpoch != 0;
    if (status_.IsSet(3) && st_.P.At(0, 0) + st_.P.At(2, 2) > 900.0)
        g = true;
    int nonSbas = 0;
    int total = 0;
    ExcludeSbasPr(&nonSbas, &total);
    if (nonSbas != 0)
        TP_LOG(103, "<SKFNAV> numGoodBits:%d\n", nonSbas);
    if (total != 0)
        TP_LOG(103, "<SKFNAV> numPr:%d\n", total);
    for (uint16_t id = 1; id <= kSvCount; ++id)
        if (accepted_.IsSet(id))
            CheckRrUse(id);
    CountMeasurements(false);
    DropFlaggedMeas(g);
    // What the thinning below reads are the ranges still in use.
    CountMeasurements(true);
    SetMinSvForFix();
    int alt = tally_.altUsable;
    SetMinPrForFirstFix(&alt);
    const uint32_t since = GetTimeSinceFix();
    const bool t = g || st_.fixCount == 0 || since > 10000u;

    int p = tally_.pr;
    int strong = tally_.strongPr;
    int rr = tally_.rr;
    int r = 2;
    if (tightConverge_ == 0) {
        r = minSvForFix_;
        if (since > (st_.fixCount == 0 ? 15000u : 10000u))
            r = minPrFirstFix_;
    }
    if (minPrFirstFix_ >= p && tally_.strongPr > 0 && tally_.lowestStrongSs < -144.0f)
        tooFew_ = 1;
    if (st_.fixCount == 0)
        RemoveLowestElPrForFF(&p, &strong);
    const bool fast = st_.sol.velValid != 0 && st_.sol.speed > 10.0;
    if (tally_.goodPr >= (fast ? 8 : minSvForFix_))
        DropUnsettledPr(&p);
    // Below the count at which the packer thins probation satellites itself, a filter that is
    // not tightly converged leaves them out here.
    int strongLevel = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        const TpMeasSv* meas = PrInUse(id) ? msmt_->GetMeas(id, false) : nullptr;
        strongLevel += (meas != nullptr && meas->ss > -130.0f) ? 1 : 0;
    }
    int onProbation = tally_.probPr;
    DropProbationPr(&p, &onProbation, ProbationKeepCount(strongLevel));
    r += 1;
    if (st_.fixCount > 2)
        RemoveGhosts(&p, &rr);
    if (p < r)
        tooFew_ = 1;
    const int timeKnown = tally_.fineTime;
    if ((t && p + tally_.altUsable + timeKnown < 5) || p < r - 1) {
        TP_LOG(103, "<SKFNAV> too few measurements: pr %d of %d, al %d, dt %d\n", p, r - 1,
            static_cast<int>(tally_.altUsable), timeKnown);
        return false;
    }
    return true;
}

void TpPeKF::UpdateTightConvergence()
{
    const uint32_t now = st_.epochLms;
    const TpPeKfSolution& s = st_.sol;
    const int n = s.valid != 0 ? s.prCount : 0;
    const bool fine = TimeUncUs() <= 12000u;
    if (n > 4 - (fine ? 1 : 0) - (mpFlag_ == 0 ? 1 : 0))
        tightStartLms_ = now;
    if (tightConverge_ != 0) {
        if (now - tightStartLms_ > 5000u) {
            tightConverge_ = 0;
            TP_LOG(103, "<SKFNAV> bTightConvergeFlag = false\n");
        }
        return;
    }
    if (updateDone_ != 0)
        CheckGeometry();
    const double hdop = n > 0 ? static_cast<double>(dops_.hdop) : 99.0;
    const bool over = n >= minSvForFix_;
    const bool raimGood = raimAlarm_ == 0;
    const bool eaSmall = estErr_ <= 30.0;
    const bool hdopSmall = hdop < 10.0;
    TP_LOG(159,
        "<SKFNAV> TightConvergeFlag=%c Overdetermined:%c  Finetime:%c  Raimgood:%c  EaSmall:%c  "
        "HdopSmall:%c\n",
        'F', over ? 'T' : 'F', fine ? 'T' : 'F', raimGood ? 'T' : 'F', eaSmall ? 'T' : 'F',
        hdopSmall ? 'T' : 'F');
    if (over && raimGood && eaSmall && hdopSmall && (IgnoreRomAlm() || fine)) {
        tightConverge_ = 1;
        TP_LOG(103, "<SKFNAV> bTightConvergeFlag = true\n");
        return;
    }
    // Until it converges tightly the filter claims no better than 20 m north and east.
    if (st_.P.At(0, 0) < 400.0)
        st_.P.At(0, 0) = 400.0;
    if (st_.P.At(2, 2) < 400.0)
        st_.P.At(2, 2) = 400.0;
}

double TpPeKF::GetPrResidMetric(uint16_t svId)
{
    TpPeKfMsmt m;
    if (!PackPr(&m, svId, false)) {
        TP_LOG(103, "<SKFNAV> GetPrResidMetric: err from PackSkfMeas_PR_SvId\n");
        return 10000000.0;
    }
    if (IsSbasSv(svId))
        return 200.0;
    // The filter brought forward to the measurement along its velocity and clock drift.
    TpVector12 s = st_.x;
    const double dt = st_.dt;
    s.v[0] += s.v[1] * dt;
    s.v[2] += s.v[3] * dt;
    s.v[4] += s.v[5] * dt;
    TpPeKfZrhOpts o;
    TpMatrix12 H;
    TpVector12 me;
    TpVector12 pr;
    TpVector12 va;
    const int r = computeZRH(s, &m, 1, 0, o, H, me, pr, va, nullptr);
    if (r != 0 || !std::isfinite(me.v[0] - pr.v[0])) {
        TP_LOG(103, "<SKFNAV> GetPrResidMetric: err from COmputeZRH(Svid;%d stat:%d)\n",
            static_cast<int>(svId), r);
        return 10000000.0;
    }
    return std::fabs(me.v[0] - pr.v[0]);
}

void TpPeKF::DropProbationPr(int* prCount, int* probCount, int limit)
{
    if (tightConverge_ != 0 || *probCount == 0 || st_.fixCount == 0 || *prCount >= limit
        || msmt_ == nullptr)
        return;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!PrInUse(id) || !probSet_.IsSet(id))
            continue;
        prDropped_.Set(id);
        --*prCount;
        --*probCount;
    }
}

int TpPeKF::ComputeAllResids(double* resid, TpUtlSet* have)
{
    have->ClearAll();
    if (msmt_ == nullptr)
        return 0;
    int count = 0;
    const TpUtlSet& measured = msmt_->GetMeasuredSet();
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!measured.IsSet(id))
            continue;
        // Satellites left out of the fix are predicted afresh; GLONASS needs its own time.
        const bool used = st_.prUsed.IsSet(id);
        if (!used && IsGlonassSv(id))
            continue;
        TpPeKfMsmt m;
        if (!PackPr(&m, id, false)) {
            TP_LOG(103, "<SKFNAV> ComputeAllResids: err from PackSkfMeas_PR_SvId, SvId %d\n",
                static_cast<int>(id));
            continue;
        }
        TpPeKfZrhOpts o;
        TpMatrix12 H;
        TpVector12 me;
        TpVector12 pr;
        TpVector12 va;
        const int r = computeZRH(st_.x, &m, 1, 0, o, H, me, pr, va, nullptr);
        const double d = me.v[0] - pr.v[0];
        if (r != 0 || !std::isfinite(d)) {
            TP_LOG(103, "<SKFNAV> ComputeAllResids: err from ComputeZRH(SvId:%d stat:%d)\n",
                static_cast<int>(id), r);
            continue;
        }
        resid[id] = d;
        have->Set(id);
        ++count;
        TP_LOG(103, "<SKFNAV> Post-Fit Resids SvId: %02d %d %f\n", static_cast<int>(id),
            used ? 1 : 0, d);
    }
    return count;
}

void TpPeKF::CheckRrUse(uint16_t svId)
{
    if (msmt_ == nullptr || !msmt_->GetSvRecord(svId).set.IsSet(kRrMark))
        return;
    const TpMeasSv* meas = msmt_->GetMeas(svId, false);
    if (meas == nullptr)
        return;
    // A Doppler looser than about 4.8 m/s gives no range rate.
    if (!(meas->dopErr < 1.59e-8)) {
        rrHeld_.Set(svId);
        return;
    }
    // Weak signals' Doppler stays out of the first fixes while the built-in almanac is trusted
    // and no channel resets run.
    if (st_.fixCount <= 9 && meas->ss < -135.0f && !IgnoreRomAlm() && !IsResetActive())
        rrDropped_.Set(svId);
}

// reach-kept: no step of the filter takes the rounded mean of a set of values
int32_t TpRoundedMean(const double* values, int count)
{
    TP_ASSERT(count > 0);
    if (count <= 0 || values == nullptr)
        return 0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += values[i];
    return TpRound(sum / count);
}

// reach-kept: no step of the filter asks for a pseudorange's whole-millisecond change
int32_t TpPeKF::GetDelPrMs(const TpPeKfMsmt& pr, uint16_t svId)
{
    TP_ASSERT(svId >= 1 && svId <= kSvCount);
    if (svId < 1 || svId > kSvCount || msmt_ == nullptr)
        return -1;
    const TpPeSvRecord& rec = msmt_->GetSvRecord(svId);
    if (rec.index1 == -1)
        return -1;
    // The stored range is the record's sub-millisecond part at its chip millisecond.
    if (static_cast<int32_t>(pr.time - rec.word) > 60000)
        return -1;
    const double newMs = pr.value / TP_LIGHT_MS;
    const double d = newMs - rec.values[0];
    const double a = std::fabs(d);
    if (a > 0.25 && a < 0.75) {
        TP_LOG(99,
            "<SKFNAV> delPrMs too large for SvId %d, change from %4.1fms to %.1fms in time[%d] to "
            "[%d]\n",
            static_cast<int>(svId), rec.values[0], newMs, static_cast<int>(rec.word),
            static_cast<int>(pr.time));
        return -1;
    }
    return rec.index1 - TpRound(d);
}

// reach-kept: no step of the filter moves a satellite in or out of the pending-index set
void TpPeKF::UpdatePendingIndexSet(uint16_t svId, int32_t index, bool flag)
{
    if (svId < 1 || svId > kSvCount)
        return;
    if (index != -1)
        pendingIdx_.Reset(svId);
    else if (flag)
        pendingIdx_.Set(svId);
}

TpUtlSet TpPeKF::ApplyAllowedSet(const TpUtlSet& allowed)
{
    TpUtlSet back;
    if (msmt_ == nullptr)
        return back;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id))
            continue;
        const TpPeSvRecord& rec = msmt_->GetSvRecord(id);
        if (rec.set.IsSet(kPrMark) && allowed.IsSet(id)) {
            prHeld_.Reset(id);
            prDropped_.Reset(id);
            back.Set(id);
        }
        if (rec.set.IsSet(kRrMark))
            rrHeld_.Reset(id);
    }
    return back;
}
