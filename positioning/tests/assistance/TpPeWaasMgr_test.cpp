// SBAS GEO navigation data: messages built here bit by bit from chosen orbits (the message
// layout of the SBAS standard), decoded by the container, used for positions within their life
// of 2160 s, kept apart by type 0 messages and carried through NV record 30.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TpPeAsstMgr.h"
#include "TpPeRangeAidGen.h"
#include "TpPeSatPos.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"
#include "nv_lines.h"

namespace {

constexpr uint32_t kLms = 500000;
constexpr uint16_t kWeek = 2449;
constexpr uint32_t kTowS = 3 * 86400 + 7200; // Wednesday 02:00
constexpr uint16_t kSv = 40;                 // PRN 127

// A 250-bit SBAS message: preamble, type and fields written most significant bit first.
struct Message {
    std::array<uint8_t, 32> bytes{};
    void Put(uint32_t first, uint32_t width, int64_t value)
    {
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t bit = first + i;
            if ((static_cast<uint64_t>(value) >> (width - 1 - i)) & 1u)
                bytes[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
    }
};

struct Geo {
    uint32_t t0Tod = 7200; // time of day, s (a multiple of 16)
    uint32_t ura = 2;
    double x = 24823456.72, y = -33967890.4, z = 123456.4; // m
    double vx = 1.25, vy = -2.5, vz = 0.8;                 // m/s
    double ax = 0.0001, ay = -0.0002, az = 0.00125;        // m/s^2
    double agf0 = 3.0e-7, agf1 = 2.0e-12;

    Message Type9() const
    {
        Message m;
        m.Put(0, 8, 0x53);
        m.Put(8, 6, 9);
        m.Put(22, 13, t0Tod / 16);
        m.Put(35, 4, ura);
        m.Put(39, 30, std::llround(x / 0.08));
        m.Put(69, 30, std::llround(y / 0.08));
        m.Put(99, 25, std::llround(z / 0.4));
        m.Put(124, 17, std::llround(vx / 0.000625));
        m.Put(141, 17, std::llround(vy / 0.000625));
        m.Put(158, 18, std::llround(vz / 0.004));
        m.Put(176, 10, std::llround(ax / 0.0000125));
        m.Put(186, 10, std::llround(ay / 0.0000125));
        m.Put(196, 10, std::llround(az / 0.0000625));
        m.Put(206, 12, std::llround(agf0 * std::ldexp(1.0, 31)));
        m.Put(218, 8, std::llround(agf1 * std::ldexp(1.0, 40)));
        return m;
    }
    // Position dt seconds after the reference time, no earth rotation.
    std::array<double, 3> At(double dt) const
    {
        return {x + vx * dt + 0.5 * ax * dt * dt, y + vy * dt + 0.5 * ay * dt * dt,
            z + vz * dt + 0.5 * az * dt * dt};
    }
};

struct Health : TpPeAsstLinks {
    std::vector<std::pair<uint16_t, bool>> reports;
    void ReportHealth(uint16_t svId, bool good) override { reports.emplace_back(svId, good); }
};

struct Rig {
    TpPeTimeManager time{nullptr, 0};
    Health health;
    TpPeAsstMgr asst{&time, &health};
    TpPeSatPos satPos{&asst};

    explicit Rig(uint32_t towS = kTowS)
    {
        time.InitializeWithGpsTime(kLms, kWeek, towS * 1000u, 10);
        EXPECT_TRUE(time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
        time.SetCurrentAsicLms(kLms);
    }
    void Send(const Message& m, uint8_t type, uint32_t lms = kLms)
    {
        asst.SetSbasMessage(kSv, type, m.bytes.data(), lms);
    }
    int PosAt(uint32_t lms, TpSatPos* p)
    {
        time.SetCurrentAsicLms(lms);
        const double zero = 0.0;
        TpUtlSet eph;
        eph.Set(TP_SATPOS_SRC_EPH);
        return satPos.GetSatPosBySvId(kSv, lms, &zero, eph, p, true);
    }
};

TEST(TpPeWaasMgrTest, GeoMessageGivesPositionsForItsLife)
{
    Rig rig;
    const Geo geo;
    rig.Send(geo.Type9(), 9);
    ASSERT_EQ(rig.health.reports.size(), 1u);
    EXPECT_EQ(rig.health.reports[0], std::make_pair(kSv, true));
    const TpPeGeoEph* e = rig.asst.Waas().GetSbasSat(kSv);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->week, kWeek);
    EXPECT_EQ(e->t0, kTowS); // the message's time of day placed on today

