// The navigation filter on a hand-made sky: start from the measurements alone, fixes of a
// static and of a moving receiver against the truth, the time update and its floors, and bad
// input (outlier, orbit the position service gets wrong, missing ephemeris, too few satellites,
// clock jump, values that are not numbers), after which no fix carries a NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "nav_sky.h"
#include "TpPe_FixStatus.h"
#include "TpSettings.h"
#include "TpUtlSlogCodec.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};

// One epoch whose satellites are bit synchronised with their time of week known, each
// measurement edited by the hook.
const TpPeKfPosition& TowEpoch(NavRig& rig, uint32_t lms, const Vec3& r,
    const std::vector<uint16_t>& ids = {}, void (*edit)(TpMeasSv&, uint16_t) = nullptr,
    uint16_t arg = 0)
{
    TpMeas m = rig.sky.Measure(lms, r, kStill, ids);
    for (TpMeasSv& s : m.sv)
        if (s.svId != TP_MEAS_SV_END) {
            s.flags.Set(3);
            s.flags.Set(5);
            if (edit != nullptr)
                edit(s, arg);
        }
    rig.msmt.CurrentDoppler(m, 24);
    rig.kf->SetMsmt(nullptr, &rig.msmt);
    return rig.kf->GetPosition();
}

bool AllFinite(const TpPeKfPosition& p)
{
    const double v[] = {p.lat, p.lon, p.hgt, p.hAcc, p.vAcc, p.hdop, p.vdop, p.pdop, p.speed,
        p.heading, p.varNorth, p.varEast, p.covNorthEast, p.speedVar, p.trackVar};
    return std::all_of(std::begin(v), std::end(v), [](double x) { return std::isfinite(x); });
}

double Percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * (v.size() - 1))];
}

} // namespace

TEST(KfCore, InitialCovarianceFollowsStartSourceAndTime)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    TpPeKfStartPos p{37.0, 127.0, 30.0, 100.0f, 1, kLms0};
    kf.SetStartPos(p);
    kf.InitializeKf();
    EXPECT_EQ(kf.State().P.At(6, 6), 10000.0);
    EXPECT_NEAR(kf.State().P.At(7, 7), 1e-8, 1e-20); // 100 us known time
    p.source = 3;
    kf.SetStartPos(p);
    kf.InitializeKf();
    EXPECT_EQ(kf.State().P.At(6, 6), 4000000.0);
    EXPECT_EQ(kf.State().P.At(0, 0), 9000000.0);
    EXPECT_EQ(kf.State().P.At(4, 4), 2.25e10);
    EXPECT_TRUE(kf.GetStatusSet().IsSet(3));

    TpPeTimeManager unknown(nullptr, 0);
    Sky sky;
    TpPeKF noTime(&unknown, &sky);
    noTime.SetStartPos(p);
    noTime.InitializeKf();
    EXPECT_EQ(noTime.State().P.At(7, 7), 3600.0);

    // The time manager knows the time to 20 ms only, the times of week to 12 ms: a new filter
    // starts its time error from the latter.
    NavRig coarse(20000, 3);
    TowEpoch(coarse, kLms0, EcefOf(37.0, 127.0, 30.0));
    ASSERT_EQ(coarse.kf->GetTowUncUs(), 12000u);
    coarse.kf->SetStartPos(p);
    coarse.kf->InitializeKf();
    EXPECT_NEAR(coarse.kf->State().P.At(7, 7), 1.44e-4, 1e-12);
    EXPECT_EQ(coarse.kf->State().timeUncUs, 12000u);
    EXPECT_NEAR(coarse.kf->State().dtsMs, 3, 12);
}

TEST(KfCore, ProcessNoiseFloorsAndLongGaps)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    kf.SetStartPos(TpPeKfStartPos{10.0, 20.0, 0.0, 50.0f, 0, kLms0});
    kf.InitializeKf();
    double q[8];
    kf.State().dt = 0.001;
    kf.ComputeProcessNoise(q);
    EXPECT_EQ(q[3], 9.0);  // clock-bias noise never below 9 m^2
    EXPECT_EQ(q[6], 25.0); // vertical noise never below 25 m^2
    kf.State().dt = 90.0;
    kf.ComputeProcessNoise(q);
    double q60[8];
    kf.State().dt = 60.0;
    kf.ComputeProcessNoise(q60);
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(q[i], q60[i]) << i; // a 90 s gap counts as 60 s in the noise
    // ... but the state moves over the whole gap.
    kf.State().x.v[1] = 2.0;
    kf.State().dt = 90.0;
    kf.TimeUpdate();
    EXPECT_DOUBLE_EQ(kf.State().x.v[0], 180.0);
    // Floors after an update that shrank the covariance.
    kf.State().P.At(0, 0) = 0.5;
    kf.State().P.At(1, 1) = 0.01;
    kf.State().dt = 0.0;
    kf.TimeUpdate();
    EXPECT_EQ(kf.State().P.At(0, 0), 4.0);
    EXPECT_EQ(kf.State().P.At(1, 1), 0.077);
}

