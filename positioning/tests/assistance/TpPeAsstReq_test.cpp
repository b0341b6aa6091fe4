// Working out the required assistance: the flags for time, navigation model and position, the
// ephemeris and almanac lists and the need masks, and the time texts of the "<tpAid>" log.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TpPeRqdAsst.h"
#include "asst_fixture.h"
#include "tppe_matrix.h"

namespace {

using asst_test::Scenario;

TpPeAsstPosRecord Here()
{
    TpPeAsstPosRecord p;
    p.lat = 48.1;
    p.lon = 11.5;
    p.hgt = 520;
    p.hAcc = 50;
    p.vAcc = 50;
    return p;
}

TEST(TpPeAsstReqTest, WithoutTimeEverythingIsNeeded)
{
    TpPeTimeManager time(nullptr, 0);
    TpPeAsstMgr asst(&time);
    TpPeRqdAsst r;
    asst.GetRequiredAsst(&r);
    EXPECT_EQ(r.flags, 0xFu);
    for (const auto& l : r.list)
        EXPECT_EQ(l.count, 0);
    EXPECT_EQ(r.hAcc, 99999999.9);
    EXPECT_EQ(r.needQzss, 7u);
}

TEST(TpPeAsstReqTest, NavigationModelFlagFollowsTheEphemerisCount)
{
    for (int loaded : {5, 6}) {
        Scenario s;
        ASSERT_TRUE(s.Make("--duration 1 --seed 81"));
        for (int i = 0; i < loaded; ++i)
            ASSERT_EQ(
                s.E().asst.SetAsstEph(Scenario::AsstOf(s.Data().ephs[static_cast<size_t>(i)])), 1);
        s.E().asst.AsstPos().SetAsstPos(Here(), TpPeAsstPosMgr::FROM_AGPS);
        TpPeRqdAsst r;
        s.E().asst.GetRequiredAsst(&r);
        EXPECT_EQ(r.list[0].count, loaded);
        EXPECT_EQ((r.flags & TP_RQD_NAV) != 0, loaded == 5) << loaded;
        EXPECT_EQ((r.flags & TP_RQD_POS) != 0, false);
        EXPECT_EQ((r.flags & TP_RQD_ANY) != 0, loaded == 5);
        EXPECT_EQ(r.week, s.Data().epochs[0].week);
        for (int i = 0; i < loaded; ++i) {
            const auto& e = s.Data().ephs[static_cast<size_t>(i)];
            EXPECT_EQ(r.iode[e.prn - 1], e.words[6] & 0xFF);
            EXPECT_EQ(r.needGps & (1u << (e.prn - 1)), 0u) << e.prn;
        }
    }
}

TEST(TpPeAsstReqTest, ExpiringEphemerisAndOldPosition)
{
    // toe 7168 s before now: 32 s of the 4 h fit interval left.
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --toe-offset=-7168 --seed 82"));
    ASSERT_EQ(s.LoadAsstEph(), static_cast<int>(s.Data().ephs.size()));
    const int32_t old = 3601;
    s.E().asst.AsstPos().SetAsstPos(Here(), TpPeAsstPosMgr::FROM_AGPS, nullptr, nullptr, &old);
    TpPeRqdAsst r;
    s.E().asst.GetRequiredAsst(&r);
    ASSERT_GT(r.list[0].count, 6);
    for (int i = 0; i < r.list[0].count; ++i) {
        EXPECT_EQ(r.list[0].entry[i].expiresS, 32);
        EXPECT_EQ(r.list[0].entry[i].ageS, 7168 + 7200);
    }
    EXPECT_NE(r.flags & TP_RQD_POS, 0u);
    EXPECT_NE(r.flags & TP_RQD_ANY, 0u);
    EXPECT_EQ(r.posAgeS, 3601);
    // Need bits: a satellite stays needed unless its almanac puts it below the horizon.
    double ecef[3];
    ASSERT_TRUE(s.E().asst.AsstPos().GetEcef(ecef));
    int below = 0;
    for (const auto& e : s.Data().ephs) {
        TpPeAlmEntry a;
        ASSERT_TRUE(s.E().asst.Alm().GetAlm(0, static_cast<uint8_t>(e.prn), &a, true));
        bool valid = false;
        const int32_t age = static_cast<int32_t>(s.E().asst.Alm().GetAlmAgeSec(a));
        const bool set = AlmMgr::ComputeRoughElevation(0, age, ecef, a, &valid) < 0;
        below += set;
        EXPECT_EQ((r.needGps & (1u << (e.prn - 1))) == 0, set) << e.prn;
    }
    EXPECT_GT(below, 5);
    int gpsAlm = 0;
    for (int i = 0; i < r.list[1].count; ++i)
        gpsAlm += r.list[1].entry[i].gnss == TP_GNSS_GPS;
    EXPECT_EQ(gpsAlm, static_cast<int>(s.Data().ephs.size()));
    // A position that is not a number gives elevation 0: the satellite stays needed.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double broken[3] = {nan, ecef[1], ecef[2]};
    TpPeAlmEntry a;
    ASSERT_TRUE(s.E().asst.Alm().GetAlm(0, static_cast<uint8_t>(s.Data().ephs[0].prn), &a, true));
    EXPECT_EQ(AlmMgr::ComputeRoughElevation(0, 100, broken, a, nullptr), 0);
}

// Flag P: a fresh assisted position counts only when it comes from the filter or from network
// assistance; a stored, invalid or filter-assisted one asks for a position.
TEST(TpPeAsstReqTest, PositionFlagFollowsThePositionSource)
{
    struct Case {
        TpPeAsstPosMgr::Source source;
        bool wanted;
    } cases[] = {
        {TpPeAsstPosMgr::FROM_NVRAM, true},
        {TpPeAsstPosMgr::FROM_KF, false},
        {TpPeAsstPosMgr::FROM_AGPS, false},
        {TpPeAsstPosMgr::KF_ASSIST, true},
    };
    for (const Case& c : cases) {
        Scenario s;
        ASSERT_TRUE(s.Make("--duration 1 --seed 83"));
        ASSERT_GE(s.LoadAsstEph(), 6);
        s.E().asst.AsstPos().SetAsstPos(Here(), c.source);
        TpPeRqdAsst r;
        s.E().asst.GetRequiredAsst(&r);
        EXPECT_EQ((r.flags & TP_RQD_POS) != 0, c.wanted) << c.source;
        EXPECT_EQ((r.flags & TP_RQD_ANY) != 0, c.wanted) << c.source;
        EXPECT_EQ(r.lat, 48.1) << c.source;
    }
}

// The oscillator model's offset and uncertainty, in whole ppb, and the extended-ephemeris (PQY)
// satellites while their data is valid.
TEST(TpPeAsstReqTest, OscillatorAndExtendedEphemerisEntries)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 84"));
    TpPeRqdAsst r;
    s.E().asst.GetRequiredAsst(&r);
    EXPECT_EQ(r.oscPpb, 0);
    EXPECT_EQ(r.oscUncPpb, 2000) << "an unknown offset carries the default uncertainty";
    s.E().asst.Osc().SetOscOff(-153.4e-9, 48.6e-9);
    int pqy = 0;
    for (const auto& e : s.Data().ephs) {
        TpAsstEph a = Scenario::AsstOf(e);
        a.words[1] = 1; // from the extended-ephemeris file
        pqy += s.E().asst.SetAsstEph(a);
    }
    ASSERT_GT(pqy, 3);
    s.E().asst.GetRequiredAsst(&r);
    EXPECT_EQ(r.oscPpb, -153);
    EXPECT_EQ(r.oscUncPpb, 49);
    EXPECT_EQ(r.list[2].count, 0) << "no PQY file validity: nothing listed";

