// The position manager's state: its start values, the dead-reckoning location's rules (bad,
// preferred for verification, the start position taken from it), on the hand-made sky.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "FakeLogSink.h"
#include "nav_sky.h"
#include "tppe_sort.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const Vec3 kTruth = EcefOf(45.76, 4.84, 170.0);

} // namespace

// A new filter holds the manager's start values, whatever its constructor does after them.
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

// Before the filter starts, a usable dead-reckoning location (sources 0 and 3) is the stored
// start position the filter starts from; one waiting for verification (sources 1 and 2) leaves
// the start to the satellites. Either way the first fix holds the receiver.
TEST(KfManager, UsableDeadReckoningLocationStartsTheFilter)
{
    const TpLla truth = ExactLla(kTruth);
    struct Case {
        int32_t source;
        bool stored;
    } cases[] = {{3, true}, {0, true}, {1, false}, {2, false}};
    for (const Case& c : cases) {
        PublishedLog log;
        NavRig rig;
        // 300 m north of the receiver.
        rig.kf->Dr().SetLocation(
            truth.lat + 300.0 / 111132.0, truth.lon, 0.0, 60.0, 60.0, 30.0, c.source, kLms0);
        TpPeKfPosition p;
        for (uint32_t k = 0; k < 3; ++k)
            p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
        const std::string all = log.sink.Joined();
        EXPECT_EQ(all.find("SKF_NVRAM!!!") != std::string::npos, c.stored) << c.source;
        EXPECT_EQ(all.find("SKF_AUTO!!!") != std::string::npos, !c.stored) << c.source;
        ASSERT_NE(p.valid, 0) << c.source;
        EXPECT_LT(TpGeoHorizontalDistance(TpLla{p.lat, p.lon, p.hgt}, truth), 30.0) << c.source;
    }
}

// A location waiting for verification (source 1 before the first fix) enters the first update
// to be checked against the satellites, and is verified from then on. Beside a recent fix, an
// unverified one is used only while the update, the location counted, has more than one degree
// of freedom to tell it wrong: beside five satellites it enters, but a location whose second
// uncertainty is out of bounds (200 km) does not count and is released unused.
TEST(KfManager, LocationWaitingForVerificationEntersTheUpdateOnce)
{
    const TpLla truth = ExactLla(kTruth);
    {
        PublishedLog log;
        NavRig rig;
        rig.kf->Dr().SetLocation(truth.lat, truth.lon, 0.0, 30.0, 30.0, 30.0, 1, kLms0);
        ASSERT_TRUE(rig.kf->IsExtLocPreferred());
        const TpPeKfPosition& p = rig.Epoch(kLms0, kTruth, kStill);
        EXPECT_NE(p.valid, 0);
        EXPECT_NE(
            log.sink.Joined().find("<SKFNAV> ExtLoc verification pre-set"), std::string::npos);
        EXPECT_EQ(log.sink.Joined().find("verification set back"), std::string::npos);
        EXPECT_FALSE(rig.kf->IsVerificationWanted());
        EXPECT_TRUE(rig.kf->Dr().IsLocationUsed());
    }
    struct Case {
        int sats;
        double unc2;
        bool used;
    } cases[] = {{5, 30.0, true}, {5, 200000.0, false}, {9, 30.0, true}};
    for (const Case& c : cases) {
        NavRig rig;
        const std::vector<uint16_t> ids = SatsInView(rig, kTruth, c.sats);
        for (uint32_t k = 0; k < 10; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, ids);
        ASSERT_NE(rig.kf->State().converged, 0);
        rig.kf->Dr().SetLocation(truth.lat, truth.lon, 0.0, 30.0, c.unc2, 30.0, 1, kLms0 + 10000u);
        ASSERT_FALSE(rig.kf->IsExtLocPreferred());
        rig.Epoch(kLms0 + 10000u, kTruth, kStill, ids);
        EXPECT_EQ(rig.kf->Dr().IsLocationUsed(), c.used) << c.sats;
        EXPECT_EQ(rig.kf->Dr().IsLocationValid(), c.used) << c.sats;
        EXPECT_TRUE(rig.kf->IsVerificationWanted()) << c.sats;
    }
}

