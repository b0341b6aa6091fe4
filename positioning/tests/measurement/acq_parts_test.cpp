// The bookkeeping parts of the measurement engine: channel reservation, heartbeat-aligned
// target times, satellite queues, the chip configuration's rules and the response readers.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "TpMeAsicCfg.h"
#include "TpMeChanMgr.h"
#include "TpMeCmdPckt.h"
#include "TpUtlSlogCodec.h"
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

// The configuration's compact record (type 59, sub-type 2) read back field by field in the
// record's order: identification, clocks and plan, the GLONASS plan (14 IFs, 14 rates, 14 NCO
// words), RF type, revision and configuration words, the binning slots, NCO scale, groups,
// NVRAM and the words after it, the shared buffers' in-use flags, the synthesizer and core
// words, the type-3 block, the flags, the channel masks, the blanking ratio and the GLONASS
// bias; then the 20 rows of the reference-frequency table and the type-3 block again.
TEST(AsicCfg, ConfigurationRecordHoldsEveryFieldAndTheTables)
{
    PublishedLog log;
    TpMeAsicCfg cfg;
    cfg.m_ulIdWord = 0x11223344;
    cfg.SetRefFreq(26000000);
    cfg.SetRfType(7, true);
    cfg.m_fSecondClk = 40e6f;
    cfg.m_lGlnsNco[13] = -77;
    cfg.m_etBinType[7] = 5;
    cfg.m_usBinTimeMs[6] = 2010;
    cfg.m_aulNvram[3] = 0xCAFEF00D;
    cfg.m_ulType3Words[1] = 0x5150;
    cfg.m_bAltGlobalAddr = 1;
    cfg.m_ulGlnsMask2 = 0xABCD;
    cfg.SetBlankingRatio(0.25);
    cfg.SetGlnsIcBias(TpMeGlnsIcBias{9, 1.5, -2.5}, false);
    (void)cfg.Alloc2dBitBuffer();
    log.sink.lines.clear();
    cfg.Log();
    TpUtlSlogDecoder decoder;
    TpUtlSlogCodec* r = nullptr;
    for (std::string line : log.sink.lines) {
        const size_t at = line.find("@^@");
        if (at == std::string::npos)
            continue;
        line = line.substr(at);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (TpUtlSlogCodec* got = decoder.DecodeLine(line.c_str(), 1))
            r = got;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Type(), 59u);
    EXPECT_EQ(r->SubType(), 2u);
    // 9 + 16 + 32 + 9 + 14 x 20 + 16 + 24 + 12 + 4 + 16 + 10 + 6 + 16 + 26 + 2 + 4 + 2 + 13
    // + 16 + 6 + 2 + 32 + 28 + 8 + 20 = 609 field bytes, 20 x 17 table bytes, 26 again,
    // after the sub-type byte.
    EXPECT_EQ(r->Length(), 1 + 609 + 20 * 17 + 26);
    EXPECT_EQ(r->GetU32(), 0x11223344u);
    EXPECT_EQ(r->GetU16(), 0);
    EXPECT_EQ(r->GetS16(), -1);
    EXPECT_EQ(r->GetU8(), 1);
    EXPECT_EQ(r->GetU32(), 26000000u);
    EXPECT_EQ(r->GetU32(), cfg.m_ulSecondFreqHz);
    const uint32_t clkBits = r->GetU32();
    float clk = 0;
    std::memcpy(&clk, &clkBits, sizeof clk);
    EXPECT_EQ(clk, 40e6f);
    EXPECT_EQ(r->GetU32(), cfg.m_ulSampleClkHz);
    EXPECT_EQ(r->GetDouble(), cfg.m_dSampleClkHz);
    EXPECT_EQ(r->GetDouble(), cfg.m_dIfFreqHz);
    EXPECT_EQ(r->GetDouble(), cfg.m_dCountsPerHz);
    EXPECT_EQ(r->GetDouble(), cfg.m_dL1Rate);
    EXPECT_EQ(r->GetU8(), 1); // has a plan
    EXPECT_EQ(r->GetS32(), cfg.m_lCarrierNco4ZeroDoppler);
    EXPECT_EQ(r->GetU32(), 0u);
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(r->GetDouble(), cfg.m_dGlnsIf[k]) << k;
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(r->GetDouble(), cfg.m_dGlnsRate[k]) << k;
    for (int k = 0; k < 13; ++k)
        EXPECT_EQ(r->GetS32(), cfg.m_lGlnsNco[k]) << k;
    EXPECT_EQ(r->GetS32(), -77);
    EXPECT_EQ(r->GetU32(), 7u); // RF type
    EXPECT_EQ(r->GetU32(), 0u);
    EXPECT_EQ(r->GetU32(), 0u); // revision
    EXPECT_EQ(r->GetU32(), 0u); // configuration word
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(r->GetU8(), s == 7 ? 5 : 0) << s;
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(r->GetU16(), s == 6 ? 2010 : 0) << s;
    EXPECT_EQ(r->GetDouble(), cfg.m_dNcoScale);
    EXPECT_EQ(r->GetU32(), cfg.m_ulNcoScaleWord);
    EXPECT_EQ(r->GetU32(), 0u); // groups
    for (uint32_t w : {0u, 0u, 0u, 0xCAFEF00Du})
        EXPECT_EQ(r->GetU32(), w);
    EXPECT_EQ(r->GetU8(), 3);
    EXPECT_EQ(r->GetU8(), 0);
    for (uint16_t v : {300, 300, 500, 600})
        EXPECT_EQ(r->GetU16(), v);
    for (uint8_t used : {1, 0, 0, 0, 0, 0})
        EXPECT_EQ(r->GetU8(), used);
    EXPECT_EQ(r->GetU32(), cfg.GetSynthWord());
    EXPECT_EQ(r->GetU32(), 20u); // divider of type 7
    EXPECT_EQ(r->GetU32(), 0x3177177u);
    EXPECT_EQ(r->GetU32(), 0x282A00u);
    const auto type3 = [r] {
        EXPECT_EQ(r->GetU32(), 0u);
        EXPECT_EQ(r->GetU16(), 0);
        EXPECT_EQ(r->GetU32(), 0u);
        EXPECT_EQ(r->GetU32(), 7u);
        EXPECT_EQ(r->GetU32(), 0x1000000u);
        EXPECT_EQ(r->GetU32(), 0u);
        EXPECT_EQ(r->GetU32(), 0x5150u);
    };
    type3();
    EXPECT_EQ(r->GetU8(), 0); // FPGA
    EXPECT_EQ(r->GetU8(), 1); // plan B
    EXPECT_EQ(r->GetU32(), 0u);
    EXPECT_EQ(r->GetU8(), 0);
    EXPECT_EQ(r->GetU8(), 1); // PMM hysteresis
    EXPECT_EQ(r->GetS32(), cfg.m_lIF);
    EXPECT_EQ(r->GetS32(), cfg.m_lIDP);
    for (uint8_t v : {0, 0, 1, 1, 254})
        EXPECT_EQ(r->GetU8(), v);
    // Flags: packet mode (6th) and the external LNA of the flag variant (15th), the high
    // address (12th).
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r->GetU8(), (i == 5 || i == 11 || i == 14) ? 1 : 0) << i;
    EXPECT_EQ(r->GetU8(), 0);
    EXPECT_EQ(r->GetU8(), 0);
    EXPECT_EQ(r->GetU32(), 0u);
    EXPECT_EQ(r->GetU16(), 12);
    for (int m = 0; m < 8; ++m)
        EXPECT_EQ(r->GetU32(), m == 7 ? 0xABCDu : 0u) << m;
    for (uint32_t w : {0u, 0u, 0u, 0u, 0u, 100u, 0u})
        EXPECT_EQ(r->GetU32(), w);
    EXPECT_EQ(r->GetDouble(), 0.25);
    EXPECT_EQ(r->GetU32(), 9u);
    EXPECT_EQ(r->GetDouble(), 1.5);
    EXPECT_EQ(r->GetDouble(), -2.5);
    // The table: first, the 27456 kHz row without a GLONASS word, and the last.
    for (int row = 0; row < 20; ++row) {
        const uint32_t kHz = r->GetU32(), gps = r->GetU32(), glns = r->GetU32();
        uint8_t b[5];
        for (uint8_t& v : b)
            v = r->GetU8();
        if (row == 0) {
            EXPECT_EQ(kHz, 10000u);
            EXPECT_EQ(gps, 0x4E760419u);
            EXPECT_EQ(glns, 0x4F6E5604u);
            EXPECT_EQ(b[0], 75);
            EXPECT_EQ(b[4], 194);
        } else if (row == 16) {
            EXPECT_EQ(kHz, 27456u);
            EXPECT_EQ(glns, 0u);
            EXPECT_EQ(b[3], 180);
            EXPECT_EQ(b[4], 0);
        } else if (row == 19) {
            EXPECT_EQ(kHz, 52000u);
            EXPECT_EQ(gps, 0x1E2D6409u);
            EXPECT_EQ(b[1], 129);
        }
    }
    type3();
}