    const uint32_t now = static_cast<uint32_t>(r.week) * 604800u + r.towMs / 1000u;
    s.E().asst.SetPqyValidity(TP_GNSS_GPS, now - 3600, now + 86400);
    s.E().asst.GetRequiredAsst(&r);
    ASSERT_GT(r.list[2].count, 3);
    EXPECT_EQ(r.list[2].source, 2);
    for (int i = 0; i < r.list[2].count; ++i) {
        const TpPeAidEntry& e = r.list[2].entry[i];
        EXPECT_EQ(e.gnss, TP_GNSS_GPS);
        EXPECT_EQ(e.expiresS, 86400);
        EXPECT_EQ(e.ageS, 3600);
        EXPECT_EQ(r.needGps & (1u << (e.sv - 1)), 0u) << int{e.sv};
    }
    // Past the end of the data nothing is listed.
    s.E().asst.SetPqyValidity(TP_GNSS_GPS, now - 7200, now);
    s.E().asst.GetRequiredAsst(&r);
    EXPECT_EQ(r.list[2].count, 0);
}

// Visibility of the constellations without a broadcast-ephemeris test of their own: a GLONASS
// channel by its slot's position (here an almanac source that places it), taken when the signal
// left the satellite, and an SBAS GEO of the built-in table by its longitude.
TEST(TpPeAsstReqTest, GlonassAndSbasVisibility)
{
    struct Sky : TpPeAlmSource {
        TpEcef user;
        bool overhead = true;
        uint32_t askedLms = 0;
        int GetSatPos(int32_t gnss, uint8_t sv, uint32_t lms, TpSatPos* out) override
        {
            if (gnss != TP_GNSS_GLNS || sv != 5)
                return 0;
            askedLms = lms;
            const double k = overhead ? 4.2 : -4.2;
            *out = TpSatPos();
            out->x = user.x * k;
            out->y = user.y * k;
            out->z = user.z * k;
            out->sourceKind = 4;
            return 1;
        }
    } sky;
    TpLlaToEcef(sky.user, TpLla{48.1, 11.5, 520.0});
    const double munich[3] = {sky.user.x, sky.user.y, sky.user.z};
    TpEcef us;
    TpLlaToEcef(us, TpLla{40.0, -100.0, 300.0});
    const double plains[3] = {us.x, us.y, us.z};

    asst_test::Engine e;
    e.asst.SetAlmSource(&sky);
    TpSetGlnsSlotOfChannel(1, 5);
    const uint16_t glonass = TpGnssToSvId(TP_GNSS_GLNS, 5);
    ASSERT_EQ(glonass, 60);
    EXPECT_EQ(e.asst.IsSvAboveHorizon(glonass, 100000, munich), 1);
    EXPECT_EQ(sky.askedLms, 100000u - 73u);
    sky.overhead = false;
    EXPECT_EQ(e.asst.IsSvAboveHorizon(glonass, 100000, munich), 0);
    TpSetGlnsSlotOfChannel(1, 0);
    sky.overhead = true;
    EXPECT_EQ(e.asst.IsSvAboveHorizon(glonass, 100000, munich), 0) << "a channel without a slot";

    // PRN 138 stands at 107.3 degrees west: in view over the plains, below Munich's horizon.
    EXPECT_EQ(e.asst.IsSvAboveHorizon(138 - 87, 100000, plains), 1);
    EXPECT_EQ(e.asst.IsSvAboveHorizon(138 - 87, 100000, munich), 0);
}

