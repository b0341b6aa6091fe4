// The integrity check of a new solution: how many satellites the last residual pass had, the
// residual size, the altitude, the distance from the start position and dts, the single
// differences of the Doppler residuals, and what a pass or a failure does to the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "TpNvMem.h"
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

// The error estimate from the covariance and the residual level by hand: 1.5 times the larger,
// 10 m more while the receiver time is loose, and at least 30 m then with few strong
// satellites; neither while the update took an external location.
TEST(KfEa, CovarianceAndResidualLevel)
{
    const struct {
        const char* name;
        double pH;   // north and east variance each
        double mean; // mean residual of the last pass
        double p77;  // time-error variance
        int16_t ss;  // signal level of the pass's satellites
        bool extLoc; // the update took the external location
        double ea;
    } cases[] = {
        {"covariance", 50.0, 2.0, 1e-9, -130, false, 15.0},
        {"residuals", 2.0, 20.0, 1e-9, -130, false, 30.0},
        {"loose time, strong satellites", 50.0, 2.0, 1e-5, -130, false, 25.0},
        {"loose time, weak satellites", 50.0, 2.0, 1e-5, -150, false, 32.5},
        {"loose time, strong satellites, external location", 50.0, 2.0, 1e-5, -130, true, 15.0},
        {"loose time, weak satellites, external location", 50.0, 2.0, 1e-5, -150, true, 15.0},
        {"external location, fine time", 50.0, 2.0, 1e-9, -150, true, 15.0},
    };
    for (const auto& c : cases) {
        QaRig rig;
        TpPeKF& kf = *rig.kf;
        kf.SetExtLocInUpdate(c.extLoc);
        kf.SetRaimPass(rig.Svs(8), 5.0, c.mean);
        TpPeKfState& st = kf.State();
        st.P.At(0, 0) = st.P.At(2, 2) = c.pH;
        st.P.At(7, 7) = c.p77;
        for (int16_t& s : st.svSs)
            s = c.ss;
        const double before = kf.estPosErr();
        EXPECT_NEAR(kf.ComputeEA(true), c.ea, 1e-9) << c.name;
        EXPECT_EQ(kf.estPosErr(), before) << c.name;
    }
}

// The fix reports the estimated error of each update: 1.5 times the horizontal sigma of the
// updated filter (the residuals of a clean sky are far below it), 10 m more while the receiver
// time is looser than 1 ms (the engine's time known to 5 ms, no times of week: the satellites'
// motion alone narrows it within a few epochs), and with fewer than seven strong satellites at
// least 30 m then. That keeps the filter from converging tightly until the time is known.
TEST(KfEa, FixReportsTheEstimate)
{
    for (const float ss : {-130.0f, -148.0f}) {
        const bool weak = ss < -143.0f;
        NavRig rig(5000, 3);
        int loose = 0, fine = 0;
        for (uint32_t k = 0; k < 12; ++k) {
            TpMeas m = rig.sky.Measure(kLms0 + 1000u * k, kTruth, kStill, {});
            for (TpMeasSv& s : m.sv)
                if (s.svId != TP_MEAS_SV_END)
                    s.ss = ss;
            rig.msmt.CurrentDoppler(m, 24);
            rig.kf->SetMsmt(nullptr, &rig.msmt);
            const TpPeKfPosition& p = rig.kf->GetPosition();
            ASSERT_EQ(p.valid, 1) << ss << " epoch " << k;
            // The snapshot keeps the variances of the update, before any floor.
            const TpPeKfState& st = rig.kf->State();
            const bool dtsLoose = st.P.At(7, 7) > 1e-6;
            double ea = 1.5 * std::sqrt(st.sol.varNorth + st.sol.varEast);
            if (dtsLoose) {
                ea += 10.0;
                if (weak && ea < 30.0)
                    ea = ea / 10.0 + 30.0;
            }
            EXPECT_NEAR(st.sol.posErr, ea, 1e-9) << ss << " epoch " << k;
            // Below 50 m on a clean sky (no multipath): no accuracy warning in the fix.
            EXPECT_EQ(p.accWarning, rig.kf->IsAccuracyWarning() ? 1 : 0) << ss << " epoch " << k;
            EXPECT_EQ(p.accWarning, ea >= 50.0 ? 1 : 0) << ss << " epoch " << k;
            EXPECT_DOUBLE_EQ(p.hErr, std::max(ea, std::min(5.0 * p.hdop, 200.0)))
                << ss << " epoch " << k;
            EXPECT_EQ(rig.kf->IsTightlyConverged(), !(weak && dtsLoose)) << ss << " epoch " << k;
            ++(dtsLoose ? loose : fine);
        }
        EXPECT_GE(loose, 3) << ss;
        EXPECT_GE(fine, 3) << ss;
    }
}