// Without a known time the fix cycle still runs when an external location can carry it: a
// usable one (not waiting for verification), or one sampled at most 12 s before the epoch (the
// cycle's start-up runs: "SKF_..."). A usable location then makes the fix on its own, within its
// uncertainty, the ranges held out (their receiver time is unknown); without either the cycle
// ends at once and the fix stays invalid.
TEST(KfManager, ExternalLocationCarriesTheCycleWithoutTime)
{
    const TpLla truth = ExactLla(kTruth);
    struct Case {
        const char* name;
        bool location;
        int32_t source;
        uint32_t ageMs;
        bool runs;
        bool fix;
    } cases[] = {
        {"no location", false, 3, 0, false, false},
        {"usable location", true, 3, 0, true, true},
        {"usable location 20 s old", true, 3, 20000, true, false},
        {"unverified location 12 s old", true, 1, 12000, true, false},
        {"unverified location 12.001 s old", true, 1, 12001, false, false},
    };
    for (const Case& c : cases) {
        PublishedLog log;
        NavRig rig;
        rig.time.Reset();
        ASSERT_FALSE(rig.time.IsTimeKnown());
        const uint32_t lms = kLms0 + 30000u;
        // 40 m east of the receiver, 25 m uncertain.
        if (c.location)
            rig.kf->Dr().SetLocation(truth.lat, truth.lon + 40.0 / 77800.0, -999.0, 25.0, 25.0,
                -1.0, c.source, lms - c.ageMs);
        const TpPeKfPosition& p = rig.Epoch(lms, kTruth, kStill);
        EXPECT_EQ(log.sink.Joined().find("!!!") != std::string::npos, c.runs) << c.name;
        EXPECT_EQ(p.valid != 0, c.fix) << c.name;
        if (!c.fix)
            continue;
        const TpLla loc{truth.lat, truth.lon + 40.0 / 77800.0, truth.hgt};
        EXPECT_LT(TpGeoHorizontalDistance(TpLla{p.lat, p.lon, p.hgt}, loc), 25.0) << c.name;
        EXPECT_GE(p.hErr, 25.0) << c.name;
        EXPECT_TRUE(rig.kf->Dr().IsLocationUsed()) << c.name;
        // The location places the receiver, not its time.
        EXPECT_FALSE(rig.time.IsTimeKnown()) << c.name;
    }
}