TEST(KfFix, StaticReceiverStartsAloneAndConvergesOnTruth)
{
    NavRig rig;
    const Vec3 truth = EcefOf(37.39, 127.11, 45.0);
    std::vector<double> h, v;
    for (int k = 0; k < 60; ++k) {
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, kStill);
        ASSERT_TRUE(AllFinite(p));
        if (k == 0)
            continue;
        ASSERT_EQ(p.valid, 1) << "epoch " << k;
        double he, ve;
        FixError(p, truth, &he, &ve);
        if (k >= 10) {
            h.push_back(he);
            v.push_back(ve);
        }
        EXPECT_GE(p.usedCount, 6);
        EXPECT_LT(p.hdop, 3.0);
        EXPECT_GE(p.hErr, 5.0 * p.hdop); // never better than the geometry allows
    }
    EXPECT_LT(Percentile(h, 0.5), 0.5);
    EXPECT_LT(Percentile(h, 0.95), 1.0);
    EXPECT_LT(Percentile(v, 0.95), 1.5);
    const TpPeKfPosition& last = rig.kf->GetPosition();
    EXPECT_LT(last.speed, 0.2);
    EXPECT_LT(last.hAcc, 50.0);
    // The clock drift state found the receiver's drift (m/s).
    EXPECT_NEAR(rig.kf->State().x.v[5], rig.sky.rxClockDrift * kC, 0.2);
    EXPECT_GT(rig.kf->GetFixCount(), 50u);
}

TEST(KfFix, MovingReceiverTracksPositionAndVelocity)
{
    NavRig rig;
    rig.sky.codeNoiseM = 1.0;
    const TpLla start{-33.45, -70.66, 520.0};
    // 15 m/s north-east.
    const double vn = 15.0 * std::cos(M_PI / 4), ve = 15.0 * std::sin(M_PI / 4);
    std::vector<double> h, vv, spd;
    for (int k = 0; k < 90; ++k) {
        TpLla at;
        TpGeoOffsetLla(at, start, TpNed{vn * k, ve * k, 0.0});
        TpEcef e;
        TpLlaToEcef(e, at);
        TpMatrix R;
        TpGeoRotation(R, at.lat, at.lon);
        // NED velocity to earth-fixed axes: the transpose of the rotation.
        const Vec3 vel{R.At(1, 1) * vn + R.At(2, 1) * ve, R.At(1, 2) * vn + R.At(2, 2) * ve,
            R.At(1, 3) * vn + R.At(2, 3) * ve};
        const Vec3 truth{e.x, e.y, e.z};
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, vel);
        ASSERT_TRUE(AllFinite(p));
        if (k < 15)
            continue;
        ASSERT_EQ(p.valid, 1) << "epoch " << k;
        double he, ve2;
        FixError(p, truth, &he, &ve2);
        h.push_back(he);
        vv.push_back(ve2);
        spd.push_back(std::fabs(p.speed - 15.0));
        if (p.velValid != 0) {
            EXPECT_NEAR(p.heading, M_PI / 4, 0.05);
        }
    }
    EXPECT_LT(Percentile(h, 0.5), 2.0);
    EXPECT_LT(Percentile(h, 0.95), 4.0);
    EXPECT_LT(Percentile(vv, 0.95), 6.0);
    EXPECT_LT(Percentile(spd, 0.95), 0.5);
}

// Faults put on one satellite after the filter settled: the fix stays near the truth and the
// faulty satellite leaves the solution.
TEST(KfFix, FaultySatelliteIsLeftOut)
{
    struct Case {
        const char* name;
        double bias;
        Vec3 orbitError;
        int eph;
    } cases[] = {
        {"pseudorange outlier +300 m", 300.0, {}, 0},
        {"pseudorange outlier -120 m", -120.0, {}, 0},
        {"pseudorange outlier -60 m", -60.0, {}, 0},
        {"orbit 3 km off", 0.0, {2000.0, -1500.0, 1500.0}, 0},
        {"ephemeris check fails", 0.0, {}, 5},
    };
    const Vec3 truth = EcefOf(48.85, 2.35, 60.0);
    for (const Case& c : cases) {
        NavRig rig;
        for (int k = 0; k < 20; ++k)
            rig.Epoch(kLms0 + 1000u * k, truth, kStill);
        // The fault goes on a satellite that is in use.
        uint16_t bad = 0;
        for (uint16_t id = 1; id <= 32 && bad == 0; ++id)
            if (rig.kf->GetPosition().used.IsSet(id))
                bad = id;
        ASSERT_NE(bad, 0);
        if (c.bias != 0.0)
            rig.sky.rangeBias[bad] = c.bias;
        if (Norm(c.orbitError) > 0.0)
            rig.sky.serviceError[bad] = c.orbitError;
        if (c.eph != 0)
            rig.sky.ephState[bad] = c.eph;
        std::vector<double> h;
        for (int k = 20; k < 40; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, kStill);
            ASSERT_TRUE(AllFinite(p)) << c.name;
            if (p.valid == 0)
                continue;
            double he, ve;
            FixError(p, truth, &he, &ve);
            h.push_back(he);
            if (k >= 22) {
                EXPECT_FALSE(p.used.IsSet(bad)) << c.name << " epoch " << k;
            }
        }
        ASSERT_GE(h.size(), 15u) << c.name;
        EXPECT_LT(Percentile(h, 0.95), 3.0) << c.name;
    }
}

