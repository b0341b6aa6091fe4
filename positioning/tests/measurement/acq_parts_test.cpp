// The bookkeeping parts of the measurement engine: channel reservation, heartbeat-aligned
// target times, satellite queues, the chip configuration's rules and the response readers.
#include <gtest/gtest.h>

#include "TpMeAsicCfg.h"
#include "TpMeChanMgr.h"
#include "TpMeRspPckt.h"
#include "TpMeSvQueue.h"
#include "link_fixture.h"

TEST(ChanMgr, ReservesLowestFreeChannelOfTheKind)
{
    PublishedLog log{0xFF, 0x1};
    // The channel count is process-wide: the cases after this one see the default again.
    struct KeepMaxChannel {
        const uint32_t saved = TpMeChanMgr::MaxChannel;
        ~KeepMaxChannel() { TpMeChanMgr::MaxChannel = saved; }
    } keep;
    TpMeChanMgr chans;
    for (int expected = 0; expected < 8; ++expected)
        EXPECT_EQ(chans.Reserve(2), expected);
    EXPECT_EQ(chans.Reserve(2), -1);
    EXPECT_EQ(chans.Reserve(6), 9);
    chans.Release(3);
    EXPECT_EQ(chans.Reserve(7), 3);
    TpMeAsicCfg cfg;
    cfg.m_ulGpsMask1 = 0xFFF;
    cfg.m_ulSbasMask1 = 0x100;
    cfg.m_usFullChannels = 12;
    chans.UpdateNumChannels(cfg);
    EXPECT_EQ(chans.Free().GetWord(0), 0xFFFu);
    EXPECT_EQ(TpMeChanMgr::MaxChannel, 11u);
}

TEST(GroupMgr, TargetTimesAndHeartbeatPhase)
{
    PublishedLog log{0xFF, 0x1};
    TpMeGroupMgr group(1000);
    group.Set1HzPhaseMs(250.0);
    EXPECT_EQ(group.GetTargetTime(10900), 11250u); // d = 650 becomes -350
    EXPECT_EQ(group.GetTargetTime(10100), 10250u);
    TpMeGroupMgr fresh(1000);
    uint16_t phase = 0;
    EXPECT_EQ(fresh.rcvdHeartbeat(12345, 1000, &phase), 0);
    EXPECT_DOUBLE_EQ(fresh.Get1HzPhaseMs(), 245.0);
    // The expected heartbeat phase is 345: 10 ms off is tolerated, 11 ms is not.
    EXPECT_EQ(fresh.rcvdHeartbeat(13355, 1000, &phase), 0);
    EXPECT_EQ(fresh.rcvdHeartbeat(14356, 1000, &phase), 1);
    EXPECT_EQ(phase, 345);
}

TEST(SvQueue, OrderMembershipAndCapacity)
{
    TpMeSvQueue q;
    EXPECT_EQ(q.Front(), -1);
    EXPECT_EQ(q.PopFront(), -1);
    q.PushBack(5);
    q.PushBack(9);
    q.PushBack(5);
    TpUtlSet set;
    for (uint32_t id : {3u, 9u, 12u})
        set.Set(id);
    q.PushFrontSet(set);
    EXPECT_EQ(set.Count(), 2) << "the caller's set keeps the ids that were not queued";
    std::vector<int> order;
    for (int16_t i = 0; i < q.Length(); ++i)
        order.push_back(q.At(i));
    EXPECT_EQ(order, (std::vector<int>{3, 12, 5, 9}));
    q.PushFront(9); // already queued: stays where it is
    EXPECT_EQ(q.At(3), 9);
    q.Remove(12);
    q.Remove(40);
    EXPECT_EQ(q.Length(), 3);
    EXPECT_EQ(q.At(1), 5);
    EXPECT_FALSE(q.Contains(12));

    TpUtlSet back;
    for (uint32_t id : {40u, 3u, 7u})
        back.Set(id);
    q.PushBackSet(back);
    order.clear();
    for (int16_t i = 0; i < q.Length(); ++i)
        order.push_back(q.At(i));
    EXPECT_EQ(order, (std::vector<int>{3, 5, 9, 7, 40})) << "new ids appended in ascending order";
    TpUtlSet gone;
    for (uint32_t id : {9u, 41u})
        gone.Set(id);
    q.RemoveSet(gone);
    EXPECT_EQ(gone.Count(), 1) << "only the ids that were queued remain in the caller's set";
    EXPECT_EQ(q.Length(), 4);
}

