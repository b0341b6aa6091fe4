// The client's distance and date-time arithmetic on the values its tables fix.
#include <gtest/gtest.h>

#include "LbsGeo.h"
#include "LbsLog.h"

namespace {

// Checks distances, time differences and position codes against fixed results. Arguments to the
// distance functions go longitude first, then latitude, in degrees or in the fixed steps of the
// messages. The time test catches the log through a sink on a local list, which must be withdrawn
// before the list goes.
TEST(LbsGeo, Distances)
{
    EXPECT_EQ(LbsDistance(0, 0, 0, 1), 111120);
    // The shorter way across the 180 degree meridian counts: 0.2 degrees and not 359.8.
    EXPECT_EQ(LbsDistance(179.9, 0, -179.9, 0), 22223);
    EXPECT_EQ(LbsDistance(-179.9, 0, 179.9, 0), 22223);
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees, 111120 * 0.5 =
    // 55560.
    EXPECT_EQ(LbsDistance(1, 60, 0, 60), 55560);
    EXPECT_EQ(LbsDistanceFixed(0, 0, 0, 1 << 22), 45 * 111120);
    EXPECT_EQ(LbsDistanceFixed(0, 1 << 22, 0, 0), 45 * 111120);
}

TEST(LbsGeo, TimeDifferences)
{
    std::vector<std::string> lines;
    LbsLogSink sink{[](void* owner, int, const char* line) {
                        static_cast<std::vector<std::string>*>(owner)->emplace_back(line);
                    },
        &lines};
    LbsSetLogSink(&sink);
    // A result of -1 marks a pair that is refused, with its log line; a null line expects silence.
    // In the second row 20 s and 250 ms - 500 ms = -0.25 s give 19.75.
    struct Pair {
        LbsDateTime later, earlier;
        double seconds;
        const char* line;
    } table[] = {
        {{2011, 5, 3, 10, 5, 10, 0}, {2011, 5, 3, 10, 4, 50, 0}, 20.0, nullptr},
        {{2011, 5, 3, 10, 5, 10, 250}, {2011, 5, 3, 10, 4, 50, 500}, 19.75, nullptr},
        {{2011, 5, 3, 11, 2, 0, 0}, {2011, 5, 3, 10, 58, 0, 0}, 240.0, nullptr},
        {{2011, 5, 3, 11, 1, 0, 0}, {2011, 5, 3, 10, 50, 0, 0}, -1.0,
            "***TDF***: Invalid input: dhh 1 == 1"},
        {{2011, 2, 1, 0, 2, 0, 0}, {2011, 1, 31, 23, 58, 0, 0}, 240.0, nullptr},
        {{2011, 2, 1, 0, 2, 0, 0}, {2011, 1, 31, 22, 58, 0, 0}, -1.0,
            "***TDF***: Invalid input: dmm 1 == 1"},
        {{2012, 1, 1, 0, 1, 30, 0}, {2011, 12, 31, 23, 59, 0, 0}, 150.0, nullptr},
        {{2011, 5, 4, 0, 1, 0, 0}, {2011, 5, 3, 23, 57, 0, 0}, 240.0, nullptr},
        {{2011, 5, 4, 0, 1, 0, 0}, {2011, 5, 3, 23, 50, 0, 0}, -1.0,
            "***TDF***: Invalid input: ddd 1 == 1"},
        {{2011, 5, 3, 10, 16, 0, 0}, {2011, 5, 3, 10, 5, 0, 0}, -1.0,
            "***TDF***: Invalid input  0 0 0 0 11"},
        {{2012, 5, 3, 10, 5, 0, 0}, {2011, 5, 3, 10, 5, 0, 0}, -1.0,
            "***TDF***: Invalid input  1 0 0 0 0"},
    };
    for (const Pair& p : table) {
        lines.clear();
        EXPECT_DOUBLE_EQ(LbsTimeDiff(&p.later, &p.earlier), p.seconds);
        if (p.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], p.line);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_EQ(LbsTimeDiff(nullptr, &table[0].earlier), 0.0);
    LbsSetLogSink(nullptr);
}

TEST(LbsGeo, PositionStepsAndUncertaintyCodes)
{
    // Latitude counts 2^23 steps to 90 degrees, longitude 2^23 to 180.
    EXPECT_DOUBLE_EQ(Lbs1LatitudeDegrees(1 << 22), 45.0);
    EXPECT_DOUBLE_EQ(Lbs1LongitudeDegrees(-(1 << 23)), -180.0);
    EXPECT_EQ(LbsUncertaintyCode(0), 0);
    EXPECT_EQ(LbsUncertaintyCode(1), 1);
    // Radii below zero take code 0, and radii past the last one stay at 127.
    EXPECT_EQ(LbsUncertaintyCode(-50), 0);
    EXPECT_EQ(LbsUncertaintyCode(Lbs1UncertaintyRadius(127)), 127);
    EXPECT_EQ(LbsUncertaintyCode(1e12), 127);
    EXPECT_EQ(LbsUncertaintyCode(Lbs1UncertaintyRadius(40)), 40);
}

} // namespace
