// Satellite health monitor and real-time integrity holder: the state table (decoded health,
// large residuals with and without the RTI link, RTI data), the hold schedule worked out by
// hand, the NV record through the compact-log codec, the request pacing, and the filter keeping
// an RTI-flagged or broadcast-unhealthy satellite out of its fixes on a generated scenario.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TpMeAidRecords.h"
#include "TpMeas.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeMsmtMgr.h"
#include "TpPeNavEngine.h"
#include "TpPeOscModel.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"
#include "navscen.h"
#include "tppe_kf.h"
#include "tppe_kfrti.h"
#include "zjx/testing/scratch_dir.h"

namespace {

constexpr uint32_t kNoRtiLink = 1u << 18;

class Lines : public TpUtlSlogOutput {
public:
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        pending_.append(reinterpret_cast<const char*>(bytes), length);
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (TpUtlSlogCodec* r = decoder_.DecodeLine(line.c_str(), ++count_))
                records.push_back(*r);
        }
    }
    std::vector<TpUtlSlogCodec> records;

private:
    std::string pending_;
    TpUtlSlogDecoder decoder_;
    int count_ = 0;
};

TpPeRtiData Rti(int gnss, uint32_t covered, uint32_t bad)
{
    TpPeRtiData d;
    d.covered[gnss] = covered;
    d.bad[gnss] = bad;
    return d;
}

TEST(SvHealth, StateTable)
{
    struct Step {
        int kind; // 0 decoded healthy, 1 decoded unhealthy, 2 detected, 3 RTI good, 4 RTI bad
        uint32_t expect;
    };
    struct Case {
        const char* name;
        bool rtiLinked;
        int gnss, number;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"navigation data", true, 0, 5, {{1, 2}, {3, 2}, {0, 0}}},
        {"RTI overrides and clears", true, 0, 9, {{1, 2}, {4, 1}, {0, 1}, {3, 0}}},
        {"GPS never held on a residual", false, 0, 3, {{2, 0}}},
        {"residual waits for RTI", true, 1, 4, {{2, 3}, {1, 3}, {3, 0}}},
        {"residual on hold", false, 2, 7, {{2, 4}, {3, 4}, {4, 1}, {3, 0}}},
        {"QZSS", true, 3, 2, {{1, 2}, {2, 2}, {0, 0}, {2, 3}}},
    };
    for (const Case& c : cases) {
        TpPeSvhm h(nullptr, c.rtiLinked ? 0u : kNoRtiLink);
        TpPeRtiMgr rti(&h, nullptr);
        h.SetRti(&rti);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const uint32_t bit = 1u << (c.number - 1);
            switch (c.steps[i].kind) {
            case 0:
                h.OnDecodedHealth(true, c.gnss, c.number);
                break;
            case 1:
                h.OnDecodedHealth(false, c.gnss, c.number);
                break;
            case 2:
                h.OnDetected(c.gnss, c.number);
                break;
            case 3:
                h.ApplyRti(Rti(c.gnss, bit, 0));
                break;
            default:
                h.ApplyRti(Rti(c.gnss, bit, bit));
                break;
            }
            EXPECT_EQ(h.State(c.gnss, c.number), c.steps[i].expect) << c.name << " step " << i;
            EXPECT_EQ(h.IsHealthy(c.gnss, c.number), c.steps[i].expect == 0) << c.name;
        }
    }
    // No index: out of range numbers and constellations.
    EXPECT_EQ(TpPeSvhm::Index(1, 20), -1);
    EXPECT_EQ(TpPeSvhm::Index(4, 1), -1);
    EXPECT_EQ(TpPeSvhm::Index(2, 24), 74);
    TpPeSvhm h(nullptr, 0);
    EXPECT_FALSE(h.IsHealthy(0, 33));
}

