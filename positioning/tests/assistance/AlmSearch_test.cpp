// The almanac manager's search order, checked against the generator's constellation: its six
// planes (satellites 1-6, 7-11, 12-16, 17-21, 22-26 and 27-30 with 32, planes 60 degrees apart)
// and the true satellite positions and elevations, not against the manager's own arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "AlmMgr.h"
#include "asst_fixture.h"

namespace {

using asst_test::Scenario;
using Vec = std::array<double, 3>;

int PlaneOf(int prn)
{
    if (prn <= 6)
        return 0;
    if (prn == 32)
        return 5;
    return 1 + (prn - 7) / 5;
}

double AngleDeg(const Vec& a, const Vec& b)
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    return std::acos(std::clamp(dot / (na * nb), -1.0, 1.0)) * 180.0 / M_PI;
}

double Distance(const Vec& a, const Vec& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1])
        + (a[2] - b[2]) * (a[2] - b[2]));
}

std::vector<int> Ids(const TpPeSearchOrder& o)
{
    std::vector<int> ids;
    for (uint16_t k = 0; k < o.count; ++k)
        ids.push_back(o.items[k].id);
    return ids;
}

// A scenario whose truth lists every satellite (no elevation mask), its almanacs taken from its
// ephemerides, and the true satellite states of the first epoch by number.
struct Sky {
    Scenario s;
    std::map<int, const navscen::SatTruth*> sat;

    bool Make()
    {
        if (!s.Make("--duration 0 --interval 1 --mask -90 --seed 71") || s.LoadAsstEph() != 31)
            return false;
        for (const auto& t : s.Data().sats)
            if (t.k == 0)
                sat[t.prn] = &t;
        s.SetNow(s.Data().epochs.front().lms);
        return sat.size() == 31;
    }

    // A second manager without GPS time holding the same almanacs.
    void CopyAlmanacs(AlmMgr* to)
    {
        for (int idx = 0; idx < 32; ++idx) {
            TpAsstAlm a;
            if (s.E().asst.Alm().GetAsstAlm(idx, &a)) {
                a.satellite = static_cast<uint8_t>(idx);
                // The page's acceptance is not what this helper checks.
                (void)to->SetAsstAlm(a);
            }
        }
    }
};

TEST(AlmSearchTest, WithoutTrackedSatellitesThePlanesTakeTurns)
{
    Sky sky;
    ASSERT_TRUE(sky.Make());
    TpPeSearchOrder out;
    ASSERT_EQ(sky.s.E().asst.Alm().GetHighestElevSvs(TpUtlSet(), &out, 7, true, false), 1);
    const std::vector<int> ids = Ids(out);
    ASSERT_EQ(ids.size(), 32u);
    EXPECT_EQ(ids.back(), 31); // no almanac: only the fill brings it
    std::vector<int> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(sorted[static_cast<size_t>(k)], k + 1);
    for (uint16_t k = 0; k < out.count; ++k)
        EXPECT_EQ(out.items[k].tag, 7);

    // The first six pairs: each the two most separated satellites of one plane, the planes
    // visited in the order 1, 3, 5, 2, 4, 6 of increasing node.
    std::vector<int> plane;
    for (int p = 0; p < 6; ++p) {
        const int a = ids[static_cast<size_t>(2 * p)], b = ids[static_cast<size_t>(2 * p + 1)];
        ASSERT_EQ(PlaneOf(a), PlaneOf(b)) << a << " " << b;
        double widest = 0;
        for (const auto& [x, tx] : sky.sat)
            for (const auto& [y, ty] : sky.sat)
                if (x < y && PlaneOf(x) == PlaneOf(a) && PlaneOf(y) == PlaneOf(a))
                    widest = std::max(widest, AngleDeg(tx->pos, ty->pos));
        // Mean against true anomaly: a few degrees at the generator's eccentricities.
        EXPECT_GT(AngleDeg(sky.sat[a]->pos, sky.sat[b]->pos), widest - 5.0) << a << " " << b;
        plane.push_back(PlaneOf(a));
    }
    const int step[6] = {0, 2, 2, 3, 2, 2}; // planes 1 3 5 2 4 6
    for (int p = 1; p < 6; ++p)
        EXPECT_EQ(
            (plane[static_cast<size_t>(p)] - plane[static_cast<size_t>(p - 1)] + 6) % 6, step[p])
            << p;
}

