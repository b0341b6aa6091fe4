// The navigation filter on generated scenarios, against their truth and against rnx2rtkp's
// single-point solution of the same measurements (RINEX files written by the generator). The
// filter runs on the engine's own satellite-position service over the scenario's broadcast
// ephemerides. The generator adds no troposphere while the filter always removes one, so the
// test puts a troposphere into the measurements with the common 1/sin mapping (not the
// filter's model); rnx2rtkp keeps its troposphere correction off on the untouched data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeas.h"
#include "TpPeAsstMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeTimeManager.h"
#include "nav_scen_rig.h"
#include "navscen.h"
#include "tppe_kf.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

constexpr double kC = 299792458.0;

struct Errors {
    std::vector<double> h, v;
    void Add(const TpLla& got, const std::array<double, 3>& truthEcef)
    {
        TpEcef e{truthEcef[0], truthEcef[1], truthEcef[2]};
        // Exact geodetic truth (iterated ellipsoid).
        const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
        const double p = std::hypot(e.x, e.y);
        double lat = std::atan2(e.z, p * (1.0 - e2)), hgt = 0.0;
        for (int i = 0; i < 10; ++i) {
            const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
            hgt = p / std::cos(lat) - n;
            lat = std::atan2(e.z, p * (1.0 - e2 * n / (n + hgt)));
        }
        const TpLla t{lat * 180.0 / M_PI, std::atan2(e.y, e.x) * 180.0 / M_PI, hgt};
        TpNed d;
        TpGeoDelta(d, got, t, true);
        h.push_back(std::hypot(d.n, d.e));
        v.push_back(std::fabs(d.d));
    }
    static double Pct(std::vector<double> x, double q)
    {
        if (x.empty())
            return 1e9;
        std::sort(x.begin(), x.end());
        return x[static_cast<size_t>(std::lround(q * (x.size() - 1)))];
    }
    std::string Text() const
    {
        char b[160];
        std::snprintf(b, sizeof b, "h median %.2f m, h 95%% %.2f m, v median %.2f m, v 95%% %.2f m",
            Pct(h, 0.5), Pct(h, 0.95), Pct(v, 0.5), Pct(v, 0.95));
        return b;
    }
};

TpLla LlaOfEcef(const std::array<double, 3>& x)
{
    TpLla l;
    EXPECT_EQ(1, TpEcefToLla(TpEcef{x[0], x[1], x[2]}, l));
    return l;
}

// Reads the raw broadcast ionosphere integers of scenario.json.
bool ReadIonoRaw(const std::string& dir, int alpha[4], int beta[4])
{
    std::ifstream in(dir + "/scenario.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    auto grab = [&](const char* key, int out[4]) {
        size_t p = s.find(key);
        if (p == std::string::npos)
            return false;
        p = s.find('[', p);
        for (int i = 0; i < 4; ++i) {
            char* end = nullptr;
            out[i] = static_cast<int>(std::strtol(s.c_str() + p + 1, &end, 10));
            p = static_cast<size_t>(end - s.c_str());
        }
        return true;
    };
    return grab("\"iono_alpha_raw\"", alpha) && grab("\"iono_beta_raw\"", beta);
}

struct Result {
    Errors truth;
    Errors reference;
    Errors lsTruth;     // least-squares positions against the truth
    Errors lsReference; // and against rnx2rtkp
    std::vector<double> lsSpeedErr;
    std::vector<double> speedErr;
    int epochs = 0;
    int valid = 0;
    std::vector<int> validAt;      // per epoch
    std::vector<bool> faultUsedAt; // per epoch: the faulted satellite entered the fix
    std::vector<double> errorAt;   // per epoch: horizontal error of a valid fix (m)
    int faultPrn = 0;
};

struct Case {
    const char* name;
    const char* options;
    double h95Truth; // bounds for the closing note's figures
    double v95Truth;
    double h95Ref;
    double speed95;
};