TEST(KfFix, TooFewSatellitesGiveNoFixOrAFlaggedOne)
{
    const Vec3 truth = EcefOf(52.52, 13.40, 35.0);
    {
        // Three satellites from the start: no position is made up.
        NavRig rig;
        const TpMeas all = rig.sky.Measure(kLms0, truth, kStill, {});
        std::vector<uint16_t> three;
        for (int i = 0; i < 3; ++i)
            three.push_back(all.sv[i].svId);
        for (int k = 0; k < 10; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, kStill, three);
            EXPECT_EQ(p.valid, 0);
            EXPECT_TRUE(AllFinite(p));
        }
    }
    {
        // Down to three after a good start: the altitude of the good fixes holds the solution
        // (an altitude measurement joins the update), and the fixes say so: fewer than four
        // satellites, altitude held.
        NavRig rig;
        for (int k = 0; k < 20; ++k)
            rig.Epoch(kLms0 + 1000u * k, truth, kStill);
        const TpMeas all = rig.sky.Measure(kLms0 + 20000, truth, kStill, {});
        std::vector<uint16_t> three{all.sv[0].svId, all.sv[1].svId, all.sv[2].svId};
        for (int k = 20; k < 80; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, kStill, three);
            ASSERT_TRUE(AllFinite(p));
            ASSERT_EQ(p.valid, 1) << "epoch " << k;
            EXPECT_EQ(p.altHold, 1) << "epoch " << k;
            EXPECT_EQ(p.usedCount, 3) << "epoch " << k;
            TpPeFilterSolution s;
            rig.kf->FillFilterSolution(&s);
            EXPECT_TRUE(s.degraded1);
            double he, ve;
            FixError(p, truth, &he, &ve);
            EXPECT_LT(he, 5.0) << "epoch " << k;
            EXPECT_LT(ve, 3.0) << "epoch " << k;
        }
    }
}

// The altitude measurement's sigma grows with the distance from its reference.
TEST(KfFix, AltitudeMeasurementSigmaFollowsTheReference)
{
    NavRig rig;
    TpPeKfMsmt m;
    EXPECT_FALSE(rig.kf->MakeAltMeas(45.0, 7.0, &m)); // no reference yet
    rig.kf->SetAltReference(45.0, 7.0, 300.0, 30.0f);
    struct {
        double northM;
        double sigma;
    } cases[]
        = {{0.0, 30.0}, {1000.0, std::sqrt(900.0 + 4489.0)}, {39000.0, 400.0}, {40100.0, 2000.0}};
    for (const auto& c : cases) {
        TpLla at;
        TpGeoOffsetLla(at, TpLla{45.0, 7.0, 0.0}, TpNed{c.northM, 0.0, 0.0});
        ASSERT_TRUE(rig.kf->MakeAltMeas(at.lat, at.lon, &m));
        EXPECT_EQ(m.kind, TP_KF_MSMT_ALT);
        EXPECT_EQ(m.value, 300.0);
        EXPECT_NEAR(m.sigma, c.sigma, 0.5) << c.northM;
    }
}

TEST(KfFix, ClockJumpIsFlaggedAndRecovered)
{
    NavRig rig;
    const Vec3 truth = EcefOf(35.68, 139.69, 40.0);
    for (int k = 0; k < 20; ++k)
        rig.Epoch(kLms0 + 1000u * k, truth, kStill);
    ASSERT_EQ(rig.kf->GetPosition().valid, 1);
    rig.sky.rxClockBias += 1.0e-3; // the receiver clock jumps by one millisecond
    int bad = 0;
    int good = 0;
    for (int k = 20; k < 40; ++k) {
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, kStill);
        ASSERT_TRUE(AllFinite(p));
        if (p.valid == 0) {
            ++bad;
            continue;
        }
        double he, ve;
        FixError(p, truth, &he, &ve);
        EXPECT_LT(he, 5.0) << "epoch " << k; // every fix reported valid is a good one
        if (k >= 30)
            ++good;
    }
    EXPECT_EQ(good, 10); // back to valid fixes within ten seconds
    (void)bad;
}

