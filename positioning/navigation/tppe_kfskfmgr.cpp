// Measurement update manager of the navigation filter: which of the epoch's measurements go
// into the sequential update and in which order. Pseudoranges are ranked by a score (noise,
// weak signal, multipath probation, SBAS, URA, smoothed sigma) and the best twelve are packed,
// range rates by their weight up to eight; satellites recently found faulty near here are on
// probation and are left out while enough others remain. The packed list is logged as a TP102
// line.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlMath.h"
#include "tppe_kf.h"
#include "tppe_sort.h"

namespace {

// Measurement-engine flags of a measurement: pseudorange present, range rate present.
constexpr uint32_t kPrMark = 1;
constexpr uint32_t kRrMark = 2;
constexpr uint32_t kNoisyMark = 7;

struct Candidate {
    uint16_t svId;
    double score;
};

// A kept probation entry: satellite, time, residual word and level.
struct ProbationKey {
    int8_t svId;
    uint32_t lms;
    int32_t resid;
    int16_t ss;
};

// Most recent first; at equal times the larger residual, then the weaker signal.
int CompareProbation(const void* a, const void* b)
{
    const ProbationKey& x = *static_cast<const ProbationKey*>(a);
    const ProbationKey& y = *static_cast<const ProbationKey*>(b);
    if (x.lms != y.lms)
        return x.lms > y.lms ? -1 : 1;
    if (x.resid != y.resid)
        return x.resid > y.resid ? -1 : 1;
    if (x.ss != y.ss)
        return x.ss < y.ss ? -1 : 1;
    return 0;
}

// Ascending by score.
int CompareCandidates(const void* a, const void* b)
{
    return TpCompareDouble(
        &static_cast<const Candidate*>(a)->score, &static_cast<const Candidate*>(b)->score);
}

// Age class of a satellite on probation: tens of seconds since it was put there (1..9), 10 when
// it is not on the list.
int ProbationAge(uint16_t svId, const TpPeProbationSv* prob, int count, uint32_t lms)
{
    for (int i = 0; prob != nullptr && i < count; ++i)
        if (prob[i].svId == svId) {
            const double periods = static_cast<double>(lms - prob[i].lms) / 10000.0;
            int a = static_cast<int>(TpRound(periods));
            return a < 1 ? 1 : (a > 9 ? 9 : a);
        }
    return 10;
}

} // namespace

const char* TpKfMsmtKindName(int32_t kind)
{
    static const char* const kNames[]
        = {"pr", "dt", "rr", "al", "vx", "vy", "dr", "mt", "lt", "ln"};
    return kind >= 0 && kind <= 9 ? kNames[kind] : "ILLEGAL";
}

bool TpPeKF::PackPr(TpPeKfMsmt* out, uint16_t svId, bool forceMs)
{
    if (msmt_ == nullptr || svId < 1 || svId > kSvCount)
        return false;
    const TpMeasSv* meas = msmt_->GetMeas(svId, false);
    if (meas == nullptr)
        return false;
    const TpPeSvRecord& rec = msmt_->GetSvRecord(svId);
    const SvWork& w = sv_[svId - 1];
    *out = TpPeKfMsmt();
    out->kind = TP_KF_MSMT_PR;
    out->time = msmt_->GetTimeLms();
    out->svId = static_cast<int16_t>(svId);
    out->enabled = out->usable = 1;
    out->ss = meas->ss;
    out->intMs = rec.index1;
    out->prevIntMs = rec.index1;
    if (IsSbasSv(svId) || forceMs) {
        out->value = w.subMs * TP_LIGHT_MS;
        out->sigma = meas->rstBiasErr * TP_LIGHT;
    } else {
        out->value = w.smoothed;
        out->sigma = w.smoothSigma;
    }
    // The update divides by the variance: a range is never taken as better than half a metre.
    if (!(out->sigma > 0.5))
        out->sigma = 0.5;
    return true;
}

