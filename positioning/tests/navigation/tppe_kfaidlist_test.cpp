// The filter's aiding list on the hand-made sky: the travel times and Doppler it hands to the
// range aid generator against the sky's truth (light time, earth rotation, satellite clocks
// computed here), the verification states of its satellites, its enabling by the position
// error, and its capacity.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMem.h"
#include "TpPeAsstMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeRangeAidGen.h"
#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const Vec3 kTruth = EcefOf(45.76, 4.84, 170.0);

// True travel time (range over c less the satellite clock, s) and Doppler as a fraction of the
// carrier without the receiver's clock of a satellite seen from r at chip millisecond lms.
void TruthAid(
    const Sky& sky, uint16_t id, uint32_t lms, const Vec3& r, double* travel, double* doppler)
{
    const Orbit& o = sky.orbits.at(id);
    const double tRx = Sky::GpsOf(lms) - (sky.rxClockBias + sky.rxClockDrift * Sky::GpsOf(lms));
    double tau = 0.07;
    Vec3 p, v;
    for (int i = 0; i < 8; ++i) {
        OrbitState(o, tRx - tau, &p, &v);
        tau = Norm(Sub(Rotate(p, tau), r)) / kC;
    }
    const Vec3 ps = Rotate(p, tau);
    const Vec3 vs = Rotate(v, tau);
    const Vec3 d = Sub(ps, r);
    const double rho = Norm(d);
    const Vec3 u{d.x / rho, d.y / rho, d.z / rho};
    const double dtSv = o.clkBias + o.clkDrift * (tRx - tau);
    *travel = rho / kC - dtSv;
    *doppler = -(Dot(vs, u) - kC * o.clkDrift) / kC;
}

} // namespace

// After each fix the satellites in view go to the range aid generator: their travel time and
// Doppler agree with the truth within the uncertainty sent along, the measured ones are
// verified by the next fix, and the generator keeps the filter's oscillator terms.
TEST(KfAidList, AidsMatchTheSkyAndReachTheRangeAidGenerator)
{
    TpMemInit();
    PublishedLog log;
    NavRig rig;
    TpPeKfSatPosLink link(&rig.time);
    TpPeRangeAidGen gen(&rig.time, link.SatPos(), link.Asst());
    for (const auto& [id, orbit] : rig.sky.orbits)
        ASSERT_NE(gen.AddSvAid(id), nullptr);
    rig.kf->SetRangeAidGen(&gen);
    for (int k = 0; k < 12; ++k)
        ASSERT_EQ(rig.Epoch(kLms0 + 1000u * k, kTruth, kStill).valid, 1);
    const uint32_t lms = kLms0 + 11000u;
    const TpPeSvTable& table = rig.kf->GetAidSnapshot();
    EXPECT_EQ(table.lms, lms);
    const TpMeas seen = rig.sky.Measure(lms, kTruth, kStill, {});
    ASSERT_GE(table.count, seen.Count());
    const TpPeKfAid& list = rig.kf->AidList();
    for (int i = 0; i < table.count; ++i) {
        const TpPeSvTableEntry& e = table.entry[i];
        double travel = 0.0;
        double doppler = 0.0;
        TruthAid(rig.sky, e.svId, lms, kTruth, &travel, &doppler);
        EXPECT_NEAR(e.travelTimeS, travel, e.travelTimeUncS) << int(e.svId);
        EXPECT_NEAR(e.doppler, doppler, e.dopplerUnc) << int(e.svId);
        // A sigma of a few metres and a few m/s, not a placeholder.
        EXPECT_LT(e.travelTimeUncS * kC, 60.0) << int(e.svId);
        EXPECT_LE(e.dopplerUnc, 20e-9) << int(e.svId);
        EXPECT_GE(e.elevation, -0.5) << int(e.svId);
        // The generator's aid counts back from reception.
        const TpMeSatAid* a = gen.GetSvAid(e.svId);
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(a->rxTimeOffsetS, -travel, e.travelTimeUncS) << int(e.svId);
        EXPECT_NEAR(a->doppler, doppler, e.dopplerUnc) << int(e.svId);
        EXPECT_TRUE(gen.KfUpdatedSet().IsSet(e.svId));
    }
    // Every measured satellite agreed with the aid made at the fix before.
    for (const TpMeasSv& s : seen.sv) {
        if (s.svId == TP_MEAS_SV_END)
            continue;
        const int i = list.Find(s.svId);
        ASSERT_GE(i, 0) << s.svId;
        EXPECT_EQ(list.items[i].state, TpPeKfAid::kVerified) << s.svId;
    }
    double osc = 0.0;
    double oscUnc = 0.0;
    ASSERT_TRUE(gen.GetKfOsc(&osc, &oscUnc));
    EXPECT_NEAR(osc, rig.sky.rxClockDrift, 3.0 * oscUnc + 1e-10);
    // The oscillator model takes them, stamped now, and the assistance request reports them.
    double modelOsc = 0.0;
    double modelUnc = 0.0;
    EXPECT_EQ(link.Asst()->Osc().GetOscOff(&modelOsc, &modelUnc), rig.time.GetCurrentLms());
    EXPECT_NEAR(modelOsc, osc, 0.5e-9);
    EXPECT_NEAR(modelUnc, oscUnc, 0.5e-9);
    const TpPeRqdAsst* need = link.GetRequiredAsst();
    ASSERT_NE(need, nullptr);
    EXPECT_EQ(need->oscPpb, std::lround(osc * 1e9));
    EXPECT_EQ(need->oscUncPpb, std::lround(oscUnc * 1e9));
}

