// The fix report: accuracy in steps with hysteresis, speed and heading of slow receivers, the
// track stored after three confirmed epochs, the held position of a receiver standing still.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "InertChip.h"
#include "TpPe_FixStatus.h"
#include "TpSettings.h"
#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const TpLla kSite{48.85, 2.35, 60.0};

Vec3 Scale(const Vec3& v, double k) { return {v.x * k, v.y * k, v.z * k}; }
Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Unit vectors of the local north and east at the site, earth-centred.
Vec3 North()
{
    const double la = kSite.lat * M_PI / 180.0, lo = kSite.lon * M_PI / 180.0;
    return {-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
}
Vec3 East()
{
    const double lo = kSite.lon * M_PI / 180.0;
    return {-std::sin(lo), std::cos(lo), 0.0};
}

double HeadingDeg(const TpPeKfPosition& p) { return p.heading * 180.0 / M_PI; }

} // namespace

// Steps of 5 m up to 50 m, 10 m up to 100 m, 50 m up to 400 m, then 3000 m and 10000 m; a step
// is held for three more reports while the accuracy stays within 10% of its band.
TEST(KfReport, AccuracySteps)
{
    struct Case {
        const char* name;
        std::vector<double> in;
        std::vector<double> out;
    } cases[] = {
        {"below the midpoint", {12.4}, {10.0}},
        {"above the midpoint", {12.6}, {15.0}},
        {"first step", {1.0}, {5.0}},
        {"tens", {57.0}, {60.0}},
        {"fifties", {130.0}, {150.0}},
        {"over 400 m", {401.0}, {3000.0}},
        {"over 3000 m", {3001.0}, {10000.0}},
        {"held three times within 10% of the band, then moved", {15.0, 19.2, 19.2, 19.2, 19.2},
            {15.0, 15.0, 15.0, 15.0, 20.0}},
        {"beyond 10% of the band at once", {15.0, 19.3}, {15.0, 20.0}},
        {"below the band", {15.0, 11.2}, {15.0, 10.0}},
    };
    for (const Case& c : cases) {
        NavRig rig;
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_DOUBLE_EQ(rig.kf->QuantizeAccuracy(c.in[i]), c.out[i]) << c.name << " #" << i;
    }
}

// A walking receiver that slows to 0.25 m/s reports speed 0 and the track it had while it
// moved; before any track was confirmed a slow receiver has no heading.
TEST(KfReport, SlowReceiverReportsNoSpeedAndItsStoredTrack)
{
    NavRig rig;
    const Vec3 start = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
    Vec3 r = start;
    uint32_t lms = kLms0;
    for (int k = 0; k < 10; ++k, lms += 1000) {
        const TpPeKfPosition& p = rig.Epoch(lms, r, kStill);
        if (k > 0 && p.valid != 0) {
            EXPECT_EQ(p.speed, 0.0) << k;
            EXPECT_EQ(p.headingValid, 0) << k;
        }
    }
    // North-east at 2 m/s.
    const Vec3 ne = Scale(Add(North(), East()), 2.0 / std::sqrt(2.0));
    for (int k = 0; k < 8; ++k, lms += 1000) {
        r = Add(r, Scale(ne, 1.0));
        const TpPeKfPosition& p = rig.Epoch(lms, r, ne);
        ASSERT_EQ(p.valid, 1);
        if (k >= 3) {
            EXPECT_NEAR(p.speed, 2.0, 0.2) << k;
            EXPECT_NEAR(HeadingDeg(p), 45.0, 5.0) << k;
        }
    }
    EXPECT_TRUE(rig.kf->HasStoredTrack());
    // South at 0.25 m/s.
    const Vec3 slow = Scale(North(), -0.25);
    for (int k = 0; k < 8; ++k, lms += 1000) {
        r = Add(r, Scale(slow, 1.0));
        const TpPeKfPosition& p = rig.Epoch(lms, r, slow);
        ASSERT_EQ(p.valid, 1);
        if (k >= 3) {
            EXPECT_EQ(p.speed, 0.0) << k;
            EXPECT_EQ(p.headingValid, 1) << k;
            EXPECT_NEAR(HeadingDeg(p), 45.0, 5.0) << k;
        }
    }
}