TEST(KfFix, NumbersThatAreNotNumbersNeverReachTheFix)
{
    NavRig rig;
    const Vec3 truth = EcefOf(-1.29, 36.82, 1700.0);
    for (int k = 0; k < 30; ++k) {
        TpMeas m = rig.sky.Measure(kLms0 + 1000u * k, truth, kStill, {});
        if (k >= 10) {
            m.sv[k % 4].rstBias = std::nan("");
            m.sv[(k + 1) % 4].dop = std::numeric_limits<double>::infinity();
            m.sv[(k + 2) % 4].ss = std::nanf("");
        }
        rig.msmt.CurrentDoppler(m, 24);
        rig.kf->SetMsmt(nullptr, &rig.msmt);
        const TpPeKfPosition& p = rig.kf->GetPosition();
        ASSERT_TRUE(AllFinite(p)) << k;
        TpPeFilterSolution s;
        rig.kf->FillFilterSolution(&s);
        ASSERT_TRUE(std::isfinite(s.latitude) && std::isfinite(s.accuracy[0])
            && std::isfinite(s.speed) && std::isfinite(s.varNorth));
        if (k > 2) {
            EXPECT_EQ(p.valid, 1) << k;
        }
    }
}

// Export limits: a solution above 18288 m is never valid and the filter starts again each
// cycle; one faster than 600 m/s is never valid but the filter keeps running.
TEST(KfFix, ExportLimitsOfAltitudeAndSpeed)
{
    {
        NavRig rig;
        const Vec3 truth = EcefOf(30.0, 50.0, 18289.0 + 300.0);
        uint32_t initLms = 0;
        for (int k = 0; k < 15; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, kStill);
            ASSERT_TRUE(AllFinite(p));
            EXPECT_EQ(p.valid, 0) << k;
            if (k > 0) {
                EXPECT_NE(rig.kf->State().initLms, initLms) << k; // started again
            }
            initLms = rig.kf->State().initLms;
        }
        EXPECT_EQ(rig.kf->GetFixCount(), 0u);
    }
    {
        NavRig rig;
        const TpLla start{10.0, 20.0, 9000.0};
        int invalid = 0;
        uint32_t initLms = 0;
        for (int k = 0; k < 20; ++k) {
            // 700 m/s due east.
            TpLla at;
            TpGeoOffsetLla(at, start, TpNed{0.0, 700.0 * k, 0.0});
            TpEcef e;
            TpLlaToEcef(e, at);
            TpMatrix R;
            TpGeoRotation(R, at.lat, at.lon);
            const Vec3 vel{R.At(2, 1) * 700.0, R.At(2, 2) * 700.0, R.At(2, 3) * 700.0};
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, Vec3{e.x, e.y, e.z}, vel);
            ASSERT_TRUE(AllFinite(p));
            if (k < 3)
                continue;
            invalid += p.valid == 0 ? 1 : 0;
            if (k == 3)
                initLms = rig.kf->State().initLms;
            EXPECT_EQ(rig.kf->State().initLms, initLms) << k; // never started again
            EXPECT_NEAR(rig.kf->State().sol.speed, 700.0, 2.0) << k;
        }
        EXPECT_EQ(invalid, 17);
    }
}