bool TpPeKF::PackRr(TpPeKfMsmt* out, uint16_t svId)
{
    if (msmt_ == nullptr || svId < 1 || svId > kSvCount)
        return false;
    const TpMeasSv* meas = msmt_->GetMeas(svId, false);
    if (meas == nullptr)
        return false;
    *out = TpPeKfMsmt();
    out->kind = TP_KF_MSMT_RR;
    out->time = msmt_->GetTimeLms();
    out->svId = static_cast<int16_t>(svId);
    out->ss = meas->ss;
    out->value = -meas->dop * TP_LIGHT; // Doppler is positive while the range shrinks
    const double sig = meas->dopErr * TP_LIGHT;
    out->sigma = sig > 0.1 ? sig : 0.1;
    out->enabled = out->usable = 1;
    out->intMs = out->prevIntMs = -1;
    return true;
}

double TpPeKF::ScorePr(uint16_t svId, const TpMeasSv& meas, const TpPeProbationSv* prob, int count,
    const TpPeSvRecord& rec)
{
    const int a = ProbationAge(svId, prob, count, st_.epochLms);
    int u = sat_ != nullptr ? sat_->GetUraIndex(svId, st_.epochLms) : 0;
    u = u < 0 ? 0 : (u > 9 ? 9 : u);
    const double ss = meas.ss;
    double score = 0.0;
    score += rec.set.IsSet(kNoisyMark) ? 1e9 : 0.0;
    score += ss < -154.0 ? 1e7 : 0.0;
    score += (meas.refWord == 0 && ss < -140.0) ? 1e6 : 0.0;
    score += (10 - a) * 100000.0;
    score += IsSbasSv(svId) ? 10000.0 : 0.0;
    score += 1000.0 * u;
    score += rec.values[3]; // smoothed range sigma
    return std::floor(score * 1000.0 + 0.5) * 0.001;
}

double TpPeKF::GetSvWeight(
    uint16_t svId, const TpMeasSv& meas, const TpPeProbationSv* prob, int count) const
{
    const int a = ProbationAge(svId, prob, count, st_.epochLms);
    double key = (10 - a) * 10000.0;
    key += meas.ss < -154.0 ? 1000000.0 : 0.0;
    key += (meas.refWord == 0 && meas.ss < -140.0) ? 100000.0 : 0.0;
    key += meas.dopErr * TP_LIGHT;
    return std::trunc(key * 10000.0 + 0.5) * 0.0001;
}

void TpPeKF::AddProbationEntry(const TpMeasSv& meas, double residual, uint32_t lms)
{
    // Only satellites whose tracking shows no settled multipath state are recorded.
    if (meas.refWord != 0 && meas.refWord != 3)
        return;
    int slot = -1;
    for (int i = 0; i < probationCount_; ++i)
        if (probation_[i].svId == static_cast<int8_t>(meas.svId))
            slot = i;
    if (slot < 0 && probationCount_ < kProbationEntries)
        slot = probationCount_++;
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < probationCount_; ++i)
            if (probation_[i].lms < probation_[slot].lms)
                slot = i;
    }
    ProbationEntry& e = probation_[slot];
    e.svId = static_cast<int8_t>(meas.svId);
    e.lms = lms;
    e.lat = static_cast<int32_t>(st_.ref.lat * TP_DEG2RAD * 1000000.0);
    e.lon = static_cast<int32_t>(st_.ref.lon * TP_DEG2RAD * 1000000.0);
    const double r = std::fabs(residual) < 2e9 ? residual : 0.0;
    e.resid = static_cast<int32_t>(r);
    e.ss = static_cast<int16_t>(meas.ss);
}

int TpPeKF::GetProbationSvs(TpPeProbationSv* out)
{
    if (out == nullptr) {
        TpLog::AssertFailed("tppe_kfposmgr", __LINE__);
        return 0;
    }
    ProbationKey kept[kProbationEntries];
    int n = 0;
    const TpLla here{st_.ref.lat, st_.ref.lon, 0.0};
    for (int i = 0; i < probationCount_; ++i) {
        const ProbationEntry& e = probation_[i];
        if (st_.epochLms - e.lms > 299999u)
            continue;
        double d = 151.0;
        const uint16_t id = static_cast<uint16_t>(e.svId);
        const TpMeasSv* meas
            = (msmt_ != nullptr && measured_.IsSet(id)) ? msmt_->GetMeas(id, false) : nullptr;
        if (meas == nullptr || meas->refWord != 1) {
            const TpLla at{e.lat * 1e-6 * TP_RAD2DEG, e.lon * 1e-6 * TP_RAD2DEG, 0.0};
            d = TpGeoHorizontalDistance(at, here);
        }
        if (d < 150.0)
            kept[n++] = ProbationKey{e.svId, e.lms, e.resid, e.ss};
    }
    TpBubbleSort(kept, n, sizeof(ProbationKey), CompareProbation);
    for (int i = 0; i < kProbationEntries; ++i) {
        out[i].svId = i < n ? static_cast<uint16_t>(kept[i].svId) : 0;
        out[i].lms = i < n ? kept[i].lms : 0;
    }
    if (n > 0 && TpLog::IsEnabled(103)) {
        TpLog::Printf(103, "<SKFNAV> Mp Probation SvIds:");
        for (int i = 0; i < n; ++i)
            TpLog::Printf(103, "%d ", static_cast<int>(out[i].svId));
        TpLog::Printf(103, "\n");
    }
    return n;
}

