// Built-in road segments: the quoted rows decode as given, a position on a segment is found
// with the direction of travel (both ways on a two-way road, one way on a one-way road), points
// off the road are not, and snapping moves a position onto the centre line.
#include <gtest/gtest.h>

#include <cmath>

#include "tppe_geobox.h"
#include "tppe_roadseg.h"

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A point `along` metres down the segment and `aside` metres to its right.
TpLla On(const TpPeRoadSegmentData& d, double along, double aside)
{
    const double h = d.headingDeg * kDeg;
    TpLla out;
    TpGeoOffsetLla(out, TpLla{d.lat, d.lon, 0.0},
        TpNed{along * std::cos(h) - aside * std::sin(h), along * std::sin(h) + aside * std::cos(h),
            0.0});
    return out;
}

TEST(RoadSegments, QuotedRowsDecode)
{
    const TpPeRoadSegmentTable& t = TpPeRoadSegments();
    ASSERT_EQ(t.GetCount(), 110);
    TpPeRoadSegmentData d;
    TpPeDecodeRoadSegment(*t.GetRecord(0), &d);
    EXPECT_NEAR(d.lat, 37.4969, 2e-5);
    EXPECT_NEAR(d.lon, 127.0241, 2e-5);
    EXPECT_FLOAT_EQ(d.headingDeg, 68.78f);
    EXPECT_EQ(d.widthM, 100.0f);
    EXPECT_EQ(d.lengthM, 4000.0f);
    EXPECT_EQ(d.oneWay, 1);
    EXPECT_EQ(d.second, 1);
    TpPeDecodeRoadSegment(*t.GetRecord(69), &d);
    EXPECT_NEAR(d.lat, 47.61827, 2e-5);
    EXPECT_NEAR(d.lon, -122.34905, 2e-5);
    EXPECT_FLOAT_EQ(d.headingDeg, 220.78f);
    EXPECT_EQ(d.widthM, 25.0f);
    EXPECT_EQ(d.lengthM, 144.0f);
    EXPECT_EQ(d.oneWay, 0);
    EXPECT_EQ(d.second, 0);
}

TEST(RoadSegments, FindWithTheDirectionOfTravel)
{
    const TpPeRoadSegmentTable& t = TpPeRoadSegments();
    TpPeRoadSegmentData oneWay, twoWay;
    TpPeDecodeRoadSegment(*t.GetRecord(0), &oneWay);
    TpPeDecodeRoadSegment(*t.GetRecord(69), &twoWay);
    struct Case {
        const TpPeRoadSegmentData* seg;
        double along, aside, turnDeg;
        bool check;
        int32_t want;
    } cases[] = {
        {&oneWay, 1000, 0, 0, true, 0}, {&oneWay, 1000, 20, 30, true, 0},
        {&oneWay, 1000, 0, 170, true, -1}, // against a one-way road
        {&oneWay, 1000, 0, 170, false, 0},
        {&twoWay, 70, 0, 170, true, 69}, // either way on a two-way road
        {&twoWay, 70, 0, 90, true, -1}, {&twoWay, 70, 30, 0, false, -1}, // off the 25-m road
        {&twoWay, 200, 0, 0, false, -1},                                 // past its end
    };
    for (const Case& c : cases) {
        const TpLla p = On(*c.seg, c.along, c.aside);
        bool near = false;
        const double heading = (c.seg->headingDeg + c.turnDeg) * kDeg;
        EXPECT_EQ(t.Find(p.lat, p.lon, heading, c.check, &near), c.want)
            << c.seg->headingDeg << " " << c.along << " " << c.aside << " " << c.turnDeg;
        if (c.along <= c.seg->lengthM)
            EXPECT_TRUE(near) << "within the segment's coarse box";
    }
    bool near = true;
    EXPECT_EQ(t.Find(37.9, 127.0241, 0.0, false, &near), -1);
    EXPECT_FALSE(near);
}

TEST(RoadSegments, EastWestSegmentsSkipTheWidthTestAndSnapping)
{
    TpPeRoadSegmentData d;
    d.lat = 10.0;
    d.lon = 20.0;
    d.widthM = 10.0f;
    d.lengthM = 100.0f;
    d.headingDeg = 90.0f;
    TpPeRoadSegment east;
    east.Build(d);
    EXPECT_TRUE(east.Contains(9.5, 50.0, 0.0, false));
    EXPECT_FALSE(east.Contains(10.5, 50.0, 0.0, false));
    d.headingDeg = 45.0f;
    TpPeRoadSegment diagonal;
    diagonal.Build(d);
    EXPECT_TRUE(diagonal.Contains(35.0, 35.0, 0.0, false));
    EXPECT_FALSE(diagonal.Contains(45.0, 25.0, 0.0, false)) << "14 m off a 10-m road";

    // Snapping a point 6 m right of the diagonal segment lands on its centre line, 6 m away.
    const TpLla p = On(d, 50.0, 6.0);
    TpLla snapped;
    ASSERT_TRUE(diagonal.Snap(p, &snapped));
    TpNed off;
    TpGeoDelta(off, snapped, TpLla{d.lat, d.lon, 0.0}, true);
    const double h = 45.0 * kDeg;
    EXPECT_NEAR(-off.n * std::sin(h) + off.e * std::cos(h), 0.0, 0.2) << "on the centre line";
    EXPECT_NEAR(off.n * std::cos(h) + off.e * std::sin(h), 50.0, 0.2) << "the foot of the point";
    EXPECT_FALSE(diagonal.Snap(On(d, 300.0, 0.0), &snapped)) << "beyond its end";
}

} // namespace