// A solution whose error estimate is beyond 400 m is still valid while the external speed and
// heading were both accepted and its position variances put it within 400 m.
TEST(KfManager, ExternalSpeedAndHeadingKeepAWideSolutionValid)
{
    struct Case {
        bool speed;
        bool heading;
        double var; // north and east, m²
        bool valid;
    } cases[] = {{true, true, 80000.0, true}, {true, true, 80001.0, false},
        {true, false, 100.0, false}, {false, true, 100.0, false}};
    for (const Case& c : cases) {
        NavRig rig;
        for (uint32_t k = 0; k < 5; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
        ASSERT_NE(rig.kf->State().sol.valid, 0);
        rig.kf->Dr().AlongTrackSpeed().accepted = c.speed ? 1 : 0;
        rig.kf->Dr().Heading().accepted = c.heading ? 1 : 0;
        TpPeKfSolution& s = rig.kf->State().sol;
        s.posErr = 450.0;
        s.varNorth = s.varEast = c.var;
        rig.kf->UpdateSolutionFlags();
        EXPECT_EQ(s.valid != 0, c.valid) << c.speed << c.heading << " " << c.var;
        EXPECT_EQ(s.accurate, 0);
    }
}

namespace {

// Geometry row of a satellite at elevation and azimuth (degrees), as the filter's pseudorange
// rows: minus the north and east line of sight, plus its down part, the clock.
void Row(double (*rows)[5], int i, double elDeg, double azDeg)
{
    const double el = elDeg * M_PI / 180.0, az = azDeg * M_PI / 180.0;
    rows[i][0] = -std::cos(el) * std::cos(az);
    rows[i][1] = -std::cos(el) * std::sin(az);
    rows[i][2] = std::sin(el);
    rows[i][3] = 1.0;
    rows[i][4] = 0.0;
}

// One satellite overhead and three at elevation e, 120 degrees apart: the normal matrix splits
// into the horizontal block 1.5 cos²e (each axis) and the down/clock block, so
// HDOP = sqrt(2 / (1.5 cos²e)) and VDOP = sqrt(4 / (dd × 4 − dc²)) with dd = 1 + 3 sin²e,
// dc = 1 + 3 sin e.
void Closed(double elDeg, double* hdop, double* vdop)
{
    const double e = elDeg * M_PI / 180.0;
    *hdop = std::sqrt(2.0 / (1.5 * std::cos(e) * std::cos(e)));
    const double dd = 1.0 + 3.0 * std::sin(e) * std::sin(e), dc = 1.0 + 3.0 * std::sin(e);
    *vdop = std::sqrt(4.0 / (dd * 4.0 - dc * dc));
}

} // namespace

// DOPs against the closed form of a symmetric sky; above 99 they read 99; too few rows, or the
// time-error column without rows that tell it apart, fail and leave 99.
TEST(KfGeometry, DopsOfASymmetricSky)
{
    for (double el : {0.0, 30.0, 60.0}) {
        double rows[4][5];
        Row(rows, 0, 90.0, 0.0);
        for (int k = 0; k < 3; ++k)
            Row(rows, k + 1, el, 120.0 * k);
        double h = 0.0, v = 0.0;
        Closed(el, &h, &v);
        float hdop = 0.0f, vdop = 0.0f;
        ASSERT_TRUE(TpDopsFromRows(rows, 4, 4, &hdop, &vdop)) << el;
        EXPECT_NEAR(hdop, h, 1e-4 * h) << el;
        EXPECT_NEAR(vdop, v, 1e-4 * v) << el;
    }

    // Everything near the zenith: HDOP 1.1547 / cos(89.5 deg) = 132 reads 99.
    double high[4][5];
    Row(high, 0, 90.0, 0.0);
    for (int k = 0; k < 3; ++k)
        Row(high, k + 1, 89.5, 120.0 * k);
    float hdop = 0.0f, vdop = 0.0f;
    TpDopsFromRows(high, 4, 4, &hdop, &vdop);
    EXPECT_FLOAT_EQ(hdop, 99.0f);

    double two[2][5];
    Row(two, 0, 90.0, 0.0);
    Row(two, 1, 30.0, 0.0);
    EXPECT_FALSE(TpDopsFromRows(two, 2, 4, &hdop, &vdop));
    EXPECT_FLOAT_EQ(hdop, 99.0f);
    double four[4][5];
    Row(four, 0, 90.0, 0.0);
    for (int k = 0; k < 3; ++k)
        Row(four, k + 1, 30.0, 120.0 * k);
    EXPECT_FALSE(TpDopsFromRows(four, 4, 5, &hdop, &vdop));
    EXPECT_FLOAT_EQ(vdop, 99.0f);
}

namespace {

// A list of the first n accepted satellites' pseudoranges, then range rates of the first r.
int MakeList(TpPeKF& kf, TpPeKfMsmt* list, int n, int r, double altSigma)
{
    int c = 0;
    if (altSigma > 0.0) {
        list[c].kind = TP_KF_MSMT_ALT;
        list[c].sigma = altSigma;
        list[c].usable = list[c].enabled = 1;
        ++c;
    }
    std::vector<int16_t> ids;
    for (uint16_t id = 1; id <= 70; ++id)
        if (kf.GetAcceptedSet().IsSet(id))
            ids.push_back(static_cast<int16_t>(id));
    for (int i = 0; i < n && i < static_cast<int>(ids.size()); ++i) {
        list[c].kind = TP_KF_MSMT_PR;
        list[c].svId = ids[i];
        list[c].sigma = 5.0;
        list[c++].usable = 1;
    }
    for (int i = 0; i < r && i < static_cast<int>(ids.size()); ++i) {
        list[c].kind = TP_KF_MSMT_RR;
        list[c].svId = ids[i];
        list[c].sigma = 0.1;
        list[c++].usable = 1;
    }
    return c;
}

} // namespace

// A high HDOP tightens the altitude sigma to 1 / log10(HDOP): above 1.1 with more than ten
// measurements, above 1.5 otherwise.
TEST(KfGeometry, AltitudeSigmaForAHighHdop)
{
    struct Case {
        const char* name;
        float hdop;
        int prs;
        double sigma;
        double want;
    } cases[] = {
        {"HDOP 10, 12 ranges", 10.0f, 12, 5.0, 1.0},
        {"HDOP 1.2, 8 measurements", 1.2f, 6, 5.0, 5.0},
        {"HDOP 1.2, 13 measurements, 5 m", 1.2f, 11, 5.0, 5.0},
        {"HDOP 1.2, 13 measurements, 50 m", 1.2f, 11, 50.0, 1.0 / std::log10(1.2)},
        {"HDOP 2, 4 ranges", 2.0f, 4, 400.0, 1.0 / std::log10(2.0)},
    };
    NavRig rig;
    for (uint32_t k = 0; k < 3; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    TpPeKF& kf = *rig.kf;
    for (const Case& c : cases) {
        kf.Dops().hdop = c.hdop;
        TpPeKfMsmt list[TpPeKF::kListCapacity];
        const int n = MakeList(kf, list, c.prs, 0, c.sigma);
        EXPECT_TRUE(kf.AdjustAltSigmaForHighHdop(list, n)) << c.name;
        EXPECT_NEAR(list[0].sigma, c.want, 1e-5) << c.name;
        if (c.want < c.sigma) {
            EXPECT_NEAR(kf.GetAltSigmaRemoved(), std::sqrt(c.sigma * c.sigma - c.want * c.want),
                1e-3 * c.sigma)
                << c.name;
        }
    }
    TpPeKfMsmt list[TpPeKF::kListCapacity];
    EXPECT_FALSE(kf.AdjustAltSigmaForHighHdop(list, MakeList(kf, list, 4, 0, 0.0)));
}

// Range rates stay in a filter that is not tightly converged only when more than two follow an
// update with more than two residuals and their Doppler HDOP is at most 5; a tightly
// converged filter keeps them all.
TEST(KfGeometry, DopplerGeometryDropsRangeRates)
{
    struct Case {
        const char* name;
        uint32_t timeUncUs; // 100: tightly converged
        int rr;
        int prevResid;
        bool kept;
    } cases[] = {
        {"tight, two", 100, 2, 6, true},
        {"not tight, none", 20000, 0, 6, true},
        {"not tight, two", 20000, 2, 6, false},
        {"not tight, six", 20000, 6, 6, true},
        {"not tight, six after two residuals", 20000, 6, 2, false},
    };
    for (const Case& c : cases) {
        NavRig rig(c.timeUncUs);
        for (uint32_t k = 0; k < 3; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
        TpPeKF& kf = *rig.kf;
        ASSERT_EQ(kf.IsTightlyConverged(), c.timeUncUs == 100) << c.name;
        TpPeKfMsmt list[TpPeKF::kListCapacity];
        int n = MakeList(kf, list, 6, c.rr, 0.0);
        const int before = n;
        kf.CheckDopplerGeometry(list, &n, c.rr, c.prevResid);
        EXPECT_EQ(n, c.kept ? before : before - c.rr) << c.name;
        if (c.timeUncUs == 100)
            EXPECT_FLOAT_EQ(kf.GetDopplerHdop(), 1.0f) << c.name;
        else if (c.kept && c.rr > 0)
            EXPECT_LT(kf.GetDopplerHdop(), 5.0f) << c.name;
        else
            EXPECT_FLOAT_EQ(kf.GetDopplerHdop(), 99.0f) << c.name;
    }
}

// After an update the DOP record holds the used pseudoranges' geometry, close to the DOPs of
// the same satellites from the fix report.
TEST(KfGeometry, DopRecordAfterTheUpdate)
{
    NavRig rig;
    TpPeKfPosition p;
    for (uint32_t k = 0; k < 4; ++k)
        p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    ASSERT_NE(p.valid, 0);
    const TpPeDops& d = rig.kf->Dops();
    EXPECT_TRUE(d.svs.Equals(rig.kf->State().sol.prUsed));
    EXPECT_GT(d.hdop, 0.3f);
    // The altitude row (100 m without an altitude measurement) barely moves the HDOP.
    EXPECT_NEAR(d.hdop, p.hdop, 0.01 * p.hdop);
    EXPECT_NEAR(d.third, 0.9f * d.hdop, 1e-5);
}

// Leaving a tunnel after more than 30 fixes, the altitude measurement holds the height on the
// reference within 10 m.
TEST(KfGeometry, TunnelExitAltitude)
{
    for (uint32_t fixes : {20u, 35u}) {
        NavRig rig;
        uint32_t lms = kLms0;
        for (uint32_t k = 0; k < fixes; ++k, lms += 1000u)
            rig.Epoch(lms, kTruth, kStill);
        // 16 s without a measurement set, then the sky again.
        rig.Epoch(lms + 16000u, kTruth, kStill);
        ASSERT_TRUE(rig.kf->IsInTunnel()) << fixes;
        TpPeKfMsmt alt;
        const bool made = rig.kf->AddTunnelExitAltMeas(&alt);
        EXPECT_EQ(made, fixes > 30) << fixes;
        if (made) {
            EXPECT_EQ(alt.kind, TP_KF_MSMT_ALT);
            EXPECT_LE(alt.sigma, 10.0);
            EXPECT_NEAR(alt.value, ExactLla(kTruth).hgt, 30.0);
        }
    }
}

namespace {

// A record larger than the sort's swap buffer, its bytes marked with its key.
struct BigRecord {
    int key;
    unsigned char fill[297];
    int tag;
};

int CompareBig(const void* a, const void* b)
{
    const int x = static_cast<const BigRecord*>(a)->key;
    const int y = static_cast<const BigRecord*>(b)->key;
    return x > y ? 1 : (x < y ? -1 : 0);
}

} // namespace

// The bubble sort moves records larger than its buffer whole, keeps equal records in their
// order, and sorts doubles with its compare function.
TEST(KfSort, BubbleSortMovesWholeRecordsStably)
{
    const int keys[] = {3, 1, 3, 0, 2};
    BigRecord r[5];
    for (int i = 0; i < 5; ++i) {
        r[i].key = keys[i];
        std::memset(r[i].fill, keys[i] + 1, sizeof(r[i].fill));
        r[i].tag = i;
    }
    TpBubbleSort(r, 5, sizeof(BigRecord), CompareBig);
    const int wantKeys[] = {0, 1, 2, 3, 3};
    const int wantTags[] = {3, 1, 4, 0, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].key, wantKeys[i]) << i;
        EXPECT_EQ(r[i].tag, wantTags[i]) << i;
        for (unsigned char c : r[i].fill)
            ASSERT_EQ(c, wantKeys[i] + 1) << i;
    }
    double d[] = {2.5, -1.0, 0.0, 2.5, -7.25};
    TpBubbleSort(d, 5, sizeof(double), TpCompareDouble);
    EXPECT_EQ(std::vector<double>(d, d + 5), (std::vector<double>{-7.25, -1.0, 0.0, 2.5, 2.5}));
}

namespace {

TpPeRecentPos Recent(double lat, double lon, uint32_t week, uint32_t towMs)
{
    TpPeRecentPos p;
    p.lat = lat;
    p.lon = lon;
    p.week = week;
    p.towMs = towMs;
    return p;
}

} // namespace

// The recent positions: a ring of ten (a restored time already held is not added again), and
// the median of the latitudes or longitudes (an even count takes the mean of the middle two).
TEST(KfRecent, RingAndMedian)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    EXPECT_EQ(kf.GetRecentPosCount(), 0);
    const double lats[] = {45.0, 45.3, 45.1, 45.2};
    const double lons[] = {4.0, 4.4, 4.2, 4.2};
    for (int i = 0; i < 4; ++i)
        kf.AddRecentPos(Recent(lats[i], lons[i], kWeek, 1000u * i));
    kf.AddRecentPos(Recent(50.0, 9.0, kWeek, 2000u)); // already held
    EXPECT_EQ(kf.GetRecentPosCount(), 4);
    EXPECT_NEAR(kf.GetRecentMedian(1), 45.15, 1e-12);
    // 4.2 twice: the next larger value is 4.4.
    EXPECT_NEAR(kf.GetRecentMedian(0), 0.5 * (4.2 + 4.4), 1e-12);
    kf.AddRecentPos(Recent(45.05, 4.1, kWeek, 9000u));
    EXPECT_NEAR(kf.GetRecentMedian(1), 45.1, 1e-12);
    for (uint32_t i = 0; i < 8; ++i)
        kf.AddRecentPos(Recent(46.0, 5.0, kWeek, 20000u + i));
    EXPECT_EQ(kf.GetRecentPosCount(), 10);
    EXPECT_EQ(kf.GetRecentPos(12).towMs, kf.GetRecentPos(0).towMs);
}