// withReference: also solve the scenario with rnx2rtkp, for the reference figures (the fault
// cases compare with the truth only and skip it).
void RunCase(const Case& c, Result* res, bool withReference = true)
{
    ZJX_REQUIRE_TOOL(rnx2rtkp, "rnx2rtkp", "rtklib");
    zjx::testing::ScratchDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(navscen::Generate(d, std::string(c.options) + " > /dev/null"), 0) << c.name;
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(d, &sc)) << c.name;
    std::vector<navscen::RefFix> ref;
    if (withReference) {
        const std::string cmd = rnx2rtkp + " -k " + d + "/rnx2rtkp.conf -p 0 -o " + d + "/out.pos "
            + d + "/obs.rnx " + d + "/nav.rnx 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
        ref = navscen::LoadRefFixes(d + "/out.pos");
    }

    TpPeOscModel osc;
    TpPeTimeManager time(nullptr, 0);
    const auto& e0 = sc.epochs.front();
    time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
        static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
    TpPeMsmtMgr msmt(&time, &osc);
    TpPeKfSatPosLink orbits(&time);
    size_t stored = 0;
    for (const auto& e : sc.ephs) {
        TpAsstEph a;
        for (int i = 0; i < TpAsstEph::kWords; ++i)
            a.words[i] = e.words[static_cast<size_t>(i)];
        stored += static_cast<size_t>(orbits.SetAsstEph(a));
    }
    // Only an ephemeris published unhealthy may be refused.
    const bool unhealthy = std::string(c.options).find("unhealthy") != std::string::npos;
    ASSERT_EQ(stored + (unhealthy ? 1 : 0), sc.ephs.size()) << c.name;
    int ar[4], br[4];
    if (std::string(c.options).find("--iono") != std::string::npos) {
        ASSERT_TRUE(ReadIonoRaw(d, ar, br));
        const float as[4] = {std::ldexp(1.0f, -30), std::ldexp(1.0f, -27), std::ldexp(1.0f, -24),
            std::ldexp(1.0f, -24)};
        const float bs[4] = {2048.0f, 16384.0f, 65536.0f, 65536.0f};
        float a[4], b[4];
        for (int i = 0; i < 4; ++i) {
            a[i] = static_cast<float>(ar[i]) * as[i];
            b[i] = static_cast<float>(br[i]) * bs[i];
        }
        orbits.SetIono(a, b);
    }
    TpPeKF kf(&time, &orbits);
    std::map<std::pair<int, int>, double> elevation;
    for (const auto& s : sc.sats)
        elevation[{s.k, s.prn}] = s.el;

    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        const auto& e = sc.epochs[k];
        TpMeas m;
        m.Clear();
        m.timeLms = e.lms;
        int n = 0;
        for (const auto& s : e.sats) {
            if (n >= TpMeas::kMaxSv)
                break;
            const double el = elevation[{e.k, s.prn}] * M_PI / 180.0;
            const double tropo = 2.4 * 1.001 / std::sqrt(0.002001 + std::sin(el) * std::sin(el));
            TpMeasSv& v = m.sv[n++];
            v.Init(static_cast<uint16_t>(s.prn));
            v.flags.Set(TP_MEAS_CL);
            v.flags.Set(4);
            v.ss = static_cast<float>(s.cn0 - 174.0);
            v.rstBias = s.txTow - tropo / kC;
            v.rstBiasErr = 2.0 / kC;
            v.dop = -s.rangeRate / kC;
            v.dopErr = 0.1 / kC;
            v.epochCount = e.lms / 1000u;
        }
        time.SetCurrentAsicLms(e.lms);
        msmt.CurrentDoppler(m, 24);
        kf.SetMsmt(nullptr, &msmt);
        const TpPeKfPosition& p = kf.GetPosition();
        ASSERT_TRUE(std::isfinite(p.lat) && std::isfinite(p.hAcc) && std::isfinite(p.speed));
        ++res->epochs;
        res->validAt.push_back(p.valid);
        res->faultUsedAt.push_back(
            res->faultPrn != 0 && p.used.IsSet(static_cast<uint32_t>(res->faultPrn)));
        res->errorAt.push_back(-1.0);
        if (p.valid == 0)
            continue;
        {
            Errors one;
            one.Add(TpLla{p.lat, p.lon, p.hgt}, sc.rx[k].pos);
            res->errorAt.back() = one.h[0];
        }
        ++res->valid;
        if (k < 5)
            continue; // let the filter settle
        const TpLla got{p.lat, p.lon, p.hgt};
        const auto& truth = sc.rx[k];
        res->truth.Add(got, truth.pos);
        res->speedErr.push_back(
            std::fabs(p.speed - std::hypot(truth.vel[0], std::hypot(truth.vel[1], truth.vel[2]))));
        // The least-squares position and velocity of the satellites the filter used.
        const bool lsPos = kf.LsPos(p.used) == 1 && kf.GetLsResult().valid != 0;
        const TpPeLsResult ls = kf.GetLsResult();
        const TpLla lsGot{ls.lat, ls.lon, static_cast<double>(ls.hgt)};
        if (lsPos)
            res->lsTruth.Add(lsGot, truth.pos);
        if (kf.LsVelocity(p.used) == 1)
            res->lsSpeedErr.push_back(std::fabs(kf.GetLsResult().speed
                - std::hypot(truth.vel[0], std::hypot(truth.vel[1], truth.vel[2]))));
        for (const auto& f : ref) {
            const double dt = (f.week - truth.week) * 604800.0 + f.tow - truth.tow;
            if (std::fabs(dt) < 0.01) {
                res->reference.Add(got, f.pos);
                if (lsPos)
                    res->lsReference.Add(lsGot, f.pos);
                break;
            }
        }
    }
    (void)LlaOfEcef;
}

} // namespace