TEST(AlmSearchTest, WithGpsTimeTheSatellitesNearTheTrackedOnesComeFirst)
{
    Sky sky;
    ASSERT_TRUE(sky.Make());
    std::vector<const navscen::SatTruth*> bySky;
    for (const auto& [prn, t] : sky.sat)
        bySky.push_back(t);
    std::sort(bySky.begin(), bySky.end(), [](auto* a, auto* b) { return a->el > b->el; });
    TpUtlSet tracked;
    std::vector<int> highest;
    Vec centre{};
    for (size_t k = 0; k < 4; ++k) {
        tracked.Set(static_cast<uint32_t>(bySky[k]->prn));
        highest.push_back(bySky[k]->prn);
        for (int c = 0; c < 3; ++c)
            centre[static_cast<size_t>(c)] += bySky[k]->pos[static_cast<size_t>(c)] / 4.0;
    }
    std::sort(highest.begin(), highest.end());

    AlmMgr& alm = sky.s.E().asst.Alm();
    TpPeSearchOrder out;
    ASSERT_EQ(alm.GetHighestElevSvs(tracked, &out, 0, true, false), 1);
    const std::vector<int> ids = Ids(out);
    ASSERT_EQ(ids.size(), 32u);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 4), highest);
    // Then by true distance from the tracked satellites' centre (almanac positions are good to
    // a few kilometres), the one without almanac last.
    for (size_t k = 5; k < 31; ++k)
        EXPECT_GE(Distance(sky.sat[ids[k]]->pos, centre) + 5000.0,
            Distance(sky.sat[ids[k - 1]]->pos, centre))
            << ids[k - 1] << " before " << ids[k];
    EXPECT_EQ(ids.back(), 31);
    // So the satellites well up in the sky are looked for before those well below the horizon.
    size_t lastUp = 0, firstDown = ids.size();
    for (size_t k = 4; k < 31; ++k) {
        const double el = sky.sat[ids[k]]->el;
        if (el > 10)
            lastUp = k;
        if (el < -10)
            firstDown = std::min(firstDown, k);
    }
    EXPECT_LT(lastUp, firstDown);

    // With GPS time and more than two satellites tracked the order stands, even for other
    // tracked satellites; the output is left as it was.
    const TpPeSearchOrder before = out;
    EXPECT_EQ(alm.GetHighestElevSvs(tracked, &out, 0, true, false), 0);
    TpUtlSet other;
    other.Set(static_cast<uint32_t>(bySky[10]->prn));
    EXPECT_EQ(alm.GetHighestElevSvs(other, &out, 0, true, false), 0);
    EXPECT_EQ(Ids(out), Ids(before));
}

TEST(AlmSearchTest, WithoutTimeTheTrackedSatelliteAndItsPlaneNeighbourLead)
{
    Sky sky;
    ASSERT_TRUE(sky.Make());
    AlmMgr alm(nullptr, nullptr);
    sky.CopyAlmanacs(&alm);
    const int t = 13; // plane 3 of the generator: 12..16
    TpUtlSet tracked;
    tracked.Set(t);
    TpPeSearchOrder out;
    ASSERT_EQ(alm.GetHighestElevSvs(tracked, &out, 0, true, false), 1);
    const std::vector<int> ids = Ids(out);
    ASSERT_EQ(ids.size(), 32u);
    EXPECT_EQ(ids[0], t);
    ASSERT_EQ(PlaneOf(ids[1]), PlaneOf(t));
    double nearest = 360;
    for (const auto& [prn, truth] : sky.sat)
        if (prn != t && PlaneOf(prn) == PlaneOf(t))
            nearest = std::min(nearest, AngleDeg(truth->pos, sky.sat[t]->pos));
    EXPECT_LT(AngleDeg(sky.sat[ids[1]]->pos, sky.sat[t]->pos), nearest + 5.0);
    // The other planes follow; the rest of the tracked plane comes only with the fill.
    const size_t others = 31 - 5;
    for (size_t k = 2; k < 2 + others; ++k)
        EXPECT_NE(PlaneOf(ids[k]), PlaneOf(t)) << ids[k];

    // Same tracked satellite, same time state, nothing new: the order stands.
    EXPECT_EQ(alm.GetHighestElevSvs(tracked, &out, 0, true, false), 0);
    // A newly tracked satellite plans again, the earlier one kept at the front.
    TpUtlSet more;
    more.Set(t);
    more.Set(2);
    ASSERT_EQ(alm.GetHighestElevSvs(more, &out, 0, true, false), 1);
    EXPECT_EQ(out.items[0].id, 2);
    EXPECT_EQ(out.items[1].id, t);
}

TEST(AlmSearchTest, WithoutAlmanacTheOrderIsByNumberOnce)
{
    AlmMgr alm(nullptr, nullptr);
    TpPeSearchOrder out;
    ASSERT_EQ(alm.GetHighestElevSvs(TpUtlSet(), &out, 3, true, true), 1);
    // GLONASS ids at every odd position and at every position from the fifth on, the rest at
    // the end.
    const std::vector<int> head = {1, 2, 52, 3, 4, 53, 5, 54, 6, 55, 7, 56};
    const std::vector<int> ids = Ids(out);
    ASSERT_EQ(ids.size(), 46u);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 12), head);
    EXPECT_EQ(ids[29], 65); // after satellite 16
    EXPECT_EQ(ids.back(), 32);
    // Without GPS only the GLONASS ids.
    AlmMgr other(nullptr, nullptr);
    ASSERT_EQ(other.GetHighestElevSvs(TpUtlSet(), &out, 3, false, true), 1);
    EXPECT_EQ(out.count, 14);
    EXPECT_EQ(out.items[0].id, 52);
    // A second planning without almanac keeps the first order.
    EXPECT_EQ(alm.GetHighestElevSvs(TpUtlSet(), &out, 3, true, false), 0);
}

