// The chip link's receive side: CRC-8, the byte-level frame parser over a table of good and
// bad frames (whole and byte by byte), sequence numbers, discarded slots, response codes and
// where each frame is delivered; and the sender's statistics.
#include <gtest/gtest.h>

#include <cstring>

#include "TpMeCmdPckt.h"
#include "TpMeCrc8.h"
#include "TpMeSignals.h"
#include "link_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The codes delivered to the acquisition manager, in order.
std::vector<uint32_t> Codes(const RecordingReceiver& r)
{
    std::vector<uint32_t> codes;
    for (const auto& g : r.got)
        codes.push_back(g.code);
    return codes;
}

} // namespace

TEST(ChipLinkCrc, KnownValuesAndTheTable)
{
    const char* abc = "abc";
    const char* digits = "123456789";
    EXPECT_EQ(TpMeCrc8::Of(nullptr, 0), 0);
    EXPECT_EQ(TpMeCrc8::Of(reinterpret_cast<const uint8_t*>(abc), 3), 0x12);
    EXPECT_EQ(TpMeCrc8::Of(reinterpret_cast<const uint8_t*>(digits), 9), 0xC3);
    // Entries 1..3 of the table, and word feeding low byte first.
    const uint8_t entries[4] = {0, 0x4D, 0x9A, 0xD7};
    for (uint8_t b : {1, 2, 3}) {
        TpMeCrc8 crc;
        crc.Update(b);
        EXPECT_EQ(crc.Get(), entries[b]);
    }
    TpMeCrc8 words;
    const uint32_t w = 0x34333231; // "1234"
    EXPECT_EQ(words.UpdateWords(&w, 1), TpMeCrc8::Of(reinterpret_cast<const uint8_t*>(digits), 4));
}

// malformed counts the reports of a whole-block run: a broken frame, then one garbage report
// for its bytes after the start byte (a frame broken across blocks skips those silently).
struct FrameCase {
    const char* name;
    Bytes input;
    bool allowZero;
    std::vector<uint32_t> delivered;
    uint32_t malformed;
    uint32_t crcErrors;
};

class FrameTable : public testing::TestWithParam<int> { };

static std::vector<FrameCase> Cases()
{
    const Bytes a = LinkFixture::Frame(0x6F, 0x20, 1, {0x11111111});
    const Bytes b = LinkFixture::Frame(0x6F, 0x21, 2, {0x22222222, 0x33333333});
    Bytes badCrc = LinkFixture::Frame(0x6F, 0x22, 1, {0x44444444});
    badCrc[badCrc.size() - 2] ^= 0x01;
    Bytes noEnd = LinkFixture::Frame(0x6F, 0x22, 1, {0x44444444});
    noEnd.back() = 0x00;
    const Bytes cut(a.begin(), a.end() - 3);
    const Bytes oversize = {0xFE, 67, 0xFD, 0x6F, 0x20, 1};
    const Bytes noMarker = {0xFE, 0x00, 0x00, 0x6F};
    return {
        {"two good frames", Cat({a, b}), false, {0x2F20, 0x2F21}, 0, 0},
        {"wrong CRC is dropped and counted", Cat({badCrc, b}), false, {0x2F21}, 1, 1},
        {"missing end byte", Cat({noEnd, b}), false, {0x2F21}, 2, 0},
        {"cut frame before a good one", Cat({cut, b}), false, {0x2F21}, 1, 1},
        {"length above 67 words", Cat({oversize, b}), false, {0x2F21}, 2, 0},
        {"missing marker", Cat({noMarker, b}), false, {0x2F21}, 2, 0},
        {"stray bytes between frames, one report", Cat({a, {0x12, 0x34, 0x56}, b}), false,
            {0x2F20, 0x2F21}, 1, 0},
        {"one zero between frames when allowed", Cat({a, {0x00}, b}), true, {0x2F20, 0x2F21}, 0, 0},
        {"one zero between frames when not allowed", Cat({a, {0x00}, b}), false, {0x2F20, 0x2F21},
            1, 0},
        {"a second zero is garbage", Cat({a, {0x00, 0x00}, b}), true, {0x2F20, 0x2F21}, 1, 0},
    };
}