// SBAS almanac entries: the built-in GEOs, requested only when they rise above the horizon at
// the assisted position; their rough aids point at the GEO as geometry places it.
TEST(TpPeAsstReqTest, SbasAlmanacEntriesFollowTheGeosInView)
{
    // The default table: PRN and longitude (east positive).
    const struct {
        int prn;
        double lonEast;
    } geos[] = {{135, -133.0}, {138, -107.3}, {129, 140.0}, {137, 145.0}};
    struct Place {
        double lat, lon;
    } places[] = {{48.1, 11.5}, {40.0, -100.0}, {-33.9, 151.2}};
    for (const Place& at : places) {
        Scenario s;
        ASSERT_TRUE(s.Make("--duration 1 --seed 85"));
        TpPeAsstPosRecord here = Here();
        here.lat = at.lat;
        here.lon = at.lon;
        s.E().asst.AsstPos().SetAsstPos(here, TpPeAsstPosMgr::FROM_AGPS);
        TpPeRqdAsst r;
        s.E().asst.GetRequiredAsst(&r);
        TpEcef user;
        TpLlaToEcef(user, TpLla{at.lat, at.lon, here.hgt});
        int listed = 0;
        for (const auto& g : geos) {
            const uint8_t sv = static_cast<uint8_t>(g.prn - 119);
            bool found = false;
            for (int i = 0; i < r.list[1].count; ++i) {
                const TpPeAidEntry& e = r.list[1].entry[i];
                if (e.gnss == TP_GNSS_SBAS && e.sv == sv) {
                    found = true;
                    EXPECT_EQ(e.expiresS, 15778463);
                    EXPECT_EQ(e.ageS, 604800);
                }
            }
            EXPECT_TRUE(found) << g.prn;
            listed += found;
            // Truth: the GEO on the equator at 42164 km, seen from the user.
            const double lon = g.lonEast * M_PI / 180.0;
            const double d[3] = {
                42164000.0 * std::cos(lon) - user.x, 42164000.0 * std::sin(lon) - user.y, -user.z};
            const double la = at.lat * M_PI / 180.0, lo = at.lon * M_PI / 180.0;
            const double up[3]
                = {std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
            const double east[3] = {-std::sin(lo), std::cos(lo), 0.0};
            const double north[3]
                = {-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
            auto dot = [&](const double* v) { return d[0] * v[0] + d[1] * v[1] + d[2] * v[2]; };
            const double rho = std::sqrt(dot(d));
            const double el = std::asin(dot(up) / rho) * 180.0 / M_PI;
            double az = std::atan2(dot(east), dot(north)) * 180.0 / M_PI;
            if (az < 0.0)
                az += 360.0;
            const bool needed = (r.needSbas & (1u << (g.prn - 120))) != 0;
            EXPECT_EQ(needed, el >= 0.0) << g.prn << " at " << at.lat << "," << at.lon;
            const TpMeSatAid* aid = nullptr;
            for (const TpMeSatAid& a : s.E().asst.Waas().SbasAids().aid)
                if (a.svId == g.prn - 87)
                    aid = &a;
            ASSERT_NE(aid, nullptr) << g.prn;
            EXPECT_EQ(aid->source, 1u);
            EXPECT_NEAR(aid->elevation, el, 1.5) << g.prn;
            if (el > 0.0)
                EXPECT_NEAR(aid->azimuth, az, 1.5) << g.prn << " at " << at.lat << "," << at.lon;
        }
        EXPECT_EQ(listed, 4);
    }
}

TEST(TpPeAsstReqTest, TimeTexts)
{
    struct Text {
        int32_t seconds;
        const char* text;
    };
    const Text texts[] = {{0x7FFFFFFF, "invalid"}, {1700, "1700s"}, {1701, " 0.5h"},
        {176400, "49.0h"}, {176401, " 2.0d"}, {-30, "-30s"}, {-7200, "- 2.0h"}};
    for (const auto& t : texts) {
        char b[16];
        EXPECT_STREQ(TpFormatSeconds(t.seconds, b, sizeof b), t.text) << t.seconds;
    }
}

} // namespace
