// The almanac manager's search order: which GPS satellites acquisition looks for first. Without
// tracked satellites the order spreads over the six orbital planes (the two most separated
// satellites of each plane first); with tracked satellites and GPS time the satellites nearest to
// the tracked ones come first; with tracked satellites but no time their plane neighbours do.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "AlmMgr.h"
#include "TpLog.h"
#include "TpPeEphRecord.h"
#include "TpPeTimeManager.h"
#include "TpUtlMath.h"
#include "tppe_matrix.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kGm = 3.986005e14;
constexpr double kEarthRate = 7.2921151467e-5;
constexpr double kDegPerRad = 57.29577951308238;
constexpr int kLogLevel = 111;
// Planes in the order their picks are interleaved (1, 3, 5, 2, 4, 6).
constexpr int kPlaneOrder[6] = {0, 2, 4, 1, 3, 5};

// x wrapped into [-pi, pi).
double WrapPi(double x) { return x - kTwoPi * std::floor((x + kPi) / kTwoPi); }

// Angle difference in whole degrees wrapped to the nearest multiple of 360, as a size.
int32_t AngleGap(int32_t a, int32_t b)
{
    // The remainder lies in -359..359, so one correction by 360 is enough: 350 and 10 give -340,
    // then 20.
    int32_t d = (b - a) % 360;
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return std::abs(d);
}

// Week difference of two 8-bit almanac weeks, wrapped to -127..128.
int32_t WeekGap(uint16_t later, uint16_t earlier)
{
    // Masking to 8 bits carries the difference across the week rollover: later 2 and earlier 250
    // give -248, which masks to 8 weeks.
    int32_t d = (static_cast<int32_t>(later) - static_cast<int32_t>(earlier)) & 0xFF;
    return d > 128 ? d - 256 : d;
}

// Next satellite (index) after `from` in the plane, cyclically, not yet picked; -1 when none.
int NextInPlane(int from, int count, const bool* picked)
{
    // The last step comes back to the starting index itself, so the whole plane is tried once
    // before -1 is returned.
    for (int step = 1; step <= count; ++step) {
        const int k = (from + step) % count;
        if (!picked[k])
            return k;
    }
    return -1;
}

// Pick order of one plane: the most separated pair, then alternately onwards from each of the two.
int PickOrder(const int32_t* angle, int count, int* picks)
{
    // With angles 0, 90, 180 and 270 the widest pair is indices 0 and 2. Continuing from each in
    // turn adds 1 and then 3, so the order is 0, 2, 1, 3. The result holds indices into the plane,
    // not satellite numbers.
    if (count <= 0)
        return 0;
    if (count == 1) {
        picks[0] = 0;
        return 1;
    }
    int first = 0, second = 1;
    int32_t widest = -1;
    for (int a = 0; a < count; ++a)
        for (int b = a + 1; b < count; ++b) {
            const int32_t gap = AngleGap(angle[a], angle[b]);
            // The strict comparison keeps the first of equally wide pairs. Starting from -1 lets a
            // pair with equal angles, gap 0, still be chosen.
            if (gap > widest) {
                widest = gap;
                first = a;
                second = b;
            }
        }
    bool picked[6] = {};
    int n = 0;
    picks[n++] = first;
    picks[n++] = second;
    picked[first] = picked[second] = true;
    int fromFirst = first, fromSecond = second;
    while (n < count) {
        fromFirst = NextInPlane(fromFirst, count, picked);
        if (fromFirst < 0)
            break;
        picked[fromFirst] = true;
        picks[n++] = fromFirst;
        // With an odd count the first walker takes the last satellite, so the second must not be
        // asked for another.
        if (n >= count)
            break;
        fromSecond = NextInPlane(fromSecond, count, picked);
        if (fromSecond < 0)
            break;
        picked[fromSecond] = true;
        picks[n++] = fromSecond;
    }
    return n;
}

} // namespace