// Geodetic latitude and longitude (degrees) and height of an earth-centred point on WGS-84, by
// the usual fixed-point iteration.
std::array<double, 3> Geodetic(const Vec& p)
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double r = std::hypot(p[0], p[1]);
    double lat = std::atan2(p[2], r * (1.0 - e2)), h = 0.0;
    for (int i = 0; i < 10; ++i) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        h = r / std::cos(lat) - n;
        lat = std::atan2(p[2], r * (1.0 - e2 * n / (n + h)));
    }
    return {lat * 180.0 / M_PI, std::atan2(p[1], p[0]) * 180.0 / M_PI, h};
}

// Great-circle angle and initial bearing (radians, bearing 0..2pi) between two points on the
// sphere given in degrees.
std::pair<double, double> Course(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 * M_PI / 180.0, p2 = lat2 * M_PI / 180.0;
    const double dl = (lon2 - lon1) * M_PI / 180.0;
    const double angle = std::acos(std::clamp(
        std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl), -1.0, 1.0));
    double bearing = std::atan2(std::sin(dl) * std::cos(p2),
        std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
    if (bearing < 0)
        bearing += 2.0 * M_PI;
    return {angle, bearing};
}

TEST(AlmSearchTest, BelowHorizonSatellitesNearestFirstSpreadOverSectors)
{
    Sky sky;
    ASSERT_TRUE(sky.Make());
    const auto user = Geodetic(sky.s.Data().rx.front().pos);
    const uint32_t lms = sky.s.Data().epochs.front().lms;
    AlmMgr& alm = sky.s.E().asst.Alm();

    uint32_t count = 99;
    TpUtlSet set;
    uint8_t list[32] = {};
    const uint32_t n
        = alm.GetBelowHorizonSvs(false, lms, user[0], user[1], user[2], &count, &set, list);
    ASSERT_EQ(n, count);
    ASSERT_GT(n, 6u);

    // Against the true elevations (the rough almanac elevation is good to a few degrees).
    for (const auto& [prn, t] : sky.sat) {
        if (t->el < -6.0) {
            EXPECT_TRUE(set.IsSet(static_cast<uint32_t>(prn))) << prn << " el " << t->el;
        }
        if (t->el > 6.0) {
            EXPECT_FALSE(set.IsSet(static_cast<uint32_t>(prn))) << prn << " el " << t->el;
        }
    }
    EXPECT_FALSE(set.IsSet(31)); // no almanac

    // Sector (eighths of the compass from north, 8 again near north) and angle of each listed
    // satellite's sub-satellite point, from the truth.
    std::vector<int> sector(n);
    std::vector<double> angle(n);
    for (uint32_t j = 0; j < n; ++j) {
        ASSERT_TRUE(set.IsSet(list[j]));
        const auto sub = Geodetic(sky.sat.at(list[j])->pos);
        const auto [a, b] = Course(user[0], user[1], sub[0], sub[1]);
        angle[j] = a;
        sector[j] = static_cast<int>(std::lround(b / (M_PI / 4.0)));
        // Almanac and true positions differ by kilometres: a bearing right on a sector edge
        // could fall either way.
        const double edge = std::fabs(std::remainder(b, M_PI / 4.0));
        if (std::fabs(edge - M_PI / 8.0) < 0.02)
            sector[j] = -1 - static_cast<int>(j); // a sector of its own, matching nothing
    }
    // Pass k takes the k-th satellite of every sector: no sector's k-th comes before another
    // sector's (k-1)-th, and each pass runs from the nearest to the farthest.
    std::map<int, int> seen;
    std::vector<int> rank(n);
    for (uint32_t j = 0; j < n; ++j)
        rank[j] = ++seen[sector[j]];
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = j + 1; i < n; ++i) {
            EXPECT_GE(rank[i], rank[j]) << "position " << i;
            if (rank[i] == rank[j]) {
                EXPECT_LT(angle[j], angle[i] + 0.002) << list[j] << " before " << list[i];
            }
        }

    // A skip or a manager without GPS time only clears the outputs.
    EXPECT_EQ(alm.GetBelowHorizonSvs(true, lms, user[0], user[1], user[2], &count, &set, list), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(set.IsEmpty());
    AlmMgr noTime(nullptr, nullptr);
    sky.CopyAlmanacs(&noTime);
    set.Set(3);
    EXPECT_EQ(
        noTime.GetBelowHorizonSvs(false, lms, user[0], user[1], user[2], &count, &set, list), 0u);
    EXPECT_TRUE(set.IsEmpty());
}

} // namespace