    // Within the message's quantisation of the truth, through the satellite-position service.
    for (const int32_t dt : {0, 600, -1500, 2160}) {
        TpSatPos p;
        ASSERT_EQ(rig.PosAt(kLms + static_cast<uint32_t>(dt * 1000), &p), 1) << dt;
        const auto truth = geo.At(dt);
        EXPECT_NEAR(p.x, truth[0], 0.05 + 0.0004 * std::abs(dt) + 4e-6 * dt * dt) << dt;
        EXPECT_NEAR(p.y, truth[1], 0.05 + 0.0004 * std::abs(dt) + 4e-6 * dt * dt) << dt;
        EXPECT_NEAR(p.z, truth[2], 0.2 + 0.002 * std::abs(dt) + 4e-5 * dt * dt) << dt;
        EXPECT_NEAR(p.clkBias, geo.agf0 + geo.agf1 * dt, 1e-9) << dt;
    }
    TpSatPos p;
    EXPECT_EQ(rig.PosAt(kLms + 2161000u, &p), 0); // spent

    // Time left and the lasting set.
    struct Age {
        uint32_t ageS;
        int32_t left;
    };
    for (const Age& a : {Age{0, 2160}, Age{2000, 160}, Age{2159, 1}, Age{2160, 0}}) {
        rig.time.SetCurrentAsicLms(kLms + a.ageS * 1000u);
        EXPECT_EQ(rig.asst.Waas().GetSbasTimeLeft(kSv), a.left) << a.ageS;
        TpUtlSet broadcast;
        const TpUtlSet all = rig.asst.Waas().GetSbasSvSets(&broadcast, nullptr, nullptr);
        EXPECT_EQ(all.IsSet(kSv), a.left > 0) << a.ageS;
        EXPECT_EQ(broadcast.IsSet(kSv), a.left > 0) << a.ageS;
        EXPECT_EQ(rig.asst.HasLastingEph(kSv), a.left > 0) << a.ageS;
    }
    EXPECT_FALSE(rig.asst.HasLastingEph(41)); // nothing received
}

TEST(TpPeWaasMgrTest, ReferenceTimeOfDayGoesToTheNearestDay)
{
    struct Case {
        const char* name;
        uint32_t nowTowS;
        uint32_t t0Tod;
        uint16_t week;
        uint32_t t0;
    };
    const Case cases[] = {
        {"same day", kTowS, 7200, kWeek, kTowS},
        {"just before midnight, now after it", 3 * 86400 + 60, 86384, kWeek, 2 * 86400 + 86384},
        {"just after midnight, now before it", 3 * 86400 - 60, 48, kWeek, 3 * 86400 + 48},
        {"Saturday night into next week", 6 * 86400 + 86340, 16, kWeek + 1, 16},
        {"Sunday morning from last week", 60, 86384, kWeek - 1, 6 * 86400 + 86384},
    };
    for (const auto& c : cases) {
        Rig rig(c.nowTowS);
        Geo geo;
        geo.t0Tod = c.t0Tod;
        rig.Send(geo.Type9(), 9);
        const TpPeGeoEph* e = rig.asst.Waas().GetSbasSat(kSv);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->week, c.week) << c.name;
        EXPECT_EQ(e->t0, c.t0) << c.name;
    }
}

TEST(TpPeWaasMgrTest, UnusableAndDoNotUseMessages)
{
    Rig rig;
    Geo geo;
    geo.ura = 15; // stored but not valid
    rig.Send(geo.Type9(), 9);
    EXPECT_EQ(rig.asst.Waas().GetSbasSat(kSv), nullptr);
    EXPECT_NE(rig.asst.Waas().GetSbasRecord(kSv), nullptr);
    EXPECT_TRUE(rig.satPos.IsSatUnhealthy(kSv));
    ASSERT_EQ(rig.health.reports.size(), 1u);
    EXPECT_FALSE(rig.health.reports[0].second);

    // A type 0 message voids the data and silences the satellite for 60 s.
    geo.ura = 2;
    rig.Send(geo.Type9(), 9);
    ASSERT_NE(rig.asst.Waas().GetSbasSat(kSv), nullptr);
    rig.Send(Message(), 0, kLms + 1000);
    EXPECT_EQ(rig.asst.Waas().GetSbasSat(kSv), nullptr);
    rig.Send(geo.Type9(), 9, kLms + 1000 + 59999);
    EXPECT_EQ(rig.asst.Waas().GetSbasSat(kSv), nullptr);
    EXPECT_EQ(rig.asst.Waas().GetMsgCount(kSv), 3u);
    rig.Send(geo.Type9(), 9, kLms + 1000 + 60000);
    EXPECT_NE(rig.asst.Waas().GetSbasSat(kSv), nullptr);
    EXPECT_EQ(rig.asst.Waas().GetMsgCount(kSv), 4u);
}

using Lines = asst_test::NvLines;

TEST(TpPeWaasMgrTest, GeoEphemerisLastsThroughTheNvImage)
{
    Rig rig;
    const Geo geo;
    rig.Send(geo.Type9(), 9);
    Lines lines;
    rig.asst.SerializeEph(false, nullptr, &lines);
    std::vector<TpUtlSlogCodec> sbas;
    for (const auto& r : lines.records)
        if (r.Type() == TpPeWaasMgr::kNvType)
            sbas.push_back(r);
    ASSERT_EQ(sbas.size(), 1u);

    Rig restarted;
    TpUtlSlogCodec copy = sbas[0];
    restarted.asst.DeserializeEph(copy, 0);
    TpSatPos a, b;
    ASSERT_EQ(rig.PosAt(kLms + 900000u, &a), 1);
    ASSERT_EQ(restarted.PosAt(kLms + 900000u, &b), 1);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.clkBias, b.clkBias);