// Sorts the satellites with a healthy almanac into six planes by node, each plane ordered by angle
// along the orbit. The result is kept in the plane members and reused while planeBuilt_ is set. On
// false the flag stays clear, so the next call tries again.
bool AlmMgr::BuildPlanes()
{
    if (planeBuilt_)
        return true;
    TpPeAlmEntry alm[32];
    bool have[32] = {};
    int ref = -1;
    for (uint8_t n = 1; n <= 32; ++n) {
        if (!GetHealthyAlm(0, n, &alm[n - 1]))
            continue;
        have[n - 1] = true;
        if (ref < 0) {
            ref = n - 1;
            continue;
        }
        // The newest almanac, by week and then by toa, becomes the common epoch. On a full tie the
        // lower satellite number stays the reference.
        const int32_t weeks = WeekGap(alm[n - 1].week, alm[ref].week);
        if (weeks > 0 || (weeks == 0 && alm[n - 1].toa > alm[ref].toa))
            ref = n - 1;
    }
    if (ref < 0)
        return false;

    double node[32] = {};
    double meanAnomaly[32] = {};
    double lowest = kPi;
    bool anyLow = false;
    for (int k = 0; k < 32; ++k) {
        if (!have[k])
            continue;
        const TpPeAlmEntry& e = alm[k];
        // Seconds from this almanac's toa to the reference's, across weeks if needed: one week
        // apart with equal toa gives 604800. Angles can only be compared after being moved to the
        // same epoch.
        const double dt = WeekGap(alm[ref].week, e.week) * 604800.0
            + static_cast<double>(alm[ref].toa) - static_cast<double>(e.toa);
        const double a = e.sqrtA * e.sqrtA;
        // The mean anomaly advances by the mean motion sqrt(GM / a^3), with the semi-major axis a
        // being the square of the stored root.
        meanAnomaly[k] = WrapPi(e.m0 + std::sqrt(kGm / (a * a * a)) * dt);
        const double t = e.toa + dt;
        const double weekStart = std::floor(t / 604800.0) * 604800.0;
        node[k] = WrapPi(
            e.omega0 + e.omegaDot * dt - kEarthRate * dt + kEarthRate * (t - (weekStart - e.toa)));
        // A NaN node fails the comparison with pi, so it can never become the lowest node that the
        // plane numbers are counted from.
        if (node[k] < kPi && (!anyLow || node[k] < lowest)) {
            lowest = node[k];
            anyLow = true;
        }
    }
    if (!anyLow)
        return false;

    for (int p = 0; p < 6; ++p)
        planeCount_[p] = 0;
    for (int k = 0; k < 32; ++k) {
        // An almanac without an orbit (a zero semi-major axis from a network) places nowhere.
        if (!have[k] || !std::isfinite(node[k]) || !std::isfinite(meanAnomaly[k]))
            continue;
        // Planes are 60 degrees apart, so the node's distance from the lowest is counted in steps
        // of pi/3: 2.1 rad gives 2. Step 0 is renamed 6 because nodes just below a full turn round
        // to 6 and belong to the same plane as the lowest one.
        int plane = static_cast<int>(std::round((node[k] - lowest) / kPi * 3.0));
        if (plane == 0)
            plane = 6;
        if (plane < 1 || plane > 6)
            continue;
        const int p = plane - 1;
        // PickOrder works with at most six satellites per plane, so a seventh is left out.
        // Satellites arrive in number order, which makes the highest numbers the ones dropped.
        if (planeCount_[p] >= 6)
            continue;
        double deg = std::fmod((meanAnomaly[k] + alm[k].omega) * kDegPerRad, 360.0);
        if (deg < 0)
            deg += 360.0;
        // Adding 360 to a tiny negative angle can round to exactly 360, so the whole degrees are
        // capped at 359.
        const int32_t angle = std::min<int32_t>(static_cast<int32_t>(deg), 359);
        // Insert by angle; equal angles keep number order.
        int at = planeCount_[p];
        // Angle and satellite number are shifted together, since both arrays share one index.
        while (at > 0 && planeAngle_[p][at - 1] > angle) {
            planeAngle_[p][at] = planeAngle_[p][at - 1];
            planeSv_[p][at] = planeSv_[p][at - 1];
            --at;
        }
        planeAngle_[p][at] = angle;
        planeSv_[p][at] = static_cast<uint8_t>(k + 1);
        ++planeCount_[p];
    }
    planeBuilt_ = true;
    return true;
}

// Appends the satellites in rounds, each taking up to two picks from each plane that is not
// excluded. The planes must have been built before.
void AlmMgr::PlanSearchByPlanes(const bool excluded[6], TpPeSearchList* list) const
{
    int picks[6][6] = {};
    int count[6] = {};
    for (int p = 0; p < 6; ++p)
        count[p] = PickOrder(planeAngle_[p], planeCount_[p], picks[p]);
    // Rounds start at picks 1, 3 and 5, so a plane of five gives two, two and one. The most
    // separated pairs of the planes therefore come before any plane's third satellite.
    for (int r = 1; r <= 5; r += 2)
        for (int p : kPlaneOrder) {
            if (excluded[p])
                continue;
            if (count[p] >= r)
                list->Append(planeSv_[p][picks[p][r - 1]]);
            if (count[p] > r)
                list->Append(planeSv_[p][picks[p][r]]);
        }
}

