// The satellite-position service: cached GPS positions against the generator's truth, the
// cache's build, advance and rebuild rules, the almanac fallback when the cache is full, the
// unhealthy hold-off, satellite ids and the azimuth and elevation geometry.
#include <gtest/gtest.h>

#include <array>

#include <cmath>

#include "TpPeRangeAidGen.h"
#include "TpPeSatPos.h"
#include "TpUtlSlogCodec.h"
#include "AlmMgr.h"
#include "FakeLogSink.h"
#include "asst_fixture.h"
#include "tppe_kfrti.h"

namespace {

using asst_test::Scenario;

TpUtlSet Mask(std::initializer_list<uint32_t> bits)
{
    TpUtlSet m;
    for (uint32_t b : bits)
        m.Set(b);
    return m;
}

// The cache interpolates a quadratic through points 30 s apart: its position error grows with
// the orbit's third derivative, about 0.15 m; the clock follows a line.
TEST(TpPeSatPosTest, CachedPositionsFollowTruthOverMinutes)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 150 --interval 5 --seed 31 --receiver "
                       "line:40.4,-3.7,650,20,5,0"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    TpPeSatPos& sp = s.E().satPos;
    const TpUtlSet mask = Mask({TP_SATPOS_SRC_EPH});
    double worst = 0, worstVel = 0, worstClk = 0;
    for (const auto& t : s.Data().sats) {
        // The service works at whole milliseconds: move the truth there along its velocity.
        const double lms = s.LmsOf(t.week, t.tow);
        const uint32_t at = static_cast<uint32_t>(std::lround(lms));
        const double dt = (at - lms) / 1000.0;
        s.SetNow(s.Data().epochs[static_cast<size_t>(t.k)].lms); // the epoch being solved
        const double zero = 0.0;
        TpSatPos p;
        ASSERT_EQ(sp.GetSatPosBySvId(static_cast<uint16_t>(t.prn), at, &zero, mask, &p, true), 1)
            << t.prn;
        const std::array<double, 3> truth
            = {t.pos[0] + t.vel[0] * dt, t.pos[1] + t.vel[1] * dt, t.pos[2] + t.vel[2] * dt};
        worst = std::max(worst, asst_test::Dist(p, truth));
        worstVel = std::max({worstVel, std::fabs(p.vx - t.vel[0]), std::fabs(p.vy - t.vel[1]),
            std::fabs(p.vz - t.vel[2])});
        worstClk = std::max(
            worstClk, std::fabs(p.clkBias - (t.clockBias + t.clockDrift * dt)) * 299792458.0);
        EXPECT_NEAR(p.clkDrift, t.clockDrift, 1e-13);
        EXPECT_EQ(p.sourceKind, TP_EPH_SRC_ASSIST);
    }
    RecordProperty("worst_position_m", std::to_string(worst));
    EXPECT_LT(worst, 0.2);
    EXPECT_LT(worstVel, 0.05);
    EXPECT_LT(worstClk, 0.01);
}

TEST(TpPeSatPosTest, TransitTimeRotatesIntoTheFrameOfReception)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 32"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    const uint16_t id = static_cast<uint16_t>(s.Data().ephs[0].prn);
    const uint32_t at = s.Data().epochs[0].lms;
    const TpUtlSet mask = Mask({TP_SATPOS_SRC_EPH});
    const double zero = 0.0, tau = 0.075;
    TpSatPos a, b;
    ASSERT_EQ(s.E().satPos.GetSatPosBySvId(id, at, &zero, mask, &a, false), 1);
    ASSERT_EQ(s.E().satPos.GetSatPosBySvId(id, at, &tau, mask, &b, false), 1);
    const double w = 7.2921151467e-5 * tau;
    EXPECT_NEAR(b.x, a.x + w * a.y, 1e-6);
    EXPECT_NEAR(b.y, a.y - w * b.x, 1e-6);
    EXPECT_EQ(b.z, a.z);
    EXPECT_EQ(a.vx, 0.0); // no velocity asked
}

