// The record conversions at their worked values: position steps with their rounding toward
// zero, uncertainty codes at both ends, the GPS week's ten bits, WLAN measurements without a
// level, and which of two cell measurements is the weaker.
#include <gtest/gtest.h>

#include "LbsConversions.h"
#include "LbsGeo.h"
#include "lbs_test_platform.h"

namespace {

using zjx::asn1::field_id;
using zjx::asn1::ValueTree;

TEST(LbsConversions, PositionsGoToStepsAndBack)
{
    struct Case {
        double lat, lon;
        int32_t lat_steps, lon_steps;
    } cases[] = {
        {45.0, -90.0, 4194304, -4194303}, // 0.5 added, then truncated toward zero
        {0.0, 180.0, 0, 8388607}, // 2^23 steps held to the range {-45.0, 90.0, -4194303, 4194304},
        {90.0, -180.0, 8388607, -8388607}, // the pole held to the message's range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat);
        ValueTree tree;
        const int node = tree.add_root(field_id("position"));
        LbsPosition p;
        p.latitude = c.lat;
        p.longitude = c.lon;
        ASSERT_TRUE(PositionToLbs1(p, tree, node));
        EXPECT_EQ(tree.at(tree.find(node, "latitude")).value, c.lat_steps);
        EXPECT_EQ(tree.at(tree.find(node, "longitude")).value, c.lon_steps);
        EXPECT_LT(tree.find(node, "altitude"), 0);
        EXPECT_LT(tree.find(node, "uncertainty"), 0);
    }
    ValueTree tree;
    const int node = tree.add_root(field_id("position"));
    LbsPosition p;
    p.flags = kLbsPosAltitude | kLbsPosAccuracy;
    p.latitude = 45.0;
    p.altitude = -12;
    p.accuracy = 0;
    ASSERT_TRUE(PositionToLbs1(p, tree, node));
    const LbsPosition back = Lbs1ToPosition(tree, node);
    EXPECT_EQ(back.latitude, 45.0);
    EXPECT_EQ(back.valid, 1);
    EXPECT_EQ(back.flags, p.flags);
    EXPECT_EQ(back.altitude, -12);
    EXPECT_EQ(back.accuracy, 0);
    const LbsLocation compact = PositionToCompact(back);
    EXPECT_EQ(compact.flags, kLbsLocAltitude | kLbsLocRadius);
    EXPECT_EQ(compact.altitude, -12);
    EXPECT_EQ(compact.latitude, 45.0);
}

TEST(LbsConversions, UncertaintyCodesAndTimeKeepTheirRanges)
{
    EXPECT_EQ(LbsUncertaintyCode(0), 0);
    EXPECT_EQ(Lbs1UncertaintyRadius(0), 0.0);
    EXPECT_EQ(LbsUncertaintyCode(100000), 97);
    EXPECT_EQ(LbsUncertaintyCode(2000000), 127);
    // The widest code reads back whole: 10 (1.1^127 - 1) m, about 1807 km.
    ValueTree tree;
    const int node = tree.add_root(field_id("position"));
    tree.add(node, field_id("latitude"), 0);
    tree.add(node, field_id("longitude"), 0);
    tree.add(node, field_id("uncertainty"), 127);
    EXPECT_EQ(Lbs1ToPosition(tree, node).accuracy, 1806627u);

    const int time = tree.add_root(field_id("gpsTime"));
    ASSERT_TRUE(TimeToLbs1(2000, 604799999, tree, time));
    EXPECT_EQ(tree.at(tree.find(time, "gpsWeek")).value, 976);
    EXPECT_EQ(tree.at(tree.find(time, "gpsTowMs")).value, 604799999);
}

TEST(LbsConversions, ScannedAccessPointsBecomeMeasurements)
{
    lbs_test::TestPlatform platform("lbs-conversions");
    LbsWlanScan scan;
    scan.count = 70; // more than a scan holds: its 64 entries
    for (int i = 0; i < 64; ++i) {
        scan.entries[i].mac[5] = static_cast<uint8_t>(i);
        scan.entries[i].rssi = static_cast<int8_t>(i == 0 ? 0 : -i);
    }
    ValueTree tree;
    const int list = tree.add_root(field_id("wlanMeasurements"));
    ASSERT_EQ(WlanListToLbs1(scan, tree, list), 1);
    EXPECT_EQ(tree.child_count(list), 64);
    const int first = tree.first_child(list);
    EXPECT_LT(tree.find(first, "apRssi"), 0); // a level of 0 is no level
    EXPECT_EQ(tree.at(tree.find(first, "macAddress")).bits, 48);
    EXPECT_EQ(tree.at(tree.find(tree.next_sibling(first), "apRssi")).value, -1);
    // A list already filled, or an empty scan, is left alone.
    EXPECT_EQ(WlanListToLbs1(scan, tree, list), 0);
    EXPECT_EQ(tree.child_count(list), 64);
    LbsWlanScan none;
    const int other = tree.add_root(field_id("wlanMeasurements"));
    EXPECT_EQ(WlanListToLbs1(none, tree, other), 0);
    // A tree without room: the list is emptied again and the failure logged.
    ValueTree small(40);
    const int cut = small.add_root(field_id("wlanMeasurements"));
    EXPECT_EQ(WlanListToLbs1(scan, small, cut), 0);
    EXPECT_EQ(small.child_count(cut), 0);
    EXPECT_TRUE(platform.logged("failed to allocate nodes for WLAN meas"));
}

TEST(LbsConversions, TheWeakerOfTwoCellMeasurements)
{
    auto cell = [](uint8_t kind, int level) {
        LbsRilCell c;
        c.kind = kind;
        c.has_level = level >= 0;
        c.level = static_cast<uint8_t>(level < 0 ? 0 : level);
        return c;
    };
    struct Case {
        const char* what;
        LbsRilCell a, b;
        bool weaker;
    } cases[] = {
        {"other technology", cell(kLbsCellGsm, 60), cell(kLbsCellWcdma, 1), true},
        {"lower GSM level", cell(kLbsCellGsm, 20), cell(kLbsCellGsm, 30), true},
        {"higher GSM level", cell(kLbsCellGsm, 30), cell(kLbsCellGsm, 20), false},
        {"equal", cell(kLbsCellWcdma, 40), cell(kLbsCellWcdma, 40), false},
        {"lower RSCP", cell(kLbsCellWcdma, 10), cell(kLbsCellWcdma, 40), true},
        {"no signal, the other has one", cell(kLbsCellGsm, -1), cell(kLbsCellGsm, 5), true},
        {"a signal, the other none", cell(kLbsCellGsm, 5), cell(kLbsCellGsm, -1), false},
        {"neither has one", cell(kLbsCellGsm, -1), cell(kLbsCellGsm, -1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WeakerThan(c.a, c.b), c.weaker) << c.what;
}

} // namespace