// Before the first fix the positions of the last hour give the start: one 3599999 ms old
// counts, one 3600000 ms old leaves the list; a median within 200 m of the filter becomes the
// dead-reckoning location, a farther one is ignored.
TEST(KfRecent, RecentPositionSetBeforeTheFirstFix)
{
    struct Case {
        const char* name;
        double northM; // the set's offset from the filter's reference
        uint32_t ageMs;
        bool applied;
        int kept;
    } cases[] = {
        {"close, 3599999 ms", 150.0, 3599999u, true, 3},
        {"close, 3600000 ms", 150.0, 3600000u, true, 2},
        {"far", 250.0, 3000u, false, 3},
    };
    for (const Case& c : cases) {
        NavRig rig(100);
        TpPeKF& kf = *rig.kf;
        kf.SetEpochLms(kLms0 + 4000000u);
        kf.State().ref = ExactLla(kTruth);
        TpGpsTime now;
        double fine = 0.0, unc = 0.0;
        rig.time.LmsToPreciseGpsTime(kLms0 + 4000000u, &now, &fine, &unc);
        const double dLat = c.northM / 6367000.0 * 180.0 / M_PI;
        const TpLla ref = kf.State().ref;
        kf.AddRecentPos(Recent(ref.lat + dLat, ref.lon, now.week, now.towMs - c.ageMs));
        kf.AddRecentPos(Recent(ref.lat + dLat, ref.lon, now.week, now.towMs - 1000u));
        kf.AddRecentPos(Recent(ref.lat + dLat, ref.lon, now.week, now.towMs - 2000u));
        EXPECT_EQ(kf.ApplyRecentPosSet(), c.applied) << c.name;
        EXPECT_EQ(kf.GetRecentPosCount(), c.kept) << c.name;
        EXPECT_EQ(kf.Dr().IsLocationValid(), c.applied) << c.name;
        if (c.applied) {
            EXPECT_EQ(kf.Dr().GetLocation().source, 2) << c.name;
            EXPECT_DOUBLE_EQ(kf.Dr().GetLocation().hUnc1, 10.0) << c.name;
            EXPECT_NEAR(kf.Dr().GetLocation().lat, ref.lat + dLat, 1e-12) << c.name;
        }
    }
}

