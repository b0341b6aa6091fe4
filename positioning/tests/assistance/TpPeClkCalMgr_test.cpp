// Clock calibration of predicted orbits: broadcast clock terms kept as the ephemeris manager
// accepts them, their age, when they replace a prediction's clock, and NV record 49.
#include <gtest/gtest.h>

#include "TpPeClkCalMgr.h"
#include "TpPeRqdAsst.h"
#include "TpSettings.h"
#include "asst_fixture.h"
#include "nv_lines.h"

namespace {

using asst_test::Scenario;

TEST(TpPeClkCalMgrTest, BroadcastClocksAreKeptAndAged)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 87"));
    TpPeAsstMgr& asst = s.E().asst;
    // Broadcast ephemerides, decoded from the satellites' subframes.
    for (const auto& e : s.Data().ephs) {
        TpPeSubFrmMeas frame[3];
        ASSERT_TRUE(s.FrameOf(e.prn, frame));
        for (const auto& m : frame)
            asst.SetSubFrame(m);
    }
    const auto& e0 = s.Data().epochs.front();
    for (const auto& e : s.Data().ephs) {
        const TpAsstEph a = Scenario::AsstOf(e);
        const TpPeClkCalRecord* r = asst.ClkCal().GetValidRecord(0, static_cast<uint8_t>(e.prn));
        ASSERT_NE(r, nullptr) << e.prn;
        EXPECT_EQ(r->af0, a.words[16]) << e.prn;
        EXPECT_EQ(r->af1, a.words[15]) << e.prn;
        EXPECT_EQ(r->toc, static_cast<uint32_t>(a.words[13]) * 16u) << e.prn;
        // Age from the broadcast clock's reference time to now, in the scenario's week.
        const double age = e0.tow - r->toc;
        EXPECT_NEAR(asst.ClkCal().GetCalAgeSec(0, static_cast<uint8_t>(e.prn)), age, 1.0);
    }
    EXPECT_EQ(asst.ClkCal().GetValidRecord(0, 33), nullptr);
    EXPECT_EQ(asst.ClkCal().GetValidRecord(3, 1), nullptr);

    // With the engine feature off nothing is kept.
    Scenario off;
    ASSERT_TRUE(off.Make("--duration 40 --seed 87"));
    TpSettings settings;
    settings.SetFeature(TpPeClkCalMgr::kFeature, false);
    off.E().asst.ClkCal().SetSettings(&settings);
    TpPeSubFrmMeas frame[3];
    ASSERT_TRUE(off.FrameOf(off.Data().ephs[0].prn, frame));
    for (const auto& m : frame)
        off.E().asst.SetSubFrame(m);
    ASSERT_TRUE(
        off.E().asst.GpsEph().ValidSet().IsSet(static_cast<uint32_t>(off.Data().ephs[0].prn)));
    EXPECT_EQ(off.E().asst.ClkCal().GetValidRecord(0, static_cast<uint8_t>(off.Data().ephs[0].prn)),
        nullptr);
}

// The PQY entries of an assistance request carry the age of the satellite's broadcast clock as
// their calibration age.
TEST(TpPeClkCalMgrTest, PqyEntriesCarryTheCalibrationAge)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 88"));
    TpPeAsstMgr& asst = s.E().asst;
    int pqy = 0;
    for (const auto& e : s.Data().ephs) {
        TpAsstEph a = Scenario::AsstOf(e);
        a.words[1] = 1; // from the extended-ephemeris file
        pqy += asst.Pqy().SetAsstEph(0, a);
        TpPeClkCalRecord clock;
        // Broadcast an hour or so before now.
        clock.toc = static_cast<uint32_t>(s.Data().epochs.front().tow) - 3600u
            - static_cast<uint32_t>(e.prn);
        clock.week = static_cast<uint16_t>(s.Data().epochs.front().week % 1024);
        asst.ClkCal().SetBroadcastClock(0, static_cast<uint8_t>(e.prn), clock);
    }
    ASSERT_GT(pqy, 3);
    TpPeRqdAsst need;
    asst.GetRequiredAsst(&need);
    const uint32_t now = static_cast<uint32_t>(need.week) * 604800u + need.towMs / 1000u;
    asst.SetPqyValidity(TP_GNSS_GPS, now - 600, now + 86400);
    asst.GetRequiredAsst(&need);
    ASSERT_GT(need.list[2].count, 3);
    for (int i = 0; i < need.list[2].count; ++i) {
        const TpPeAidEntry& p = need.list[2].entry[i];
        const int32_t age = asst.ClkCal().GetCalAgeSec(0, p.sv);
        EXPECT_NEAR(age, 3600 + p.sv, 1) << int{p.sv};
        EXPECT_EQ(p.calAgeS, age) << int{p.sv};
    }
}

