// The integrity check of a new solution: how many satellites the last residual pass had, the
// residual size, the altitude, the distance from the start position and dts, the single
// differences of the Doppler residuals, and what a pass or a failure does to the filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "nav_sky.h"

using namespace navtest;

namespace {

const TpLla kSite{48.85, 2.35, 60.0};
const Vec3 kTruth = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
const Vec3 kStill{0.0, 0.0, 0.0};

struct QaRig : NavRig {
    QaRig()
    {
        for (int k = 0; k < 10; ++k)
            Epoch(kLms0 + 1000u * k, kTruth, kStill);
    }
    TpUtlSet Svs(int n) const
    {
        TpUtlSet s;
        int k = 0;
        for (uint16_t id = 1; id <= 32 && k < n; ++id)
            if (kf->GetPosition().used.IsSet(id)) {
                s.Set(id);
                ++k;
            }
        return s;
    }
};

} // namespace

// Too few satellites, large residuals and an altitude out of range fail; six clean satellites
// at a sane altitude pass.
TEST(KfIntQa, SatellitesResidualsAndAltitude)
{
    const struct {
        const char* name;
        int sats;
        double largest;
        double hgt;
        bool pass;
    } cases[] = {
        {"six clean satellites", 6, 5.0, 60.0, true},
        {"two satellites", 2, 5.0, 60.0, false},
        {"residual of 500 m", 6, 500.0, 60.0, false},
        {"residual just under 500 m", 6, 499.9, 60.0, true},
        {"altitude -999.5 m", 6, 5.0, -999.5, false},
        {"altitude -998 m", 6, 5.0, -998.0, true},
        {"altitude 18287.5 m", 6, 5.0, 18287.5, false},
    };
    for (const auto& c : cases) {
        QaRig rig;
        ASSERT_EQ(rig.kf->GetPosition().valid, 1);
        rig.kf->SetRaimPass(rig.Svs(c.sats), c.largest, 1.0);
        rig.kf->State().ref.hgt = c.hgt;
        EXPECT_EQ(rig.kf->intQAAnalysis(), c.pass) << c.name;
    }
}

// A start position 60 km away is too far with at most three usable pseudoranges, not with
// more; dts up to 90 s passes unless the time came from the times of week.
TEST(KfIntQa, DistanceFromStartAndDts)
{
    QaRig rig;
    TpPeKF& kf = *rig.kf;
    ASSERT_GT(kf.GetTally().pr, 3);
    ASSERT_GE(kf.GetTowUncUs(), 12000u) << "the rig's time must not come from the times of week";
    TpLla far;
    TpGeoOffsetLla(far, kf.State().ref, TpNed{60000.0, 0.0, 0.0});
    TpPeKfStartPos start;
    start.lat = far.lat;
    start.lon = far.lon;
    start.source = 1;
    kf.SetStartPos(start);
    kf.State().dtsMs = 0;
    EXPECT_TRUE(kf.CheckDistFromInitPos());
    for (const int32_t dts : {90000, -90000, 90001, -90001}) {
        kf.State().dtsMs = dts;
        EXPECT_EQ(kf.CheckDistFromInitPos(), std::abs(dts) <= 90000) << dts;
    }
    kf.State().dtsMs = 0;

    // Three satellites only: the 50 km limit.
    const std::vector<uint16_t> three = [&] {
        std::vector<uint16_t> ids;
        const TpUtlSet s = rig.Svs(3);
        for (uint16_t id = 1; id <= 32; ++id)
            if (s.IsSet(id))
                ids.push_back(id);
        return ids;
    }();
    rig.Epoch(kLms0 + 10000u, kTruth, kStill, three);
    ASSERT_LE(kf.GetTally().pr, 3);
    TpGeoOffsetLla(far, kf.State().ref, TpNed{60000.0, 0.0, 0.0});
    start.lat = far.lat;
    start.lon = far.lon;
    kf.SetStartPos(start);
    EXPECT_FALSE(kf.CheckDistFromInitPos());
    TpGeoOffsetLla(far, kf.State().ref, TpNed{0.0, 49000.0, 0.0});
    start.lat = far.lat;
    start.lon = far.lon;
    kf.SetStartPos(start);
    EXPECT_TRUE(kf.CheckDistFromInitPos());
}

