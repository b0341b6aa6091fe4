// The factory-test band report as the LCS socket carries it: the bytes at the socket's offsets,
// the item states the socket does not know sent as 1, and no result without a report.
#include "GpsHalLcsApiProto.h"
#include "TpPeRqHdlrFactTest.h"
#include "TpctAdapters.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

int32_t IntAt(const uint8_t* b, size_t at)
{
    return static_cast<int32_t>(
        b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

double DoubleAt(const uint8_t* b, size_t at)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | b[at + i];
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

TEST(LcsFactoryTestResult, ReportFieldsLandAtTheSocketOffsets)
{
    TpPeFactTestReport r(13);
    r.itemState = 2;
    r.measured = 1;
    r.averaged = 1;
    r.firstPower = -134.5;
    r.averagePower = -133.25;
    r.firstCn0 = 39.5;
    r.averageCn0 = 40.75;
    r.reference = 4.0;
    r.frequencyValid = 1;
    r.frequencyOffset = -1.25e-6;
    r.frequencyUncertainty = 5e-9;
    r.cntinStatus = 1;
    r.cntinOk = 1;
    r.cntinOffset = 12.5;
    r.lostCount = 3;
    LcsApiFactTest result;
    ASSERT_TRUE(TpctFactTestResult(&r, &result));
    uint8_t b[LCSAPI_FACTTEST_SIZE];
    LcsApiFactTestWrite(result, b);
    EXPECT_EQ(IntAt(b, 0), 2);
    EXPECT_EQ(IntAt(b, 4), 13);
    EXPECT_EQ(IntAt(b, 8), 1);
    EXPECT_EQ(IntAt(b, 12), 1);
    EXPECT_EQ(DoubleAt(b, 16), -134.5);
    EXPECT_EQ(DoubleAt(b, 24), -133.25);
    EXPECT_EQ(DoubleAt(b, 32), 39.5);
    EXPECT_EQ(DoubleAt(b, 40), 40.75);
    EXPECT_EQ(DoubleAt(b, 48), 4.0);
    EXPECT_EQ(IntAt(b, 56), 1);
    EXPECT_EQ(DoubleAt(b, 64), -1.25e-6);
    EXPECT_EQ(DoubleAt(b, 72), 5e-9);
    EXPECT_EQ(IntAt(b, 92), 1);
    EXPECT_EQ(IntAt(b, 96), 1);
    EXPECT_EQ(DoubleAt(b, 104), 12.5);
    EXPECT_EQ(IntAt(b, 132), 3);
    EXPECT_EQ(DoubleAt(b, 160), -200.0) << "no CW point yet";
}

TEST(LcsFactoryTestResult, StatesOutsideOneToFourGoOutAsOne)
{
    for (int32_t state : {0, 1, 3, 4, 5}) {
        TpPeFactTestReport r(5);
        r.itemState = state;
        LcsApiFactTest result;
        ASSERT_TRUE(TpctFactTestResult(&r, &result));
        EXPECT_EQ(result.itemState, state >= 1 && state <= 4 ? static_cast<uint32_t>(state) : 1u)
            << state;
    }
    LcsApiFactTest result;
    EXPECT_FALSE(TpctFactTestResult(nullptr, &result));
}

} // namespace