// A released external location leaves the epoch (use flags 2, source kind 2) and comes back
// valid when the release ends; after fault detection removed it (4) nothing changes.
TEST(KfRecent, ExternalLocationReleaseAndDrop)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    kf.ReleaseExtLoc();
    EXPECT_EQ(kf.UseFlags(), 0);
    kf.Dr().SetLocation(45.0, 5.0, 200.0, 30.0, 30.0, 10.0, 1, kLms0);
    kf.ReleaseExtLoc();
    EXPECT_EQ(kf.UseFlags(), 2);
    EXPECT_EQ(kf.GetPosSourceKind(), 2);
    EXPECT_FALSE(kf.Dr().IsLocationValid());
    kf.DropExtLoc();
    EXPECT_EQ(kf.UseFlags(), 0);
    EXPECT_TRUE(kf.Dr().IsLocationValid());
}

// Fixes good to 50 m join the recent positions with their GPS time; worse ones do not.
TEST(KfRecent, GoodFixesJoinTheRecentPositions)
{
    NavRig rig;
    TpPeKfPosition fix;
    fix.lat = 45.76;
    fix.lon = 4.84;
    fix.lms = kLms0 + 5000u;
    fix.hAcc = 60.0;
    rig.kf->AddFixToRecent(fix);
    EXPECT_EQ(rig.kf->GetRecentPosCount(), 0);
    fix.hAcc = 50.0;
    rig.kf->AddFixToRecent(fix);
    ASSERT_EQ(rig.kf->GetRecentPosCount(), 1);
    const TpPeRecentPos& p = rig.kf->GetRecentPos(0);
    EXPECT_EQ(p.week, kWeek);
    EXPECT_EQ(p.towMs, kTow0Ms + 5000u);
    EXPECT_EQ(p.modulus, 1024u);
    EXPECT_DOUBLE_EQ(p.acc2, 50.0);
}