TEST(NavScen, FixesAgreeWithTruthAndWithTheReferenceSolver)
{
    const Case cases[] = {
        {"static, clean", "--duration 60", 0.5, 1.0, 0.5, 0.1},
        {"static, noise 1 m", "--duration 90 --pr-noise 1.0 --doppler-noise 0.5 --seed 1", 1.5, 3.0,
            2.5, 0.3},
        {"moving 18 m/s across the week end, ionosphere",
            "--duration 60 --tow 604770 --receiver line:-33.9,151.2,40,15,10,0 --iono", 0.8, 1.5,
            0.8, 0.2},
        {"circle 20 m/s, noise",
            "--duration 90 --receiver circle:35.7,139.7,50,200,20 --pr-noise 0.5 "
            "--doppler-noise 0.5 --seed 3",
            3.0, 4.0, 4.0, 1.0},
    };
    for (const Case& c : cases) {
        Result r;
        RunCase(c, &r);
        std::printf("[%s] vs truth: %s; vs rnx2rtkp: %s; speed 95%% %.2f m/s; valid %d/%d\n",
            c.name, r.truth.Text().c_str(), r.reference.Text().c_str(),
            Errors::Pct(r.speedErr, 0.95), r.valid, r.epochs);
        std::printf("[%s] least squares vs truth: %s; vs rnx2rtkp: %s; speed 95%% %.2f m/s\n",
            c.name, r.lsTruth.Text().c_str(), r.lsReference.Text().c_str(),
            Errors::Pct(r.lsSpeedErr, 0.95));
        // Least squares is one epoch alone: it agrees with the same-epoch reference solver.
        EXPECT_GE(r.lsTruth.h.size(), r.truth.h.size() - 2) << c.name;
        EXPECT_LT(Errors::Pct(r.lsReference.h, 0.95), c.h95Ref + 1.0) << c.name;
        EXPECT_LT(Errors::Pct(r.lsSpeedErr, 0.95), c.speed95 + 0.3) << c.name;
        EXPECT_GE(r.valid, r.epochs - 2) << c.name;
        EXPECT_LT(Errors::Pct(r.truth.h, 0.95), c.h95Truth) << c.name;
        EXPECT_LT(Errors::Pct(r.truth.v, 0.95), c.v95Truth) << c.name;
        EXPECT_GE(r.reference.h.size(), r.truth.h.size() - 2) << c.name;
        EXPECT_LT(Errors::Pct(r.reference.h, 0.95), c.h95Ref) << c.name;
        EXPECT_LT(Errors::Pct(r.speedErr, 0.95), c.speed95) << c.name;
    }
}

// Faults the generator puts into the data: each is left out of the fixes or flagged as the
// table says, and every fix reported valid stays near the truth. One case per fault.
struct Fault {
    const char* name;
    const char* option; // "%d" stands for the faulted satellite
    int from;           // first faulted epoch
    bool isolated;      // the satellite must be out of the fixes from shortly after it
    double bound;       // horizontal error of every valid fix after the fault, m
};

class NavScenFault : public ::testing::TestWithParam<Fault> { };

