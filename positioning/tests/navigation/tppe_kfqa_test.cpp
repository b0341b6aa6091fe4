// Screening of pseudorange residuals before they enter the filter update, and the isolation of
// faulty satellites after it, on the hand-made sky.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const Vec3 kTruth = EcefOf(48.85, 2.35, 60.0);

// A filter settled on a static receiver after the given number of epochs.
void Settle(NavRig& rig, int epochs)
{
    for (int k = 0; k < epochs; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
}

uint16_t FirstUsed(const NavRig& rig)
{
    for (uint16_t id = 1; id <= 32; ++id)
        if (rig.kf->GetPosition().used.IsSet(id))
            return id;
    return 0;
}

// Spreads a sum of north, east, clock and down variances evenly over the four.
void SetVarianceSum(TpPeKF& kf, double sum)
{
    for (int i : {0, 2, 4, 6})
        kf.State().P.At(i, i) = sum / 4.0;
}

// Screens one pseudorange residual; true when it stays in use.
bool Screen(NavRig& rig, double residual, int prApplied)
{
    TpPeKfMsmt m;
    m.kind = TP_KF_MSMT_PR;
    m.svId = static_cast<int16_t>(FirstUsed(rig));
    m.time = rig.kf->State().epochLms;
    m.enabled = m.usable = 1;
    double r = residual;
    rig.kf->Polaroid(&r, m, prApplied, 0);
    return m.enabled != 0;
}

// Puts the manager's satellite reset in progress: its feature flag on and the latch of a
// converged filter let go (no fix for more than a minute), the epoch left where it was.
void StartReset(TpPeKF& kf)
{
    kf.SetFeatureFlags(1, 1);
    const uint32_t epoch = kf.State().epochLms;
    kf.SetEpochLms(kf.GetLastFixLms() + 60001u);
    kf.UpdateResetLatch();
    kf.SetEpochLms(epoch);
}

} // namespace

TEST(KfScreening, ResidualThresholds)
{
    struct Case {
        const char* name;
        double residual;
        int prApplied;
        double varianceSum; // 0: as the settled filter has it
        int32_t model;      // 0 walking, 1 city, 2 driving
        bool kept;
    } cases[] = {
        {"positive beyond the simple threshold", 101.0, 3, 5000.0, 0, false},
        {"negative never fails the simple test", -101.0, 3, 5000.0, 0, true},
        {"city model screens like walking", 101.0, 3, 5000.0, 1, false},
        {"four applied: threshold 40 m", 41.0, 4, 5000.0, 0, false},
        {"four applied, under 40 m", 39.0, 4, 5000.0, 0, true},
        {"driving model has no simple test", 101.0, 3, 5000.0, 2, true},
        {"filter too uncertain to judge", 500.0, 3, 10001.0, 0, true},
        {"3-sigma outlier beyond 100 m", -150.0, 6, 0.0, 2, false},
        {"3-sigma outlier under 100 m falls to the simple test", -50.0, 6, 0.0, 0, true},
    };
    for (const Case& c : cases) {
        NavRig rig;
        Settle(rig, 20);
        ASSERT_NE(FirstUsed(rig), 0) << c.name;
        if (c.varianceSum > 0.0)
            SetVarianceSum(*rig.kf, c.varianceSum);
        rig.kf->SetDynamicsModel(c.model);
        EXPECT_EQ(Screen(rig, c.residual, c.prApplied), c.kept) << c.name;
        EXPECT_EQ(rig.kf->GetRemovedSet().IsSet(FirstUsed(rig)), !c.kept) << c.name;
    }
}