TEST(SvHealth, HoldsEndInTheOrderTheyBegan)
{
    // GLONASS slot 3 at 0 s and slot 7 at 1000 s: their holds end at 10800 s and 11800 s.
    TpPeSvhm h(nullptr, kNoRtiLink);
    const uint32_t t0 = 50000;
    h.Tick(t0);
    h.OnDetected(2, 3);
    h.Tick(t0 + 1000000);
    h.OnDetected(2, 7);
    EXPECT_EQ(h.Countdown(), 9800u);
    EXPECT_EQ(h.HoldCounter(TpPeSvhm::Index(2, 7)), 1000u);
    h.Tick(t0 + 10799000);
    EXPECT_EQ(h.State(2, 3), TP_SVHM_SUSPECT_HOLD);
    h.Tick(t0 + 10800000);
    EXPECT_EQ(h.State(2, 3), TP_SVHM_NAV_UNHEALTHY);
    EXPECT_EQ(h.State(2, 7), TP_SVHM_SUSPECT_HOLD);
    h.Tick(t0 + 11799999);
    EXPECT_EQ(h.State(2, 7), TP_SVHM_SUSPECT_HOLD);
    h.Tick(t0 + 11800000);
    EXPECT_EQ(h.State(2, 7), TP_SVHM_NAV_UNHEALTHY);
    EXPECT_EQ(h.Countdown(), 0u);
    // Decoded healthy data bring both back.
    h.OnDecodedHealth(true, 2, 3);
    EXPECT_TRUE(h.IsHealthy(2, 3));
    // An earlier chip time than the last tick changes nothing.
    h.OnDetected(1, 1);
    h.Tick(t0);
    EXPECT_EQ(h.Countdown(), 10800u);
}