int TpPeKF::ProbationKeepCount(int strong) const
{
    const bool slow = st_.sol.velValid == 0 || st_.sol.speed < 19.4;
    return (strong > 3 && slow) ? 6 : 8;
}

int TpPeKF::PackSkfMeas_PR(TpPeKfMsmt* list, int capacity, const TpPeProbationSv* prob,
    int probCount, TpUtlSet* removedOut)
{
    if (list == nullptr) {
        TpLog::AssertFailed("tppe_kfposmgr", 1103);
        return 0;
    }
    Candidate cand[kSvCount];
    int n = 0;
    int strong = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!PrInUse(id) || removed_.IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        const TpPeSvRecord& rec = msmt_->GetSvRecord(id);
        if (meas == nullptr)
            continue;
        // A tightly converged filter ranks by how well each range agrees with it.
        const double score
            = tightConverge_ != 0 ? GetPrResidMetric(id) : ScorePr(id, *meas, prob, probCount, rec);
        cand[n++] = Candidate{id, score};
        strong += meas->ss > -130.0f ? 1 : 0;
    }
    TpBubbleSort(cand, n, sizeof(Candidate), CompareCandidates);
    // Satellites on probation go first while more than k candidates remain.
    const int k = ProbationKeepCount(strong);
    TpUtlSet removed;
    for (int p = 0; prob != nullptr && p < probCount && n > k; ++p) {
        for (int i = 0; i < n; ++i) {
            if (cand[i].svId != prob[p].svId)
                continue;
            removed.Set(cand[i].svId);
            for (int j = i; j + 1 < n; ++j)
                cand[j] = cand[j + 1];
            --n;
            break;
        }
    }
    int packed = 0;
    const int limit = n < capacity ? n : capacity;
    for (int i = 0; i < n && packed < limit; ++i) {
        if (!PackPr(&list[packed], cand[i].svId, false))
            continue;
        ++packed;
    }
    probRemoved_ = removed;
    if (removedOut != nullptr)
        *removedOut = removed;
    if (removed.Any() && TpLog::IsEnabled(103)) {
        TpLog::Printf(103, "<SKFNAV> Rmv Mp Probation SvIds: ");
        for (uint16_t id = 1; id <= kSvCount; ++id)
            if (removed.IsSet(id))
                TpLog::Printf(103, "%d ", static_cast<int>(id));
        TpLog::Printf(103, "\n");
    }
    return packed;
}

int TpPeKF::PackSkfMeas_RR(TpPeKfMsmt* list, int capacity, bool skipRestarted, bool needPrecision,
    const TpPeProbationSv* prob, int probCount, const TpUtlSet& excluded)
{
    if (list == nullptr) {
        TpLog::AssertFailed("tppe_kfposmgr", 1274);
        return 0;
    }
    Candidate cand[kSvCount];
    int n = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id) || removed_.IsSet(id) || excluded.IsSet(id) || rrHeld_.IsSet(id)
            || rrDropped_.IsSet(id))
            continue;
        // Every list is packed afresh, so no range rate was taken before in this epoch.
        (void)skipRestarted;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        const TpPeSvRecord& rec = msmt_->GetSvRecord(id);
        // The Doppler mark is only set for a precise range rate.
        (void)needPrecision;
        if (meas == nullptr || !rec.set.IsSet(kRrMark))
            continue;
        if (IsGlonassSv(id) && !rec.set.IsSet(kPrMark)) {
            TP_LOG(103, "<SKFNAV> PackSkfMeas_RR: Glon No PR SvId:%02d\n", static_cast<int>(id));
            continue;
        }
        cand[n++] = Candidate{id, GetSvWeight(id, *meas, prob, probCount)};
    }
    TpBubbleSort(cand, n, sizeof(Candidate), CompareCandidates);
    int packed = 0;
    const int limit = n < capacity ? n : capacity;
    for (int i = 0; i < n && packed < limit; ++i) {
        if (!PackRr(&list[packed], cand[i].svId))
            continue;
        ++packed;
    }
    return packed;
}