// The least-squares box against the filter: a wide box is the error; a tight box away from
// the filter by more than twice its size and the error (at least 200 m) raises the error to
// that distance.
TEST(KfEa, LeastSquaresBoxAgainstTheFilter)
{
    QaRig rig;
    TpPeKF& kf = *rig.kf;
    const TpLla ref = kf.State().ref;
    auto box = [&](double north, double east, double half) {
        TpLla a, b;
        TpGeoOffsetLla(a, ref, TpNed{north - half, east - half, 0.0});
        TpGeoOffsetLla(b, ref, TpNed{north + half, east + half, 0.0});
        return TpPeLsBox{a.lat, b.lat, a.lon, b.lon};
    };
    const struct {
        const char* name;
        double north, east, half; // centre and half side (m)
        double eals;
        bool raised;
    } cases[] = {
        {"wide box", 0.0, 0.0, 120.0 / std::sqrt(2.0), 120.0, false},
        {"tight box on the filter", 0.0, 0.0, 5.0, 5.0 * std::sqrt(2.0), false},
        {"tight box 150 m off", 150.0, 0.0, 5.0, 5.0 * std::sqrt(2.0), false},
        {"tight box 500 m off", 0.0, 500.0, 5.0, 500.0, true},
    };
    for (const auto& c : cases) {
        bool raised = false;
        const double eals = kf.CompareLsWithKf(&raised, box(c.north, c.east, c.half));
        EXPECT_NEAR(eals, c.eals, 0.01 * c.eals) << c.name;
        EXPECT_EQ(raised, c.raised) << c.name;
    }
    // Leave-one-out positions of a clean sky agree within metres, and the epoch's own
    // least-squares result is left as it was.
    const TpPeLsResult ls = kf.GetLsResult();
    bool raised = true;
    const double eals = kf.ComputeEAfromLS(&raised);
    EXPECT_FALSE(raised);
    EXPECT_LT(eals, 5.0);
    EXPECT_EQ(kf.GetLsResult().lat, ls.lat);
    EXPECT_EQ(kf.GetLsResult().valid, ls.valid);
}

// The configuration chooses the check of the estimate: without the screening, a filter 500 m
// off its least-squares positions reports that distance; with the screening (the default) the
// estimate stays the covariance-based one.
TEST(KfEa, LeastSquaresCheckOnlyWithoutTheScreening)
{
    for (const int screening : {1, 0}) {
        QaRig rig;
        TpPeKF& kf = *rig.kf;
        kf.SetScreeningSwitch(static_cast<uint8_t>(screening));
        TpPeKfState& st = kf.State();
        TpGeoOffsetLla(st.ref, st.ref, TpNed{0.0, 500.0, 0.0});
        const double covariance = kf.ComputeEA(true);
        ASSERT_LT(covariance, 50.0);
        const double ea = kf.ComputeEA(false);
        if (screening != 0) {
            EXPECT_DOUBLE_EQ(ea, covariance);
        } else {
            EXPECT_NEAR(ea, 500.0, 10.0);
        }
    }
}