// Loose screening in the first fixes keeps the 3-sigma test at 100 m; once the early fixes are
// past, a loose screening (after a gap) takes 400 m.
TEST(KfScreening, FirstFixesKeepTheSigmaTestStrict)
{
    struct Case {
        const char* name;
        int settle;
        uint32_t gapMs;
        double residual;
        bool kept;
    } cases[] = {
        {"3-sigma outlier of 150 m in the first fixes", 3, 0, -150.0, false},
        {"positive 3-sigma outlier of 150 m in the first fixes", 3, 0, 150.0, false},
        {"3-sigma outlier of 150 m after a gap", 20, 6000, -150.0, true},
        {"3-sigma outlier of 450 m after a gap", 20, 6000, -450.0, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        Settle(rig, c.settle);
        SetVarianceSum(*rig.kf, 100.0);
        rig.kf->SetDynamicsModel(2);
        rig.kf->SetEpochLms(rig.kf->State().epochLms + c.gapMs);
        EXPECT_EQ(Screen(rig, c.residual, 6), c.kept) << c.name;
    }
}

// While the manager resets satellites the screening takes its wide thresholds (simple test and
// 3-sigma test 400 m, variance ceiling 160000 m²), also on a settled filter and in the first
// fixes; the strict 3-sigma test of the first fixes needs the first-fix flag and no reset.
TEST(KfScreening, ResetInProgressTakesTheWideThresholds)
{
    struct Case {
        const char* name;
        int settle;
        bool reset;
        bool firstFixFlag;
        double varianceSum;
        int32_t model;
        double residual;
        int prApplied;
        bool kept;
    } cases[] = {
        {"settled: +101 m fails the simple test", 20, false, true, 5000.0, 0, 101.0, 3, false},
        {"settled, reset: simple test at 400 m", 20, true, true, 5000.0, 0, 101.0, 3, true},
        {"settled, reset: +401 m fails the simple test", 20, true, true, 5000.0, 0, 401.0, 3,
            false},
        {"settled: 150 m 3-sigma outlier removed", 20, false, true, 100.0, 2, -150.0, 6, false},
        {"settled, reset: 150 m 3-sigma outlier kept", 20, true, true, 100.0, 2, -150.0, 6, true},
        {"settled: 20000 m² too uncertain to judge", 20, false, true, 20000.0, 2, -500.0, 6, true},
        {"settled, reset: 20000 m² still judged", 20, true, true, 20000.0, 2, -500.0, 6, false},
        {"first fixes: 3-sigma test at 100 m", 3, false, true, 100.0, 2, -150.0, 6, false},
        {"first fixes, reset: 3-sigma test at 400 m", 3, true, true, 100.0, 2, -150.0, 6, true},
        {"first fixes without the flag: 400 m", 3, false, false, 100.0, 2, -150.0, 6, true},
        {"first fixes without the flag: 450 m removed", 3, false, false, 100.0, 2, -450.0, 6,
            false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        Settle(rig, c.settle);
        TpPeKF& kf = *rig.kf;
        ASSERT_EQ(kf.GetFixCount(), static_cast<uint32_t>(c.settle)) << c.name;
        if (c.reset)
            StartReset(kf);
        ASSERT_EQ(kf.IsResetActive(), c.reset) << c.name;
        kf.SetFirstFixSeen(c.firstFixFlag);
        SetVarianceSum(kf, c.varianceSum);
        kf.SetDynamicsModel(c.model);
        EXPECT_EQ(Screen(rig, c.residual, c.prApplied), c.kept) << c.name;
    }
}

// An external location in the update that is recent, near the filter and tight (north and east
// variances below 225 m²), with a tight clock, keeps the screening strict: no loose thresholds
// after a gap in fixes, and the simple threshold of five or fewer ranges (20 m) whatever the
// count applied.
TEST(KfScreening, TightExternalLocationKeepsTheScreeningStrict)
{
    struct Case {
        const char* name;
        bool inUpdate;
        double offsetM;  // of the location from the filter, north
        uint32_t ageMs;  // of the location at the epoch
        double clockVar; // m²
        bool tight;
    } cases[] = {
        {"recent location at the filter", true, 0.0, 0, 25.0, true},
        {"location 40 m off", true, 40.0, 0, 25.0, true},
        {"location 60 m off: far", true, 60.0, 0, 25.0, false},
        {"location 13 s old", true, 0.0, 13000, 25.0, false},
        {"location not in the update", false, 0.0, 0, 25.0, false},
        {"clock loose", true, 0.0, 0, 400.0, false},
    };
    for (const Case& c : cases) {
        // After a 6 s gap in fixes the screening is loose unless both are tight: a 150 m
        // 3-sigma outlier stays (400 m threshold) or goes (100 m).
        {
            NavRig rig;
            Settle(rig, 20);
            SetVarianceSum(*rig.kf, 100.0);
            rig.kf->State().P.At(4, 4) = c.clockVar;
            rig.kf->SetDynamicsModel(2);
            const uint32_t epoch = rig.kf->State().epochLms + 6000u;
            rig.kf->SetEpochLms(epoch);
            TpLla at;
            TpGeoOffsetLla(at, rig.kf->State().ref, TpNed{c.offsetM, 0.0, 0.0});
            rig.kf->Dr().SetLocation(at.lat, at.lon, at.hgt, 10.0, 10.0, 30.0, 2, epoch - c.ageMs);
            rig.kf->SetExtLocInUpdate(c.inUpdate);
            EXPECT_EQ(Screen(rig, -150.0, 6), !c.tight) << c.name;
        }
        // A settled filter with three ranges applied: the simple test takes 20 m, not 100 m.
        {
            NavRig rig;
            Settle(rig, 20);
            TpPeKfState& st = rig.kf->State();
            st.P.At(0, 0) = st.P.At(2, 2) = 50.0;
            st.P.At(4, 4) = c.clockVar;
            st.P.At(6, 6) = 5000.0 - 100.0 - c.clockVar;
            rig.kf->SetDynamicsModel(0);
            TpLla at;
            TpGeoOffsetLla(at, st.ref, TpNed{c.offsetM, 0.0, 0.0});
            rig.kf->Dr().SetLocation(
                at.lat, at.lon, at.hgt, 10.0, 10.0, 30.0, 2, st.epochLms - c.ageMs);
            rig.kf->SetExtLocInUpdate(c.inUpdate);
            EXPECT_EQ(Screen(rig, 30.0, 3), !c.tight) << c.name << " (simple test)";
        }
    }
}

TEST(KfScreening, WholeMillisecondErrorsAndLargeResiduals)
{
    NavRig rig;
    Settle(rig, 20);
    const uint16_t sv = FirstUsed(rig);
    // One millisecond of light travel plus 1 km: dropped as a whole-millisecond error, which is
    // no screening removal.
    EXPECT_FALSE(Screen(rig, 299792.458 + 1000.0, 6));
    EXPECT_FALSE(rig.kf->GetRemovedSet().IsSet(sv));
    // Beyond 1000 m: removed and remembered among the very large residuals.
    EXPECT_FALSE(Screen(rig, -1500.0, 6));
    EXPECT_TRUE(rig.kf->GetRemovedSet().IsSet(sv));
    EXPECT_TRUE(rig.kf->GetOver1000Set().IsSet(sv));
    EXPECT_DOUBLE_EQ(rig.kf->GetLargestRemoved(), 1500.0);
}

// The altitude reference judges whether the filter is fit to screen: far off it, no screening;
// moderately off it after 30 fixes, wider thresholds (x1.5).
TEST(KfScreening, AltitudeDisagreementStopsOrRelaxesScreening)
{
    const TpLla at = ExactLla(kTruth);
    struct Case {
        const char* name;
        int epochs;
        double altOffset;
        double residual;
        bool kept;
        bool screened;
    } cases[] = {
        {"120 m off, young filter: not screened", 20, 120.0, 101.0, true, false},
        {"30 m off: screened as usual", 40, 30.0, 101.0, false, true},
        {"80 m off, settled filter: relaxed, 101 m kept", 40, 80.0, 101.0, true, true},
        {"80 m off, settled filter: relaxed, 151 m removed", 40, 80.0, 151.0, false, true},
        {"95 m off, settled filter: relaxed", 40, 95.0, 101.0, true, true},
        {"110 m off, settled filter: not screened", 40, 110.0, 101.0, true, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        Settle(rig, c.epochs);
        ASSERT_EQ(rig.kf->GetFixCount() > 30, c.epochs > 30) << c.name;
        rig.kf->SetAltReference(at.lat, at.lon, at.hgt + c.altOffset, 20.0f);
        SetVarianceSum(*rig.kf, 5000.0);
        EXPECT_EQ(Screen(rig, c.residual, 3), c.kept) << c.name;
        EXPECT_EQ(rig.kf->WasScreened(), c.screened) << c.name;
    }
}

// Two satellites with biases too small for the screening: the integrity check isolates both,
// they stay out on probation, and no valid fix strays from the truth, also in epochs where
// the faulty ranges applied first make the screening drop good ones (then the update runs
// again without the screening). Satellites are picked among those in use after settling.
TEST(KfFix, TwoFaultySatellitesAreBothIsolated)
{
    struct Case {
        int first, second; // places in the used list
        double bias1, bias2;
    } cases[] = {{0, 2, -60.0, -70.0}, {0, 2, -80.0, -60.0}, {2, 4, -60.0, -100.0},
        {3, 5, -100.0, -80.0}, {1, 3, -60.0, -40.0}, {3, 5, -30.0, -60.0}};
    for (const Case& c : cases) {
        NavRig rig;
        Settle(rig, 20);
        std::vector<uint16_t> used;
        for (uint16_t id = 1; id <= 32; ++id)
            if (rig.kf->GetPosition().used.IsSet(id))
                used.push_back(id);
        ASSERT_GE(used.size(), 8u);
        const uint16_t a = used[c.first];
        const uint16_t b = used[c.second];
        rig.sky.rangeBias[a] = c.bias1;
        rig.sky.rangeBias[b] = c.bias2;
        int valid = 0;
        for (int k = 20; k < 60; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
            if (p.valid == 0)
                continue;
            ++valid;
            double he, ve;
            FixError(p, kTruth, &he, &ve);
            EXPECT_FALSE(p.used.IsSet(a)) << a << " epoch " << k;
            EXPECT_FALSE(p.used.IsSet(b)) << b << " epoch " << k;
            EXPECT_LT(he, 3.0) << a << "/" << b << " epoch " << k;
        }
        EXPECT_GE(valid, 36) << a << "/" << b;
    }
}

// Fault scenarios on one satellite and the integrity decision. Once the filter has settled, the
// faulty satellite is excluded and the fixes stay on the truth, with eight satellites and even
// with five (the screening catches a range far from the prediction). A fault present from the
// start among five satellites cannot be told apart, so fixes are flagged (withheld or alarmed),
// never reported valid and wrong. Each case also checks the confidence (two or more degrees of
// freedom over the four unknowns give 2 or 3, fewer at most 1) and the position source (2:
// enough ranges of its own).
TEST(KfFix, FaultScenariosAreExcludedOrFlagged)
{
    enum Kind { kBias, kStep, kDrift, kWrongOrbit };
    enum Decision { kExcluded, kFlagged };
    struct Case {
        const char* name;
        Kind kind;
        int sats;
        double size; // m, m/s for a drift
        int onset;   // first faulted epoch
        Decision decision;
    } cases[] = {
        {"bias 150 m", kBias, 8, 150.0, 20, kExcluded},
        {"step 60 m", kStep, 8, 60.0, 30, kExcluded},
        {"drift 4 m/s", kDrift, 8, 4.0, 20, kExcluded},
        {"orbit 3 km off along track", kWrongOrbit, 8, 3000.0, 20, kExcluded},
        {"bias 150 m, five satellites", kBias, 5, 150.0, 20, kExcluded},
        {"orbit 3 km off, five satellites", kWrongOrbit, 5, 3000.0, 20, kExcluded},
        {"bias 150 m from the start, five satellites", kBias, 5, 150.0, 0, kFlagged},
        {"orbit 3 km off from the start, five satellites", kWrongOrbit, 5, 3000.0, 0, kFlagged},
    };
    for (const Case& c : cases) {
        NavRig rig;
        const TpMeas all = rig.sky.Measure(kLms0, kTruth, kStill, {});
        std::vector<uint16_t> ids;
        for (const TpMeasSv& s : all.sv)
            if (s.svId != TP_MEAS_SV_END && static_cast<int>(ids.size()) < c.sats)
                ids.push_back(s.svId);
        ASSERT_EQ(static_cast<int>(ids.size()), c.sats);
        const uint16_t bad = ids[2];
        int valid = 0;
        int flagged = 0;
        for (int k = 0; k < 60; ++k) {
            const bool faulted = k >= c.onset;
            if (c.kind == kWrongOrbit && faulted && rig.sky.serviceError.count(bad) == 0) {
                // Along the orbit, as an ephemeris with a wrong orbit time would put it.
                Vec3 p, v;
                OrbitState(rig.sky.orbits.at(bad), 20.0, &p, &v);
                const double n = Norm(v);
                rig.sky.serviceError[bad] = {v.x / n * c.size, v.y / n * c.size, v.z / n * c.size};
            }
            if (c.kind == kBias || c.kind == kStep)
                rig.sky.rangeBias[bad] = faulted ? c.size : 0.0;
            if (c.kind == kDrift)
                rig.sky.rangeBias[bad] = faulted ? c.size * (k - c.onset) : 0.0;
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, ids);
            if (k == c.onset - 1) {
                // The settled fix before the fault.
                ASSERT_EQ(p.valid, 1) << c.name;
                EXPECT_EQ(p.positionSource, 2u) << c.name;
                if (c.sats >= 8) {
                    EXPECT_GE(p.confidence, 2) << c.name;
                } else {
                    EXPECT_LE(p.confidence, 1) << c.name;
                }
            }
            if (!faulted)
                continue;
            if (p.valid == 0 || p.raimAlarm != 0) {
                ++flagged;
                continue;
            }
            ++valid;
            double he, ve;
            FixError(p, kTruth, &he, &ve);
            // Never silently wrong.
            EXPECT_LT(he, 10.0) << c.name << " epoch " << k;
            EXPECT_EQ(p.positionSource, 2u) << c.name << " epoch " << k;
            // A drift needs a few seconds to grow past the noise.
            const int seen = c.onset + (c.kind == kDrift ? 20 : 2);
            if (c.decision == kExcluded && k >= seen) {
                EXPECT_FALSE(p.used.IsSet(bad)) << c.name << " epoch " << k;
                EXPECT_LT(he, 5.0) << c.name << " epoch " << k;
            }
        }
        if (c.decision == kExcluded) {
            EXPECT_GE(valid, (60 - c.onset) * 3 / 4) << c.name;
        } else {
            EXPECT_GT(flagged, 0) << c.name;
        }
        std::printf("[%s] valid %d, flagged %d\n", c.name, valid, flagged);
    }
}