// A satellite whose measurement disagrees with its aid (a range 300 m off) loses its
// verification and is confirmed again once it agrees.
TEST(KfAidList, DisagreeingMeasurementTakesTheVerificationAway)
{
    NavRig rig;
    for (int k = 0; k < 12; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    const TpPeKfPosition& p = rig.kf->GetPosition();
    uint16_t id = 0;
    for (uint16_t s = 1; s <= 32 && id == 0; ++s)
        if (p.used.IsSet(s))
            id = s;
    ASSERT_NE(id, 0);
    const TpPeKfAid& list = rig.kf->AidList();
    ASSERT_EQ(list.items[list.Find(id)].state, TpPeKfAid::kVerified);
    rig.sky.rangeBias[id] = 300.0;
    rig.Epoch(kLms0 + 12000u, kTruth, kStill);
    EXPECT_EQ(list.items[list.Find(id)].state, TpPeKfAid::kUnverified);
    rig.sky.rangeBias.erase(id);
    rig.Epoch(kLms0 + 13000u, kTruth, kStill);
    rig.Epoch(kLms0 + 14000u, kTruth, kStill);
    EXPECT_EQ(list.items[list.Find(id)].state, TpPeKfAid::kVerified);
}

// A set whose satellites come without a usable pseudorange (the chip had none for them this
// second) leaves their records at the epoch before: the aiding list neither compares them with
// their aids nor counts them as measured, and the next good set fixes again.
TEST(KfAidList, SatellitesWithoutUsablePseudorangeAreNotCompared)
{
    const struct {
        const char* name;
        bool all;
    } cases[] = {{"no satellite usable", true}, {"one satellite unusable", false}};
    for (const auto& c : cases) {
        PublishedLog log;
        NavRig rig;
        for (int k = 0; k < 12; ++k)
            ASSERT_EQ(rig.Epoch(kLms0 + 1000u * k, kTruth, kStill).valid, 1) << c.name;
        const uint32_t before = kLms0 + 11000u;
        const uint32_t lms = kLms0 + 12000u;
        TpMeas m = rig.sky.Measure(lms, kTruth, kStill, {});
        ASSERT_GE(m.Count(), 6) << c.name;
        for (int i = 0; i < m.Count(); ++i)
            if (c.all || i == 0)
                m.sv[i].flags.Reset(TP_MEAS_CL);
        rig.msmt.CurrentDoppler(m, 24);
        rig.kf->SetMsmt(nullptr, &rig.msmt);
        EXPECT_TRUE(log.sink.asserts.empty()) << c.name << ": " << log.sink.asserts.front();
        const TpPeKfAid& list = rig.kf->AidList();
        for (int i = 0; i < m.Count(); ++i) {
            const uint16_t id = m.sv[i].svId;
            const int at = list.Find(id);
            ASSERT_GE(at, 0) << c.name << " " << id;
            const bool usable = m.sv[i].flags.IsSet(TP_MEAS_CL);
            EXPECT_EQ(list.items[at].m_ulLastMsmtLms, usable ? lms : before) << c.name << " " << id;
        }
        EXPECT_EQ(rig.Epoch(kLms0 + 13000u, kTruth, kStill).valid, 1) << c.name;
        EXPECT_TRUE(log.sink.asserts.empty()) << c.name;
    }
}

// The verification state of one aided satellite.
TEST(KfAidList, VerificationStates)
{
    struct Case {
        const char* name;
        int32_t state;
        int32_t newSource;
        int32_t newIssue1;
        uint8_t compareOk;
        bool measured;
        uint32_t sinceMsmtMs;
        int32_t expect;
    } cases[] = {
        {"unverified, agreeing measurement", 2, 1, 5, 1, true, 1000, 3},
        {"unverified, disagreeing", 2, 1, 5, 0, true, 1000, 2},
        {"unverified, unmeasured for 120 s", 2, 1, 5, 0, false, 120000, 2},
        {"unverified, unmeasured for 120.001 s", 2, 1, 5, 0, false, 120001, 4},
        {"verified, agreeing", 3, 1, 5, 1, true, 1000, 3},
        {"verified, orbit source changed", 3, 4, 5, 1, true, 1000, 2},
        {"verified, ephemeris issue changed", 3, 1, 6, 1, true, 1000, 2},
        {"verified, ephemeris unknown now", 3, 1, -1, 1, true, 1000, 3},
        {"verified, disagreeing", 3, 1, 5, 0, true, 1000, 2},
        {"bad, agreeing measurement", 4, 1, 5, 1, true, 200000, 3},
        {"bad, unmeasured", 4, 1, 5, 1, false, 200000, 4},
    };
    NavRig rig;
    for (const Case& c : cases) {
        TpPeKfAid::Item item;
        item.state = c.state;
        item.entry.svId = 7;
        item.source = 1;
        item.issue1 = 5;
        item.issue2 = 5;
        item.compareOk = c.compareOk;
        item.m_ulLastMsmtLms = 1000000;
        const uint32_t now = 1000000 + c.sinceMsmtMs;
        rig.kf->KfSatAid(item, now, c.newSource, c.measured, c.newIssue1, 5);
        EXPECT_EQ(item.state, c.expect) << c.name;
        EXPECT_EQ(item.m_ulLastMsmtLms, c.measured ? now : 1000000u) << c.name;
    }
}

// Aiding starts at a position error of 50 m and stops beyond 400 m; in between it stays as it
// was.
TEST(KfAidList, EnabledWithHysteresisOnThePositionError)
{
    NavRig rig;
    for (int k = 0; k < 12; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    TpPeKF& kf = *rig.kf;
    const struct {
        double posErr;
        uint8_t enabled;
    } steps[] = {{30.0, 1}, {200.0, 1}, {400.0, 1}, {401.0, 0}, {60.0, 0}, {50.0, 1}};
    for (const auto& s : steps) {
        kf.State().sol.posErr = s.posErr;
        TpPeSvTable out;
        kf.kfAiding(&out);
        EXPECT_EQ(kf.AidList().enabled, s.enabled) << s.posErr;
        EXPECT_EQ(out.count > 0, s.enabled != 0) << s.posErr;
    }
}

// 36 satellites at most: the 37th is refused with a log line; removing one frees its place
// and keeps the others.
TEST(KfAidList, ListHoldsThirtySixSatellites)
{
    PublishedLog log;
    TpPeKfAid list;
    for (uint16_t id = 1; id <= 36; ++id)
        ASSERT_EQ(list.AddToList(id), 1);
    EXPECT_EQ(list.AddToList(40), 0);
    EXPECT_NE(
        log.sink.Joined().find("TpPeKfAid::AddToList(40) no room 36 > 36"), std::string::npos);
    list.Remove(5);
    EXPECT_EQ(list.count, 35);
    EXPECT_EQ(list.Find(5), -1);
    for (uint16_t id = 1; id <= 36; ++id) {
        if (id != 5) {
            EXPECT_GE(list.Find(id), 0) << id;
        }
    }
    EXPECT_EQ(list.AddToList(40), 1);
    EXPECT_EQ(list.items[list.Find(40)].state, TpPeKfAid::kUnverified);
    // Removing a satellite that is not in the list is a programming error.
    list.Remove(41);
    EXPECT_EQ(log.sink.asserts.size(), 1u);
}

// A travel-time sigma beyond 200 m is sent as a whole millisecond.
TEST(KfAidList, LooseTravelTimeSigmaBecomesOneMillisecond)
{
    NavRig rig;
    TpPeKfPrediction p;
    p.lla = TpLla{45.0, 5.0, 0.0};
    TpLlaToEcef(p.ecef, p.lla);
    // A satellite straight overhead: the sigma is the vertical one.
    const double up
        = 20000000.0 / std::sqrt(p.ecef.x * p.ecef.x + p.ecef.y * p.ecef.y + p.ecef.z * p.ecef.z);
    TpPeKfSatState sat;
    sat.pos[0] = p.ecef.x * (1.0 + up);
    sat.pos[1] = p.ecef.y * (1.0 + up);
    sat.pos[2] = p.ecef.z * (1.0 + up);
    TpPeKfAid::Item item;
    item.state = TpPeKfAid::kUnverified;
    EXPECT_FALSE(rig.kf->ComputeAid(item, p, sat, 0.0, 0.0, 0.0, 190.0, 10.0));
    EXPECT_NEAR(item.entry.travelTimeUncS * kC, 190.0, 1.0);
    EXPECT_NEAR(item.entry.elevation, 90.0, 0.5);
    EXPECT_TRUE(rig.kf->ComputeAid(item, p, sat, 0.0, 0.0, 0.0, 210.0, 10.0));
    EXPECT_EQ(item.entry.travelTimeUncS, 0.001);
}