// Three confirmed epochs at most 1001 ms apart store the track; a gap of 1002 ms starts the
// count again.
TEST(KfReport, TrackStoredAfterThreeConfirmedEpochs)
{
    NavRig rig;
    Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
    const Vec3 east = Scale(East(), 3.0);
    uint32_t lms = kLms0;
    for (int k = 0; k < 6; ++k, lms += 1000)
        rig.Epoch(lms, r, kStill);
    // Moving from here on: confirmed epochs at +0, +1000, then a gap of 1002 ms.
    const uint32_t steps[] = {1000, 1000, 1002, 1000, 1000};
    const bool stored[] = {false, false, false, false, true};
    for (int k = 0; k < 5; ++k) {
        lms += steps[k] - 1000;
        r = Add(r, Scale(east, steps[k] * 0.001));
        const TpPeKfPosition& p = rig.Epoch(lms, r, east);
        ASSERT_EQ(p.valid, 1) << k;
        ASSERT_GT(p.speed, 2.0) << k;
        EXPECT_EQ(rig.kf->HasStoredTrack(), stored[k]) << k;
        lms += 1000;
    }
}

// Standing still in the driving model the reported position stays put while the solution
// wanders within its accuracy; the walking model reports every solution.
TEST(KfReport, StandingStillHoldsThePositionWhenDriving)
{
    for (int32_t model : {0, 2}) {
        NavRig rig;
        rig.sky.codeNoiseM = 2.0;
        rig.kf->SetDynamicsModel(model);
        const Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
        double lastLat = 0.0;
        int changes = 0;
        for (int k = 0; k < 30; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, r, kStill);
            ASSERT_EQ(p.valid, 1) << model << " epoch " << k;
            double he, ve;
            FixError(p, r, &he, &ve);
            EXPECT_LT(he, 10.0) << model << " epoch " << k;
            if (k >= 10 && p.lat != lastLat)
                ++changes;
            lastLat = p.lat;
        }
        if (model == 2) {
            EXPECT_EQ(changes, 0);
        } else {
            EXPECT_GT(changes, 10);
        }
    }
}

// The held position of a receiver standing still goes with the solution's height too: a
// receiver rising on the spot (a lift; no speed over the ground) at 2 m/s reports the height
// the filter solves, not the one it had when it stopped.
TEST(KfReport, HeldPositionFollowsTheSolutionUpAndDown)
{
    NavRig rig;
    rig.kf->SetDynamicsModel(2);
    const double la = kSite.lat * M_PI / 180.0, lo = kSite.lon * M_PI / 180.0;
    const Vec3 up{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
    Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
    double worst = 0.0;
    for (int k = 0; k < 60; ++k) {
        const bool rising = k >= 20;
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, r, rising ? Scale(up, 2.0) : kStill);
        ASSERT_EQ(p.valid, 1) << "epoch " << k;
        double he, ve;
        FixError(p, r, &he, &ve);
        EXPECT_LT(he, 10.0) << "epoch " << k;
        if (rising)
            worst = std::max(worst, ve);
        if (rising)
            r = Add(r, Scale(up, 2.0));
    }
    EXPECT_LT(worst, 10.0) << "the reported height stayed behind";
}