// Lists the tracked satellites, then those tracked earlier, then the nearest plane neighbour of
// each, and last the planes in which nothing is tracked. It needs no time because angles within
// one plane keep their spacing closely enough to tell neighbours.
void AlmMgr::PlanSearchByNeighbours(const TpUtlSet& tracked, TpPeSearchList* list) const
{
    bool marked[6] = {};
    uint8_t neighbour[33] = {};
    for (int p = 0; p < 6; ++p) {
        const int n = planeCount_[p];
        for (int k = 0; k < n; ++k) {
            const uint8_t sv = planeSv_[p][k];
            if (tracked.IsSet(sv))
                marked[p] = true;
            if (n < 2)
                continue;
            // The plane is treated as a ring, so the first and last satellites are neighbours too.
            // On equal gaps the previous one is taken; a satellite alone in its plane keeps
            // neighbour 0.
            const int prev = (k + n - 1) % n, next = (k + 1) % n;
            const int32_t toPrev = AngleGap(planeAngle_[p][prev], planeAngle_[p][k]);
            const int32_t toNext = AngleGap(planeAngle_[p][k], planeAngle_[p][next]);
            neighbour[sv] = planeSv_[p][toNext < toPrev ? next : prev];
        }
    }
    for (uint32_t sv = 1; sv <= 32; ++sv)
        if (tracked.IsSet(sv))
            list->Append(sv);
    for (uint32_t sv = 1; sv <= 32; ++sv)
        if (trackedHistory_.IsSet(sv))
            list->Append(sv);
    // The length is fixed before the loop because Append lengthens the list. Otherwise neighbours
    // of the added neighbours would be followed as well.
    const uint8_t listed = list->count;
    for (uint8_t k = 0; k < listed; ++k)
        list->Append(neighbour[list->ids[k]]);
    // Only planes with a satellite in the tracked set are excluded; a satellite known from the
    // history alone does not exclude its plane.
    PlanSearchByPlanes(marked, list);
}

// Lists the tracked satellites first, then the others by distance from the mean position of the
// tracked ones that can be placed.
void AlmMgr::PlanSearchByDistance(const TpUtlSet& tracked, TpPeSearchList* list)
{
    const uint32_t lms = time_ != nullptr ? time_->GetCurrentLms() : 0;
    double sum[3] = {};
    int known = 0;
    for (uint32_t sv = 1; sv <= 32; ++sv) {
        if (!tracked.IsSet(sv))
            continue;
        list->Append(sv);
        TpSatPos pos;
        if (GetSatPos(0, static_cast<uint8_t>(sv), lms, &pos)) {
            sum[0] += pos.x;
            sum[1] += pos.y;
            sum[2] += pos.z;
            ++known;
        }
    }
    // With no tracked satellite placed there is no centre to measure from. The list then holds
    // only the tracked ones, and the caller adds the rest in number order.
    if (known == 0)
        return;
    const double cx = sum[0] / known, cy = sum[1] / known, cz = sum[2] / known;
    struct Near {
        uint32_t metres;
        uint8_t sv;
    };
    Near near[32];
    int n = 0;
    for (uint32_t sv = 1; sv <= 32; ++sv) {
        TpSatPos pos;
        if (list->members.IsSet(sv) || !GetSatPos(0, static_cast<uint8_t>(sv), lms, &pos))
            continue;
        const double d = std::sqrt((pos.x - cx) * (pos.x - cx) + (pos.y - cy) * (pos.y - cy)
            + (pos.z - cz) * (pos.z - cz));
        // Whole metres are enough for ordering, and distances between GPS orbits, some tens of
        // millions of metres, fit easily in 32 bits.
        near[n++] = {static_cast<uint32_t>(d), static_cast<uint8_t>(sv)};
    }
    // The stable sort leaves satellites at the same whole-metre distance in number order.
    std::stable_sort(
        near, near + n, [](const Near& a, const Near& b) { return a.metres < b.metres; });
    for (int k = 0; k < n; ++k)
        list->Append(near[k].sv);
}