int TpPeKF::PackSkfMeas_FPR(TpPeKfMsmt* list, int capacity)
{
    if (list == nullptr) {
        TpLog::AssertFailed("tppe_kfposmgr", 1404);
        return 0;
    }
    if (msmt_ == nullptr || capacity < 1)
        return 0;
    const uint32_t lms = msmt_->GetTimeLms();
    bool glonassSeen = false;
    for (uint16_t id = 52; id <= 65; ++id)
        glonassSeen = glonassSeen || (accepted_.IsSet(id) && msmt_->GetMeas(id, false) != nullptr);
    // GPS and QZSS times of week meet GLONASS times of day on UTC: that needs GPS time and
    // the leap seconds of the time manager; without them the GPS and QZSS satellites sit out.
    const bool utcKnown = timeMgr_ != nullptr && timeMgr_->State().gpsSet != 0
        && timeMgr_->State().utcOffsetSet != 0;
    const double gpsMinusUtcMs = utcKnown ? timeMgr_->State().utcOffsetMs : 0.0;
    Candidate cand[kSvCount];
    int32_t wholeMs[kSvCount] = {};
    int n = 0;
    fprSet_.ClearAll();
    bool haveOffset = false;
    int64_t offset = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr || !meas->flags.IsSet(4) || !meas->flags.IsSet(5)
            || !(meas->flags.IsSet(3) || meas->flags.IsSet(2)))
            continue;
        const bool glonass = IsGlonassSv(id);
        if (!glonass && glonassSeen && !utcKnown)
            continue;
        // Every transmit time becomes a UTC time of day: GLONASS time runs three hours ahead
        // of UTC, GPS time by the leap seconds (GPS and QZSS satellites alone share the
        // whole-millisecond offset whatever the day's origin, so unknown leap seconds do no
        // harm there). The transmit time keeps its fraction: the whole milliseconds are the floor of the
        // travel time, as the sub-millisecond part of the range was taken (a rounded transmit
        // time put every satellite with a fraction above one half a millisecond too far).
        double t = std::fmod(
            meas->rstBias * 1000.0 - (glonass ? 10800000.0 : gpsMinusUtcMs), 86400000.0);
        if (t < 0.0)
            t += 86400000.0;
        const int64_t whole = static_cast<int64_t>(std::floor(static_cast<double>(lms) - t));
        if (!haveOffset) {
            const int64_t nominal = glonass ? 73 : (IsQzssSv(id) ? 129 : 77);
            offset = nominal - whole;
            haveOffset = true;
        }
        int64_t ms = whole + offset;
        if (ms > 43200000 || ms < -43200000) {
            ms -= 86400000
                * static_cast<int64_t>(std::llround(static_cast<double>(ms) / 86400000.0));
            TP_LOG(103, "<SKFNAV> Week rollover adjustment for SvId %02d in PackSkfMeas_FPR\n",
                static_cast<int>(id));
        }
        TP_LOG(159, "<SKFNAV> PackSkfMeas_FPR: SvId:%02d  lPrIntMs=%d  UTCSysTimeMs:%.6f\n",
            static_cast<int>(id), static_cast<int>(ms), t);
        if (ms < 52 || ms > 102)
            TP_LOG(103,
                "<SKFNAV> WARNING in PackSkfMeas_FPR, lPrIntMs=%d, SvId%02d, ss%1.0f lmsOffset "
                "%ld.  This is outside the expected range.\n",
                static_cast<int>(ms), static_cast<int>(id), static_cast<double>(meas->ss),
                static_cast<long>(offset));
        wholeMs[id - 1] = static_cast<int32_t>(ms);
        msmt_->GetSvRecord(id).index1 = static_cast<int32_t>(ms);
        fprSet_.Set(id);
        cand[n++] = Candidate{id, meas->rstBiasErr * TP_LIGHT};
    }
    TpBubbleSort(cand, n, sizeof(Candidate), CompareCandidates);
    int packed = 0;
    for (int i = 0; i < n && packed < capacity; ++i) {
        if (!PackPr(&list[packed], cand[i].svId, false))
            continue;
        list[packed].intMs = list[packed].prevIntMs = wholeMs[cand[i].svId - 1];
        ++packed;
    }
    return packed;
}

