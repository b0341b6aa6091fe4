// Command packets on the wire: addresses, sequence slots, the CRC (checked with the simulated
// chip's own bitwise CRC), request and wake-up frames, bit fields and a few payload layouts.
#include <gtest/gtest.h>

#include <cmath>

#include "TpMeCmdPckt.h"
#include "link_fixture.h"

namespace {

// Words of the single frame written, after checking its framing and CRC independently.
std::vector<uint32_t> SentWords(const WrittenBytes& chip, uint8_t* address, uint8_t* seq)
{
    const std::vector<uint8_t>& f = chip.bytes;
    EXPECT_GE(f.size(), 12u);
    if (f.size() < 12)
        return {};
    EXPECT_EQ(f[0], 0xFE);
    EXPECT_EQ(f[2], 0xFD);
    EXPECT_EQ(f.back(), 0xFC);
    EXPECT_EQ(f[f.size() - 2], TpChipModel::Crc8(f.data(), f.size() - 2));
    const size_t words = f[1] + 1u;
    EXPECT_EQ(f.size(), 6 + 4 * words + 2);
    *address = f[3];
    *seq = f[5];
    std::vector<uint32_t> out;
    for (size_t i = 0; i < words && 9 + 4 * i < f.size(); ++i)
        out.push_back(f[6 + 4 * i] | (f[7 + 4 * i] << 8) | (f[8 + 4 * i] << 16)
            | (static_cast<uint32_t>(f[9 + 4 * i]) << 24));
    return out;
}

} // namespace

TEST(CmdPckt, ChannelProgramEndRestartsTheChannelSequence)
{
    LinkFixture link;
    link.LinkUp();
    link.Feed(LinkFixture::Frame(0x65, 0x05, 0, {1})); // channel 4 opens its slot
    {
        TpMeCmdPckt00 end(&link.ctx);
        end.Send(4);
    }
    uint8_t address = 0, seq = 9;
    EXPECT_EQ(SentWords(link.chip, &address, &seq), std::vector<uint32_t>{0});
    EXPECT_EQ(address, 0x65);
    EXPECT_EQ(seq, 0);
    EXPECT_EQ(link.sender.PeekSequence(5), 1);
    // The channel's answers to its old program are dropped until it restarts at 0.
    RecordingReceiver channel4(4);
    channel4.router = &link.router;
    link.events.SetDsp(4, &channel4);
    link.Feed(LinkFixture::Frame(0x65, 0x05, 1, {2}));
    EXPECT_TRUE(channel4.got.empty());
    link.Feed(LinkFixture::Frame(0x65, 0x05, 0, {3}));
    EXPECT_EQ(channel4.got.size(), 1u);
}

TEST(CmdPckt, GlobalFamilyMovesWithTheHighAddressFlag)
{
    LinkFixture link;
    link.cfg.m_bAltGlobalAddr = 1;
    {
        TpMeCmdPckt58 status(&link.ctx);
        status.SendGlobal();
    }
    uint8_t address = 0, seq = 9;
    SentWords(link.chip, &address, &seq);
    EXPECT_EQ(address, 0x7F);
    EXPECT_EQ(link.sender.PeekSequence(31), 1);
    EXPECT_EQ(link.sender.PeekSequence(15), 0);
}

TEST(CmdPckt, RequestAndWakeUpFrames)
{
    LinkFixture link;
    {
        TpMeCmdPckt request(&link.ctx, 0, TP_ME_FAM_BLOCK, 1);
        request.SendRequest(0);
    }
    const std::vector<uint8_t> header = {0xFF, 0x00, 0xFD, 0x40, 0x00, 0x00};
    std::vector<uint8_t> expected = header;
    expected.push_back(TpChipModel::Crc8(header.data(), header.size()));
    expected.push_back(0xFC);
    EXPECT_EQ(link.chip.bytes, expected);
    link.chip.bytes.clear();
    {
        TpMeCmdPckt packet(&link.ctx, 0, TP_ME_FAM_BLOCK, 1);
        packet.SendWakeUp();
    }
    ASSERT_EQ(link.chip.bytes.size(), 36u);
    EXPECT_EQ(std::vector<uint8_t>(link.chip.bytes.begin() + 16, link.chip.bytes.begin() + 26),
        (std::vector<uint8_t>{0xFE, 0x00, 0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00, 0xFF, 0xFC}));
    EXPECT_EQ(link.stats.Report().framesSent, 2u);
}

TEST(CmdPckt, PayloadLayouts)
{
    LinkFixture link;
    auto words = [&](TpMeCmdPckt& p) {
        std::vector<uint32_t> w;
        for (uint16_t i = 0; i < p.GetWordCount(); ++i)
            w.push_back(p.GetPayloadWord(i));
        p.SendGlobal(); // frees the sender's buffer
        return w;
    };
    {
        TpMeCmdPckt10 up(&link.ctx, 0x12, 9.0f);
        EXPECT_EQ(words(up)[0], 0x12000000u | 523633u);
    }
    {
        TpMeCmdPckt10 down(&link.ctx, 0, -9.0f);
        EXPECT_EQ(words(down)[0], static_cast<uint32_t>(-523633) & 0xFFFFFF);
    }
    {
        TpMeBinProgram sbas;
        sbas.svId = 40;
        TpMeCmdPckt03 p(&link.ctx, sbas);
        const uint32_t w1 = words(p)[1];
        EXPECT_EQ((w1 >> 23) & 1, 1u);
        EXPECT_EQ((w1 >> 16) & 0x3F, 8u);
    }
    {
        TpMeBinProgram glonass;
        glonass.svId = 55;
        TpMeCmdPckt03 p(&link.ctx, glonass);
        const uint32_t w1 = words(p)[1];
        EXPECT_EQ((w1 >> 2) & 1, 1u);
        EXPECT_EQ((w1 >> 8) & 0xFF, 0xFCu);
    }
    {
        TpMeCmdPckt09 mask(&link.ctx, true);
        mask.AddChannel(20);
        mask.AddChannel(3);
        EXPECT_EQ(words(mask), (std::vector<uint32_t>{1u << 19, 1u << 20}));
    }
    {
        const uint8_t bytes[5] = {1, 2, 3, 4, 5};
        TpMeCmdPckt23 patch(&link.ctx, 0x0123, bytes, 5);
        EXPECT_EQ(words(patch),
            (std::vector<uint32_t>{(uint32_t{TP_ME_WRITE_TAG} << 16) | 0x0123, 0x04030201, 5}));
    }
    EXPECT_TRUE(link.log.sink.asserts.empty()) << link.log.sink.asserts[0];
}