// Fault detection and the external location on the hand-made sky.
namespace {

// Settles a filter on the sky's satellites (ids: all when empty) for n epochs.
void Settle(NavRig& rig, int n, const std::vector<uint16_t>& ids = {})
{
    for (int k = 0; k < n; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, ids);
}

TpLla NorthOf(const TpLla& p, double m)
{
    return TpLla{p.lat + m / 6367000.0 * 180.0 / M_PI, p.lon, p.hgt};
}

} // namespace

// An external location that disagrees with the satellites more than any satellite does leaves
// the epoch (use flags 4, source kind 4) and the update runs again on the satellites alone; one
// beyond three sigma of the filter never reaches the update while the external aiding checks
// run (released before it: use flags 2, source kind 2); one that agrees is used, once, with its
// residual kept.
TEST(KfFdi, ExternalLocationAgainstTheSatellites)
{
    struct Case {
        const char* name;
        double northM;
        bool checked;
        uint8_t useFlags;
    } cases[] = {
        {"agrees (5 m north)", 5.0, true, 1},
        {"1 km north, unchecked", 1000.0, false, 4},
        {"1 km north, checked", 1000.0, true, 2},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        kf.SetExtAidingEnabled(c.checked);
        Settle(rig, 20);
        const TpLla loc = NorthOf(ExactLla(kTruth), c.northM);
        kf.Dr().SetLocation(
            loc.lat, loc.lon, -999.0, 10.0, 10.0, TpPeDr::kNoUnc, 1, kLms0 + 20000u);
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 20000u, kTruth, kStill);
        EXPECT_EQ(kf.UseFlags(), c.useFlags) << c.name;
        ASSERT_EQ(p.valid, 1) << c.name;
        double he, ve;
        FixError(p, kTruth, &he, &ve);
        EXPECT_LT(he, 5.0) << c.name;
        if (c.useFlags == 1) {
            // The location took part: its residuals are metres, not the 999 of none, and the
            // next epoch does not take it again.
            EXPECT_LT(std::fabs(kf.GetExtLatResid()), 10.0) << c.name;
            EXPECT_LT(std::fabs(kf.GetExtLonResid()), 10.0) << c.name;
            EXPECT_TRUE(kf.Dr().IsLocationUsed()) << c.name;
            rig.Epoch(kLms0 + 21000u, kTruth, kStill);
            EXPECT_EQ(kf.UseFlags(), 0) << c.name;
        } else {
            EXPECT_EQ(kf.GetPosSourceKind(), c.useFlags) << c.name;
            EXPECT_EQ(kf.GetRaimState(), 0) << c.name;
        }
    }
}

// Before the first fix the recent positions of the last hour enter the update as an external
// location: a set 100 m north pulls the first fix towards it, which a filter without one does
// not do; later fixes join the recent positions.
TEST(KfFdi, RecentPositionsPullTheFirstFix)
{
    double north[2] = {};
    for (int withSet = 0; withSet < 2; ++withSet) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        if (withSet != 0) {
            TpGpsTime now;
            double fine = 0.0, unc = 0.0;
            rig.time.LmsToPreciseGpsTime(kLms0, &now, &fine, &unc);
            const TpLla set = NorthOf(ExactLla(kTruth), 100.0);
            for (uint32_t i = 1; i <= 3; ++i) {
                TpPeRecentPos e;
                e.lat = set.lat;
                e.lon = set.lon;
                e.hgt = set.hgt;
                e.acc1 = e.acc2 = 10.0;
                e.modulus = 1024;
                e.week = now.week;
                e.towMs = now.towMs - 60000u * i;
                kf.AddRecentPos(e);
            }
        }
        const TpPeKfPosition* p = nullptr;
        int k = 0;
        for (; k < 10; ++k) {
            p = &rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
            if (p->valid != 0)
                break;
        }
        ASSERT_LT(k, 10);
        TpNed d;
        TpGeoDelta(d, TpLla{p->lat, p->lon, p->hgt}, ExactLla(kTruth), true);
        north[withSet] = d.n;
        EXPECT_EQ(kf.Dr().IsLocationUsed(), withSet != 0);
        const int before = kf.GetRecentPosCount();
        rig.Epoch(kLms0 + 1000u * (k + 1), kTruth, kStill);
        EXPECT_EQ(kf.GetRecentPosCount(), before + 1);
    }
    std::printf("first fix north of the truth: %.2f m without the set, %.2f m with it\n", north[0],
        north[1]);
    EXPECT_GT(north[1] - north[0], 1.0);
    EXPECT_LT(north[1], 100.0);
}