TEST(TpPeSatPosTest, CacheEntriesMoveForwardAndRebuild)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 33"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    TpPeSatPos& sp = s.E().satPos;
    const uint16_t id = static_cast<uint16_t>(s.Data().ephs[0].prn);
    const uint32_t t0 = s.Data().epochs[0].lms;
    const TpUtlSet mask = Mask({TP_SATPOS_SRC_EPH});
    const double zero = 0.0;
    TpSatPos p;
    ASSERT_EQ(sp.GetSatPosBySvId(id, t0, &zero, mask, &p, true), 1);
    const TpPeSatPosCacheEntry* e = sp.CacheEntryOf(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tref, t0 + 30000u); // built with the query at its oldest point

    // At tref the middle point comes back as it is.
    const TpPeSatPosCacheEntry before = *e;
    ASSERT_EQ(sp.GetSatPosBySvId(id, before.tref, &zero, mask, &p, false), 1);
    EXPECT_DOUBLE_EQ(p.x, before.x.value + before.x.first);
    EXPECT_DOUBLE_EQ(p.clkBias, before.clk.value + before.clk.first);

    struct Step {
        const char* name;
        int32_t fromTref; // query time relative to the entry's current tref, ms
        int32_t newTref;  // the entry's tref afterwards, relative to the old tref
        bool near;        // within 30 s of the entry's tref afterwards
    };
    const Step steps[] = {
        {"20 s ahead moves one step", 20000, 30000, true},
        {"35 s behind stays", -35000, 0, false},
        {"35.001 s behind rebuilds from the query", -35001, -35001 + 30000, true},
        {"30.001 s ahead rebuilds", 30001, 30001 + 30000, true},
    };
    for (const auto& st : steps) {
        const uint32_t tref = sp.CacheEntryOf(id)->tref;
        const uint32_t q = tref + static_cast<uint32_t>(st.fromTref);
        ASSERT_EQ(sp.GetSatPosBySvId(id, q, &zero, mask, &p, false), 1) << st.name;
        EXPECT_EQ(sp.CacheEntryOf(id)->tref, tref + static_cast<uint32_t>(st.newTref)) << st.name;
        EXPECT_EQ(sp.HasCachedPos(id, q), st.near) << st.name;
    }
    sp.DropCachedPos(id);
    EXPECT_EQ(sp.CacheEntryOf(id), nullptr);
    EXPECT_FALSE(sp.HasCachedPos(id, t0));
}

class FixedAlmanac : public TpPeAlmSource {
public:
    int GetSatPos(int32_t gnss, uint8_t sv, uint32_t, TpSatPos* out) override
    {
        ++calls;
        out->Init();
        out->x = 1000.0 * gnss + sv;
        return 1;
    }
    int calls = 0;
};

