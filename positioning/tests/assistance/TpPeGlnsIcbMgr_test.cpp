// GLONASS inter-channel biases: known entries only go to NV record 31 and come back; records of
// another layout or channel are refused.
#include <gtest/gtest.h>

#include "TpPeGlnsIcbMgr.h"
#include "TpUtlSlogCodec.h"
#include "nv_lines.h"

namespace {

// GLONASS inter-channel biases: known entries only go to NV record 31 and come back; a record
// naming a channel outside -7..+6 or of another layout is refused.
TEST(TpPeGlnsIcbMgrTest, NvRecord)
{
    TpPeGlnsIcbMgr a;
    a.Set(0, 1234567, -3.25, 0.5);  // channel -7
    a.Set(13, 7654321, 1.5, 0.125); // channel +6
    EXPECT_FALSE(a.IsSet(5));
    asst_test::NvLines lines;
    a.Serialize(&lines);
    ASSERT_EQ(lines.records.size(), 2u);
    TpPeGlnsIcbMgr b;
    for (TpUtlSlogCodec rec : lines.records)
        EXPECT_TRUE(b.Deserialize(rec));
    uint32_t set = 0;
    double bias = 0.0, var = 0.0;
    ASSERT_TRUE(b.Get(0, &set, &bias, &var));
    EXPECT_EQ(set, 1234567u);
    EXPECT_DOUBLE_EQ(bias, -3.25);
    EXPECT_DOUBLE_EQ(var, 0.5);
    ASSERT_TRUE(b.Get(13, &set, &bias, &var));
    EXPECT_DOUBLE_EQ(bias, 1.5);
    EXPECT_FALSE(b.Get(5, &set, &bias, &var));

    struct Bad {
        int8_t channel;
        uint32_t version;
        bool extra;
    } bad[] = {{7, 1, false}, {-8, 1, false}, {0, 2, false}, {0, 1, true}};
    for (const Bad& c : bad) {
        TpUtlSlogCodec rec;
        rec.StartRecord(TpPeGlnsIcbMgr::kNvType, c.version);
        rec.PutS8(c.channel);
        rec.PutU32(5);
        rec.PutDouble(1.0);
        rec.PutDouble(2.0);
        if (c.extra)
            rec.PutU8(0);
        asst_test::NvLines one;
        rec.WriteRecord(&one);
        ASSERT_EQ(one.records.size(), 1u);
        TpPeGlnsIcbMgr m;
        EXPECT_FALSE(m.Deserialize(one.records[0])) << int{c.channel};
        for (int i = 0; i < TpPeGlnsIcbMgr::kChannels; ++i)
            EXPECT_FALSE(m.IsSet(i));
    }
}

} // namespace