// Doppler residuals of a clean sky agree; one satellite's range rate 100 m/s off stands out of
// the single differences whichever row it is.
TEST(KfIntQa, DopplerSingleDifferences)
{
    for (const bool bad : {false, true}) {
        QaRig rig;
        const TpUtlSet used = rig.kf->GetPosition().rrUsed;
        ASSERT_GE(used.Count(), 4u);
        uint16_t first = 0;
        for (uint16_t id = 1; id <= 32 && first == 0; ++id)
            if (used.IsSet(id))
                first = id;
        for (const uint16_t victim : {first, static_cast<uint16_t>(0)}) {
            if (!bad && victim != 0)
                continue;
            rig.sky.rateBias.clear();
            if (bad) {
                uint16_t id = victim;
                for (uint16_t k = 32; id == 0 && k >= 1; --k)
                    if (used.IsSet(k))
                        id = k;
                rig.sky.rateBias[id] = 100.0;
            }
            // The new measurement set only: the filter keeps its epoch.
            rig.msmt.CurrentDoppler(rig.sky.Measure(kLms0 + 9000u, kTruth, kStill, {}), 24);
            const TpVector12 x = rig.kf->State().x;
            EXPECT_EQ(rig.kf->DopResidChk(), !bad) << victim;
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(rig.kf->State().x.v[i], x.v[i]);
        }
    }
}

// A failure opens the horizontal variances, turns the screening off, forgets the whole
// milliseconds and counts; a pass turns the screening on and clears the count. A recent start
// position is given up after five failures in a row when the engine asks for it.
TEST(KfIntQa, ResultActsOnTheFilter)
{
    QaRig rig;
    TpPeKF& kf = *rig.kf;
    TpPeKfStartPos start;
    start.lat = kSite.lat;
    start.lon = kSite.lon;
    start.source = 1;
    kf.SetStartPos(start);
    kf.SetRemoveInitPos(true);
    kf.SetRaimPass(rig.Svs(5), 5.0, 1.0);
    const double pn = kf.State().P.At(0, 0);
    const double pe = kf.State().P.At(2, 2);
    kf.OnIntQaResult(false);
    EXPECT_NEAR(kf.State().P.At(0, 0), pn + 500000.0, 1e-6);
    EXPECT_NEAR(kf.State().P.At(2, 2), pe + 500000.0, 1e-6);
    EXPECT_FALSE(kf.IsScreeningEnabled());
    EXPECT_TRUE(kf.IsIntQaFailed());
    EXPECT_EQ(kf.GetIntQaFailCount(), 1);
    for (uint16_t id = 1; id <= 32; ++id)
        EXPECT_EQ(rig.msmt.GetSvRecord(id).index1, -1) << id;
    EXPECT_FALSE(kf.IsTryDopplerNav());
    for (int k = 2; k <= 5; ++k)
        kf.OnIntQaResult(false);
    EXPECT_EQ(kf.GetIntQaFailCount(), 5);
    EXPECT_TRUE(kf.IsTryDopplerNav());
    kf.OnIntQaResult(true);
    EXPECT_TRUE(kf.IsScreeningEnabled());
    EXPECT_FALSE(kf.IsIntQaFailed());
    EXPECT_EQ(kf.GetIntQaFailCount(), 0);
    EXPECT_FALSE(kf.IsTryDopplerNav());

    // A stored start position asks for Doppler navigation at the first failure.
    start.source = 3;
    kf.SetStartPos(start);
    kf.OnIntQaResult(false);
    EXPECT_TRUE(kf.IsTryDopplerNav());
}