    // A record read at start-up does not replace a valid ephemeris; a forced one does. A
    // record cut short is refused.
    Geo other = geo;
    other.x += 1000.0;
    Rig held;
    held.Send(other.Type9(), 9);
    copy = sbas[0];
    held.asst.DeserializeEph(copy, 0);
    EXPECT_NEAR(held.asst.Waas().GetSbasSat(kSv)->x, other.x, 0.05);
    copy = sbas[0];
    held.asst.DeserializeEph(copy, 1);
    EXPECT_NEAR(held.asst.Waas().GetSbasSat(kSv)->x, geo.x, 0.05);
    TpUtlSlogCodec cut;
    cut.StartRecord(TpPeWaasMgr::kNvType, TpPeWaasMgr::kNvVersion);
    cut.PutU8(static_cast<uint8_t>(kSv));
    cut.PutU8(1);
    Rig fresh;
    EXPECT_EQ(fresh.asst.Waas().Deserialize(cut, true), 0);
    EXPECT_EQ(fresh.asst.Waas().GetSbasRecord(kSv), nullptr);
}

// Range aids for SBAS: a GEO with a navigation message gets an ephemeris aid that matches the
// geometry computed here; a GEO known only from the table gets a coarse one; one below 5
// degrees in the table gets none.
TEST(TpPeWaasMgrTest, GeosGetRangeAids)
{
    Rig rig;
    constexpr double kLat = 40.0, kLon = -100.0, kC = 299792458.0;
    TpPeAsstPosRecord pos;
    pos.lat = kLat;
    pos.lon = kLon;
    pos.hAcc = 30;
    pos.vAcc = 50;
    rig.asst.AsstPos().SetAsstPos(pos, TpPeAsstPosMgr::FROM_AGPS);
    // PRN 135 (id 48) over 133 W, drifting slowly, with its navigation message.
    Geo geo;
    const double lon = -133.0 * M_PI / 180.0;
    geo.x = std::round(42164000.0 * std::cos(lon) / 0.08) * 0.08;
    geo.y = std::round(42164000.0 * std::sin(lon) / 0.08) * 0.08;
    geo.z = 2000.0;
    rig.asst.SetSbasMessage(48, 9, geo.Type9().bytes.data(), kLms);

    TpPeRangeAidGen gen(&rig.time, &rig.satPos, &rig.asst);
    TpUtlSet hint;
    ASSERT_TRUE(gen.Recompute(kLms, &hint));
    // The SBAS ionospheric grid follows the assisted position: 20 degrees south and west of its
    // 5-degree cell.
    EXPECT_EQ(rig.asst.Waas().GridOriginLat(), 20.0);
    EXPECT_EQ(rig.asst.Waas().GridOriginLon(), -120.0);

    // Truth: the user on the ellipsoid, the light time with the earth's turn during it.
    const double a = 6378137.0, e2 = 0.00669437999014;
    const double phi = kLat * M_PI / 180.0, lam = kLon * M_PI / 180.0;
    const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    const std::array<double, 3> user = {n * std::cos(phi) * std::cos(lam),
        n * std::cos(phi) * std::sin(lam), n * (1 - e2) * std::sin(phi)};
    double tau = 0.12, range = 0;
    std::array<double, 3> sat{}, los{};
    for (int i = 0; i < 4; ++i) {
        const auto p = geo.At(-tau);
        const double w = 7.2921151467e-5 * tau;
        sat = {p[0] + w * p[1], p[1] - w * (p[0] + w * p[1]), p[2]};
        range = std::sqrt(std::pow(sat[0] - user[0], 2) + std::pow(sat[1] - user[1], 2)
            + std::pow(sat[2] - user[2], 2));
        tau = range / kC;
    }
    for (int k = 0; k < 3; ++k)
        los[k] = (sat[k] - user[k]) / range;
    const double up = (los[0] * std::cos(phi) * std::cos(lam)
        + los[1] * std::cos(phi) * std::sin(lam) + los[2] * std::sin(phi));
    const TpMeSatAid* aid = gen.GetSvAid(48);
    ASSERT_NE(aid, nullptr);
    EXPECT_EQ(aid->source, 1u); // from the navigation message
    EXPECT_NEAR(aid->rxTimeOffsetS, -(range / kC - (geo.agf0 - geo.agf1 * tau)), 2e-8);
    const double rate = los[0] * (geo.vx - geo.ax * tau) + los[1] * (geo.vy - geo.ay * tau)
        + los[2] * (geo.vz - geo.az * tau);
    EXPECT_NEAR(aid->doppler, -(rate / kC - geo.agf1), 2e-10);
    EXPECT_NEAR(aid->elevation, std::asin(up) * 180.0 / M_PI, 1.0);

    // PRN 138 (id 51, 107.3 W) only from the table: an almanac aid; PRN 129 (id 42, 140 E)
    // is below the horizon here.
    const TpMeSatAid* table = gen.GetSvAid(51);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->source, 4u);
    EXPECT_EQ(gen.GetSvAid(42), nullptr);
    // Its elevation from the spherical earth and the geostationary radius ratio.
    const double cl = std::cos((140.0 - kLon) * M_PI / 180.0) * std::cos(phi);
    const double el42 = std::atan2(cl - 6378137.0 / 42164000.0, std::sqrt(1 - cl * cl));
    EXPECT_NEAR(gen.GetSvElevation(42, kLms, TpUtlSet()), el42 * 180.0 / M_PI, 0.6);
}

} // namespace