TEST(TpPeSatPosTest, FullCacheFallsBackToTheAlmanac)
{
    // 32 GPS and 5 QZSS satellites all carry (copies of) usable ephemerides: 37 for 36 slots.
    PublishedLog log;
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 34"));
    TpAsstEph a = Scenario::AsstOf(s.Data().ephs[0]);
    for (int i = 0; i < 32; ++i) {
        a.words[0] = i;
        ASSERT_EQ(s.E().asst.GpsEph().SetAsstEph(a, TP_EPH_SRC_ASSIST), 1);
    }
    for (int i = 0; i < 5; ++i) {
        a.words[0] = i;
        ASSERT_EQ(s.E().asst.QzssEph().SetAsstEph(a, TP_EPH_SRC_ASSIST), 1);
    }
    FixedAlmanac alm;
    s.E().asst.SetAlmSource(&alm);
    TpPeSatPos& sp = s.E().satPos;
    const uint32_t t = s.Data().epochs[0].lms;
    const double zero = 0.0;
    TpSatPos p;
    for (uint16_t id = 1; id <= 32; ++id)
        ASSERT_EQ(sp.GetSatPosBySvId(id, t, &zero, Mask({TP_SATPOS_SRC_EPH}), &p, false), 1);
    for (uint16_t id = 66; id <= 69; ++id)
        ASSERT_EQ(sp.GetSatPosBySvId(id, t, &zero, Mask({TP_SATPOS_SRC_EPH}), &p, false), 1);
    EXPECT_EQ(sp.GetSatPosBySvId(70, t, &zero, Mask({TP_SATPOS_SRC_EPH}), &p, false), 0);
    EXPECT_EQ(alm.calls, 0);
    ASSERT_EQ(
        sp.GetSatPosBySvId(70, t, &zero, Mask({TP_SATPOS_SRC_EPH, TP_SATPOS_SRC_ALM}), &p, false),
        1);
    EXPECT_EQ(p.x, 3005.0);
    EXPECT_EQ(alm.calls, 1);
    // The almanac position is logged with the query's GPS time as its calendar parts.
    const std::string text = log.sink.Joined();
    const size_t at = text.find("m_pAlmMgr->GetSatPos(70): utc=[");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find(", x=[3005,0,0], v=[0,0,0], dt=0, dt.=0\n", at), std::string::npos);
    // Entries 2 minutes stale make room for a newcomer.
    EXPECT_EQ(sp.GetSatPosBySvId(1, t + 120001u, &zero, Mask({TP_SATPOS_SRC_EPH}), &p, false), 1);
    EXPECT_EQ(sp.GetSatPosBySvId(70, t + 120001u, &zero, Mask({TP_SATPOS_SRC_EPH}), &p, false), 1);
}

TEST(TpPeSatPosTest, UnhealthySatelliteIsHeldOffForAnHour)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 35 --toe-offset=-1800 --fault unhealthy:1"));
    // A healthy assistance ephemeris of satellite 1, and its broadcast subframe 1 saying 0x3F.
    TpAsstEph a;
    for (const auto& e : s.Data().ephs) {
        if (e.prn == 1)
            a = Scenario::AsstOf(e);
    }
    a.words[5] = 0;
    ASSERT_EQ(s.E().asst.SetAsstEph(a), 1);
    TpPeSubFrmMeas frame[3];
    ASSERT_TRUE(s.FrameOf(1, frame));
    const uint32_t t0 = s.Data().epochs[0].lms;
    s.SetNow(t0);
    s.E().asst.SetSubFrame(frame[0]);
    s.E().asst.SetSubFrame(frame[0]); // twice bad: confirmed unhealthy
    EXPECT_TRUE(s.E().satPos.IsSatUnhealthy(1));
    const double zero = 0.0;
    TpSatPos p;
    const TpUtlSet mask = Mask({TP_SATPOS_SRC_EPH});
    s.SetNow(t0 + 59u * 60000u);
    EXPECT_EQ(s.E().satPos.GetSatPosBySvId(1, t0 + 59u * 60000u, &zero, mask, &p, false), 0);
    s.SetNow(t0 + 61u * 60000u);
    EXPECT_FALSE(s.E().satPos.IsSatUnhealthy(1));
    EXPECT_EQ(s.E().satPos.GetSatPosBySvId(1, t0 + 61u * 60000u, &zero, mask, &p, false), 1);
}

