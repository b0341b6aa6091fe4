// The assisted position manager: defaults for missing accuracies, the earth-centred form against
// the generator's receiver, which positions reach the filter, the flight rule for stored
// positions, and NV records 37 (with older versions) and 68.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TpPeAsstPosMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"
#include "asst_fixture.h"
#include "nv_lines.h"

namespace {

// Stands in for the engine behind the position manager and records what reaches it. Each filter
// load is kept as age and source only, so tests count loads and check where they came from, not
// the coordinates. The test fills recent before serializing, and restored collects what is read
// back.
class FakeManager : public TpPeAsstPosLinks {
public:
    void SetAsstPos(const TpPeAsstPosRecord&, int32_t ageS, int32_t src) override
    {
        loads.push_back({ageS, src});
    }
    bool IsFlightMode() override { return flight; }
    int RecentPosCount() override { return static_cast<int>(recent.size()); }
    // The index is not checked, so the caller must keep it below RecentPosCount().
    bool GetRecentPos(int i, TpPeAsstPosRecord* out) override
    {
        *out = recent[static_cast<size_t>(i)];
        return true;
    }
    void AddRecentPos(const TpPeAsstPosRecord& p) override { restored.push_back(p); }
    struct Load {
        int32_t age, src;
    };
    std::vector<Load> loads;
    std::vector<TpPeAsstPosRecord> recent, restored;
    bool flight = false;
};

using Lines = asst_test::NvLines;

// The default accuracies are non-zero, so a test gets the manager's substitutes only by passing
// zeros itself.
TpPeAsstPosRecord Pos(double lat, double lon, double h, double hAcc = 50, double vAcc = 80)
{
    TpPeAsstPosRecord p;
    p.lat = lat;
    p.lon = lon;
    p.hgt = h;
    p.hAcc = hAcc;
    p.vAcc = vAcc;
    return p;
}

TEST(TpPeAsstPosMgrTest, StoredFormsAndDefaultAccuracies)
{
    asst_test::Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --receiver static:-33.9,151.2,40"));
    TpPeAsstPosMgr& m = s.E().asst.AsstPos();
    TpPeAsstPosRecord out;
    EXPECT_EQ(m.GetPosIfValid(&out), 0);
    // Zero accuracies stand for missing ones: the manager must hand back 3000 horizontally and 300
    // vertically instead of 0.
    m.SetAsstPos(Pos(-33.9, 151.2, 40, 0, 0), TpPeAsstPosMgr::FROM_AGPS);
    ASSERT_EQ(m.GetPosIfValid(&out), 1);
    EXPECT_EQ(out.hAcc, 3000.0);
    EXPECT_EQ(out.vAcc, 300.0);
    double xyz[3];
    ASSERT_EQ(m.GetEcef(xyz), 1);
    const auto& truth = s.Data().rx[0].pos;
    // The position set above repeats the scenario's receiver option, so both earth-centred forms
    // must agree to a millimetre.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(xyz[i], truth[static_cast<size_t>(i)], 1e-3);
    int32_t age = 0;
    ASSERT_EQ(m.GetAgeSec(&age), 1);
    EXPECT_EQ(age, 0);
    // Only the clock moves, by 90000 ms, and the age follows it to 90 s without the position being
    // set again.
    s.SetNow(s.Data().epochs[0].lms + 90000u);
    ASSERT_EQ(m.GetAgeSec(&age), 1);
    EXPECT_EQ(age, 90);
    // The satellite-position service sees it through the container.
    EXPECT_TRUE(s.E().asst.GetAsstPosEcef(xyz));
}

TEST(TpPeAsstPosMgrTest, WhichPositionsReachTheFilter)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
    FakeManager mgr;
    TpPeAsstPosMgr m(&mgr, &time);
    m.SetAsstPos(Pos(48, 11, 500), TpPeAsstPosMgr::FROM_AGPS);
    ASSERT_EQ(mgr.loads.size(), 1u);
    EXPECT_EQ(mgr.loads[0].src, TpPeAsstPosMgr::FROM_AGPS);
    // A filter fix is kept, not loaded back.
    m.SetAsstPos(Pos(48, 11, 501), TpPeAsstPosMgr::FROM_KF);
    EXPECT_EQ(mgr.loads.size(), 1u);
    // A network position while the filter's own fix is fresh is not loaded; ten minutes
    // later it is.
    m.SetAsstPos(Pos(48, 11, 502), TpPeAsstPosMgr::FROM_KF);
    m.SetAsstPos(Pos(48, 11, 503), TpPeAsstPosMgr::FROM_AGPS);
    EXPECT_EQ(mgr.loads.size(), 1u);
    // The filter fix is given again so that the network position just before it cannot be the one
    // held when the next one arrives.
    m.SetAsstPos(Pos(48, 11, 502), TpPeAsstPosMgr::FROM_KF);
    // The clock stands still in this test. The ten minutes come from the age argument, 601 s being
    // one second past them.
    const int32_t old = 601;
    m.SetAsstPos(Pos(48, 11, 503), TpPeAsstPosMgr::FROM_AGPS, nullptr, nullptr, &old);
    EXPECT_EQ(mgr.loads.size(), 2u);
}