int TpPeKF::GetEphIssue(uint16_t svId, uint32_t lms, int32_t* first, int32_t* second)
{
    *first = -1;
    *second = -1;
    const bool gps = svId >= 1 && svId <= 32;
    if (!(gps || IsQzssSv(svId) || IsGlonassSv(svId)) || sat_ == nullptr)
        return 0;
    int32_t a = -1;
    int32_t b = -1;
    if (!sat_->GetEphIssue(svId, lms, &a, &b))
        return 0;
    *first = a;
    *second = b;
    return 1;
}

void TpPeKF::FixClockBiasMs()
{
    // The clock bias is kept within one millisecond of range; whole milliseconds of it belong
    // to the receiver's time (dts) and to the satellites' whole milliseconds.
    const double b = st_.clkAcc / TP_LIGHT * 1000.0;
    if (!std::isfinite(b) || std::fabs(b) > 1e9)
        return;
    const double f = b - std::floor(b);
    const double k = f - b;
    if (std::fabs(k) < 0.1)
        return;
    const int32_t whole = static_cast<int32_t>(std::lround(k));
    st_.clkAcc = f * TP_LIGHT_MS;
    for (SvWork& w : sv_)
        if (w.offsetValid != 0)
            w.intOffset += whole;
    if (msmt_ != nullptr)
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            TpPeSvRecord& rec = msmt_->GetSvRecord(id);
            if (rec.index1 != -1)
                rec.index1 += whole;
        }
    st_.dtsMs -= whole;
    TP_LOG(103, "<SKFNAV> clock bias moved by %d ms\n", static_cast<int>(whole));
}

void TpPeKF::LogMsmtList(const TpPeKfMsmt* list, int n) const
{
    if (!TpLog::IsEnabled(6))
        return;
    TpLog::Printf(6, "TP102 {%d}", n);
    for (int i = 0; i < n; ++i)
        TpLog::Printf(6, "%s  %s[%d]=%.1f", (i > 0 && i % 8 == 0) ? "\nTP102 ..." : "",
            TpKfMsmtKindName(list[i].kind), static_cast<int>(list[i].svId), list[i].sigma);
    TpLog::Printf(6, "\n");
}