TEST(KfObject, RequestParametersRecord)
{
    struct Lines : TpUtlSlogOutput {
        std::vector<std::string> lines;
        void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
        {
            lines.emplace_back(reinterpret_cast<const char*>(bytes), length);
        }
    } out;
    NavRig rig;
    rig.kf->LogRequestParams(1000, 5, 1, &out);
    TpUtlSlogDecoder decoder;
    TpUtlSlogCodec* record = nullptr;
    for (const std::string& line : out.lines)
        record = decoder.DecodeLine(line.c_str(), 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Type(), 24u);
    EXPECT_EQ(record->SubType(), 2u);
    // The sub-type byte, then the three fields as 16 bits, low byte first.
    const std::vector<uint8_t> want{0x02, 0xE8, 0x03, 0x05, 0x00, 0x01, 0x00};
    ASSERT_EQ(record->Length(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(record->Data(), record->Data() + record->Length()), want);
}

// A restart (the engine idle in warm standby) starts again from the last good fix as a recent
// position, which gives the narrow vertical start.
TEST(KfFix, RestartStartsFromTheLastGoodFix)
{
    NavRig rig;
    const Vec3 truth = EcefOf(-22.9, -43.2, 10.0);
    for (int k = 0; k < 10; ++k)
        rig.Epoch(kLms0 + 1000u * k, truth, kStill);
    ASSERT_EQ(rig.kf->GetPosition().valid, 1);
    rig.kf->Restart();
    EXPECT_EQ(rig.kf->IsInitialized(), 0);
    const TpPeKfPosition& p = rig.Epoch(kLms0 + 60000u, truth, kStill);
    EXPECT_EQ(rig.kf->IsInitialized(), 1);
    EXPECT_EQ(rig.kf->State().initLms, kLms0 + 60000u);
    EXPECT_LE(rig.kf->State().P.At(6, 6), 10000.0); // a recent start, not a stored one
    double he, ve;
    FixError(p, truth, &he, &ve);
    EXPECT_EQ(p.valid, 1);
    EXPECT_LT(he, 2.0);
}

// The least-squares position of the used satellites, linearised at the settled filter, lands
// on the truth as the filter does; with fewer than four satellites there is none.
TEST(KfLeastSquares, PositionAtTheFilterReference)
{
    NavRig rig;
    rig.sky.codeNoiseM = 0.5;
    const Vec3 truth = EcefOf(64.1, -21.9, 30.0);
    for (int k = 0; k < 15; ++k)
        rig.Epoch(kLms0 + 1000u * k, truth, kStill);
    const TpPeKfPosition& p = rig.kf->GetPosition();
    ASSERT_EQ(p.valid, 1);
    ASSERT_EQ(rig.kf->LsPos(p.used), 1);
    const TpPeLsResult& ls = rig.kf->GetLsResult();
    EXPECT_EQ(ls.valid, 1);
    EXPECT_EQ(ls.numSats, std::min<int>(p.usedCount, 12));
    TpPeKfPosition asFix;
    asFix.lat = ls.lat;
    asFix.lon = ls.lon;
    asFix.hgt = ls.hgt;
    double he, ve;
    FixError(asFix, truth, &he, &ve);
    EXPECT_LT(he, 3.0);
    EXPECT_LT(ve, 5.0);
    EXPECT_NEAR(ls.posErr, 10.0 * ls.hdop, 1e-3);
    TpUtlSet three;
    int n = 0;
    for (uint16_t id = 1; id <= 32 && n < 3; ++id)
        if (p.used.IsSet(id)) {
            three.Set(id);
            ++n;
        }
    EXPECT_EQ(rig.kf->LsPos(three), 0);
}

// A coarse time (the engine's time 1.3 s off, with an uncertainty of 2 s) still gives fixes on
// the truth: the start solves the time-tag error with the position and the filter keeps it.
TEST(KfFix, CoarseTimeStartFindsTheTimeError)
{
    NavRig rig(2000000, 1300);
    const Vec3 truth = EcefOf(40.4, -3.7, 650.0);
    std::vector<double> h;
    for (int k = 0; k < 40; ++k) {
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, kStill);
        ASSERT_TRUE(AllFinite(p));
        if (k < 10)
            continue;
        ASSERT_EQ(p.valid, 1) << k;
        double he, ve;
        FixError(p, truth, &he, &ve);
        h.push_back(he);
    }
    EXPECT_LT(Percentile(h, 0.95), 2.0);
    EXPECT_NEAR(rig.kf->State().dtsMs, 1300, 2);
}

// A channel restarted after fixes with the time of week (a bit-edge search, then tracking)
// reports its code time without it, as the measurement engine hands it: the time from the
// code epoch it measured to the epoch's target, so only the fraction of a millisecond is the
// range's and the whole milliseconds are those of whichever code epoch the report ended on.
// The filter resolves the range's whole milliseconds again and keeps fixing on the truth.
TEST(KfFix, CodeTimesWithoutTimeOfWeekAfterFixesWithIt)
{
    const struct {
        const char* name;
        std::vector<int> codeEpochMs; // per epoch after the fixes: ms to the code epoch, -1 none
    } cases[] = {
        {"every second", {9, 9, 9, 9, 9, 9}},
        {"a restart's gap", {109, -1, 9, -1, 109, 9, 9}},
    };
    for (const auto& c : cases) {
        NavRig rig;
        const Vec3 truth = EcefOf(48.137, 11.575, 520.0);
        for (int k = 0; k < 12; ++k)
            ASSERT_EQ(TowEpoch(rig, kLms0 + 1000u * k, truth).valid, 1) << c.name;
        for (size_t j = 0; j < c.codeEpochMs.size(); ++j) {
            const uint32_t lms = kLms0 + 1000u * static_cast<uint32_t>(12 + j);
            TpMeas m = rig.sky.Measure(lms, truth, kStill, {});
            if (c.codeEpochMs[j] < 0)
                m.Clear();
            m.timeLms = lms;
            for (TpMeasSv& s : m.sv) {
                if (s.svId == TP_MEAS_SV_END)
                    continue;
                const double y = s.rstBias * 1000.0 - static_cast<double>(lms);
                s.rstBias = (y - std::floor(y) + c.codeEpochMs[j]) * 0.001;
                s.flags.Reset(4);
                s.flags.Set(3);
            }
            rig.msmt.CurrentDoppler(m, 24);
            rig.kf->SetMsmt(nullptr, &rig.msmt);
            const TpPeKfPosition& p = rig.kf->GetPosition();
            ASSERT_TRUE(AllFinite(p)) << c.name << " epoch " << j;
            if (c.codeEpochMs[j] < 0)
                continue;
            ASSERT_EQ(p.valid, 1) << c.name << " epoch " << j;
            double he, ve;
            FixError(p, truth, &he, &ve);
            EXPECT_LT(he, 10.0) << c.name << " epoch " << j;
            EXPECT_LT(ve, 20.0) << c.name << " epoch " << j;
        }
    }
}