// ---- The ionospheric grid ----

namespace {

constexpr double kRe = 6378.1363; // km, the earth's radius of the shell model
constexpr double kShell = 350.0;  // km, the shell's height above it
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// The grid points of a band in message order, from the layout of the SBAS standard's bands:
// eight meridians 5 degrees apart from 40 x band - 180; even meridians -75, -65, -55..55 by 5,
// 65, 75; odd ones -55..55; in bands 0..7 meridian 2 x (band / 2) also has 85 (even bands,
// last) or -85 (odd bands, first).
std::vector<std::pair<int, int>> BandPoints(int band)
{
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < 8; ++k) {
        const int lon = 40 * band - 180 + 5 * k;
        std::vector<int> lats;
        if (k % 2 == 0)
            lats = {-75, -65};
        for (int lat = -55; lat <= 55; lat += 5)
            lats.push_back(lat);
        if (k % 2 == 0) {
            lats.push_back(65);
            lats.push_back(75);
        }
        if (band <= 7 && k == 2 * (band / 2)) {
            if (band % 2 == 0)
                lats.push_back(85);
            else
                lats.insert(lats.begin(), -85);
        }
        for (int lat : lats)
            out.emplace_back(lat, lon);
    }
    return out;
}

// A vertical delay linear in latitude and longitude (0.125 m units at the grid points), so
// that any of the standard's interpolations of it is exact.
double Field(double lat, double lon)
{
    return 40.0 + 2.0 * (lat - 15.0) / 5.0 + 3.0 * (lon + 10.0) / 5.0;
}