TEST(SvHealth, NvRecordRoundTripAndRestore)
{
    TpPeSvhm h(nullptr, kNoRtiLink);
    h.Tick(1000);
    h.OnDetected(1, 5);                     // SBAS on hold, countdown 10800
    h.ApplyRti(Rti(0, 1u << 11, 1u << 11)); // GPS 12 bad by RTI, RTI age 0
    h.Tick(1000 + 5800000);                 // countdown 5000
    ASSERT_EQ(h.Countdown(), 5000u);
    Lines lines;
    h.Serialize(&lines);
    ASSERT_EQ(lines.records.size(), 1u);
    const TpUtlSlogCodec rec = lines.records[0];
    EXPECT_EQ(rec.Type(), 53u);
    EXPECT_EQ(rec.SubType(), 1u);
    EXPECT_EQ(rec.Length(), 1 + 1 + 29 * 4 + 4 + 4);

    struct Case {
        const char* name;
        uint32_t elapsed;
        uint32_t countdown;
        uint32_t age;
    };
    // 20000 s later the hold ends at the next tick; 100 s later it runs on.
    const Case cases[] = {{"long off", 20000, 1, 25800}, {"short off", 100, 4900, 5900},
        {"unknown", 0xFFFFFFFFu, 1, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        TpPeSvhm back(nullptr, 0);
        TpPeRtiMgr rti(&back, nullptr);
        back.SetRti(&rti);
        TpUtlSlogCodec r = rec;
        ASSERT_EQ(back.Deserialize(r, c.elapsed), 1) << c.name;
        EXPECT_EQ(back.Countdown(), c.countdown) << c.name;
        EXPECT_EQ(back.RtiAge(), c.age) << c.name;
        EXPECT_EQ(back.State(0, 12), TP_SVHM_RTI_BAD) << c.name;
        EXPECT_EQ(back.State(1, 5), TP_SVHM_SUSPECT_HOLD) << c.name;
        // RTI-linked: an old RTI record asks for fresh data.
        EXPECT_EQ(rti.IsRequestNeeded(), c.age > 300) << c.name;
        // Only once after a start.
        TpUtlSlogCodec again = rec;
        EXPECT_EQ(back.Deserialize(again, c.elapsed), 0) << c.name;
        if (c.countdown == 1) {
            back.Tick(1000);
            EXPECT_EQ(back.State(1, 5), TP_SVHM_NAV_UNHEALTHY) << c.name;
        }
    }
    // Another record type is refused and leaves every satellite usable.
    TpUtlSlogCodec other;
    other.StartRecord(33, 1);
    TpPeSvhm fresh(nullptr, 0);
    EXPECT_EQ(fresh.Deserialize(other, 0), 0);
    EXPECT_TRUE(fresh.IsHealthy(0, 12));
}

TEST(SvHealth, RtiRequestsArePaced)
{
    TpPeSvhm h(nullptr, 0);
    TpPeRtiMgr rti(&h, nullptr);
    h.SetRti(&rti);
    rti.RequestRti(1000); // the first step asks
    EXPECT_EQ(rti.Requests(), 1u);
    rti.RequestRti(10999); // within 10 s: no
    EXPECT_EQ(rti.Requests(), 1u);
    rti.RequestRti(11000); // the platform did not answer: again after 10 s
    EXPECT_EQ(rti.Requests(), 2u);
    rti.SetRti(Rti(0, 0xFFFFFFFFu, 0), 12000);
    EXPECT_EQ(h.RtiAge(), 0u);
    h.OnDetected(0, 4); // GPS detection: no request forced
    rti.RequestRti(50000);
    EXPECT_EQ(rti.Requests(), 2u);
    // A suspect SBAS satellite forces a request, but not before 300 s after the last data.
    h.OnDetected(1, 2);
    EXPECT_TRUE(rti.IsRequestNeeded());
    rti.RequestRti(311999);
    EXPECT_EQ(rti.Requests(), 2u);
    rti.RequestRti(312000);
    EXPECT_EQ(rti.Requests(), 3u);
    // The ticks ran along: 39 + 261 + 1 whole seconds since the data.
    EXPECT_EQ(h.RtiAge(), 301u);
    // A restore without a known age asks at once.
    TpPeRtiMgr restored(&h, nullptr);
    restored.Restore(0xFFFFFFFFu);
    EXPECT_TRUE(restored.IsRequestNeeded());
    restored.Restore(0);
    EXPECT_TRUE(restored.IsRequestNeeded());
    TpPeRtiMgr young(&h, nullptr);
    young.Restore(200);
    EXPECT_FALSE(young.IsRequestNeeded());
}

// The screening's suspects: a range off by more than 400 m puts an SBAS or QZSS satellite on
// suspicion (RTI-linked: waiting for RTI data, which is then asked for); GPS satellites and
// smaller residuals leave the states alone.
TEST(SvHealth, ScreeningSuspectsReachTheMonitor)
{
    TpPeTimeManager time(nullptr, 0);
    TpPeKF kf(&time, nullptr);
    TpPeSvhm h(nullptr, 0);
    TpPeRtiMgr rti(&h, nullptr);
    h.SetRti(&rti);
    kf.SetHealthMonitor(&h);
    rti.SetRti(TpPeRtiData(), 1000); // fresh data: no request needed
    kf.OnSuspectDetected(40, 300.0); // SBAS 8, residual too small
    EXPECT_EQ(h.State(1, 8), TP_SVHM_USABLE);
    EXPECT_FALSE(rti.IsRequestNeeded());
    kf.OnSuspectDetected(40, 401.0);
    EXPECT_EQ(h.State(1, 8), TP_SVHM_SUSPECT_WAIT_RTI);
    EXPECT_TRUE(rti.IsRequestNeeded());
    kf.OnSuspectDetected(67, 900.0); // QZSS 2
    EXPECT_EQ(h.State(3, 2), TP_SVHM_SUSPECT_WAIT_RTI);
    kf.OnSuspectDetected(12, 5000.0); // GPS: never on suspicion
    EXPECT_EQ(h.State(0, 12), TP_SVHM_USABLE);
}

// The filter on a generated scenario with the health monitor: a satellite flagged bad by RTI,
// and one whose broadcast ephemeris says unhealthy (through the engine's ephemeris manager),
// never enter a fix, and the fixes stay on the truth.
TEST(SvHealth, FilterKeepsFlaggedSatellitesOut)
{
    // A satellite in view is published unhealthy (the sky does not depend on the fault).
    // The broadcast ionosphere is in the data (its model arrives with the subframes), and a
    // troposphere is put in below (the filter removes one; the generator adds none).
    const std::string options = "--duration 40 --tow 346230 --iono --seed 19";
    int unhealthy = 0;
    {
        zjx::testing::ScratchDir probe;
        ASSERT_EQ(navscen::Generate(probe.path(), options + " > /dev/null"), 0);
        navscen::Scenario first;
        ASSERT_TRUE(navscen::Load(probe.path(), &first));
        unhealthy = first.epochs.front().sats.back().prn;
    }
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(),
                  options + " --fault unhealthy:" + std::to_string(unhealthy) + " > /dev/null"),
        0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    const auto& e0 = sc.epochs.front();
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
        static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(&time, &osc);
    TpPeNavEngine nav(&time);
    // The broadcast subframes: the decoded health reaches the monitor.
    for (const auto& f : sc.subframes) {
        TpMeGpsSubframeBlock b;
        b.svId = static_cast<uint16_t>(f.prn);
        b.subframe = static_cast<uint8_t>(f.sf);
        b.towS = static_cast<uint32_t>((f.sow + 6) % 604800);
        for (int i = 0; i < 10; ++i)
            b.words[i] = f.DataWord(i);
        nav.SetSubframe(b);
    }
    EXPECT_EQ(nav.Health().State(0, unhealthy), TP_SVHM_NAV_UNHEALTHY);
    // The first satellite in view is flagged by RTI.
    const int rtiBad = e0.sats.front().prn;
    ASSERT_NE(rtiBad, unhealthy);
    for (const auto& s : e0.sats)
        if (s.prn != unhealthy && s.prn != rtiBad) {
            EXPECT_TRUE(nav.Health().IsHealthy(0, s.prn)) << s.prn;
        }
    TpAsstRti r;
    r.words[0] = 0xFFFFFFFFu;
    r.words[4] = 1u << (rtiBad - 1);
    nav.SetRti(r);
    EXPECT_EQ(nav.Health().State(0, rtiBad), TP_SVHM_RTI_BAD);

    TpPeKF& kf = nav.Kf();
    int valid = 0;
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        const auto& e = sc.epochs[k];
        TpMeas m;
        m.Clear();
        m.timeLms = e.lms;
        int n = 0;
        for (const auto& s : e.sats) {
            if (n >= TpMeas::kMaxSv)
                break;
            TpMeasSv& v = m.sv[n++];
            v.Init(static_cast<uint16_t>(s.prn));
            v.flags.Set(TP_MEAS_CL);
            v.flags.Set(TP_MEAS_FL);
            v.ss = static_cast<float>(s.cn0 - 174.0);
            double el = 45.0;
            for (const auto& t : sc.sats)
                if (t.k == e.k && t.prn == s.prn)
                    el = t.el;
            const double se = std::sin(el * M_PI / 180.0);
            v.rstBias = s.txTow - 2.4 * 1.001 / std::sqrt(0.002001 + se * se) / 299792458.0;
            v.rstBiasErr = 2.0 / 299792458.0;
            v.dop = -s.rangeRate / 299792458.0;
            v.dopErr = 0.1 / 299792458.0;
            v.epochCount = e.lms / 1000u;
        }
        time.SetCurrentAsicLms(e.lms);
        msmt.CurrentDoppler(m, 24);
        kf.SetMsmt(nullptr, &msmt);
        const TpPeKfPosition& p = kf.GetPosition();
        EXPECT_FALSE(p.used.IsSet(static_cast<uint32_t>(unhealthy))) << "epoch " << k;
        EXPECT_FALSE(p.used.IsSet(static_cast<uint32_t>(rtiBad))) << "epoch " << k;
        if (p.valid == 0)
            continue;
        ++valid;
        TpLla truth;
        EXPECT_EQ(1, TpEcefToLla(TpEcef{sc.rx[k].pos[0], sc.rx[k].pos[1], sc.rx[k].pos[2]}, truth));
        TpNed d;
        TpGeoDelta(d, TpLla{p.lat, p.lon, p.hgt}, truth, true);
        // With two satellites out five remain (HDOP near 11): the troposphere put in differs
        // from the filter's model by well under a metre per range.
        EXPECT_LT(std::hypot(d.n, d.e), 1.0 * p.hdop) << "epoch " << k;
    }
    // Five ranges need the first-fix wait of the filter: fixes from the ninth epoch on.
    EXPECT_GE(valid, static_cast<int>(sc.epochs.size()) - 10);
}

} // namespace
