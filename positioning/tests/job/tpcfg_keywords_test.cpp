// Keyword tables and list rules of the configuration file.
#include "TpCfgKeywords.h"

#include <gtest/gtest.h>

// Checks how name lists from the configuration become bit masks or numbers, including what empty,
// unknown and partly matching names give, and then walks one value table for its gap.
TEST(TpCfgKeywords, ListsAndSingleNames)
{
    EXPECT_EQ(TpCfgFacilityMask("LOG_NMEA|LOG_RAWDATA", TpCfgFacilities), 0x6u);
    // An unknown name adds no bits and does not spoil the list, while an empty list gives 7
    // instead of 0.
    EXPECT_EQ(TpCfgFacilityMask("LOG_NMEA LOG_NOT_A_FACILITY", TpCfgFacilities), 0x2u);
    EXPECT_EQ(TpCfgFacilityMask("", TpCfgFacilities), 7u);
    EXPECT_EQ(TpCfgFacilityMask("LOG_DEFAULT", TpCfgFacilities), 0x3FEFF9Fu);
    EXPECT_EQ(TpCfgFacilityMask("LOG_USR5", TpCfgFacilities), 1u << 25);

    // The NONE name wins over the name before it, so the result is 0.
    EXPECT_EQ(TpCfgKeywordBits("TP_EXT_SENS_ACC_X,TP_EXT_SENS_NONE"), 0u);
    EXPECT_EQ(TpCfgKeywordBits("TP_EXT_SENS_GYRO_Z"), 0x20u);
    EXPECT_EQ(TpCfgKeywordBits("TP_EXT_SENS_ACC"), 0u);
    EXPECT_EQ(TpCfgKeywordBits(""), 0xFFFFFFFFu);

    EXPECT_EQ(TpCfgPsfFlags("PSF_HEX 0x3"), 0x3u);
    EXPECT_EQ(TpCfgPsfFlags("PSF_ENABLE_LSQ PSF_ENABLE_WIDE_BINNING"), 0x3000u);

    EXPECT_EQ(TpCfgKeyword("dyn_pedestrian", TpCfgDynModes, 0), 0);
    EXPECT_EQ(TpCfgKeyword("DYN_VEHICLE", TpCfgDynModes, 0), 2);
    EXPECT_EQ(TpCfgKeyword("FRQ_PLAN_25_31MHZ_2PPM", TpCfgFrqPlans, 0), 45);
    EXPECT_EQ(TpCfgKeyword("FRQ_PLAN_16_8MHZ_2PPM", TpCfgFrqPlans, 0), 9);

    // A priority selects itself and the more urgent ones: LOG_CRIT is level 2, so bits 0 to 2 give
    // 0x7.
    EXPECT_EQ(TpCfgPriorityMask("LOG_DEBUG"), 0xFFu);
    EXPECT_EQ(TpCfgPriorityMask("LOG_CRIT"), 0x7u);
    EXPECT_EQ(TpCfgPriorityMask("LOG_NOPE"), 0xFFu);

    EXPECT_EQ(TpCfgKeywordList("TP_GPS_DATA_NAV,TP_QZSS_DATA_ALM", TpCfgGpsDataKinds), 0x101u);
    EXPECT_EQ(TpCfgKeywordList("", TpCfgGpsDataKinds), 0xFFFFFFFFu);
}

TEST(TpCfgKeywords, RfTypesSkipFifteen)
{
    ASSERT_EQ(TpCfgRfTypes.count, 21);
    for (int i = 0; i < TpCfgRfTypes.count; ++i) {
        // With 15 left out, entry 15 must hold another value, so an index cannot stand in for a
        // value.
        EXPECT_NE(TpCfgRfTypes.entries[i].value, 15);
        EXPECT_LE(TpCfgRfTypes.entries[i].value, 21);
    }
}