int TpPeKF::PackSkfMeas(TpPeKfMsmt* list, int capacity, int* rrCount)
{
    if (list == nullptr || capacity < 1) {
        TpLog::AssertFailed("tppe_kfposmgr", list == nullptr ? 1835 : 1836);
        return 0;
    }
    for (int i = 0; i < capacity; ++i)
        list[i] = TpPeKfMsmt();
    probRemoved_.ClearAll();
    if (rrCount != nullptr)
        *rrCount = 0;
    if (msmt_ == nullptr)
        return 0;
    int c = 0;
    // The receiver time: while the filter's time error is loose, the time manager's uncertainty
    // bounds how far an update may move it.
    if (st_.P.At(7, 7) > 1e-8 && IsTimeValid() && st_.timeUncUs != 0xFFFFFFFFu) {
        TpPeKfMsmt& t = list[c++];
        t.kind = TP_KF_MSMT_TIME;
        t.value = st_.dtsMs * 0.001;
        const double sigma = st_.timeUncUs * 1e-6;
        t.sigma = sigma > 1e-6 ? sigma : 1e-6;
        lastTimeSigma_ = t.sigma;
        t.time = st_.epochLms;
        t.enabled = t.usable = 1;
    }
    // A usable external location not yet used enters as a latitude and a longitude.
    extLocPacked_ = 0;
    if (IsExtLocUsable() && !dr_.IsLocationUsed() && c + 2 < capacity) {
        if (PackExtLatMeas(&list[c]) != 0 && PackExtLonMeas(&list[c + 1]) != 0) {
            c += 2;
            extLocPacked_ = 1;
            useFlags_ = 1;
            TakeExtLocAltitude();
        } else {
            list[c] = TpPeKfMsmt();
        }
    }
    TpPeProbationSv prob[kProbationEntries];
    const int probCount = GetProbationSvs(prob);
    // The altitude measurement holds the solution when few pseudoranges are measured.
    int candidates = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id)
        if (PrInUse(id) && !removed_.IsSet(id))
            ++candidates;
    altUsed_ = 0;
    // An external altitude the checks accepted stands in for the epoch's own (reference or
    // terrain) altitude in the epoch it enters.
    const bool extAlt = ExtAltitudePending();
    bool alt
        = !extAlt && DecideAltMeas(candidates < kPrCapacity ? candidates : kPrCapacity, &list[c]);
    // Leaving a tunnel, a long-running filter holds its height on the reference.
    if (AddTunnelExitAltMeas(&list[c]))
        alt = true;
    // The first fix's height from the configuration or the terrain, for this epoch.
    if (firstFixAlt_.kind == TP_KF_MSMT_ALT && firstFixAlt_.time == st_.epochLms
        && (!alt || firstFixAlt_.sigma < list[c].sigma)) {
        list[c] = firstFixAlt_;
        alt = true;
    }
    if (UseExtAltitude(&list[c], alt))
        alt = true;
    if (alt) {
        ++c;
        altUsed_ = 1;
    }
    const int prCap = c + 11 >= capacity ? capacity - c : kPrCapacity;
    TpUtlSet removed;
    c += PackSkfMeas_PR(&list[c], prCap, prob, probCount, &removed);
    int rrCap = capacity - c < kRrCapacity ? capacity - c : kRrCapacity;
    // One or two range rates say little about the velocity and much about their own errors
    // (a tightly converged filter can take two); right after the chip started, the first
    // update takes none unless the built-in almanac is ignored.
    const bool early
        = !IgnoreRomAlm() && st_.firstEpoch != 0 && tightConverge_ == 0 && lastUpdateLms_ < 60000u;
    int b = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id)
        b += RrInUse(id) && !removed_.IsSet(id) && !removed.IsSet(id) ? 1 : 0;
    if (early)
        b = b > 0 ? 1 : 0;
    const bool keepTwo = b == 2 && tightConverge_ != 0;
    if (b > 0 && b <= 2 && !keepTwo) {
        TP_LOG(103, "<SKFNAV> Rr meas rmv! %d %d %d\n", early ? 1 : 0, 0, b);
        rrCap = 0;
    }
    int rr = rrCap > 0 ? PackSkfMeas_RR(&list[c], rrCap, true, true, prob, probCount, removed) : 0;
    c += rr;
    // The residuals of the last update count its pseudoranges.
    const int before = c;
    CheckDopplerGeometry(list, &c, rr, static_cast<int>(st_.prUsed.Count()));
    if (c != before)
        rr = 0;
    if (tightConverge_ == 0 && altUsed_ != 0 && !(dr_.Altitude().unc > 0.0))
        AdjustAltSigmaForHighHdop(list, c);
    if (rrCount != nullptr)
        *rrCount = rr;
    LogMsmtList(list, c);
    if (c > 0)
        lastUpdateLms_ = list[0].time;
    // An epoch with a strong signal (any epoch while the built-in almanac is ignored).
    float strongest = -180.0f;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas != nullptr && meas->ss > strongest)
            strongest = meas->ss;
    }
    if (IgnoreRomAlm() || (accepted_.Any() && strongest > -150.0f))
        lastStrongLms_ = msmt_->GetTimeLms();
    return c;
}

bool TpDopsFromRows(const double (*rows)[5], int n, int cols, float* hdop, float* vdop)
{
    *hdop = *vdop = 99.0f;
    TpMatrix12 a;
    a.Resize(cols, cols);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < cols; ++i)
            for (int j = 0; j < cols; ++j)
                a.At(i, j) += rows[k][i] * rows[k][j];
    // Diagonal of the inverse for north, east and down: one solve per unit vector.
    double d[3];
    for (int c = 0; c < 3; ++c) {
        TpMatrix12 work;
        work.Copy(a);
        double e[12] = {};
        e[c] = 1.0;
        double x[12] = {};
        if (work.CholeskySolve(e, x) == 0)
            return false;
        d[c] = x[c];
        if (d[c] < 0.0) {
            TP_LOG(103, "<SKFNAV> ComputeDops produced negative dop^2, set to zero\n");
            d[c] = 0.0;
        }
    }
    const double h = std::sqrt(d[0] + d[1]);
    const double v = std::sqrt(d[2]);
    *hdop = h > 99.0 ? 99.0f : static_cast<float>(h);
    *vdop = v > 99.0 ? 99.0f : static_cast<float>(v);
    return true;
}