// Returns 1 with a new order in out, or 0 when the previous order still holds or out is null. On 0
// neither out nor the remembered tracking state is changed, so a caller must keep the order it
// already has.
int AlmMgr::GetHighestElevSvs(
    const TpUtlSet& tracked, TpPeSearchOrder* out, uint16_t tag, bool withGps, bool withGlonass)
{
    if (out == nullptr) {
        TpLog::AssertFailed("tppe_almmgr", __LINE__);
        return 0;
    }
    const bool timeKnown = TimeKnown();
    TpUtlSet q;
    // Copies only numbers 1 to 32, so anything else in the tracked set affects neither the plan
    // nor the remembered state.
    for (uint32_t sv = 1; sv <= 32; ++sv)
        if (tracked.IsSet(sv))
            q.Set(sv);
    if (TpLog::IsEnabled(kLogLevel)) {
        TpLog::Printf(kLogLevel, "AlmMgr TM=%d RxPwr:", timeKnown ? 1 : 0);
        for (TpUtlSetIter it(tracked); !it.AtEnd(); it.Next())
            TpLog::Printf(kLogLevel, " %02d", it.Index());
        TpLog::Printf(kLogLevel, "\n");
    }

    // A full lastTracked_ stands for no plan made yet. It must not be merged into s then, or the
    // first plan would take each satellite as tracked.
    const bool planned = !lastTracked_.IsFull();
    TpUtlSet s(q);
    if (planned)
        s.Or(lastTracked_);

    TpPeSearchList list;
    const bool anyAlmanac = valid_[0].Any() || fallback_[0].Any();
    if (!anyAlmanac) {
        // Without an almanac the order is plain number order, which a second call could not
        // improve.
        if (planned)
            return 0;
    } else if (BuildPlanes()) {
        // A change in whether time is known always leads to a new plan. Otherwise the old one
        // stays if time is known and more than two satellites were tracked at the last plan, or if
        // no satellite is tracked that the history lacks.
        if (planned && timeKnown == lastTimeKnown_) {
            if (timeKnown && lastTracked_.Count() > 2)
                return 0;
            bool newTracked = false;
            for (uint32_t sv = 1; sv <= 32; ++sv)
                newTracked = newTracked || (q.IsSet(sv) && trackedHistory_.IsClear(sv));
            if (planeBuilt_ && !newTracked)
                return 0;
        }
        if (s.IsEmpty()) {
            const bool none[6] = {};
            PlanSearchByPlanes(none, &list);
        } else if (timeKnown) {
            PlanSearchByDistance(s, &list);
        } else {
            PlanSearchByNeighbours(s, &list);
        }
    }
    // Goes through all numbers once more so that satellites no planner could place are still
    // searched, after the planned ones.
    for (uint32_t sv = 1; sv <= 32; ++sv)
        list.Append(sv);

    out->count = 0;
    uint16_t glonass = 52;
    // Entries beyond kMax are dropped silently, so whatever is put last is lost first.
    auto put = [out, tag](uint16_t id) {
        if (out->count < TpPeSearchOrder::kMax)
            out->items[out->count++] = {id, tag};
    };
    for (uint32_t j = 0; j < list.count; ++j) {
        if (withGps)
            put(list.ids[j]);
        // GLONASS ids 52 to 65 are mixed in after the 2nd and 4th GPS places and after each place
        // from the 5th on. The order starts GPS, GPS, 52, GPS, GPS, 53, GPS, 54, and the 14 ids
        // are used up at the 16th place. The places count even when GPS itself is not wanted.
        if (withGlonass && (j % 2 == 1 || j >= 4) && glonass <= 65)
            put(glonass++);
    }
    while (withGlonass && glonass <= 65)
        put(glonass++);
    if (TpLog::IsEnabled(kLogLevel)) {
        TpLog::Printf(kLogLevel,
            "AlmMgr SEARCH(%d):", static_cast<int>(time_ != nullptr ? time_->GetCurrentLms() : 0));
        for (uint16_t k = 0; k < out->count; ++k)
            TpLog::Printf(kLogLevel, " %02d", out->items[k].id);
        TpLog::Printf(kLogLevel, "\n");
    }

    // Remembered only when an order was produced, as the base for the next call's decision. The
    // current set q is stored rather than s, so a lost satellite counts as tracked for one more
    // plan and then lives on only in the history.
    lastTimeKnown_ = timeKnown;
    lastTracked_.Assign(q);
    trackedHistory_.Or(q);
    return 1;
}