// Pierce point and obliquity of a line of sight, by intersecting the ray from the user on the
// sphere with the shell (vectors, not the standard's spherical formulas).
struct Pierce {
    double lat, lon, obliquity;
};
Pierce PierceOf(double latDeg, double lonDeg, double azDeg, double elDeg)
{
    const double la = latDeg * kRad, lo = lonDeg * kRad, a = azDeg * kRad, e = elDeg * kRad;
    const double u[3] = {
        kRe * std::cos(la) * std::cos(lo), kRe * std::cos(la) * std::sin(lo), kRe * std::sin(la)};
    const double east[3] = {-std::sin(lo), std::cos(lo), 0.0};
    const double north[3]
        = {-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
    const double up[3] = {u[0] / kRe, u[1] / kRe, u[2] / kRe};
    double d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = std::cos(e) * std::sin(a) * east[i] + std::cos(e) * std::cos(a) * north[i]
            + std::sin(e) * up[i];
    const double ud = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
    const double r = kRe + kShell;
    const double t = -ud + std::sqrt(ud * ud - kRe * kRe + r * r);
    const double p[3] = {u[0] + t * d[0], u[1] + t * d[1], u[2] + t * d[2]};
    const double cosZenith = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / r;
    return {std::asin(p[2] / r) / kRad, std::atan2(p[1], p[0]) / kRad, 1.0 / cosZenith};
}

Message MaskMessage(int band, int iodi, const std::vector<bool>& bits)
{
    Message m;
    m.Put(0, 8, 0x53);
    m.Put(8, 6, 18);
    m.Put(18, 4, band);
    m.Put(22, 2, iodi);
    for (size_t i = 0; i < bits.size(); ++i)
        m.Put(24 + static_cast<uint32_t>(i), 1, bits[i] ? 1 : 0);
    return m;
}

// The grid of a world with every point of the given bands in the mask, each delay from the
// field, GIVEI `givei` except where `unmonitored` says.
struct IonoWorld {
    std::vector<int> bands;
    int iodi = 1;
    int givei = 5;
    std::function<bool(int lat, int lon)> unmonitored = [](int, int) { return false; };

    void Masks(TpPeWaasMgr& w, uint32_t lms) const
    {
        for (int band : bands) {
            const auto pts = BandPoints(band);
            Message m = MaskMessage(band, iodi, std::vector<bool>(pts.size(), true));
            (void)w.ProcessMessage(kSv, 18, m.bytes.data(), lms);
        }
    }
    void Delays(TpPeWaasMgr& w, uint32_t lms, int messageIodi = -1) const
    {
        for (int band : bands) {
            const auto pts = BandPoints(band);
            for (size_t block = 0; block * 15 < pts.size(); ++block) {
                Message m;
                m.Put(0, 8, 0x53);
                m.Put(8, 6, 26);
                m.Put(14, 4, band);
                m.Put(18, 4, static_cast<int64_t>(block));
                for (size_t i = 0; i < 15 && block * 15 + i < pts.size(); ++i) {
                    const auto [lat, lon] = pts[block * 15 + i];
                    const uint32_t first = 22 + 13 * static_cast<uint32_t>(i);
                    m.Put(first, 9, std::llround(Field(lat, lon)));
                    m.Put(first + 9, 4, unmonitored(lat, lon) ? 15 : givei);
                }
                m.Put(217, 2, messageIodi >= 0 ? messageIodi : iodi);
                (void)w.ProcessMessage(kSv, 26, m.bytes.data(), lms);
            }
        }
    }
};

constexpr double kGive5 = 1.8; // m, the GIVE of GIVEI 5

} // namespace

