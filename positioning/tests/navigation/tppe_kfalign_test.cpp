// The solution snapshot kept and carried along the track between updates (run with the speed
// and track filter), against the generated truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "nav_scen_rig.h"
#include "navscen.h"
#include "tppe_kf.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// 95th percentile of the horizontal error of the valid fixes after the first five, with the
// speed and track filter (and so the alignment) on or off.
double Horizontal95(const std::string& options, bool speedTrack)
{
    zjx::testing::ScratchDir dir;
    EXPECT_EQ(navscen::Generate(dir.path(), options + " > /dev/null"), 0);
    navscen::Scenario sc;
    EXPECT_TRUE(navscen::Load(dir.path(), &sc));
    NavScenRig rig(sc);
    rig.kf.SetSkipSpeedTrackFilter(!speedTrack);
    std::vector<double> h;
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        rig.Step(k, 0.5);
        const TpPeKfPosition& p = rig.kf.GetPosition();
        if (k < 5 || p.valid == 0)
            continue;
        TpLla truth;
        const auto& r = sc.rx[k].pos;
        if (TpEcefToLla(TpEcef{r[0], r[1], r[2]}, truth) == 0)
            continue;
        truth.hgt = p.hgt;
        h.push_back(TpGeoHorizontalDistance(TpLla{p.lat, p.lon, p.hgt}, truth));
    }
    EXPECT_GT(h.size(), sc.epochs.size() - 10);
    if (h.empty())
        return 1e9;
    std::sort(h.begin(), h.end());
    return h[static_cast<size_t>(0.95 * (h.size() - 1))];
}

} // namespace

// On a straight drive the kept solution carried along the track beats the filter's
// own position; on a tight circle (200 m at 20 m/s, 0.1 rad/s) each one-second straight step
// misses the arc by about a metre, which the fusion with the filter's offset holds to a few
// metres.
TEST(KfAlign, KeptSolutionAgainstTheTruth)
{
    const char* line = "--duration 30 --receiver line:48.1,11.5,520,15.588,-9.0,0 --pr-noise 0.5 "
                       "--doppler-noise 0.5 --seed 3";
    const char* circle = "--duration 40 --receiver circle:35.7,139.7,50,200,20 --pr-noise 0.5 "
                         "--doppler-noise 0.5 --seed 3";
    const double lineOff = Horizontal95(line, false);
    const double lineOn = Horizontal95(line, true);
    const double circleOff = Horizontal95(circle, false);
    const double circleOn = Horizontal95(circle, true);
    std::printf("horizontal 95%%: line %.2f m filter only, %.2f m aligned; circle %.2f m filter "
                "only, %.2f m aligned\n",
        lineOff, lineOn, circleOff, circleOn);
    EXPECT_LT(circleOff, 1.5);
    EXPECT_LT(circleOn, 6.0);
    EXPECT_LT(lineOn, lineOff);
    EXPECT_LT(lineOn, 2.5);
}