TEST(TpPeAsstPosMgrTest, StoredPositionOfAFlyingUser)
{
    struct Case {
        const char* name;
        int32_t ageOverride;
        bool loaded;
        bool kept;
    };
    // The ages fall on both sides of two limits: at 300 s the position is loaded, at 400 s it is
    // kept but not loaded, and at 3601 s it is dropped, which shows as source INVALID.
    const Case cases[]
        = {{"400 s", 400, false, true}, {"3601 s", 3601, false, false}, {"300 s", 300, true, true}};
    for (const auto& c : cases) {
        TpPeTimeManager time(nullptr, 0);
        time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
        FakeManager writer;
        TpPeAsstPosMgr w(&writer, &time);
        w.SetAsstPos(Pos(48, 11, 500), TpPeAsstPosMgr::FROM_AGPS);
        // The flying state has to travel inside the record: the reader's fake manager leaves
        // flight false, so nothing else tells the reader about it. It must therefore be set before
        // Serialize.
        w.SetUserDyn(TpPeAsstPosMgr::FLYING);
        Lines lines;
        w.Serialize(&lines, false);
        ASSERT_EQ(lines.records.size(), 1u);
        FakeManager reader;
        TpPeAsstPosMgr r(&reader, &time);
        // Writer and reader share one unmoved clock, so the age under test comes from the
        // override.
        r.Deserialize(lines.records[0], false, c.ageOverride, false, false);
        EXPECT_EQ(!reader.loads.empty(), c.loaded) << c.name;
        EXPECT_EQ(r.GetSource() != TpPeAsstPosMgr::INVALID, c.kept) << c.name;
    }
}

TEST(TpPeAsstPosMgrTest, NvRecordsAndOlderVersions)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
    FakeManager mgr;
    TpPeAsstPosRecord recent = Pos(0.5, 1.5, 100);
    recent.word[0] = 7000;
    recent.word[1] = 2449;
    recent.word[2] = 1024;
    mgr.recent.push_back(recent);
    TpPeAsstPosMgr m(&mgr, &time);
    // Eight days old when given: the stored week is one lower, the time one day earlier.
    const int32_t age = 8 * 86400;
    // 691200 s is one week of 604800 s plus 86400 s. The day left over fits into the 345600 s of
    // the current week, so the week drops by one only, from 2449 to 2448.
    m.SetAsstPos(Pos(48.1, 11.5, 520), TpPeAsstPosMgr::FROM_AGPS, nullptr, nullptr, &age);
    Lines lines;
    m.Serialize(&lines, true);
    ASSERT_EQ(lines.records.size(), 2u);
    // A copy is read here because the stored record is still needed for Deserialize further down.
    TpUtlSlogCodec r37 = lines.records[0];
    EXPECT_EQ(r37.Type(), 37u);
    // Five doubles take 40 bytes, three 32-bit values 12 and two 16-bit values 4; one more byte
    // makes 57.
    EXPECT_EQ(r37.Length(), 1 + 40 + 12 + 4);
    // Fields come out in the order they were written, so the five doubles must be consumed before
    // the week can be read.
    for (int i = 0; i < 5; ++i)
        (void)r37.GetDouble();
    EXPECT_EQ(r37.GetU32(), 2448u);                  // week
    EXPECT_EQ(r37.GetU32(), 345600000u - 86400000u); // time of week
    EXPECT_EQ(r37.GetU32(), 65536u);
    EXPECT_EQ(r37.GetU16(), TpPeAsstPosMgr::STATIC);
    EXPECT_EQ(r37.GetU16(), TpPeAsstPosMgr::FROM_AGPS);
    EXPECT_EQ(lines.records[1].Type(), 68u);

    FakeManager back;
    TpPeAsstPosMgr b(&back, &time);
    // Record 68 comes back through AddRecentPos, separately from the assisted position that record
    // 37 restores below.
    b.Deserialize(lines.records[1], false, 0, true, false);
    ASSERT_EQ(back.restored.size(), 1u);
    EXPECT_EQ(back.restored[0].word[0], 7000u);
    EXPECT_EQ(back.restored[0].word[1], 2449u);
    b.Deserialize(lines.records[0], false, 0, false, false);
    TpPeAsstPosRecord got;
    ASSERT_EQ(b.GetPosIfValid(&got), 1);
    EXPECT_EQ(got.lat, 48.1);
    EXPECT_EQ(b.GetSource(), TpPeAsstPosMgr::FROM_AGPS);
    int32_t a = 0;
    ASSERT_EQ(b.GetAgeSec(&a), 1);
    // The age is rebuilt from the stored week and time of week: one week plus 345600 - 259200 =
    // 86400 s gives eight days again.
    EXPECT_EQ(a, 8 * 86400);

    // Version 3: user dynamics kept, source taken as FROM_NVRAM.
    TpUtlSlogCodec v3;
    v3.StartRecord(37, 3);
    const double d[5] = {10, 20, 30, 40, 50};
    for (double x : d)
        v3.PutDouble(x);
    v3.PutU32(2449);
    v3.PutU32(345000000);
    v3.PutU32(1024);
    // The record ends here, without the source field that the record written above carries after
    // the user dynamics.
    v3.PutU16(TpPeAsstPosMgr::HIGH_SPEED);
    TpPeAsstPosMgr c(nullptr, &time);
    c.Deserialize(v3, false, 0, false, false);
    EXPECT_EQ(c.GetUserDyn(), TpPeAsstPosMgr::HIGH_SPEED);
    EXPECT_EQ(c.GetSource(), TpPeAsstPosMgr::FROM_NVRAM);
    // Version 6 is not read.
    TpUtlSlogCodec v6 = v3;
    v6.Clear();
    v6.StartRecord(37, 6);
    TpPeAsstPosMgr e(nullptr, &time);
    e.Deserialize(v6, false, 0, false, false);
    EXPECT_EQ(e.GetSource(), TpPeAsstPosMgr::INVALID);
}

} // namespace