// The residual-level test: mean within 100 m, largest within 200 m, and, once settled (11
// fixes, horizontal sigma below 30 m), no residual below -100 m; nothing to test leaves the
// alarm count alone.
TEST(KfRaim, ResidualLevels)
{
    const struct {
        const char* name;
        std::vector<double> resids;
        double sigma2; // north and east variance each
        uint8_t state;
    } cases[] = {
        {"clean", {1.0, -2.0, 0.5, 3.0, -1.0}, 50.0, 0},
        {"one satellite 150 m", {150.0}, 50.0, 1},
        {"largest 201 m", {201.0, -150.0, -20.0, 0.0}, 50.0, 1},
        {"smallest -101 m, settled", {-101.0, 20.0, 30.0, 20.0, 10.0}, 200.0, 1},
        {"smallest -101 m, sigma 31 m", {-101.0, 20.0, 30.0, 20.0, 10.0}, 480.5, 0},
        {"mean -120 m", {-120.0, -110.0, -130.0, -120.0}, 50.0, 1},
    };
    for (const auto& c : cases) {
        QaRig rig;
        TpPeKF& kf = *rig.kf;
        for (int k = 10; k < 12; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
        ASSERT_GE(kf.GetFixCount(), 11u);
        TpPeKfState& st = kf.State();
        st.P.At(0, 0) = st.P.At(2, 2) = c.sigma2;
        st.converged = 1;
        std::vector<TpPeKF::RaimSv> recs(c.resids.size());
        for (size_t i = 0; i < recs.size(); ++i) {
            recs[i].svId = static_cast<int8_t>(i + 1);
            recs[i].resid = c.resids[i];
        }
        kf.SetRaimSvs(recs.data(), static_cast<int>(recs.size()));
        const int16_t before = kf.GetRaimAlarmCount();
        kf.SkfRAIM(true);
        EXPECT_EQ(kf.GetRaimState(), c.state) << c.name;
        EXPECT_EQ(kf.GetRaimAlarmCount(), c.state == 1 ? before + 1 : 0) << c.name;
        EXPECT_EQ(kf.GetRaimSvs().Count(), c.resids.size()) << c.name;
    }
    // Nothing to test: state 2 after a good one, the count kept.
    QaRig rig;
    TpPeKF& kf = *rig.kf;
    kf.State().converged = 1;
    TpPeKF::RaimSv one;
    one.svId = 3;
    one.resid = 160.0;
    kf.SetRaimSvs(&one, 1);
    kf.SkfRAIM(true);
    ASSERT_EQ(kf.GetRaimState(), 1);
    const int16_t count = kf.GetRaimAlarmCount();
    one.resid = 1.0;
    kf.SetRaimSvs(&one, 1);
    kf.SkfRAIM(false);
    ASSERT_EQ(kf.GetRaimState(), 0);
    kf.SetRaimSvs(nullptr, 0);
    kf.SkfRAIM(true);
    EXPECT_EQ(kf.GetRaimState(), 2);
    EXPECT_EQ(kf.GetRaimAlarmCount(), count);
}

// Posterior residuals of a clean sky are small, one per used satellite, with the observation
// row of a unit line of sight.
TEST(KfRaim, PosteriorResidualsOfTheUpdate)
{
    QaRig rig;
    TpPeKF& kf = *rig.kf;
    const int n = kf.GetRaimSvCount();
    ASSERT_EQ(n, static_cast<int>(kf.State().prUsed.Count()));
    ASSERT_GE(n, 5);
    for (int i = 0; i < n; ++i) {
        const TpPeKF::RaimSv& r = kf.GetRaimSv(i);
        EXPECT_TRUE(kf.State().prUsed.IsSet(static_cast<uint32_t>(r.svId)));
        EXPECT_LT(std::fabs(r.resid), 5.0) << int(r.svId);
        const double los = r.row[0] * r.row[0] + r.row[2] * r.row[2] + r.row[6] * r.row[6];
        EXPECT_NEAR(los, 1.0, 1e-6) << int(r.svId);
        EXPECT_GT(r.var, 0.0);
    }
}

// Least-squares selections: pseudoranges in id order with known whole milliseconds (checked:
// only those whose last posterior residual is below 1000 m), range rates best first up to the
// limit.
TEST(KfLsSelect, PseudorangesAndRangeRates)
{
    QaRig rig;
    TpPeKF& kf = *rig.kf;
    const TpUtlSet all = rig.Svs(32);
    ASSERT_GE(all.Count(), 6u);
    uint16_t ids[32];
    int m = 0;
    for (uint16_t id = 1; id <= 32; ++id)
        if (all.IsSet(id))
            ids[m++] = id;
    rig.msmt.GetSvRecord(ids[1]).index1 = -1; // whole milliseconds unknown
    TpPeKfMsmt list[12];
    TpUtlSet used;
    int n = kf.SelectLsPseudoranges(false, all, list, &used);
    EXPECT_EQ(n, m - 1);
    EXPECT_FALSE(used.IsSet(ids[1]));
    for (int i = 1; i < n; ++i)
        EXPECT_LT(list[i - 1].svId, list[i].svId);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(list[i].kind, TP_KF_MSMT_PR);

    TpPeKF::RaimSv recs[2];
    recs[0].svId = static_cast<int8_t>(ids[0]);
    recs[0].resid = 999.9;
    recs[1].svId = static_cast<int8_t>(ids[2]);
    recs[1].resid = 1000.0;
    kf.SetRaimSvs(recs, 2);
    n = kf.SelectLsPseudoranges(true, all, list, &used);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(used.IsSet(ids[0]));

    TpPeKfMsmt rr[8];
    n = kf.SelectLsRangeRates(rr, all, 3);
    EXPECT_EQ(n, 3);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(rr[i].kind, TP_KF_MSMT_RR);
        if (i > 0) {
            EXPECT_LE(rr[i - 1].sigma, rr[i].sigma);
        }
    }
    EXPECT_EQ(kf.SelectLsRangeRates(nullptr, all, 3), 0);
}

