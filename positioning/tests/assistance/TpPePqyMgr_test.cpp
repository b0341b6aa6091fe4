// The extended-ephemeris manager: bad predictions stay out of use until another file comes,
// the file identifier, the SBAS table a file carries, the GLONASS forwarders, and NV records 36
// and 52.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "TpPeGlnTimeMgr.h"
#include "TpPePqyMgr.h"
#include "TpPeRqdAsst.h"
#include "asst_fixture.h"
#include "nv_lines.h"

namespace {

using asst_test::Scenario;

const uint8_t kFileA[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kFileB[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// A prediction marked bad (as the orbit checks and the satellite-position service do through
// the container) is no longer used; the same file again keeps the mark, a new file forgives it.
TEST(TpPePqyMgrTest, BadPredictionsStayOutUntilAnotherFile)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 86"));
    TpPeAsstMgr& asst = s.E().asst;
    for (const auto& e : s.Data().ephs) {
        TpAsstEph a = Scenario::AsstOf(e);
        a.words[1] = 1; // from the extended-ephemeris file
        ASSERT_EQ(asst.Pqy().SetAsstEph(0, a), 1);
    }
    asst.Pqy().SetFileId(kFileA);
    const uint8_t sv = static_cast<uint8_t>(s.Data().ephs[0].prn);
    TpPeEphRecord r;
    ASSERT_TRUE(asst.GpsEph().GetEph(sv, &r, false));
    ASSERT_EQ(r.sourceKind, TP_EPH_SRC_PQY);

    asst.MarkPqyBad(TP_GNSS_GPS, sv);
    EXPECT_TRUE(asst.Pqy().IsBad(0, sv - 1u));
    EXPECT_FALSE(asst.GpsEph().GetEph(sv, &r, false));
    asst.Pqy().SetFileId(kFileA);
    EXPECT_FALSE(asst.GpsEph().GetEph(sv, &r, false)) << "the same file keeps the mark";
    asst.Pqy().SetFileId(kFileB);
    EXPECT_TRUE(asst.GpsEph().GetEph(sv, &r, false)) << "a new file forgives";

    uint8_t id[16] = {};
    EXPECT_EQ(asst.Pqy().GetFileId(id, 8), 8u);
    EXPECT_EQ(std::memcmp(id, kFileB, 8), 0);
    EXPECT_EQ(id[8], 0);
    asst.Pqy().ClearBadSets();
    EXPECT_EQ(asst.Pqy().GetFileId(id, 16), 0u);
}

TEST(TpPePqyMgrTest, SbasTableFromTheFile)
{
    asst_test::Engine e;
    TpPeWaasMgr& waas = e.asst.Waas();
    uint32_t words[20];
    for (uint32_t i = 0; i < 20; ++i)
        words[i] = (120u + i) | (static_cast<uint32_t>(static_cast<uint16_t>(-100)) << 16);
    e.asst.Pqy().SetSbasSatTable(words, 20);
    TpPeSbasSatEntry entry;
    EXPECT_FALSE(waas.FindSbasSat(120 - 87, &entry)) << "20 entries do not fit the table";
    ASSERT_TRUE(waas.FindSbasSat(135 - 87, &entry)) << "the default table stands";

    const uint32_t one = 135u | (static_cast<uint32_t>(static_cast<uint16_t>(-1400)) << 16);
    e.asst.Pqy().SetSbasSatTable(&one, 1);
    ASSERT_TRUE(waas.FindSbasSat(135 - 87, &entry));
    EXPECT_FLOAT_EQ(entry.longitudeDeg, -140.0f);
    EXPECT_FALSE(waas.FindSbasSat(138 - 87, &entry)) << "the table is replaced whole";
    int aids = 0;
    for (const TpMeSatAid& a : waas.SbasAids().aid)
        aids += a.svId != 0;
    EXPECT_EQ(aids, 1);
}

// The file's GLONASS parts: a Kepler-form orbit (index 2) goes to the GLONASS ephemeris
// manager's store by slot, the GLONASS time parameters to the engine's GLONASS time manager.
TEST(TpPePqyMgrTest, GlonassOrbitsAndTimeParametersReachTheirManagers)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 84"));
    const navscen::EphWords& first = s.Data().ephs.front();
    TpAsstEph orbit = Scenario::AsstOf(first);
    orbit.words[1] = 1; // from the extended-ephemeris file
    const auto slot = static_cast<uint8_t>(orbit.words[0] + 1);
    ASSERT_LE(slot, 24);
    TpPeAsstMgr& asst = s.E().asst;
    TpPeEphRecord r;
    EXPECT_FALSE(asst.GlnsEph().GetKeplerEph(slot, &r));
    EXPECT_EQ(asst.Pqy().SetAsstEph(2, orbit), 1);
    ASSERT_TRUE(asst.GlnsEph().GetKeplerEph(slot, &r));
    EXPECT_EQ(asst.GlnsEph().GetSlotEphKind(slot), 3);
    TpPeEphRecord gps;
    EXPECT_EQ(asst.GpsEph().GetEph(slot, &gps, false), 0) << "not a GPS orbit";
    EXPECT_EQ(asst.Pqy().SetAsstEph(1, orbit), 0) << "SBAS is not an index of this forwarder";

    TpPeGlnsTimeParams params;
    params.n4 = 8;
    params.dayNumber = 100;
    params.tauGps = 1u << 10;             // 2^-20 s
    asst.Pqy().SetGlnsTimeParams(params); // no GLONASS time manager bound: nothing
    EXPECT_EQ(s.E().time.State().correctionSet, 0);
    TpPeGlnTimeMgr glnTime(nullptr, &s.E().time);
    asst.SetGlnTimeMgr(&glnTime);
    asst.Pqy().SetGlnsTimeParams(params);
    EXPECT_EQ(s.E().time.State().correctionSet, 1);
    EXPECT_DOUBLE_EQ(s.E().time.State().glnsCorrection, std::ldexp(1.0, -20));
    EXPECT_TRUE(glnTime.TestFlag(TpPeGlnTimeMgr::kParams, TpPeGlnTimeMgr::kBitParams));
    asst.SetGlnTimeMgr(nullptr);
}

// A predicted GEO ephemeris from the file: kept with source 3 in the week it belongs to, listed
// among the PQY entries while the predictions last; a term beyond its limit refuses the record.
TEST(TpPePqyMgrTest, PredictedGeoEphemeris)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 90"));
    TpPeAsstMgr& asst = s.E().asst;
    const auto& e0 = s.Data().epochs.front();
    ASSERT_GT(e0.week, 2047) << "a week past the second rollover, as today";
    TpPeSbasGeoRecord r;
    r.id = 135 - 87;
    r.week = static_cast<uint16_t>(e0.week % 1024);
    r.t0 = static_cast<int32_t>(e0.tow) / 16;
    r.ura = 2;
    const double lon = -133.0 * 3.14159265358979 / 180.0;
    r.x = static_cast<int32_t>(std::lround(42164000.0 * std::cos(lon) / 0.08));
    r.y = static_cast<int32_t>(std::lround(42164000.0 * std::sin(lon) / 0.08));
    r.z = 1000;
    r.agf0 = 2000; // 2000 x 2^-31 s
    ASSERT_TRUE(asst.Pqy().SetSbasGeoEph(&r));
    int32_t source = 0;
    ASSERT_TRUE(asst.Waas().GetSbasSatSource(r.id, &source));
    EXPECT_EQ(source, 3);
    const TpPeGeoEph* e = asst.Waas().GetSbasSat(r.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->week, e0.week);
    EXPECT_NEAR(e->x, 42164000.0 * std::cos(lon), 0.05);
    EXPECT_NEAR(e->z, 400.0, 1e-9);
    EXPECT_GT(asst.Waas().GetSbasTimeLeft(r.id), 2000);