// The mask places each grid point's code (position, band, block) in its cell, worked by hand
// for one point; the delays then give the slant delay at pierce points seen in every
// direction, against the ray traced through the shell here and the field written into the grid.
TEST(TpPeWaasIonoTest, GridDelaysAtPiercePointsMatchTheShellGeometry)
{
    TpPeTimeManager time{nullptr, 0};
    TpPeWaasMgr w(&time);
    constexpr double kUserLat = 35.0, kUserLon = 10.0;
    w.SetIonoGridOrigin(kUserLat, kUserLon);
    EXPECT_EQ(w.GridOriginLat(), 15.0);
    EXPECT_EQ(w.GridOriginLon(), -10.0);
    double delay = 0.0, var = 0.0;
    EXPECT_FALSE(w.IonoGridUsable());
    EXPECT_FALSE(w.GetIonoDelay(0.0, 60.0, &delay, &var));

    IonoWorld world;
    world.bands = {4, 5};
    world.Masks(w, kLms);
    // Band 4, meridian -10 (its third): 27 + 23 points before it, then -75, -65 and -55..15:
    // point 66, block 4, position 6.
    EXPECT_EQ(w.IonoCell(0, 0).code, 6 * 256 + 4 * 16 + 4);
    EXPECT_EQ(w.IonoCell(0, 0).givei, 15);
    EXPECT_TRUE(w.IonoGridUsable());
    EXPECT_FALSE(w.GetIonoDelay(0.0, 60.0, &delay, &var)); // no delays yet
    world.Delays(w, kLms);
    EXPECT_EQ(w.IonoCell(0, 0).delay, std::llround(Field(15, -10)));
    EXPECT_EQ(w.IonoCell(0, 0).givei, 5);

    for (double el : {90.0, 60.0, 35.0, 20.0})
        for (double az : {0.0, 45.0, 130.0, 200.0, 290.0}) {
            const Pierce p = PierceOf(kUserLat, kUserLon, az, el);
            ASSERT_TRUE(w.GetIonoDelay(az, el, &delay, &var)) << az << " " << el;
            const double want = Field(p.lat, p.lon) * 0.125 * p.obliquity;
            EXPECT_NEAR(delay, want, 2e-3) << "az " << az << " el " << el;
            const double sigma = p.obliquity * kGive5 / 3.29;
            EXPECT_NEAR(var, sigma * sigma, 1e-3) << "az " << az << " el " << el;
        }

    // Delays of another mask issue leave every cell unmonitored until matching ones come.
    world.Delays(w, kLms + 1000, 2);
    EXPECT_FALSE(w.GetIonoDelay(45.0, 60.0, &delay, &var));
    world.Delays(w, kLms + 2000);
    EXPECT_TRUE(w.GetIonoDelay(45.0, 60.0, &delay, &var));

    // A grid moved to another place starts empty; a "do not use" message empties it too.
    w.SetIonoGridOrigin(kUserLat + 0.5, kUserLon + 0.5); // same cells
    EXPECT_TRUE(w.GetIonoDelay(45.0, 60.0, &delay, &var));
    w.SetIonoGridOrigin(kUserLat + 5.0, kUserLon);
    EXPECT_FALSE(w.GetIonoDelay(45.0, 60.0, &delay, &var));
    w.SetIonoGridOrigin(kUserLat, kUserLon);
    world.Masks(w, kLms + 3000);
    world.Delays(w, kLms + 3000);
    EXPECT_TRUE(w.GetIonoDelay(45.0, 60.0, &delay, &var));
    w.SetIonoRefresh(0);
    (void)w.ProcessMessage(kSv, 0, Message().bytes.data(), kLms + 4000);
    EXPECT_FALSE(w.IonoGridUsable());
    EXPECT_EQ(w.IonoRefresh(), 1);
    EXPECT_EQ(w.IonoCell(0, 0).code, 255);
}