// Writes the satellites below the user's horizon to list, ordered for searching, and to set, and
// returns their number. The list needs room for up to 32 entries. Satellites without a healthy
// almanac are not reported at all.
uint32_t AlmMgr::GetBelowHorizonSvs(bool skip, uint32_t lms, double latDeg, double lonDeg,
    double heightM, uint32_t* count, TpUtlSet* set, uint8_t* list)
{
    if (count == nullptr || set == nullptr || list == nullptr) {
        TpLog::AssertFailed("tppe_almmgr", __LINE__);
        return 0;
    }
    *count = 0;
    // The outputs are emptied before the early return, so a caller never sees results of an
    // earlier call.
    set->ClearAll();
    // Without GPS time no satellite can be placed: none is reported below the horizon, so a
    // far move is never concluded from a guess.
    if (skip || !TimeKnown())
        return 0;

    TpLla user;
    user.lat = latDeg;
    user.lon = lonDeg;
    user.hgt = heightM;
    TpEcef userEcef;
    TpLlaToEcef(userEcef, user);
    const double u[3] = {userEcef.x, userEcef.y, userEcef.z};

    struct Below {
        uint8_t sv;
        int32_t angle; // great-circle angle to the sub-satellite point, milliradians
        int32_t sector;
    };
    Below below[32];
    int nBelow = 0;
    TpUtlSet visible;
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        TpPeAlmEntry e;
        if (!GetHealthyAlm(0, sv, &e))
            continue;
        // The almanac's toa becomes a GPS time with a week known only modulo 256. From it s is
        // obtained, the time offset handed to the horizon test.
        TpGpsTimeMod ref;
        ref.towMs = static_cast<uint32_t>(e.toa) * 1000u;
        ref.week = e.week;
        ref.weekModulus = 256;
        int32_t s = 0;
        time_->SecondsFromGpsTime(&s, lms, ref, nullptr);
        TpSatPos pos;
        TpLla sub;
        // A satellite whose position cannot be computed is counted as visible, so it is never
        // reported as below the horizon without proof.
        if (IsAboveHorizon(0, s, u, e) || GetSatPos(0, sv, lms, &pos) != 1) {
            visible.Set(sv);
            continue;
        }
        TpEcef p;
        p.x = pos.x;
        p.y = pos.y;
        p.z = pos.z;
        if (TpEcefToLla(p, sub) != 1) {
            visible.Set(sv);
            continue;
        }
        double angle = 0.0, bearing = 0.0;
        TpGeoGreatCircle(user, sub, &angle, &bearing);
        // Sectors are 45 degrees wide and centred on multiples of 45: a bearing of 100 degrees
        // gives 2.2, so sector 2. Bearings just under a full turn round to 8, the last of the nine
        // counters in perSector.
        const int32_t sector = TpDoubleToS32(std::round(bearing / (kPi / 4.0)));
        below[nBelow++] = {sv, TpDoubleToS32(std::round(angle * 1000.0)), std::min(8, sector)};
    }
    std::stable_sort(
        below, below + nBelow, [](const Below& a, const Below& b) { return a.angle < b.angle; });

    // Far-start order: nearest first, but no sector gets a k-th satellite before every sector
    // that can has had k - 1.
    bool taken[32] = {};
    int perSector[9] = {};
    uint32_t n = 0;
    // Each pass takes at most one more satellite per sector. If the nearest three lie in sectors
    // 2, 2 and 5, the first pass takes the first and third and the second pass the one left over.
    // As long as satellites remain a pass places at least one, so the loop ends.
    for (int32_t k = 1; n < static_cast<uint32_t>(nBelow); ++k) {
        for (int i = 0; i < nBelow; ++i) {
            if (taken[i] || perSector[below[i].sector] >= k)
                continue;
            taken[i] = true;
            ++perSector[below[i].sector];
            list[n++] = below[i].sv;
            set->Set(below[i].sv);
        }
    }
    *count = n;

    if (TpLog::IsEnabled(kLogLevel)) {
        TpLog::Printf(kLogLevel, "AlmMgr::Visible ");
        for (TpUtlSetIter it(visible); !it.AtEnd(); it.Next())
            TpLog::Printf(kLogLevel, "%d ", static_cast<int>(it.Index()));
        TpLog::Printf(kLogLevel, "\n");
        TpLog::Printf(kLogLevel, "AlmMgr::Invisible ");
        for (uint32_t j = 0; j < n; ++j)
            TpLog::Printf(kLogLevel, "%d ", static_cast<int>(list[j]));
        TpLog::Printf(kLogLevel, "\n");
    }
    // Each satellite enters the list and the set once, so the two sizes must agree.
    if (set->Count() != n)
        TpLog::AssertFailed("tppe_almmgr", __LINE__);
    return n;
}