// A position held while the accuracy was wide is taken again when the accuracy tightens: the
// report never stays on an early, coarse solution while stating the accuracy of a better one.
TEST(KfReport, HeldPositionIsTakenAgainWhenTheAccuracyTightens)
{
    NavRig rig;
    rig.kf->SetDynamicsModel(2);
    const Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
    for (int k = 0; k < 20; ++k)
        rig.Epoch(kLms0 + 1000u * k, r, kStill);
    // The settled solution, moved north by metres and stating an error.
    const TpPeKfSolution settled = rig.kf->State().sol;
    ASSERT_EQ(settled.valid, 1);
    auto at = [&](double northM, double errM) {
        TpPeKfSolution s = settled;
        s.lat += northM / 111200.0;
        s.posErr = errM;
        TpPeKfPosition p;
        for (int i = 0; i < 5; ++i) // past the accuracy steps' hysteresis
            rig.kf->FillPositionRecord(&p, s, 0);
        return std::pair{p, s};
    };
    // A solution 12 m off with a 20-m accuracy is held; one 8 m off stating 20 m stays on it.
    const auto [wide, wideSol] = at(12.0, 20.0);
    ASSERT_EQ(wide.lat, wideSol.lat);
    ASSERT_EQ(wide.hAcc, 20.0);
    const auto [stillWide, stillWideSol] = at(8.0, 20.0);
    EXPECT_EQ(stillWide.lat, wideSol.lat) << "held while the accuracy stays";
    // The accuracy tightens to 5 m with the solution 8 m off, 4 m from the held one: the report
    // carries that solution, not the held one 12 m off.
    const auto [tight, tightSol] = at(8.0, 5.0);
    ASSERT_EQ(tight.hAcc, 5.0);
    EXPECT_EQ(tight.lat, tightSol.lat);
    // From there on it is held again.
    const auto [again, againSol] = at(6.0, 5.0);
    EXPECT_EQ(again.lat, tightSol.lat);
}

// The dynamics model follows the speed: a new filter is city for its first 30 s; then three
// fixes above 19.4 m/s make it driving, above 6.67 m/s city, and slow receivers walk.
TEST(KfReport, DynamicsModelFollowsTheSpeed)
{
    const struct {
        double speed;
        int32_t model;
    } cases[] = {{25.0, 2}, {10.0, 1}, {3.0, 0}};
    for (const auto& c : cases) {
        NavRig rig;
        Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
        const Vec3 v = Scale(East(), c.speed);
        for (int k = 0; k < 40; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, r, v);
            ASSERT_EQ(p.valid, 1) << c.speed << " epoch " << k;
            if (k < 25) {
                EXPECT_EQ(rig.kf->GetDynamicsModel(), 1) << c.speed << " epoch " << k;
            }
            r = Add(r, v);
        }
        EXPECT_EQ(rig.kf->GetDynamicsModel(), c.model) << c.speed;
    }
}

// A walker whose filter speed jumps past 6.67 m/s for three epochs is held to the epoch's
// least-squares speed (the receiver stands still) and stays walking; without least squares the
// jumps make it city.
TEST(KfReport, WalkerHeldToTheLeastSquaresSpeed)
{
    const struct {
        bool lsq;
        int32_t model;
    } cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        // The engine's time known to 5 ms: the times of week give it finely, which least squares
        // waits for.
        NavRig rig(5000);
        TpSettings settings;
        settings.SetLsq(c.lsq);
        rig.kf->SetSettings(&settings);
        const Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
        for (uint32_t k = 0; k < 35; ++k) {
            TpMeas m = rig.sky.Measure(kLms0 + 1000u * k, r, kStill, {});
            for (TpMeasSv& s : m.sv)
                if (s.svId != TP_MEAS_SV_END) {
                    s.flags.Set(3);
                    s.flags.Set(5);
                }
            rig.msmt.CurrentDoppler(m, 24);
            rig.kf->SetMsmt(nullptr, &rig.msmt);
            ASSERT_EQ(rig.kf->GetPosition().valid, 1) << k;
        }
        ASSERT_EQ(rig.kf->GetDynamicsModel(), 0);
        EXPECT_EQ(rig.kf->GetLsResult().speedValid, c.lsq ? 1 : 0);
        EXPECT_LT(rig.kf->GetLsResult().speed, 0.5f);
        TpPeKfSolution& s = rig.kf->State().sol;
        for (int k = 0; k < 3; ++k) {
            s.speed = 8.0;
            rig.kf->UpdateDynamics();
        }
        EXPECT_EQ(rig.kf->GetDynamicsModel(), c.model) << (c.lsq ? "least squares" : "none");
    }
}