void TpPeKF::cmptHDop(TpPeDops* rec, const TpUtlSet& svs, bool reuse, bool altRow, bool fixedWeight)
{
    if (rec == nullptr)
        return;
    const int total = static_cast<int>(svs.Count());
    const int n = total < 12 ? total : 12;
    float w = 0.0f;
    if (fixedWeight) {
        w = 10.0f;
    } else if (altRow && n < 12) {
        w = 100.0f;
        for (int i = 0; i < listCount_; ++i)
            if (list_[i].kind == TP_KF_MSMT_ALT && list_[i].usable != 0) {
                const float s = static_cast<float>(list_[i].sigma);
                w = s > 10.0f ? s : 10.0f;
                break;
            }
    }
    if (reuse && altRow && std::fabs(rec->altWeight - w) < 1.0f)
        return;
    rec->lms = st_.epochLms;
    rec->svs = svs;
    rec->hdop = rec->vdop = rec->third = 99.0f;
    rec->altWeight = w;
    if (n < 3)
        return;
    double rows[13][5] = {};
    int r = 0;
    for (uint16_t id = 1; id <= kSvCount && r < n; ++id) {
        if (!svs.IsSet(id))
            continue;
        const SvWork& sw = sv_[id - 1];
        const double el = sw.elevation * TP_DEG2RAD;
        const double az = sw.azimuth * TP_DEG2RAD;
        const TpMeasSv* meas = msmt_ != nullptr ? msmt_->GetMeas(id, false) : nullptr;
        rows[r][0] = -std::cos(el) * std::cos(az);
        rows[r][1] = -std::cos(el) * std::sin(az);
        rows[r][2] = std::sin(el);
        rows[r][3] = 1.0;
        // The range's change with the time-tag error: its rate (m/s).
        rows[r][4] = meas != nullptr ? -meas->dop * TP_LIGHT : 0.0;
        ++r;
    }
    if (altRow && n < 12 && w > 0.0f) {
        rows[r][2] = 10.0 / w;
        ++r;
    }
    const int cols = TimeUncUs() <= 12000u ? 4 : 5;
    float h = 99.0f;
    float v = 99.0f;
    if (!TpDopsFromRows(rows, r, cols, &h, &v)) {
        TP_LOG(103, "<SKFNAV> cmptHDop cholsl fails, %d sats\n", n);
        return;
    }
    rec->hdop = h;
    rec->vdop = v;
    if (h < 99.0f)
        rec->third = 0.9f * h;
}

void TpPeKF::CheckGeometry()
{
    if (!status_.IsSet(3))
        return;
    const TpUtlSet& used = st_.sol.prUsed;
    const bool reuse
        = used.Equals(dops_.svs) && st_.epochLms - dops_.lms <= 299999u && st_.fixCount > 0;
    cmptHDop(&dops_, used, reuse, !IsResetActive(), false);
}

void TpPeKF::CheckDopplerGeometry(TpPeKfMsmt* list, int* count, int rrCount, int prevResid)
{
    if (list == nullptr || count == nullptr) {
        TpLog::AssertFailed("tppe_kfposmgr", 1976);
        return;
    }
    if (tightConverge_ != 0) {
        dopplerHdop_ = 1.0f;
        return;
    }
    dopplerHdop_ = 99.0f;
    if (rrCount <= 0)
        return;
    if (rrCount > 2 && prevResid > 2) {
        TpUtlSet rr;
        for (int i = 0; i < *count; ++i)
            if (list[i].kind == TP_KF_MSMT_RR)
                rr.Set(static_cast<uint32_t>(list[i].svId));
        TpPeDops rec = dops_;
        const bool a = !IsResetActive();
        cmptHDop(&rec, rr, true, a, a);
        dopplerHdop_ = rec.hdop;
        if (dopplerHdop_ > 5.0f) {
            TP_LOG(103, "<SKFNAV> Doppler HDOP too large when not tightly converged hDop = %.1f\n",
                static_cast<double>(dopplerHdop_));
        } else if (inTunnel_ != 0 && dopplerHdop_ > 2.0f) {
            TP_LOG(103, "<SKFNAV> Tunnel exit doppler HDOP too large hDop = %.1f\n",
                static_cast<double>(dopplerHdop_));
        } else {
            return;
        }
    } else {
        TP_LOG(103, "<SKFNAV> Doppler too few dopplers when not tightly converged hDop\n");
    }
    HoldOutAllRr();
    *count -= rrCount < *count ? rrCount : *count;
}