TEST(TpPeClkCalMgrTest, PredictionClockReplacedOnlyWhenOldEnough)
{
    const uint32_t week = 2300;
    const uint32_t toc = 302400;
    const uint32_t ref = week * 604800u + toc;
    struct Case {
        uint32_t sinceBroadcastS; // now minus the broadcast clock's reference time
        uint32_t pqyAgeS;
        bool applied;
    } cases[] = {
        {3600, 3 * 86400, true}, {3600, 3 * 86400 - 1, false}, // the prediction is still young
        {4 * 86400, 3 * 86400, false}, // the broadcast clock is older than the prediction
        {604800, 8 * 86400, true}, {604801, 8 * 86400, false}, // over a week old
    };
    for (const Case& c : cases) {
        TpPeClkCalMgr cal(nullptr);
        TpPeClkCalRecord r;
        r.af0 = -12345;
        r.af1 = 77;
        r.toc = toc;
        r.week = static_cast<uint16_t>(week % 1024); // as broadcast
        cal.SetBroadcastClock(0, 9, r);
        TpAsstEph eph;
        eph.words[0] = 8; // satellite 9
        eph.words[4] = 7;
        eph.words[13] = 100;
        eph.words[15] = 1;
        eph.words[16] = 2;
        const uint32_t now = ref + c.sinceBroadcastS;
        EXPECT_EQ(cal.ApplyCalibration(0, &eph, now, c.pqyAgeS), c.applied) << c.sinceBroadcastS;
        EXPECT_EQ(eph.words[16], c.applied ? -12345 : 2);
        EXPECT_EQ(eph.words[15], c.applied ? 77 : 1);
        EXPECT_EQ(eph.words[4], c.applied ? 2 : 7);
        EXPECT_EQ(eph.words[13], c.applied ? static_cast<int32_t>(toc / 16) : 100);
        EXPECT_EQ(cal.GetCalAgeSec(0, 9, now), static_cast<int32_t>(c.sinceBroadcastS));
    }
}

TEST(TpPeClkCalMgrTest, NvRecord)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(1000, 2300, 400000000u, 10);
    time.SetCurrentAsicLms(1000);
    TpPeClkCalMgr a(&time);
    TpPeClkCalRecord fresh;
    fresh.af0 = -99;
    fresh.af1 = 5;
    fresh.toc = 396400; // an hour before now
    fresh.week = 2300 % 1024;
    a.SetBroadcastClock(0, 3, fresh);
    TpPeClkCalRecord old = fresh;
    old.week = (2300 - 2) % 1024; // two weeks back
    a.SetBroadcastClock(0, 4, old);
    asst_test::NvLines lines;
    a.Serialize(&lines);
    ASSERT_EQ(lines.records.size(), 2u);

    TpPeClkCalMgr b(&time);
    for (TpUtlSlogCodec rec : lines.records)
        EXPECT_TRUE(b.Deserialize(rec));
    ASSERT_NE(b.GetValidRecord(0, 3), nullptr);
    EXPECT_EQ(b.GetValidRecord(0, 3)->af0, -99);
    EXPECT_EQ(b.GetCalAgeSec(0, 3), 3600);
    EXPECT_EQ(b.GetValidRecord(0, 4), nullptr) << "a clock over a week old is not restored";

    // Version 1: a 16-bit satellite field, GPS; a longer record is refused.
    TpUtlSlogCodec v1;
    v1.StartRecord(TpPeClkCalMgr::kNvType, 1);
    v1.PutU16(7);
    v1.PutU16(fresh.week);
    v1.PutU32(fresh.toc);
    v1.PutS32(11);
    v1.PutS32(22);
    TpUtlSlogCodec longer = v1;
    longer.PutU8(0);
    asst_test::NvLines more;
    v1.WriteRecord(&more);
    longer.WriteRecord(&more);
    ASSERT_EQ(more.records.size(), 2u);
    TpPeClkCalMgr c(&time);
    EXPECT_TRUE(c.Deserialize(more.records[0]));
    ASSERT_NE(c.GetValidRecord(0, 7), nullptr);
    EXPECT_EQ(c.GetValidRecord(0, 7)->af1, 22);
    TpPeClkCalMgr d(&time);
    EXPECT_FALSE(d.Deserialize(more.records[1]));
    EXPECT_EQ(d.GetValidRecord(0, 7), nullptr);
}

} // namespace