// After each epoch with a velocity the measurement engine is told the speed in whole m/s.
TEST(KfReport, SpeedHintReachesTheMeasurementEngine)
{
    struct SpeedChip : InertChip {
        std::vector<uint32_t> speeds;
        void SetUserDynamicLimits(uint32_t speed, float) override { speeds.push_back(speed); }
    };
    SpeedChip chip;
    NavRig rig;
    rig.kf->SetMeasEng(&chip);
    Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
    const Vec3 v = Add(Scale(East(), 9.0), Scale(North(), 12.0)); // 15 m/s
    for (int k = 0; k < 10; ++k) {
        rig.Epoch(kLms0 + 1000u * k, r, v);
        r = Add(r, v);
    }
    ASSERT_FALSE(chip.speeds.empty());
    EXPECT_LE(chip.speeds.size(), 10u);
    EXPECT_EQ(chip.speeds.back(), 14u); // 14.9.. m/s truncated
}

// The fix status gets the pseudorange and range-rate satellites as masks: every satellite
// above the mask gives a pseudorange, the best eight of them a range rate.
TEST(KfReport, SatelliteMasksOfTheFixStatus)
{
    NavRig rig;
    const Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
    for (int k = 0; k < 5; ++k)
        rig.Epoch(kLms0 + 1000u * k, r, kStill);
    ASSERT_EQ(rig.kf->GetPosition().valid, 1);
    uint32_t visible = 0;
    const double t = Sky::GpsOf(kLms0 + 4000u) - rig.sky.rxClockBias;
    for (uint16_t id = 1; id <= 24; ++id)
        if (rig.sky.Elevation(id, r, t) >= 5.0)
            visible |= 1u << (id - 1);
    TpPeFilterSolution s;
    rig.kf->FillFilterSolution(&s);
    EXPECT_EQ(s.firstMasks[0], visible);
    const int count = __builtin_popcount(visible);
    ASSERT_GT(count, 8);
    EXPECT_EQ(s.secondMasks[0] & ~visible, 0u);
    EXPECT_EQ(__builtin_popcount(s.secondMasks[0]), 8);
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(s.firstMasks[k], 0u);
        EXPECT_EQ(s.secondMasks[k], 0u);
    }
}

// Every cycle ends with the TP006 line of the fix and the fix counter line.
TEST(KfReport, FixLines)
{
    NavRig rig;
    PublishedLog log;
    const Vec3 r = EcefOf(kSite.lat, kSite.lon, kSite.hgt);
    rig.Epoch(kLms0, r, kStill);
    rig.Epoch(kLms0 + 1000, r, kStill);
    std::vector<std::string> tp006;
    int fixLines = 0;
    for (const std::string& l : log.sink.lines) {
        if (l.find("TP006 ") != std::string::npos)
            tp006.push_back(l.substr(l.find("TP006 ")));
        fixLines += l.find("************ FIX:") != std::string::npos ? 1 : 0;
    }
    ASSERT_EQ(tp006.size(), 2u);
    EXPECT_EQ(fixLines, 2);
    EXPECT_EQ(tp006[1].rfind("TP006 Lat=48.85", 0), 0u) << tp006[1];
    EXPECT_NE(tp006[1].find(" Lon=2.35"), std::string::npos) << tp006[1];
    EXPECT_NE(tp006[1].find(" AccMask=400 dts="), std::string::npos) << tp006[1];
    EXPECT_NE(tp006[1].find(" Valid\n"), std::string::npos) << tp006[1];
}