// Fault detection's choice of what to take out, after a residual test that flagged the
// solution: a low satellite leaves and the update runs again without it; a strong, precise GPS
// satellite above 39 degrees stays when no external location can take over (the alarm stays);
// with a usable external location it leaves as well.
TEST(KfFdi, WorstSatelliteLeavesUnlessItIsHighAndStrong)
{
    struct Case {
        const char* name;
        bool high;
        bool extLoc;
        bool removed;
    } cases[] = {
        {"low", false, false, true},
        {"high and strong", true, false, false},
        {"high and strong, external location present", true, true, true},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        Settle(rig, 21);
        std::vector<std::pair<double, uint16_t>> byEl;
        for (uint16_t id = 1; id <= 32; ++id)
            if (kf.State().prUsed.IsSet(id))
                byEl.push_back({rig.sky.Elevation(id, kTruth, 20.0), id});
        std::sort(byEl.begin(), byEl.end());
        ASSERT_GE(byEl.size(), 7u);
        ASSERT_LT(byEl.front().first, 35.0) << c.name;
        ASSERT_GT(byEl.back().first, 45.0) << c.name;
        const uint16_t sv = c.high ? byEl.back().second : byEl.front().second;
        if (c.extLoc) {
            const TpLla t = ExactLla(kTruth);
            kf.Dr().SetLocation(
                t.lat, t.lon, -999.0, 10.0, 10.0, TpPeDr::kNoUnc, 1, kLms0 + 20000u);
        }
        TpPeKF::FdiEntry e;
        e.metric[0] = 9.0f;
        e.metric[1] = 80.0f;
        e.svId = static_cast<int8_t>(sv);
        kf.SetFdiInput(1, &e, 1);
        EXPECT_EQ(kf.FDI(), 0) << c.name;
        EXPECT_EQ(kf.GetFdiOut().IsSet(sv), c.removed) << c.name;
        // The working record loses its use mark only when the satellite leaves.
        EXPECT_EQ(rig.msmt.GetSvRecord(sv).set.IsSet(2), !c.removed) << c.name;
        // Taken out, the update runs again on the others and the solution is good; kept, the
        // alarm stays.
        EXPECT_EQ(kf.GetRaimState(), c.removed ? 0 : 1) << c.name;
    }
}

// Before the first fix the height is held by the configured altitude, or else by the terrain
// of a built-in box within 40 km (Canberra: 603 m, 20 m); far from every box nothing is added.
TEST(KfFdi, FirstFixHeightFromConfigurationOrTerrain)
{
    struct Case {
        const char* name;
        double lat, lon, hgt;
        bool configured;
        int32_t kind;
        double value, sigma;
    } cases[] = {
        {"Canberra", -35.30, 149.13, 603.0, false, TP_KF_MSMT_ALT, 603.0, 20.0},
        {"Lyon", 45.76, 4.84, 170.0, false, TP_KF_MSMT_EMPTY, 0.0, 0.0},
        {"Lyon, configured", 45.76, 4.84, 170.0, true, TP_KF_MSMT_ALT, 172.0, 5.0},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        if (c.configured)
            kf.SetConfiguredAltitude(172.0, 5.0);
        const Vec3 truth = EcefOf(c.lat, c.lon, c.hgt);
        const TpPeKfPosition* p = nullptr;
        for (int k = 0; k < 10; ++k) {
            p = &rig.Epoch(kLms0 + 1000u * k, truth, kStill);
            if (p->valid != 0)
                break;
        }
        ASSERT_EQ(p->valid, 1) << c.name;
        const TpPeKfMsmt& m = kf.GetFirstFixAltMeas();
        EXPECT_EQ(m.kind, c.kind) << c.name;
        if (c.kind == TP_KF_MSMT_ALT) {
            EXPECT_DOUBLE_EQ(m.value, c.value) << c.name;
            EXPECT_DOUBLE_EQ(m.sigma, c.sigma) << c.name;
        }
        double he, ve;
        FixError(*p, truth, &he, &ve);
        EXPECT_LT(he, 10.0) << c.name;
        EXPECT_LT(ve, 10.0) << c.name;
    }
}