// One unmonitored corner: the three others interpolate only a pierce point inside their
// triangle (exact for the linear field); otherwise no correction. Above 55 degrees the corners
// are two cells apart, where the grid points are.
TEST(TpPeWaasIonoTest, ThreeCornersAndTheWideCellsOfHighLatitudes)
{
    constexpr double kUserLat = 35.0, kUserLon = 10.0;
    struct Case {
        double az, el;
    } cases[] = {{0.0, 70.0}, {60.0, 50.0}, {150.0, 40.0}, {240.0, 45.0}, {300.0, 65.0}};
    int inside = 0, outside = 0;
    for (const Case& c : cases) {
        const Pierce p = PierceOf(kUserLat, kUserLon, c.az, c.el);
        const double fLat = (p.lat - 15.0) / 5.0, fLon = (p.lon + 10.0) / 5.0;
        const int row = static_cast<int>(std::floor(fLat));
        const int col = static_cast<int>(std::floor(fLon));
        const double x = fLon - col, y = fLat - row;
        const int sLat = 15 + 5 * row, wLon = -10 + 5 * col;
        // Corner dropped, and whether the point lies inside the other three's triangle.
        struct Drop {
            int lat, lon;
            bool inside;
        } drops[] = {{sLat, wLon, x + y > 1}, {sLat + 5, wLon, y < x},
            {sLat + 5, wLon + 5, x + y < 1}, {sLat, wLon + 5, y > x}};
        for (const Drop& d : drops) {
            TpPeTimeManager time{nullptr, 0};
            TpPeWaasMgr w(&time);
            w.SetIonoGridOrigin(kUserLat, kUserLon);
            IonoWorld world;
            world.bands = {4, 5};
            world.unmonitored = [&](int lat, int lon) { return lat == d.lat && lon == d.lon; };
            world.Masks(w, kLms);
            world.Delays(w, kLms);
            double delay = 0.0, var = 0.0;
            const bool got = w.GetIonoDelay(c.az, c.el, &delay, &var);
            EXPECT_EQ(got, d.inside) << c.az << " " << c.el << " dropped " << d.lat << "," << d.lon;
            if (got) {
                EXPECT_NEAR(delay, Field(p.lat, p.lon) * 0.125 * p.obliquity, 2e-3);
                ++inside;
            } else {
                ++outside;
            }
        }
    }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);

    // At 57 degrees north the points seen nearly overhead fall in the cell of 55 degrees and
    // meridian 0, whose corners 65 degrees and meridian 10 hold the band's 10-degree points.
    TpPeTimeManager time{nullptr, 0};
    TpPeWaasMgr w(&time);
    w.SetIonoGridOrigin(57.0, 4.0);
    IonoWorld world;
    world.bands = {4, 5};
    world.Masks(w, kLms);
    world.Delays(w, kLms);
    double delay = 0.0, var = 0.0;
    const Pierce p = PierceOf(57.0, 4.0, 20.0, 80.0);
    ASSERT_GE(p.lat, 55.0);
    ASSERT_TRUE(w.GetIonoDelay(20.0, 80.0, &delay, &var));
    EXPECT_NEAR(delay, Field(p.lat, p.lon) * 0.125 * p.obliquity, 2e-3);
}