    TpPeRqdAsst need;
    asst.GetRequiredAsst(&need);
    const uint32_t now = static_cast<uint32_t>(need.week) * 604800u + need.towMs / 1000u;
    asst.SetPqyValidity(TP_GNSS_SBAS, now - 60, now + 86400);
    asst.GetRequiredAsst(&need);
    bool listed = false;
    for (int i = 0; i < need.list[2].count; ++i) {
        const TpPeAidEntry& p = need.list[2].entry[i];
        if (p.gnss == TP_GNSS_SBAS && p.sv == r.id - 32) {
            listed = true;
            EXPECT_EQ(p.calAgeS, 0);
            EXPECT_EQ(p.expiresS, 86400);
        }
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(need.needSbas & (1u << (r.id - 33)), 0u);

    // Limits: Z within 6710886.4 m, aGf1 within 1.1642e-10 s/s.
    TpPeSbasGeoRecord far = r;
    far.id = 138 - 87;
    far.z = 16777216; // 6710886.4 m: at the limit
    EXPECT_TRUE(asst.Pqy().SetSbasGeoEph(&far));
    far.z = 16777217;
    EXPECT_FALSE(asst.Pqy().SetSbasGeoEph(&far));
    far.z = 0;
    far.agf1 = 129; // 1.173e-10 s/s
    EXPECT_FALSE(asst.Pqy().SetSbasGeoEph(&far));
    EXPECT_FALSE(asst.Pqy().SetSbasGeoEph(nullptr));
}

TEST(TpPePqyMgrTest, NvRecords)
{
    TpPePqyMgr a(nullptr, nullptr, nullptr, nullptr, nullptr);
    asst_test::NvLines none;
    a.SerializeBadSets(&none);
    EXPECT_TRUE(none.records.empty()) << "nothing without a file";
    a.SetFileId(kFileA);
    a.MarkBad(0, 4);
    a.MarkBad(2, 40);
    a.SetValidity(0, 1000, 2000);
    a.SetValidity(3, 3000, 4000);
    TpPePqySatRecord sat;
    sat.number = 7;
    sat.terms[0] = -5;
    sat.terms[3] = 123456;
    a.SetSatRecord(0, &sat);
    EXPECT_EQ(a.GetSatRecord(0, 33), nullptr);
    EXPECT_EQ(a.GetSatRecord(1, 5), nullptr);
    asst_test::NvLines lines;
    a.SerializeSats(&lines);
    a.SerializeBadSets(&lines);
    ASSERT_EQ(lines.records.size(), 2u);

    for (bool times : {false, true}) {
        TpPePqyMgr b(nullptr, nullptr, nullptr, nullptr, nullptr);
        TpUtlSlogCodec sats = lines.records[0];
        TpUtlSlogCodec bad = lines.records[1];
        ASSERT_TRUE(b.DeserializeSat(sats));
        ASSERT_TRUE(b.DeserializeBadSets(bad, times));
        EXPECT_TRUE(b.IsBad(0, 4));
        EXPECT_TRUE(b.IsBad(2, 40));
        EXPECT_FALSE(b.IsBad(0, 5));
        uint8_t id[16];
        ASSERT_EQ(b.GetFileId(id, 16), 16u);
        EXPECT_EQ(std::memcmp(id, kFileA, 16), 0);
        EXPECT_EQ(b.Record(3)->endS, times ? 4000u : 0u);
        EXPECT_EQ(b.Record(0)->startS, times ? 1000u : 0u);
        ASSERT_NE(b.GetSatRecord(0, 7), nullptr);
        EXPECT_EQ(b.GetSatRecord(0, 7)->terms[3], 123456);
        TpUtlSlogCodec again = lines.records[1];
        EXPECT_FALSE(b.DeserializeBadSets(again, times)) << "a loaded file is not replaced";
    }

    // Version 3: the GPS set only (size byte and words), then the identifier; the other sets
    // stay as they were.
    TpPePqyMgr c(nullptr, nullptr, nullptr, nullptr, nullptr);
    c.MarkBad(1, 3);
    TpUtlSlogCodec v3;
    v3.StartRecord(TpPePqyMgr::kNvBadType, 3);
    TpUtlSet gps;
    gps.Set(9);
    v3.PutSet(gps);
    v3.PutBytes(kFileB, 16);
    asst_test::NvLines v3Lines;
    v3.WriteRecord(&v3Lines);
    ASSERT_EQ(v3Lines.records.size(), 1u);
    ASSERT_TRUE(c.DeserializeBadSets(v3Lines.records[0], true));
    EXPECT_TRUE(c.IsBad(0, 9));
    EXPECT_TRUE(c.IsBad(1, 3));

    // A version beyond 6 and a short record are refused.
    TpPePqyMgr d(nullptr, nullptr, nullptr, nullptr, nullptr);
    TpUtlSlogCodec v7;
    v7.StartRecord(TpPePqyMgr::kNvBadType, 7);
    v7.PutSet(gps);
    asst_test::NvLines v7Lines;
    v7.WriteRecord(&v7Lines);
    ASSERT_EQ(v7Lines.records.size(), 1u);
    EXPECT_FALSE(d.DeserializeBadSets(v7Lines.records[0], true));
    TpUtlSlogCodec shortRec;
    shortRec.StartRecord(TpPePqyMgr::kNvBadType, 6);
    shortRec.PutSet(gps);
    asst_test::NvLines shortLines;
    shortRec.WriteRecord(&shortLines);
    ASSERT_EQ(shortLines.records.size(), 1u);
    EXPECT_FALSE(d.DeserializeBadSets(shortLines.records[0], true));
    uint8_t id[16];
    EXPECT_EQ(d.GetFileId(id, 16), 0u);
}

} // namespace