TEST(AsicCfg, NvramBlockGroupsAndRevisions)
{
    PublishedLog log{0xFF, 0x1};
    TpMeAsicCfg cfg;
    uint32_t words[4] = {123456, 0, (0x40u << 24) | (20u << 16) | 1u, 0x3E8000};
    words[2] |= static_cast<uint32_t>(TpMeAsicCfg::NvramCrc(words) ^ 0xED) << 8;
    cfg.StoreNvram(0, 4, words);
    EXPECT_TRUE(cfg.IsNvramValid());
    EXPECT_DOUBLE_EQ(cfg.GetNvramTime(), (0x3E8000 * 256.0 + 0x40) / 4096.0);
    EXPECT_TRUE(cfg.GetBinCtr());
    words[2] ^= 0x100;
    cfg.StoreNvram(2, 1, &words[2]);
    EXPECT_FALSE(cfg.IsNvramValid());

    EXPECT_EQ(cfg.SetGroup(3, 2), 0x80);
    EXPECT_EQ(cfg.SetGroup(3, 2), -1);
    EXPECT_EQ(cfg.SetGroup(17, 1), 0x80) << "channels 16 and 17 have no group bits";

    cfg.SetRfType(4, false);
    EXPECT_EQ(cfg.m_ulCoreWordA, 460334u);
    cfg.SetRfType(5, false); // type 5 accepts revisions B1 and B2 only among the known seven
    cfg.SetAsicRev(0x2012B1F1);
    EXPECT_FALSE(cfg.RevFitsRfType());
    cfg.SetAsicRev(0x200E87F2);
    EXPECT_TRUE(cfg.RevFitsRfType());
    cfg.SetAsicRev(0x12345678);
    EXPECT_TRUE(cfg.RevFitsRfType());
}

TEST(RspPckt, PackedNumbersAndWindows)
{
    EXPECT_EQ(TpMeRspPckt::DecodeF16(0x0020), 2097152u);
    EXPECT_EQ(TpMeRspPckt::DecodeF16(0x0035), 1u);
    EXPECT_EQ(TpMeRspPckt::DecodeF16(0x003F), 0u);
    EXPECT_FLOAT_EQ(TpMeRspPckt::DecodeF12(0x000), 0.5f);
    EXPECT_FLOAT_EQ(TpMeRspPckt::DecodeF12(0x0FF), 0.998046875f);
    EXPECT_FLOAT_EQ(TpMeRspPckt::DecodeF12(0x700), 0.0f);
    EXPECT_FLOAT_EQ(TpMeRspPckt::DecodeF12(0x880), -0.75f);
    PublishedLog log{0xFF, 0x1};
    std::vector<uint32_t> words(40);
    for (uint32_t i = 0; i < 40; ++i)
        words[i] = 100 + i;
    TpMeRspPckt rsp;
    rsp.Set(0xA823, 40, 1, words.data());
    EXPECT_EQ(rsp.GetWindowFirst(), 35);
    EXPECT_EQ(rsp.GetWindowLast(), 74);
    uint32_t value = 0;
    EXPECT_TRUE(rsp.GetWindowWord(74, &value));
    EXPECT_EQ(value, 139u);
    EXPECT_FALSE(rsp.GetWindowWord(75, &value));
    EXPECT_EQ(rsp.GetWord(40), 0u) << "outside the frame reads 0";
    EXPECT_EQ(log.sink.asserts.size(), 1u);
}