// Widening the position and velocity covariance keeps position and clock: the velocity opens
// to 90000 (m/s)² only while the manager's reset is active, else to 1; the time-error variance
// stays within 1000 ms of the last update and is at least 1 s² later.
TEST(KfManager, PositionAndVelocityCovarianceReinit)
{
    struct Case {
        const char* name;
        bool resetActive;
        uint32_t sinceUpdateMs;
        double velVar;
        bool timeKept;
    } cases[] = {
        {"no reset, 1000 ms", false, 1000, 1.0, true},
        {"no reset, 1001 ms", false, 1001, 1.0, false},
        {"reset active (no fix for 61 s)", true, 61000, 90000.0, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        Settle(rig, 3);
        const TpLla ref = kf.State().ref;
        const double p77 = kf.State().P.At(7, 7);
        ASSERT_LT(p77, 1.0) << c.name;
        // The manager's reset counts once the converged filter's latch has let go (no fix for
        // a minute).
        kf.SetEpochLms(kLms0 + 2000u + c.sinceUpdateMs);
        kf.UpdateResetLatch();
        kf.SetFeatureFlags(c.resetActive ? 1 : 0, 0);
        ASSERT_EQ(kf.IsResetActive(), c.resetActive) << c.name;
        kf.ReinitPosVelCovariance();
        const TpPeKfState& st = kf.State();
        EXPECT_DOUBLE_EQ(st.P.At(1, 1), c.velVar) << c.name;
        EXPECT_DOUBLE_EQ(st.P.At(3, 3), c.velVar) << c.name;
        EXPECT_DOUBLE_EQ(st.P.At(0, 0), 9000000.0) << c.name;
        EXPECT_DOUBLE_EQ(st.P.At(7, 7), c.timeKept ? p77 : 1.0) << c.name;
        EXPECT_DOUBLE_EQ(st.ref.lat, ref.lat) << c.name;
    }
}

// The fix's position-source word with the dead reckoning active: the ranges' own word (2, enough
// for a fix) with 4 for a location the update used, 0x8000 for one fault detection removed and
// 0x10000 (filter position only) for one released before the update; while the dead reckoning
// is not active only the ranges' word is given.
TEST(KfFdi, PositionSourceTellsWhatBecameOfTheExternalLocation)
{
    struct Case {
        const char* name;
        double northM;
        bool checked;
        bool active;
        uint32_t source;
    } cases[] = {
        {"used", 5.0, true, true, 0x6u},
        {"removed by fault detection", 1000.0, false, true, 0x8002u},
        {"released", 1000.0, true, true, 0x10002u},
        {"used, dead reckoning not active", 5.0, true, false, 0x2u},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        kf.SetExtAidingEnabled(c.checked);
        Settle(rig, 20);
        kf.Dr().SetActive(c.active);
        const TpLla loc = NorthOf(ExactLla(kTruth), c.northM);
        kf.Dr().SetLocation(
            loc.lat, loc.lon, -999.0, 10.0, 10.0, TpPeDr::kNoUnc, 1, kLms0 + 20000u);
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 20000u, kTruth, kStill);
        ASSERT_EQ(p.valid, 1) << c.name;
        EXPECT_EQ(p.positionSource, c.source) << c.name;
    }
}

// A trusted location (source 1 or 2) after fixes, while the last solution is not usable, is
// refused when the epoch's ranges leave it no degree of freedom: it is released (use flags and
// source kind 2) with the "do not use ExtLoc" line. Otherwise it may be used.
TEST(KfFdi, ExternalLocationNeedsADegreeOfFreedomWhileTheSolutionIsNotUsable)
{
    struct Case {
        const char* name;
        int sats;
        bool usable;
        int32_t source;
        int result;
    } cases[] = {
        {"two satellites, source 1", 2, false, 1, 0},
        {"two satellites, source 2", 2, false, 2, 0},
        {"two satellites, source 3", 2, false, 3, 1},
        {"two satellites, solution usable", 2, true, 1, 1},
        {"nine satellites", 9, false, 1, 1},
    };
    for (const Case& c : cases) {
        PublishedLog log;
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        Settle(rig, 10);
        rig.Epoch(kLms0 + 10000u, kTruth, kStill, SatsInView(rig, kTruth, c.sats));
        ASSERT_GT(kf.State().fixCount, 1u) << c.name;
        kf.State().sol.valid = c.usable ? 1 : 0;
        const TpLla truth = ExactLla(kTruth);
        kf.Dr().SetLocation(
            truth.lat, truth.lon, -999.0, 30.0, 30.0, TpPeDr::kNoUnc, c.source, kLms0 + 10000u);
        EXPECT_EQ(kf.CheckExtLocQa(), c.result) << c.name;
        const bool refused = log.sink.Joined().find("<SKFNAV> QA: do not use ExtLoc with conf")
            != std::string::npos;
        EXPECT_EQ(refused, c.result == 0) << c.name;
        EXPECT_EQ(kf.UseFlags(), c.result == 0 ? 2 : 0) << c.name;
        if (c.result == 0)
            EXPECT_EQ(kf.GetPosSourceKind(), 2) << c.name;
    }
}

// With the dead reckoning active and the validations enabled, an external altitude that agrees
// with the altitude reference is accepted, goes into the update and adds 8 to the word; one far
// off is refused and adds nothing.
TEST(KfFdi, PositionSourceTellsTheExternalAltitudeWentIntoTheUpdate)
{
    struct Case {
        const char* name;
        double offsetM;
        uint32_t source;
    } cases[] = {
        {"agrees", 0.0, 0xAu},
        {"2 km off", 2000.0, 0x2u},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        Settle(rig, 20);
        const TpLla truth = ExactLla(kTruth);
        kf.Dr().SetActive(true);
        kf.AidingEnableSet().Set(3);
        kf.SetAltReference(truth.lat, truth.lon, truth.hgt, 10.0f);
        TpPeDr::Value& alt = kf.Dr().Altitude();
        alt.value = truth.hgt + c.offsetM;
        alt.unc = 5.0;
        alt.lms = kLms0 + 20000u;
        alt.isNew = 1;
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 20000u, kTruth, kStill);
        ASSERT_EQ(p.valid, 1) << c.name;
        EXPECT_EQ(p.positionSource, c.source) << c.name;
    }
}