TEST_P(NavScenFault, IsIsolatedOrFlagged)
{
    const Fault& f = GetParam();
    // A satellite in view in the base scenario (seed 1, static, 14 satellites), found once.
    static int prn = 0;
    if (prn == 0) {
        zjx::testing::ScratchDir probe;
        ASSERT_EQ(navscen::Generate(probe.path(), "--duration 1 > /dev/null"), 0);
        navscen::Scenario sc;
        ASSERT_TRUE(navscen::Load(probe.path(), &sc));
        ASSERT_GE(sc.epochs[0].sats.size(), 8u);
        prn = sc.epochs[0].sats[2].prn;
    }
    char option[96];
    std::snprintf(option, sizeof option, f.option, prn);
    Result r;
    r.faultPrn = std::string(f.option).find("clockjump") == std::string::npos ? prn : 0;
    const std::string opts = std::string("--duration 50 --pr-noise 0.3 --seed 1 --fault ") + option;
    RunCase(Case{f.name, opts.c_str(), 0, 0, 0, 0}, &r, false);
    ASSERT_EQ(r.epochs, 51) << f.name;
    int validAfter = 0;
    for (int k = f.from; k < r.epochs; ++k) {
        if (r.validAt[k] != 0) {
            ++validAfter;
            EXPECT_LT(r.errorAt[k], f.bound) << f.name << " epoch " << k;
        }
        // A drift needs a few seconds to grow past the noise before it can be seen.
        if (f.isolated
            && k >= f.from + (std::string(f.option).find("drift") != std::string::npos ? 8 : 2)) {
            EXPECT_FALSE(r.faultUsedAt[k]) << f.name << " epoch " << k;
        }
    }
    EXPECT_GE(validAfter, r.epochs - f.from - 12) << f.name; // fixes go on
    std::printf("[%s] valid after the fault %d/%d\n", f.name, validAfter, r.epochs - f.from);
}

INSTANTIATE_TEST_SUITE_P(Generated, NavScenFault,
    ::testing::Values(Fault{"bias 200 m", "bias:%d:200:20", 20, true, 3.0},
        Fault{"bias -80 m", "bias:%d:-80:20", 20, true, 3.0},
        Fault{"step 50 m", "step:%d:20:50", 20, true, 3.0},
        Fault{"drift 5 m/s", "drift:%d:20:5", 20, true, 5.0},
        Fault{"published orbit 2 km off", "eph:%d:2000", 0, true, 3.0},
        Fault{"published health bad", "unhealthy:%d", 0, true, 3.0},
        Fault{"receiver clock jumps 1 ms", "clockjump:20:0.001", 20, false, 3.0}));