TEST(TpPeSatPosTest, SatelliteIds)
{
    struct Id {
        uint16_t svId;
        int32_t gnss;
        uint8_t number;
    };
    TpSetGlnsSlotOfChannel(-7, 5);
    const Id ids[] = {
        {1, TP_GNSS_GPS, 1},
        {32, TP_GNSS_GPS, 32},
        {33, TP_GNSS_SBAS, 1},
        {51, TP_GNSS_SBAS, 19},
        {52, TP_GNSS_GLNS, 5},
        {66, TP_GNSS_QZSS, 1},
        {70, TP_GNSS_QZSS, 5},
    };
    for (const auto& i : ids) {
        int32_t g = -1;
        uint8_t n = 0;
        EXPECT_TRUE(TpSvIdToGnss(i.svId, &g, &n)) << i.svId;
        EXPECT_EQ(g, i.gnss) << i.svId;
        EXPECT_EQ(n, i.number) << i.svId;
        EXPECT_EQ(TpGnssToSvId(i.gnss, i.number), i.svId);
    }
    int32_t g = -1;
    uint8_t n = 9;
    EXPECT_FALSE(TpSvIdToGnss(53, &g, &n)); // a channel with no slot
    EXPECT_EQ(g, TP_GNSS_GLNS);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(TpSvIdToGnss(0, &g, &n));
    EXPECT_FALSE(TpSvIdToGnss(71, &g, &n));
    EXPECT_EQ(TpGnssToSvId(TP_GNSS_GLNS, 6), 0);
    EXPECT_EQ(TpGnssToSvId(TP_GNSS_QZSS, 6), 0);
    TpSetGlnsSlotOfChannel(-7, 0);
    EXPECT_STREQ(TpGnssText(2), "GLNS");
    EXPECT_STREQ(TpGnssText(4), "TP_GNSS_unknown");
}

TEST(TpPeSatPosTest, AzimuthAndElevation)
{
    TpPeTimeManager time(nullptr, 0);
    TpPeAsstMgr asst(&time);
    TpPeSatPos sp(&asst);
    // User on the equator at longitude 0: east is +y, north is +z, up is +x.
    const double user[3] = {6378137.0, 0.0, 0.0};
    const double lla[3] = {0.0, 0.0, 0.0};
    struct Look {
        double sat[3];
        double az, el;
    };
    const Look looks[] = {
        {{6378137.0 + 20e6, 0, 0}, -1, 90.0},
        {{6378137.0, 0, 20e6}, 0.0, 0.0},
        {{6378137.0, 20e6, 0}, 90.0, 0.0},
        {{6378137.0, -20e6, 0}, 270.0, 0.0},
        {{6378137.0 + 20e6, -20e6, 0}, 270.0, 45.0},
    };
    for (const auto& l : looks) {
        double az = -5, el = -5, ned[3];
        const double range = sp.GetRangeAzEl(l.sat, user, lla, nullptr, ned, &az, &el, nullptr);
        EXPECT_NEAR(range,
            std::sqrt((l.sat[0] - user[0]) * (l.sat[0] - user[0]) + l.sat[1] * l.sat[1]
                + l.sat[2] * l.sat[2]),
            1e-6);
        EXPECT_NEAR(el, l.el, 1e-9);
        if (l.az >= 0) {
            EXPECT_NEAR(az, l.az, 1e-9);
        }
        EXPECT_GE(az, 0.0);
        EXPECT_LT(az, 360.0);
    }
}

// Two GLONASS slots on one channel (7 and 15, antipodal in one plane, channel -7 = engine id
// 52) in the almanac, and the circular orbit they fly computed here.
struct GlonassPair {
    static constexpr uint32_t kLms = 1000;
    static constexpr double kA = 25508560.0, kI = 64.8 * M_PI / 180.0, kNode = 0.5;
    static constexpr double kToa = 345600.0;
    const uint8_t slots[2] = {7, 15};
    const double m0[2] = {0.3, 0.3 + M_PI};
    asst_test::Engine e;