// The times of week read again while the filter runs: against its position, the orbits and the
// satellite clocks they give the receiver's time error (the engine's time 3 ms off, known to 5
// ms) to microseconds; the time measurement then settles the filter's time error and the times
// of week are left alone.
TEST(KfFix, TimesOfWeekGiveTheRunningFilterItsTimeError)
{
    NavRig rig(5000, 3);
    const Vec3 truth = EcefOf(40.4, -3.7, 650.0);
    double worstUs = 0.0;
    for (uint32_t k = 0; k < 20; ++k) {
        const uint32_t lms = kLms0 + 1000u * k;
        TowEpoch(rig, lms, truth);
        if (k < 3)
            continue;
        ASSERT_EQ(rig.kf->GetPosition().valid, 1) << k;
        // The engine's offset and the receiver clock's bias at the epoch.
        const double t = static_cast<double>(lms - kLms0) * 0.001;
        const double truthMs = 3.0 + (rig.sky.rxClockBias + rig.sky.rxClockDrift * t) * 1000.0;
        const TpPeKfState& st = rig.kf->State();
        const double gotMs = st.dtsMs + st.clkAcc / TP_LIGHT_MS;
        worstUs = std::max(worstUs, std::fabs(gotMs - truthMs) * 1000.0);
    }
    std::printf("time error within %.4f us of the truth\n", worstUs);
    EXPECT_LT(worstUs, 0.01);
    EXPECT_EQ(rig.kf->GetTowUncUs(), 1u);
    EXPECT_LT(rig.kf->State().P.At(7, 7), 1e-8);
}

// Epochs without measurements: a slow receiver's last fix is carried forward for two seconds,
// then nothing is reported; a fast one's is not carried at all.
TEST(KfFix, LastFixCarriedOverShortGapsOfSlowReceivers)
{
    struct {
        double speed;
        int carried; // gap epochs with a reported position
    } cases[] = {{0.0, 2}, {5.0, 2}, {15.0, 0}};
    for (const auto& c : cases) {
        NavRig rig;
        const TpLla start{51.5, -0.1, 20.0};
        auto at = [&](int k, Vec3* pos, Vec3* vel) {
            TpLla l;
            TpGeoOffsetLla(l, start, TpNed{c.speed * k, 0.0, 0.0});
            TpEcef e;
            TpLlaToEcef(e, l);
            TpMatrix R;
            TpGeoRotation(R, l.lat, l.lon);
            *pos = Vec3{e.x, e.y, e.z};
            *vel = Vec3{R.At(1, 1) * c.speed, R.At(1, 2) * c.speed, R.At(1, 3) * c.speed};
        };
        Vec3 pos, vel;
        for (int k = 0; k < 20; ++k) {
            at(k, &pos, &vel);
            rig.Epoch(kLms0 + 1000u * k, pos, vel);
        }
        ASSERT_EQ(rig.kf->GetPosition().valid, 1);
        int carried = 0;
        for (int k = 20; k < 24; ++k) {
            at(k, &pos, &vel);
            TpMeas empty;
            empty.Clear();
            empty.timeLms = kLms0 + 1000u * k;
            rig.msmt.CurrentDoppler(empty, 24);
            rig.kf->SetMsmt(nullptr, &rig.msmt);
            const TpPeKfPosition& p = rig.kf->GetPosition();
            ASSERT_TRUE(AllFinite(p));
            if (p.valid == 0)
                continue;
            ++carried;
            EXPECT_EQ(p.propagated, 1);
            double he, ve;
            FixError(p, pos, &he, &ve);
            EXPECT_LT(he, 2.0) << c.speed << " epoch " << k;
        }
        EXPECT_EQ(carried, c.carried) << c.speed;
    }
}