// The features packet's log line names each blanking setting; a value outside its range is an
// assertion and its word is left out of the line (the packet's bits assert on their own too).
TEST(AsicCfg, FeaturesLineLeavesOutBlankingValuesOutOfRange)
{
    struct Case {
        uint8_t a, b, c, pol;
        const char* line;
        size_t asserts;
    };
    const Case cases[] = {
        {2, 1, 3, 1,
            "TpMeEcpuFeaturesCtrl: BlankingType=conditional BlankingMonEnabled=true "
            "BlankingMonType=external BlankingExtPol=highToBlank\n",
            0},
        {4, 2, 5, 2,
            "TpMeEcpuFeaturesCtrl: BlankingType= BlankingMonEnabled= BlankingMonType= "
            "BlankingExtPol=\n",
            4},
    };
    for (const Case& c : cases) {
        LinkFixture link;
        link.log.log.SetFacilityMask(0xFFFFFFFFu);
        link.cfg.m_bBlankA = c.a;
        link.cfg.m_bBlankB = c.b;
        link.cfg.m_bBlankC = c.c;
        link.cfg.m_bBlankPol = c.pol;
        link.log.sink.lines.clear();
        TpMeEcpuFeaturesCtrl packet(&link.ctx);
        EXPECT_NE(link.log.sink.Joined().find(c.line), std::string::npos) << link.log.sink.Joined();
        EXPECT_GE(link.log.sink.asserts.size(), c.asserts);
        if (c.asserts == 0)
            EXPECT_TRUE(link.log.sink.asserts.empty());
    }
}