bool TpPeKF::AdjustAltSigmaForHighHdop(TpPeKfMsmt* list, int n)
{
    if (list == nullptr || n < 1) {
        TpLog::AssertFailed("tppe_kfposmgr", list == nullptr ? 1674 : 1675);
        return false;
    }
    int prs = 0;
    int alts = 0;
    for (int i = 0; i < n; ++i) {
        prs += list[i].kind == TP_KF_MSMT_PR ? 1 : 0;
        alts += list[i].kind == TP_KF_MSMT_ALT ? 1 : 0;
    }
    const int used = prs + (TimeUncUs() <= 12000u ? 1 : 0) + alts;
    const float hdop = dops_.hdop;
    TP_LOG(103, "<SKFNAV> AdjustAltSigmaForHighHdop: try cPr %d fHdop %.1f nmMeas %d used %d.\n",
        prs, static_cast<double>(hdop), n, used);
    if (!status_.IsSet(3) || !(hdop > (used > 10 ? 1.1f : 1.5f)))
        return alts > 0;
    const float threshold = 1.0f / std::log10(hdop);
    for (int i = 0; i < n; ++i) {
        TpPeKfMsmt& m = list[i];
        if (m.kind != TP_KF_MSMT_ALT || m.usable == 0)
            continue;
        const double thr = static_cast<double>(threshold);
        if (m.sigma > thr) {
            TP_LOG(103,
                "<SKFNAV> AdjustAltSigmaForHighHdop: reset alt sigma %.1f to %.1f. cPr %d fHdop "
                "%.1f nmMeas %d.\n",
                m.sigma, thr, prs, static_cast<double>(hdop), n);
            altSigmaRemoved_ = static_cast<float>(std::sqrt(m.sigma * m.sigma - thr * thr));
            m.sigma = thr;
        } else {
            TP_LOG(103,
                "<SKFNAV> AdjustAltSigmaForHighHdop: keep alt sigma %.1f, thr is %.1f. cPr %d "
                "fHdop %.1f nmMeas %d.\n",
                m.sigma, thr, prs, static_cast<double>(hdop), n);
        }
    }
    return alts > 0;
}

bool TpPeKF::AddTunnelExitAltMeas(TpPeKfMsmt* out)
{
    if (out == nullptr || tunnelHold_ != 6 || IgnoreRomAlm() || st_.fixCount <= 30 || flying_ != 0)
        return false;
    if (!MakeAltMeas(st_.ref.lat, st_.ref.lon, out))
        return false;
    if (out->sigma > 10.0)
        out->sigma = 10.0;
    TP_LOG(103, "<SKFNAV>Tunnel Exit Alt Aiding:%.0f %.0f\n", out->value, out->sigma);
    return true;
}

void TpBubbleSort(void* array, int count, size_t size, int (*compare)(const void*, const void*))
{
    if (array == nullptr || compare == nullptr || size == 0)
        return;
    unsigned char* base = static_cast<unsigned char*>(array);
    unsigned char buffer[128];
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < count; ++i) {
            unsigned char* a = base + static_cast<size_t>(i) * size;
            unsigned char* b = a + size;
            if (compare(a, b) <= 0)
                continue;
            for (size_t done = 0; done < size; done += sizeof(buffer)) {
                const size_t piece = size - done < sizeof(buffer) ? size - done : sizeof(buffer);
                std::memcpy(buffer, a + done, piece);
                std::memcpy(a + done, b + done, piece);
                std::memcpy(b + done, buffer, piece);
            }
            swapped = true;
        }
    }
}

int TpCompareDouble(const void* a, const void* b)
{
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}