// Bit synchronisation remembered across epochs: recalled while the code phase still matches
// and the entry is younger than 180 s; with all 18 entries taken the oldest one makes room.
TEST(KfPrepare, SyncMemory)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    auto meas = [](uint16_t id, double tx, bool bit) {
        TpMeasSv m;
        m.Init(id);
        m.rstBias = tx;
        if (bit)
            m.flags.Set(3);
        return m;
    };
    uint8_t bit = 0, half = 0;
    kf.RecallSyncState(meas(7, 1000.0, true), 10000, &bit, &half);
    EXPECT_EQ(bit, 1);
    kf.RecallSyncState(meas(7, 1000.0 + 179.999, false), 10000 + 179999, &bit, &half);
    EXPECT_EQ(bit, 1); // same code phase, 179999 ms later
    kf.RecallSyncState(meas(7, 1000.0 + 180.0, false), 10000 + 180000, &bit, &half);
    EXPECT_EQ(bit, 0); // too old
    kf.RecallSyncState(meas(7, 1000.0 + 10.0003, false), 10000 + 10000, &bit, &half);
    EXPECT_EQ(bit, 0); // the code phase moved by 0.3 ms

    for (uint16_t id = 1; id <= 18; ++id)
        kf.RecallSyncState(meas(id, 2000.0, true), 20000 + id, &bit, &half);
    kf.RecallSyncState(meas(19, 2000.0, true), 30000, &bit, &half);
    kf.RecallSyncState(meas(1, 2001.0, false), 31000, &bit, &half);
    EXPECT_EQ(bit, 0); // the oldest entry (satellite 1) made room for satellite 19
    kf.RecallSyncState(meas(2, 2001.0, false), 31000, &bit, &half);
    EXPECT_EQ(bit, 1);
    kf.RecallSyncState(meas(19, 2001.0, false), 31000, &bit, &half);
    EXPECT_EQ(bit, 1);
}

// The position within the data bit: 20 ms bits, 10 ms half bits for GLONASS without bit sync.
TEST(KfPrepare, BitPositionFromThePseudorangeTime)
{
    NavRig rig;
    const Vec3 truth = EcefOf(37.39, 127.11, 45.0);
    rig.sky.orbits[55] = rig.sky.orbits[3]; // a GLONASS channel on a visible orbit
    const uint32_t lms = kLms0 + 5000;
    TpMeas m = rig.sky.Measure(lms, truth, kStill, {3, 55});
    ASSERT_EQ(m.Count(), 2);
    m.sv[0].flags.Set(3); // satellite 3: bit sync
    m.sv[1].flags.Set(2); // GLONASS: half-bit sync only
    rig.msmt.CurrentDoppler(m, 24);
    rig.kf->SetMsmt(nullptr, &rig.msmt);
    for (int i = 0; i < 2; ++i) {
        const double t = static_cast<double>(lms) - m.sv[i].rstBias * 1000.0;
        const double period = i == 0 ? 20.0 : 10.0;
        double r = std::fmod(t, period);
        if (r < 0)
            r += period;
        EXPECT_EQ(rig.kf->GetBitPosition(m.sv[i].svId), static_cast<int32_t>(std::floor(r)));
    }
    EXPECT_EQ(rig.kf->GetBitPosition(5), -1);
}

// A configured position on the other side of the earth sees the satellites below its horizon:
// it is discarded and the filter starts from the measurements; a right one is used.
TEST(KfPrepare, InitialPositionBelowTheSkyIsDiscarded)
{
    const Vec3 truth = EcefOf(37.39, 127.11, 45.0);
    {
        NavRig rig;
        rig.kf->SetInitPos(-37.39, -52.89, 0.0, 1000.0f, 3, kLms0);
        const TpPeKfPosition& p = rig.Epoch(kLms0, truth, kStill);
        EXPECT_FALSE(rig.kf->GetStatusSet().IsSet(9));
        EXPECT_NEAR(rig.kf->State().initRef.lat, 37.39, 0.001); // started from the measurements
        double he, ve;
        rig.Epoch(kLms0 + 1000, truth, kStill);
        FixError(rig.kf->GetPosition(), truth, &he, &ve);
        EXPECT_EQ(rig.kf->GetPosition().valid, 1);
        EXPECT_LT(he, 5.0);
        (void)p;
    }
    {
        NavRig rig;
        rig.kf->SetInitPos(37.40, 127.10, 50.0, 1000.0f, 3, kLms0);
        rig.Epoch(kLms0, truth, kStill);
        EXPECT_TRUE(rig.kf->GetStatusSet().IsSet(9));
        EXPECT_NEAR(rig.kf->State().initRef.lat, 37.40, 1e-9); // started from it
    }
}

