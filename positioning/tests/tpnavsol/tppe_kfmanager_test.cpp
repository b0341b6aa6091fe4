// The position manager's state: its start values, the dead-reckoning location's rules (bad,
// preferred for verification, the start position and altitude taken from it), on the hand-made
// sky.
#include <gtest/gtest.h>

#include <vector>

#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const Vec3 kTruth = EcefOf(45.76, 4.84, 170.0);

} // namespace

// A new filter holds the manager's start values, whatever its constructor does after them; a
// new oscillator start widens the start uncertainty word.
TEST(KfManager, StartValues)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    EXPECT_EQ(kf.GetMinSvForFix(), 5);
    EXPECT_EQ(kf.GetMinPrForFirstFix(), 4);
    EXPECT_TRUE(kf.IsVerificationWanted());
    EXPECT_EQ(kf.GetPosSourceKind(), 0);
    EXPECT_FLOAT_EQ(kf.GetInitPos().sigma, 3000.0f);
    EXPECT_FLOAT_EQ(kf.GetClockCal().varPpb2, 10000.0f);
    for (uint32_t bit : {1u, 5u, 11u, 12u, 14u, 15u, 19u})
        EXPECT_TRUE(kf.AidingEnableSet().IsSet(bit)) << bit;
    EXPECT_FALSE(kf.AidingEnableSet().IsSet(3));
    EXPECT_EQ(kf.GetOscStartOffset(), 0u);
    EXPECT_EQ(kf.GetOscStartUnc(), 10000u);
    kf.ResetOscStart();
    EXPECT_EQ(kf.GetOscStartOffset(), 0u);
    EXPECT_EQ(kf.GetOscStartUnc(), 4000000u);
    EXPECT_FALSE(kf.IsExtLocBad());
    EXPECT_FALSE(kf.IsExtLocPreferred());
}

// The dead-reckoning location is bad (sources 0 and 3) or preferred for verification
// (sources 1 and 2, filter not converged or its fix old) only while valid: horizontal
// uncertainty below 10000 m. Speed and heading count only when both were accepted.
TEST(KfManager, DeadReckoningLocationRules)
{
    struct Case {
        const char* name;
        double unc;
        int32_t source;
        bool bad;
        bool preferred;
    } cases[] = {
        {"source 0", 50.0, 0, true, false},
        {"source 3 just valid", 9999.9, 3, true, false},
        {"source 0 at 10000 m", 10000.0, 0, false, false},
        {"source 1", 50.0, 1, false, true},
        {"source 2", 50.0, 2, false, true},
        {"source 2 at 10000 m", 10000.0, 2, false, false},
        {"source 4", 50.0, 4, false, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        rig.kf->Dr().SetLocation(45.0, 5.0, 200.0, c.unc, c.unc, 30.0, c.source, kLms0);
        EXPECT_EQ(rig.kf->IsExtLocBad(), c.bad) << c.name;
        EXPECT_EQ(rig.kf->IsExtLocPreferred(), c.preferred) << c.name;
        rig.kf->Dr().ResetLocation();
        EXPECT_FALSE(rig.kf->IsExtLocBad()) << c.name;
        EXPECT_FALSE(rig.kf->IsExtLocPreferred()) << c.name;
    }

    // A converged filter with a recent fix verifies against the satellites; once its fix is
    // 14 s old the location is preferred again.
    NavRig rig;
    for (uint32_t k = 0; k < 10; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    ASSERT_NE(rig.kf->State().converged, 0);
    ASSERT_GT(rig.kf->GetFixCount(), 0u);
    rig.kf->Dr().SetLocation(45.0, 5.0, 200.0, 50.0, 50.0, 30.0, 1, kLms0);
    EXPECT_FALSE(rig.kf->IsExtLocPreferred());
    rig.kf->SetEpochLms(rig.kf->GetLastFixLms() + 13999u);
    EXPECT_FALSE(rig.kf->IsExtLocPreferred());
    rig.kf->SetEpochLms(rig.kf->GetLastFixLms() + 14000u);
    EXPECT_TRUE(rig.kf->IsExtLocPreferred());

    TpPeDr& dr = rig.kf->Dr();
    EXPECT_FALSE(rig.kf->IsExtSpeedHeadingOk());
    dr.AlongTrackSpeed().accepted = 1;
    EXPECT_FALSE(rig.kf->IsExtSpeedHeadingOk());
    dr.Heading().accepted = 1;
    EXPECT_TRUE(rig.kf->IsExtSpeedHeadingOk());
}

// The start position from the dead-reckoning location: height 0, source 3, accuracy at least
// 100 m; the time of the configured position stays the fix's.
TEST(KfManager, StartPositionFromDeadReckoning)
{
    struct Case {
        double unc;
        float sigma;
    } cases[] = {{50.0, 100.0f}, {100.0, 100.0f}, {250.5, 250.5f}};
    for (const Case& c : cases) {
        NavRig rig;
        for (uint32_t k = 0; k < 5; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
        const uint32_t fixLms = rig.kf->GetInitPos().lms;
        ASSERT_NE(fixLms, 0u);
        rig.kf->Dr().SetLocation(-33.5, 151.25, 80.0, c.unc, c.unc, 20.0, 1, kLms0 + 9000u);
        rig.kf->SetPosFromDr();
        const TpPeKfStartPos& p = rig.kf->GetInitPos();
        EXPECT_DOUBLE_EQ(p.lat, -33.5);
        EXPECT_DOUBLE_EQ(p.lon, 151.25);
        EXPECT_DOUBLE_EQ(p.hgt, 0.0);
        EXPECT_FLOAT_EQ(p.sigma, c.sigma) << c.unc;
        EXPECT_EQ(p.source, 3);
        EXPECT_EQ(p.lms, fixLms);
    }
}

// An accepted external altitude becomes the altitude reference at the filter's position and is
// marked taken; without an uncertainty nothing changes.
TEST(KfManager, ExternalAltitudeBecomesTheAltitudeReference)
{
    NavRig rig;
    for (uint32_t k = 0; k < 5; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    TpPeKF& kf = *rig.kf;
    const TpLla ref = kf.State().ref;
    TpPeDr::Value& alt = kf.Dr().Altitude();
    alt.value = 612.0;
    alt.unc = -1.0;
    kf.SetAltAiding();
    double a = 0.0, sigma = 0.0;
    const bool before = kf.AltReferenceAt(ref.lat, ref.lon, &a, &sigma);
    EXPECT_TRUE(!before || a != 612.0);
    EXPECT_EQ(alt.used, 0);

    alt.unc = 15.0;
    alt.accepted = 1;
    alt.isNew = 1;
    kf.SetAltAiding();
    ASSERT_TRUE(kf.AltReferenceAt(ref.lat, ref.lon, &a, &sigma));
    EXPECT_DOUBLE_EQ(a, 612.0);
    EXPECT_NEAR(sigma, 15.0, 1e-6);
    EXPECT_EQ(alt.used, 1);
    EXPECT_EQ(alt.isNew, 0);
    EXPECT_EQ(kf.GetAltAccepted(), 1);
}