// The feature settings are taken once, at the first cycle: with the built-in almanac ignored
// a network-assisted altitude reference is trusted to 50 m; later changes of the flags do not
// count.
TEST(KfFeatures, AppliedOnceAtTheFirstCycle)
{
    const struct {
        bool ignore;
        int32_t source;
        float sigma;
        float expected;
    } cases[] = {
        {true, 2, 300.0f, 50.0f},
        {true, 1, 300.0f, 300.0f},
        {true, 2, 40.0f, 40.0f},
        {false, 2, 300.0f, 300.0f},
    };
    for (const auto& c : cases) {
        NavRig rig;
        TpNvMemParts parts;
        parts.time = &rig.time;
        parts.msmt = &rig.msmt;
        TpNvMem nv(parts);
        if (c.ignore)
            nv.SetDataToIgnore(0x40, false);
        rig.kf->SetNvMem(&nv);
        rig.kf->SetAltReference(kSite.lat, kSite.lon, kSite.hgt, c.sigma);
        rig.kf->SetAltRefSource(c.source);
        rig.kf->ApplyFeatureSettings();
        EXPECT_EQ(rig.kf->IsRomAlmIgnored(), c.ignore);
        EXPECT_EQ(rig.kf->GetAltRefSigma(), c.expected);
        nv.SetDataToIgnore(0x40, c.ignore);
        rig.Epoch(kLms0, kTruth, kStill);
        EXPECT_EQ(rig.kf->IsRomAlmIgnored(), c.ignore);

        // The cycle applies them by itself when nobody did.
        NavRig fresh;
        fresh.kf->SetNvMem(&nv);
        fresh.Epoch(kLms0, kTruth, kStill);
        EXPECT_EQ(fresh.kf->IsRomAlmIgnored(), !c.ignore);
        fresh.kf->SetNvMem(nullptr);
        rig.kf->SetNvMem(nullptr);
    }
}