// Predicted orbits from the extended-ephemeris file: after 20 s on the broadcast orbits two
// satellites go over to predictions, one of them with its clock 10 us (3 km) off. The wrong
// prediction is found by the filter (its range 3 km off the fix), marked bad in the
// extended-ephemeris manager (its orbit is then no longer usable) with the alert in the log
// once, and the satellite stays out of the fixes, which stay on the truth; the good
// prediction is kept and used.
TEST(NavPqy, WrongPredictionIsMarkedBadAndLeavesTheFixes)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(
        navscen::Generate(dir.path(), "--duration 45 --pr-noise 0.3 --seed 1 > /dev/null"), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    ASSERT_GE(sc.ephs.size(), 7u);
    NavScenRig rig(sc);
    ASSERT_EQ(rig.stored, static_cast<int>(sc.ephs.size()));
    // Two satellites of the first fixes.
    auto ephOf = [&](size_t i) -> const navscen::EphWords& {
        const int prn = sc.epochs.front().sats.at(i).prn;
        for (const navscen::EphWords& e : sc.ephs)
            if (e.prn == prn)
                return e;
        return sc.ephs.front();
    };
    const navscen::EphWords& badEph = ephOf(1);
    const navscen::EphWords& goodEph = ephOf(2);
    ASSERT_NE(badEph.prn, goodEph.prn);
    const uint16_t bad = static_cast<uint16_t>(badEph.prn);
    const uint16_t good = static_cast<uint16_t>(goodEph.prn);
    PublishedLog log;
    int alerts = 0;
    int alertAt = -1;
    int lastWithBad = -1;
    int fixes = 0;
    double worst = 0.0;
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        if (k == 20) {
            // The file's predictions replace the broadcast orbits (a nonzero word 1 marks a
            // prediction); af0 counts 2^-31 s.
            for (const navscen::EphWords* e : {&badEph, &goodEph}) {
                TpAsstEph a;
                for (int i = 0; i < TpAsstEph::kWords; ++i)
                    a.words[i] = e->words[static_cast<size_t>(i)];
                a.words[1] = 1;
                if (e == &badEph)
                    a.words[16] += static_cast<int32_t>(std::lround(1e-5 * 2147483648.0));
                rig.orbits.Asst()->GpsEph().DeleteEph(static_cast<uint8_t>(e->prn));
                ASSERT_EQ(rig.orbits.SetAsstEph(a), 1);
            }
        }
        log.sink.lines.clear();
        rig.Step(k, 0.5);
        for (const std::string& l : log.sink.lines)
            if (l.find("Bad PQY for sv (0," + std::to_string(bad) + "). PQY id=0")
                    != std::string::npos
                && l.find("PQY QA alert!") == std::string::npos) {
                ++alerts;
                alertAt = static_cast<int>(k);
            }
        const TpPeKfPosition& p = rig.kf.GetPosition();
        if (k > 20) {
            EXPECT_TRUE(rig.kf.PqyDerivedSet().IsSet(good)) << "epoch " << k;
            if (p.used.IsSet(bad))
                lastWithBad = static_cast<int>(k);
        }
        if (alertAt >= 0 && p.valid != 0) {
            ++fixes;
            TpLla truth;
            const auto& r = sc.rx[k].pos;
            ASSERT_NE(TpEcefToLla(TpEcef{r[0], r[1], r[2]}, truth), 0);
            truth.hgt = p.hgt;
            worst = std::max(worst, TpGeoHorizontalDistance(TpLla{p.lat, p.lon, p.hgt}, truth));
            EXPECT_TRUE(p.used.IsSet(good)) << "epoch " << k;
        }
    }
    // The satellite-position service takes the new orbit at its next refresh, within 15 s.
    EXPECT_EQ(alerts, 1);
    EXPECT_GT(alertAt, 20);
    EXPECT_LE(alertAt, 35);
    EXPECT_TRUE(rig.orbits.Asst()->Pqy().IsBad(0, bad - 1u));
    EXPECT_FALSE(rig.orbits.Asst()->Pqy().IsBad(0, good - 1u));
    EXPECT_LT(lastWithBad, alertAt) << "the wrong prediction stayed in the fixes";
    EXPECT_GE(fixes, static_cast<int>(sc.epochs.size()) - alertAt - 1);
    EXPECT_LT(worst, 5.0);
    std::printf("bad prediction on %u found at epoch %d; %d fixes after, worst %.1f m\n", bad,
        alertAt, fixes, worst);
}

// The aiding list after each fix goes over every satellite id, most of which the assistance
// data holds no orbit for. It asks the assistance data first whether a satellite is above the
// horizon, so those ids cost no orbit call and no error line ("GetSatPos(prn:..) err", logged
// at error priority, so at INFO too), while every satellite with an orbit in view is aided.
TEST(NavScen, AidingAsksOnlySatellitesTheAssistanceSeesAboveTheHorizon)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), "--duration 15 --seed 1 > /dev/null"), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    NavScenRig rig(sc);
    ASSERT_EQ(rig.stored, static_cast<int>(sc.ephs.size()));
    PublishedLog log;
    for (size_t k = 0; k < sc.epochs.size(); ++k)
        rig.Step(k, 0.5);
    ASSERT_NE(rig.kf.GetPosition().valid, 0);
    for (const std::string& line : log.sink.lines)
        EXPECT_EQ(line.find("GetSatPos(prn:"), std::string::npos) << line;
    const TpPeSvTable& table = rig.kf.GetAidSnapshot();
    TpUtlSet aided;
    for (int i = 0; i < table.count; ++i)
        aided.Set(table.entry[i].svId);
    for (const auto& s : sc.epochs.back().sats)
        EXPECT_TRUE(aided.IsSet(static_cast<uint32_t>(s.prn))) << s.prn;
    // Nothing else is aided but satellites with a broadcast orbit.
    TpUtlSet withOrbit;
    for (const navscen::EphWords& e : sc.ephs)
        withOrbit.Set(static_cast<uint32_t>(e.prn));
    for (int i = 0; i < table.count; ++i)
        EXPECT_TRUE(withOrbit.IsSet(table.entry[i].svId)) << int(table.entry[i].svId);
}