TEST(CmdPckt, BitFieldRuleAndBufferMisuse)
{
    LinkFixture link;
    {
        TpMeCmdPckt p(&link.ctx, 1, TP_ME_FAM_GLOBAL, 2);
        p.SetBits(-1, 0, 0, 0xFFFFFF);
        EXPECT_EQ(p.GetPayloadWord(0), 0xFFFFFFu);
        EXPECT_TRUE(link.log.sink.asserts.empty()) << "a negative value fits a field to the top";
        p.SetBits(0x1000000, 1, 0, 0xFFFFFF);
        p.SetBits(1, 2, 0, 1); // beyond the word count: nothing written
        EXPECT_EQ(link.log.sink.asserts.size(), 2u);
        TpMeCmdPckt09 narrow(&link.ctx, false); // the buffer is still lent
        EXPECT_EQ(link.log.sink.asserts.size(), 3u);
        narrow.AddChannel(20); // needs the extended form: dropped
        EXPECT_EQ(narrow.GetPayloadWord(0), 0u);
        narrow.SendGlobal();
    }
    // A word count above 123 is cut to the buffer, never past it.
    link.log.sink.asserts.clear();
    TpMeCmdPckt big(&link.ctx, 1, TP_ME_FAM_GLOBAL, 200);
    EXPECT_EQ(big.GetWordCount(), TP_ME_MAX_CMD_WORDS);
    EXPECT_FALSE(link.log.sink.asserts.empty());
    big.SendGlobal();
    EXPECT_EQ(link.chip.writes.back(), 6u + 4 * TP_ME_MAX_CMD_WORDS + 2);
}

TEST(CmdPckt, GpsFrequencyPlanOfA72MHzClock)
{
    LinkFixture link;
    link.cfg.SetRfType(1, false);
    ASSERT_EQ(link.cfg.m_ulCoreWordA, 67208u);
    TpMeCmdPckt08 plan(&link.ctx);
    const double fs = 72e6, two32 = 4294967296.0;
    EXPECT_EQ(
        plan.GetPayloadWord(1), static_cast<uint32_t>(std::floor(2046000 / fs * two32 + 0.5)));
    EXPECT_EQ(
        plan.GetPayloadWord(2), static_cast<uint32_t>(std::floor(5115000 / fs * two32 + 0.5)));
    // h = ceil(log2(1575.42e6 x 5e-6 x 2^32 / 72e6)) - 15 = ceil(log2(469888.4)) - 15 = 4
    EXPECT_EQ((plan.GetPayloadWord(3) >> 8) & 0xF, 4u);
    plan.SendGlobal();
}

// The aided carrier word: the zero-Doppler word of the satellite's carrier less P x Q times the
// Doppler of the receiver's speed in carrier NCO counts, (2^32 / Fs) x carrier x v / c rounded
// half away from zero. Worked for the 72 MHz clock of chip code 1 (2^32 / 72e6 = 59.6523...):
// GPS L1 at 100 m/s is 31347.51 counts -> 31348; at -37.5 m/s -11755.32 -> -11755; GLONASS
// frequency number -3 (1600.3125 MHz) at 100 m/s is 31842.82 -> 31843.
TEST(CmdPckt, AidedCarrierWordFollowsTheCarrierOfItsSystem)
{
    LinkFixture link;
    link.cfg.SetRfType(1, false);
    const int32_t gpsZero = link.cfg.m_lCarrierNco4ZeroDoppler;
    const int32_t glnsZero = link.cfg.m_lGlnsNco[-3 + 7];
    struct Case {
        float speed;
        int32_t k;
        int32_t p, q;
        int32_t expected;
    };
    const Case cases[] = {
        {100.0f, -8, 1, 1, gpsZero - 31348},
        {-37.5f, -8, 1, 1, gpsZero + 11755},
        {100.0f, -8, 2, 3, gpsZero - 6 * 31348},
        {100.0f, -3, 1, 1, glnsZero - 31843},
    };
    for (const Case& c : cases) {
        link.cfg.m_lScaleP = c.p;
        link.cfg.m_lScaleQ = c.q;
        link.chip.bytes.clear();
        {
            TpMeCmdPckt52 carrier(&link.ctx, c.speed, c.k);
            carrier.Send(2);
        }
        uint8_t address = 0, seq = 0;
        const std::vector<uint32_t> w = SentWords(link.chip, &address, &seq);
        SCOPED_TRACE(testing::Message() << c.speed << " m/s, k " << c.k);
        EXPECT_EQ(address, 0x63);
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0], static_cast<uint32_t>(c.expected));
        EXPECT_EQ(w[1], (1u << 7) | 50u);
    }
    EXPECT_TRUE(link.log.sink.asserts.empty()) << link.log.sink.asserts[0];
}