// Velocity and clock drift from the range rates alone, against the truth of a moving receiver.
// With least squares enabled and the time fine from the times of week, each update is followed
// by a least-squares position of every allowed satellite: an unsettled one the thinning kept
// out of the filter comes back for it.
TEST(KfLeastSquares, AfterEachUpdateOnEveryAllowedSatellite)
{
    NavRig rig(5000);
    TpSettings settings;
    settings.SetLsq(true);
    rig.kf->SetSettings(&settings);
    const Vec3 truth = EcefOf(45.76, 4.84, 170.0);
    const TpMeas all = rig.sky.Measure(kLms0, truth, kStill, {});
    std::vector<uint16_t> ids;
    for (const TpMeasSv& s : all.sv)
        if (s.svId != TP_MEAS_SV_END && ids.size() < 8)
            ids.push_back(s.svId);
    ASSERT_EQ(ids.size(), 8u);
    // All settled at first; then the last one's tracking is not.
    for (uint32_t k = 0; k < 7; ++k)
        TowEpoch(
            rig, kLms0 + 1000u * k, truth, ids,
            [](TpMeasSv& s, uint16_t odd) {
                if (s.svId == odd)
                    s.refWord = 3;
            },
            k < 5 ? 0 : ids[7]);
    const TpPeKfPosition& p = rig.kf->GetPosition();
    ASSERT_EQ(p.valid, 1);
    EXPECT_EQ(p.used.Count(), 7u);
    EXPECT_FALSE(p.used.IsSet(ids[7]));
    const TpPeLsResult& ls = rig.kf->GetLsResult();
    EXPECT_EQ(ls.lms, kLms0 + 6000u);
    EXPECT_EQ(ls.valid, 1);
    EXPECT_EQ(ls.numSats, 8);
    TpPeKfPosition asFix;
    asFix.lat = ls.lat;
    asFix.lon = ls.lon;
    asFix.hgt = ls.hgt;
    double he, ve;
    FixError(asFix, truth, &he, &ve);
    EXPECT_LT(he, 3.0);
    EXPECT_EQ(ls.speedValid, 1);
    EXPECT_LT(ls.speed, 0.5f);
}

TEST(KfLeastSquares, VelocityFromRangeRates)
{
    NavRig rig;
    const TpLla start{35.0, 135.0, 100.0};
    const double vn = 12.0, ve = -9.0, vd = -1.5;
    const double speed = std::hypot(vn, ve);
    for (int k = 0; k < 12; ++k) {
        TpLla at;
        TpGeoOffsetLla(at, start, TpNed{vn * k, ve * k, vd * k});
        TpEcef e;
        TpLlaToEcef(e, at);
        TpMatrix R;
        TpGeoRotation(R, at.lat, at.lon);
        const Vec3 vel{R.At(1, 1) * vn + R.At(2, 1) * ve + R.At(3, 1) * vd,
            R.At(1, 2) * vn + R.At(2, 2) * ve + R.At(3, 2) * vd,
            R.At(1, 3) * vn + R.At(2, 3) * ve + R.At(3, 3) * vd};
        rig.Epoch(kLms0 + 1000u * k, Vec3{e.x, e.y, e.z}, vel);
    }
    const TpPeKfPosition& p = rig.kf->GetPosition();
    ASSERT_EQ(p.valid, 1);
    ASSERT_EQ(rig.kf->LsVelocity(p.used), 1);
    const TpPeLsResult& ls = rig.kf->GetLsResult();
    EXPECT_EQ(ls.speedValid, 1);
    EXPECT_NEAR(ls.speed, speed, 0.1);
    EXPECT_EQ(ls.trackValid, 1);
    EXPECT_NEAR(ls.track, std::atan2(ve, vn) + 2.0 * M_PI, 0.01);
    EXPECT_NEAR(ls.vertSpeed, -vd, 0.2);
    EXPECT_NEAR(ls.drift, rig.sky.rxClockDrift * kC, 0.1);
    // Three range rates are not enough for four unknowns.
    TpUtlSet three;
    int n = 0;
    for (uint16_t id = 1; id <= 32 && n < 3; ++id)
        if (p.used.IsSet(id)) {
            three.Set(id);
            ++n;
        }
    EXPECT_EQ(rig.kf->LsVelocity(three), 0);
}

// A range rate far off the others (a Doppler 20 m/s wrong) is screened out before the update
// once the filter is settled; the velocity stays right.
TEST(KfFix, OutlyingRangeRateIsScreened)
{
    NavRig rig;
    const Vec3 truth = EcefOf(-33.9, 18.4, 10.0);
    for (int k = 0; k < 15; ++k)
        rig.Epoch(kLms0 + 1000u * k, truth, kStill);
    uint16_t bad = 0;
    for (uint16_t id = 1; id <= 32 && bad == 0; ++id)
        if (rig.kf->State().rrUsed.IsSet(id))
            bad = id;
    ASSERT_NE(bad, 0);
    ASSERT_GE(rig.kf->State().rrUsed.Count(), 6);
    rig.sky.rateBias[bad] = 20.0;
    for (int k = 15; k < 25; ++k) {
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, truth, kStill);
        ASSERT_EQ(p.valid, 1) << k;
        EXPECT_FALSE(rig.kf->State().rrUsed.IsSet(bad)) << k;
        EXPECT_LT(rig.kf->State().sol.speed, 0.3) << k;
    }
}