TEST(RspPckt, ReportReaders)
{
    PublishedLog log{0xFF, 0x1};
    TpMeRspPckt rsp;
    // Binning peak: all zero reports bin 0 and all energy in one bin.
    std::vector<uint32_t> zero(20, 0);
    rsp.Set(0x2103, 20, 1, zero.data());
    TpMeBinPeak bin;
    bin.FromRsp(rsp, 5);
    EXPECT_EQ(bin.index, 0);
    EXPECT_EQ(bin.largest, 0);
    EXPECT_TRUE(bin.allInOneBin);
    std::vector<uint32_t> bins(20, 1);
    bins[7] = 9;
    rsp.Set(0x2103, 20, 1, bins.data());
    bin.FromRsp(rsp, 5);
    EXPECT_EQ(bin.index, 7);
    EXPECT_EQ(bin.sum, 28);
    EXPECT_FALSE(bin.allInOneBin);
    // Correlation peak: ratio to the word half a window away (6 words: 1 -> 4).
    std::vector<uint32_t> corr = {1, 12, 2, 3, 4, 1};
    rsp.Set(0x2104, 6, 1, corr.data());
    TpMeCorrPeak peak;
    peak.FromRsp(rsp);
    EXPECT_EQ(peak.index, 1);
    EXPECT_FLOAT_EQ(peak.ratio, 3.0f);
    // Half words: an even count takes the last value from the next word's low half.
    std::vector<uint32_t> halves = {0x00350020, 0x003F0035, 0x00000020};
    rsp.Set(0x2105, 3, 1, halves.data());
    uint32_t out[4] = {};
    EXPECT_EQ(TpMeRspTrk::GetHalfWords(rsp, 0, 4, out), 3);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{2097152, 1, 1, 2097152}));
    // Bits are left-aligned in the last word.
    std::vector<uint32_t> bits = {0xFFFFFFFF, 0x5};
    rsp.Set(0x2106, 2, 1, bits.data());
    uint32_t copied[2] = {};
    EXPECT_EQ(TpMeRspTrk::CopyBits(rsp, 0, 35, copied), 2);
    EXPECT_EQ(copied[1], 0xA0000000u);
    // 2-D bit values: w0[8..15] = 18 shifts each byte left by 2; w0[16..23] values.
    std::vector<uint32_t> twoD = {(5u << 16) | (18u << 8), 0x04030201, 0x00000005};
    rsp.Set(0x2107, 3, 1, twoD.data());
    TpMeBitValues values[2];
    EXPECT_EQ(TpMeRsp2dBit::GetBitValues(rsp, values, 2), 2);
    EXPECT_EQ(values[0].v[3], 16);
    EXPECT_EQ(values[1].v[0], 20);
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST(AsicCfg, BinningProgramOfType1IsSentOnceForTheSlot)
{
    LinkFixture link;
    link.cfg.SetRfType(1, false);
    TpMeAsicCfg::BinProgram p;
    EXPECT_FLOAT_EQ(link.cfg.GetBinningProgram(0, 1, &link.ctx, &p, 5), 2010.0f);
    EXPECT_EQ(p.coherent, 2);
    EXPECT_EQ(p.nonCoherent, 5) << "m = ceil((500 - 125) / 250) = 2";
    EXPECT_DOUBLE_EQ(p.spanHz, 200.0);
    EXPECT_FLOAT_EQ(p.timePerStep, 1000.0f);
    EXPECT_EQ(p.threshold, 9);
    ASSERT_EQ(link.chip.writes.size(), 1u) << "the slot's configuration block";
    EXPECT_EQ(link.chip.bytes[4], 4) << "packet 4";
    link.cfg.GetBinningProgram(0, 1, &link.ctx, &p, 5);
    EXPECT_EQ(link.chip.writes.size(), 1u) << "unchanged bin type: nothing sent";
    EXPECT_FLOAT_EQ(link.cfg.GetBinningProgram(4, 1, &link.ctx, &p, 5), 0.0f);
    EXPECT_TRUE(link.log.sink.asserts.empty());
}

// Bin type 3 spans 100 Hz with the sign (BinDir ? 1 : -1) x (BinCtr ? -1 : 1); the step word
// (packet 4, word 3) keeps it: floor(span x 1e-9 x 1575.42e6 x 2^32 / 72e6 x 256 + 0.5), which
// is -2405823 (0xFFDB4A41) for -100 Hz and 2405823 (0x0024B5BF) for +100 Hz on the 72 MHz clock
// of chip code 1. The code rate of so small a span rounds to 0 (word 4, bits 0-23).
TEST(AsicCfg, BinType3StepKeepsTheBinningDirection)
{
    struct Case {
        uint8_t binCtr, binDir;
        double span;
        uint32_t step;
    };
    const Case cases[] = {
        {1, 1, -100.0, 0xFFDB4A41u},
        {0, 1, 100.0, 0x0024B5BFu},
        {1, 0, 100.0, 0x0024B5BFu},
    };
    for (const Case& c : cases) {
        LinkFixture link;
        link.cfg.SetRfType(1, false);
        link.cfg.m_bBinCtr = c.binCtr;
        link.cfg.m_bBinDir = c.binDir;
        TpMeAsicCfg::BinProgram p;
        EXPECT_FLOAT_EQ(link.cfg.GetBinningProgram(1, 3, &link.ctx, &p, 5), 3010.0f);
        EXPECT_DOUBLE_EQ(p.spanHz, c.span);
        const std::vector<uint8_t>& f = link.chip.bytes;
        ASSERT_EQ(f.size(), 6u + 4 * 6 + 2) << "packet 4 of six words";
        EXPECT_EQ(f[4], 4);
        auto word = [&](size_t i) {
            const uint8_t* w = f.data() + 6 + 4 * i;
            return w[0] | (w[1] << 8) | (w[2] << 16) | (static_cast<uint32_t>(w[3]) << 24);
        };
        EXPECT_EQ(word(3), c.step);
        EXPECT_EQ(word(4) & 0xFFFFFFu, 0u);
        EXPECT_TRUE(link.log.sink.asserts.empty()) << link.log.sink.asserts[0];
    }
}