    GlonassPair()
    {
        e.time.InitializeWithGpsTime(kLms, 2449, static_cast<uint32_t>(kToa * 1000.0), 10);
        for (int j = 0; j < 2; ++j) {
            TpUtlSlogCodec r;
            r.StartRecord(AlmMgr::kNvType, AlmMgr::kNvVersion);
            r.PutU8(TP_GNSS_GLNS);
            r.PutS16(slots[j]);
            r.PutS16(0); // healthy
            r.PutDouble(0.0);
            r.PutU32(static_cast<uint32_t>(kToa));
            for (double v : {kI, 0.0, std::sqrt(kA), kNode, 0.0, m0[j], 0.0, 0.0})
                r.PutDouble(v);
            r.PutU16(2449 % 256);
            r.PutU32(AlmMgr::kSrcNavMsg);
            r.PutS8(-7);
            e.asst.Alm().Deserialize(r, 0);
        }
    }

    // Slot j's position at the almanac's reference time (now), earth-fixed.
    std::array<double, 3> Truth(int j) const
    {
        const double node = kNode - 7.292115e-5 * kToa;
        const double u = m0[j];
        return {kA * (std::cos(u) * std::cos(node) - std::sin(u) * std::cos(kI) * std::sin(node)),
            kA * (std::cos(u) * std::sin(node) + std::sin(u) * std::cos(kI) * std::cos(node)),
            kA * std::sin(u) * std::sin(kI)};
    }

    // The assisted position on the ground right below slot j.
    void StandUnder(int j)
    {
        const auto sat = Truth(j);
        const double r = std::sqrt(sat[0] * sat[0] + sat[1] * sat[1] + sat[2] * sat[2]);
        TpPeAsstPosRecord under;
        under.lat = std::asin(sat[2] / r) * 180.0 / M_PI;
        under.lon = std::atan2(sat[1], sat[0]) * 180.0 / M_PI;
        e.asst.AsstPos().SetAsstPos(under, TpPeAsstPosMgr::FROM_AGPS);
    }
};

// The channel stands for the slot overhead at the assisted position.
TEST(TpPeSatPosTest, GlonassChannelIsTheSlotHigherInTheSky)
{
    GlonassPair g;
    // Without an assisted position the two cannot be told apart.
    EXPECT_EQ(g.e.satPos.GetGlonassSlot(52, g.kLms), 0);
    TpUtlSet alm;
    alm.Set(TP_SATPOS_SRC_ALM);
    const double zero = 0.0;
    TpSatPos p;
    EXPECT_EQ(g.e.satPos.GetSatPosBySvId(52, g.kLms, &zero, alm, &p, false), 0);

    for (int j = 0; j < 2; ++j) {
        g.StandUnder(j);
        EXPECT_EQ(g.e.satPos.GetGlonassSlot(52, g.kLms), g.slots[j]) << j;
        EXPECT_EQ(g.e.satPos.GetGlonassSlot(53, g.kLms), 0); // a channel no almanac carries
        ASSERT_EQ(g.e.satPos.GetSatPosBySvId(52, g.kLms, &zero, alm, &p, false), 1) << j;
        const auto sat = g.Truth(j);
        EXPECT_NEAR(p.x, sat[0], 1.0);
        EXPECT_NEAR(p.y, sat[1], 1.0);
        EXPECT_NEAR(p.z, sat[2], 1.0);
    }
}