TEST_P(FrameTable, WholeAndByteByByte)
{
    const FrameCase c = Cases()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    for (bool byteByByte : {false, true}) {
        LinkFixture link;
        link.LinkUp();
        link.acq.got.clear();
        link.router.SetAllowZero(c.allowZero);
        const uint32_t malformedBefore = link.stats.Report().malformed;
        if (byteByByte)
            for (uint8_t byte : c.input)
                link.Feed({byte});
        else
            link.Feed(c.input);
        EXPECT_EQ(Codes(link.acq), c.delivered) << (byteByByte ? "byte by byte" : "whole");
        if (!byteByByte) {
            EXPECT_EQ(link.stats.Report().malformed - malformedBefore, c.malformed);
        }
        EXPECT_EQ(link.stats.Report().rxCrcErrors, c.crcErrors);
        EXPECT_EQ(link.router.GetParseState(), 0u) << "nothing left half-read";
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTable, testing::Range(0, 10));

TEST(ChipLinkRx, FrameHiddenInABrokenOneFromTheLastBlockIsFound)
{
    LinkFixture link;
    link.LinkUp();
    link.acq.got.clear();
    // A three-word frame whose first bytes came in the previous block carries a complete
    // one-word frame as its payload, and a wrong CRC.
    const Bytes hidden = LinkFixture::Frame(0x6F, 0x30, 1, {0xCAFEF00D});
    Bytes outer = {0xFE, 2, 0xFD, 0x6F, 0x31, 2};
    outer.insert(outer.end(), hidden.begin(), hidden.end());
    const uint8_t wrongCrc = static_cast<uint8_t>(TpMeCrc8::Of(outer.data(), outer.size()) ^ 0xFF);
    link.Feed(Bytes(outer.begin(), outer.begin() + 8));
    Bytes rest(outer.begin() + 8, outer.end());
    rest.push_back(wrongCrc);
    link.Feed(rest);
    ASSERT_EQ(Codes(link.acq), std::vector<uint32_t>{0x2F30});
    EXPECT_EQ(link.acq.got[0].words, std::vector<uint32_t>{0xCAFEF00D});
}

TEST(ChipLinkRx, SequenceNumbersPerSlot)
{
    LinkFixture link;
    link.LinkUp();
    link.acq.got.clear();
    // Global slot 15: 0 opens, 1 follows, 3 skips, 0xFF then 1 (never 0) follows.
    for (uint8_t seq : {0, 1, 3, 4, 0xFF, 1, 0x80, 0})
        link.Feed(LinkFixture::Frame(0x6F, 0x20, seq, {seq}));
    std::vector<int> sigs;
    for (const auto& g : link.acq.got)
        sigs.push_back(g.sig);
    const int ok = AI2AM_GOT_PACKET_SEQ_OK, no = AI2AM_GOT_PACKET_SEQ_NO;
    EXPECT_EQ(sigs, (std::vector<int>{ok, ok, no, ok, no, ok, no, ok}));
    EXPECT_EQ(link.stats.Report().rxSeqErrors, 3u);
    // A heartbeat out of sequence is still a heartbeat.
    link.acq.got.clear();
    link.Feed(LinkFixture::Frame(0x6F, 0x0B, 9, {0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(link.acq.got.size(), 1u);
    EXPECT_EQ(link.acq.got[0].sig, AI2AM_HEARTBEAT);
}

TEST(ChipLinkRx, NothingIsDeliveredBeforeTheRevisionFrame)
{
    LinkFixture link;
    link.Feed(LinkFixture::Frame(0x6F, 0x20, 0, {1}));
    link.Feed(LinkFixture::Frame(0x64, 0x05, 0, {1}));
    EXPECT_TRUE(link.acq.got.empty());
    EXPECT_TRUE(link.channel3.got.empty());
    EXPECT_EQ(link.stats.Report().framesReceived, 2u);
    link.LinkUp();
    ASSERT_EQ(Codes(link.acq), std::vector<uint32_t>{0x4100});
    EXPECT_TRUE(link.router.IsLinkUp());
}

TEST(ChipLinkRx, DiscardedChannelWaitsForSequenceZero)
{
    LinkFixture link;
    link.LinkUp();
    link.Feed(LinkFixture::Frame(0x64, 0x05, 0, {1}));
    link.router.DiscardSlot(0x24); // channel 3
    link.Feed(LinkFixture::Frame(0x64, 0x05, 1, {2}));
    link.Feed(LinkFixture::Frame(0x64, 0x05, 2, {3}));
    link.Feed(LinkFixture::Frame(0x64, 0x05, 0, {4}));
    std::vector<uint32_t> firstWords;
    for (const auto& g : link.channel3.got)
        firstWords.push_back(g.words.at(0));
    EXPECT_EQ(firstWords, (std::vector<uint32_t>{1, 4}));
    // A kill confirmation out of sequence is delivered as in sequence (and discards the slot).
    link.channel3.got.clear();
    link.Feed(LinkFixture::Frame(0x64, 0xFF, 7, {0x05}));
    ASSERT_EQ(link.channel3.got.size(), 1u);
    EXPECT_EQ(link.channel3.got[0].code, 0x2205u);
    EXPECT_EQ(link.channel3.got[0].sig, AI2DSP_GOT_PACKET_SEQ_OK);
    link.Feed(LinkFixture::Frame(0x64, 0x05, 8, {5}));
    EXPECT_EQ(link.channel3.got.size(), 1u);
    // The global slot is never discarded.
    link.router.DiscardSlot(0x2F);
    link.acq.got.clear();
    link.Feed(LinkFixture::Frame(0x6F, 0x20, 5, {1}));
    EXPECT_EQ(link.acq.got.size(), 1u);
}

TEST(ChipLinkRx, ResponseCodesAndReceivers)
{
    struct Row {
        uint8_t address;
        uint8_t id;
        uint16_t words;
        uint32_t code;
        bool global;
    };
    const Row rows[] = {
        {0x6F, 0x0B, 6, 0x2F0B, true},  // heartbeat
        {0x78, 0x0F, 1, 0x510F, true},  // system block
        {0x70, 0x0A, 1, 0x310A, true},  // auxiliary block
        {0x40, 0x0C, 5, 0x450C, true},  // block family
        {0x41, 35, 40, 0xA823, true},   // register block read back: global by its code
        {0x64, 0x16, 2, 0x2116, false}, // channel 3
        {0x64, 0xFF, 1, 0x2203, false}, // channel event in one word
    };
    for (const Row& r : rows) {
        LinkFixture link;
        link.LinkUp();
        link.acq.got.clear();
        std::vector<uint32_t> words(r.words, 3);
        link.Feed(LinkFixture::Frame(r.address, r.id, 0, words));
        const auto& receiver = r.global ? link.acq : link.channel3;
        ASSERT_EQ(receiver.got.size(), 1u) << std::hex << r.code;
        EXPECT_EQ(receiver.got[0].code, r.code);
    }
    // A register block of slot 19 names channel 18, past the last channel: reported as a
    // broken precondition of the event router, delivered to nobody.
    LinkFixture past;
    past.LinkUp();
    past.acq.got.clear();
    past.log.sink.asserts.clear();
    past.Feed(LinkFixture::Frame(0x53, 0x23, 0, {1, 2, 3}));
    EXPECT_TRUE(past.acq.got.empty());
    EXPECT_TRUE(past.channel3.got.empty());
    ASSERT_EQ(past.log.sink.asserts.size(), 1u);
    EXPECT_EQ(past.log.sink.asserts[0].rfind("tpme_evt_router:", 0), 0u);
    // With the high-address flag the global family moves to 0x3F and the auxiliary to 0x3E.
    LinkFixture high;
    high.cfg.m_bAltGlobalAddr = 1;
    high.LinkUp();
    high.acq.got.clear();
    high.Feed(LinkFixture::Frame(0x7F, 0x0B, 0, {0, 0, 0, 0, 0, 0}));
    high.Feed(LinkFixture::Frame(0x7E, 0x0A, 0, {0}));
    EXPECT_EQ(Codes(high.acq), (std::vector<uint32_t>{0x2F0B, 0x310A}));
    EXPECT_EQ(high.router.RxSeqSlot(0x3F), 31);
    EXPECT_EQ(high.router.RxSeqSlot(0x30), 16);
}

TEST(ChipLinkTx, DisabledSenderAndRoundTrips)
{
    LinkFixture link;
    link.LinkUp();
    link.sender.Disable();
    {
        TpMeCmdPckt01 packet(&link.ctx, 7);
        packet.SendGlobal();
    }
    EXPECT_TRUE(link.chip.bytes.empty());
    EXPECT_EQ(link.stats.Report().framesSent, 0u);
    EXPECT_EQ(link.sender.PeekSequence(15), 1) << "the number was used all the same";
    EXPECT_FALSE(link.sender.IsBufferInUse());
    link.sender.Enable();
    // A timed channel-5 packet starts a round trip that its 0x2116 answer ends.
    link.log.sink.ms = 1000;
    TpLog::ReadClockMs();
    {
        TpMeCmdPckt29 start(&link.ctx, 1.5, 0);
        start.Send(5);
    }
    ASSERT_EQ(link.chip.bytes.size(), 16u);
    EXPECT_EQ(link.chip.bytes[3], 0x66);
    link.log.sink.ms = 1300;
    TpLog::ReadClockMs();
    link.Feed(LinkFixture::Frame(0x66, 0x16, 0, {0}));
    EXPECT_EQ(link.stats.Report().latency[1], 1u) << "300 ms falls in the second bucket";
}