// A satellite found with a large residual, by engine id, lands on the health record of its
// constellation and number; a GLONASS channel on the slot it carries. Linked to RTI the
// satellite waits for RTI data, unlinked (settings bit 18) it is held out.
TEST(TpPeSatPosTest, DetectedSatellitesReachTheirHealthRecords)
{
    struct Case {
        const char* name;
        uint16_t svId;
        bool under15; // assisted position below slot 15 (else below slot 7)
        int32_t gnss;
        int32_t number; // 0: nothing recorded
    };
    const Case cases[] = {
        {"GPS is never held", 5, false, 0, 0},
        {"SBAS PRN 127", 40, false, 1, 8},
        {"QZSS 2", 67, false, 3, 2},
        {"channel -7 over slot 7", 52, false, 2, 7},
        {"channel -7 over slot 15", 52, true, 2, 15},
        {"channel without almanac", 60, false, 2, 0},
    };
    for (uint32_t word : {0u, TpPeSvhm::kNoRtiLinkBit}) {
        for (const auto& c : cases) {
            GlonassPair g;
            g.StandUnder(c.under15 ? 1 : 0);
            TpPeSvhm svhm(nullptr, 0);
            TpPeRtiMgr rti(&svhm, nullptr);
            svhm.SetRti(&rti);
            svhm.SetSettingsWord(word);
            svhm.SetSatPos(&g.e.satPos);
            rti.SetRti(TpPeRtiData(), 0); // no request pending
            svhm.OnDetectedSvId(c.svId, g.kLms);
            const bool linked = word == 0;
            int held = 0;
            for (int32_t gnss = 0; gnss < 4; ++gnss)
                for (int32_t n = 1; n <= 32; ++n)
                    if (TpPeSvhm::Index(gnss, n) >= 0 && svhm.State(gnss, n) != TP_SVHM_USABLE) {
                        ++held;
                        EXPECT_EQ(gnss, c.gnss) << c.name;
                        EXPECT_EQ(n, c.number) << c.name;
                        EXPECT_EQ(svhm.State(gnss, n),
                            linked ? TP_SVHM_SUSPECT_WAIT_RTI : TP_SVHM_SUSPECT_HOLD)
                            << c.name;
                    }
            EXPECT_EQ(held, c.number != 0 ? 1 : 0) << c.name << " linked " << linked;
            // Only a linked monitor asks for RTI data at once.
            EXPECT_EQ(rti.IsRequestNeeded(), linked && c.number != 0) << c.name;
        }
    }
}

// The range aid generator sees a GLONASS channel through the slots it may carry: in view when
// one of them is, at the higher of their elevations, and aided from that slot's almanac.
TEST(TpPeSatPosTest, GlonassChannelAidedFromTheAlmanacSlotInView)
{
    GlonassPair g;
    TpPeRangeAidGen gen(&g.e.time, &g.e.satPos, &g.e.asst);
    TpUtlSet alm;
    alm.Set(TP_SATPOS_SRC_ALM);
    // On the orbit's pole (the plane's normal) both slots are below the horizon.
    TpPeAsstPosRecord pole;
    const double node = GlonassPair::kNode - 7.292115e-5 * GlonassPair::kToa;
    const std::array<double, 3> normal = {std::sin(node) * std::sin(GlonassPair::kI),
        -std::cos(node) * std::sin(GlonassPair::kI), std::cos(GlonassPair::kI)};
    pole.lat = std::asin(normal[2]) * 180.0 / M_PI;
    pole.lon = std::atan2(normal[1], normal[0]) * 180.0 / M_PI;
    g.e.asst.AsstPos().SetAsstPos(pole, TpPeAsstPosMgr::FROM_AGPS);
    EXPECT_FALSE(gen.IsSvVisible(52, g.kLms, alm));
    EXPECT_LT(gen.GetSvElevation(52, g.kLms, alm), 0);
    for (int j = 0; j < 2; ++j) {
        g.StandUnder(j);
        EXPECT_TRUE(gen.IsSvVisible(52, g.kLms, alm)) << j;
        EXPECT_GT(gen.GetSvElevation(52, g.kLms, alm), 60) << j;
        EXPECT_FALSE(gen.IsSvVisible(53, g.kLms, alm)); // no almanac for that channel
        EXPECT_EQ(gen.GetSvElevation(53, g.kLms, alm), -90);
    }
    TpUtlSet hint;
    ASSERT_TRUE(gen.Recompute(g.kLms, &hint));
    const TpMeSatAid* aid = gen.GetSvAid(52);
    ASSERT_NE(aid, nullptr);
    EXPECT_EQ(aid->source, 4u);
    EXPECT_GT(aid->elevation, 60);
}

} // namespace
