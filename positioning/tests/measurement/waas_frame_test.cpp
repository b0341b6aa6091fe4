// The SBAS frame manager against a stream of messages built with their preambles and CRC-24Q:
// messages that start inside a block are found as soon as the next preamble follows them, in
// normal and inverted polarity, handed to the position engine, type 9 counts as synchronised,
// and a block of the wrong size is ignored.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeAidRecords.h"
#include "TpMeMsmtMgr.h"
#include "TpMePeLink.h"
#include "link_fixture.h"
#include "TpMeSigMeas.h"
#include "TpMeWaasFrameMgr.h"
#include "TpMeas.h"

namespace {

struct Sink : SilentPeLink {
    std::vector<TpMeSbasBlock> got;
    void SetSbasMessage(const TpMeSbasBlock& b) override { got.push_back(b); }
    std::vector<TpMeGpsBitsBlock> gps;
    void SetGpsBits(const TpMeGpsBitsBlock& b) override { gps.push_back(b); }
};

// One 250-bit message: preamble, 6-bit type, 212 data bits, CRC-24Q over the first 226.
std::vector<int> Message(uint8_t preamble, uint8_t type, std::mt19937& rng)
{
    std::vector<int> bits;
    for (int i = 7; i >= 0; --i)
        bits.push_back((preamble >> i) & 1);
    for (int i = 5; i >= 0; --i)
        bits.push_back((type >> i) & 1);
    while (bits.size() < 226)
        bits.push_back(static_cast<int>(rng() & 1));
    uint32_t reg = 0;
    for (int b : bits) {
        reg = (reg << 1) | static_cast<uint32_t>(b);
        if ((reg & 0x1000000u) != 0)
            reg ^= 0x1864CFBu;
    }
    for (int k = 0; k < 24; ++k) {
        reg <<= 1;
        if ((reg & 0x1000000u) != 0)
            reg ^= 0x1864CFBu;
    }
    for (int k = 23; k >= 0; --k)
        bits.push_back((reg >> k) & 1);
    return bits;
}

TpMeDataBits Block(const std::vector<int>& stream, size_t from, int count = 250)
{
    TpMeDataBits b;
    b.svId = 40;
    b.bitCount = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i)
        if (stream[from + i] != 0)
            b.bits[i / 32] |= 1u << (31 - i % 32);
    return b;
}

void RunStream(bool inverted)
{
    PublishedLog log;
    std::mt19937 rng(inverted ? 3 : 2);
    const uint8_t preambles[3] = {0x53, 0x9A, 0xC6};
    const uint8_t types[5] = {2, 9, 3, 4, 5};
    std::vector<int> stream(100, 0); // messages start at bit 100 of each block
    std::vector<std::vector<int>> messages;
    for (int m = 0; m < 5; ++m) {
        messages.push_back(Message(preambles[m % 3], types[m], rng));
        stream.insert(stream.end(), messages.back().begin(), messages.back().end());
    }
    if (inverted)
        for (int& b : stream)
            b ^= 1;
    TpMeWaasFrameMgr mgr;
    Sink sink;
    mgr.SetSink(&sink);
    std::vector<bool> type9;
    for (size_t at = 0; at + 250 <= stream.size(); at += 250) {
        type9.push_back(mgr.SetDataBits(Block(stream, at)));
        if (at >= 250) {
            // The search window trails the newest bit by 258 (the message and the 8 bits after
            // it): the message that ends at bit 99 of this block is found once the next
            // preamble is in, at step 109.
            ASSERT_TRUE(mgr.Found()) << at;
            EXPECT_EQ(mgr.FoundAt(), inverted ? 359 : 109);
        }
    }
    // Blocks 0..4: messages 0..3 are followed by the next preamble and found in blocks 1..4.
    ASSERT_EQ(sink.got.size(), 4u);
    for (size_t m = 0; m < sink.got.size(); ++m) {
        EXPECT_EQ(sink.got[m].type, types[m]);
        EXPECT_EQ(sink.got[m].svId, 40);
        for (int i = 0; i < 250; ++i)
            ASSERT_EQ((sink.got[m].bits[i / 8] >> (7 - i % 8)) & 1, messages[m][i])
                << m << " " << i;
        EXPECT_EQ(sink.got[m].bits[31] & 0x3F, 0) << "the last six bits are 0";
    }
    EXPECT_EQ(type9, (std::vector<bool>{false, false, true, false, false}));
    // A block of 249 bits is ignored: nothing is searched or sent.
    EXPECT_FALSE(mgr.SetDataBits(Block(stream, 0, 249)));
    EXPECT_EQ(sink.got.size(), 4u);
}

TEST(WaasFrame, MessagesAreFoundOnceTheNextPreambleFollows) { RunStream(false); }

TEST(WaasFrame, InvertedStreamGivesTheComplementedMessages) { RunStream(true); }

TEST(WaasFrame, MeasurementManagerRoutesDataBits)
{
    PublishedLog log;
    Sink sink;
    TpMeMsmtMgr mm(nullptr, &sink, nullptr, 0, 0);
    std::mt19937 rng(8);
    const uint8_t preambles[3] = {0x53, 0x9A, 0xC6};
    std::vector<int> stream;
    for (int m = 0; m < 4; ++m) {
        const std::vector<int> msg = Message(preambles[m % 3], m == 1 ? 9 : 2, rng);
        stream.insert(stream.end(), msg.begin(), msg.end());
    }
    auto pair = [&](uint16_t sv, size_t at) {
        TpMeDataBits fll = Block(stream, at), pll = Block(stream, at);
        fll.svId = pll.svId = sv;
        fll.flags.Set(TP_DATABITS_FLL);
        mm.SetDataBits(fll, pll);
    };
    EXPECT_FALSE(mm.IsSbasSynced(40));
    for (size_t at = 0; at + 250 <= stream.size(); at += 250)
        pair(40, at);
    EXPECT_EQ(sink.got.size(), 3u);
    EXPECT_TRUE(mm.IsSbasSynced(40)) << "a type 9 message was seen";
    // Three SBAS satellites at most: a fourth is skipped.
    pair(41, 0);
    pair(42, 0);
    pair(43, 0);
    pair(43, 250);
    EXPECT_EQ(sink.got.size(), 3u);
    mm.ResetSv(40);
    EXPECT_FALSE(mm.IsSbasSynced(40));
    pair(43, 250); // the freed entry takes satellite 43
    EXPECT_FALSE(mm.IsSbasSynced(43));
    // GPS bits go to the position engine with the time of their first bit.
    TpMeDataBits fll, pll;
    fll.svId = pll.svId = 7;
    fll.flags.Set(TP_DATABITS_FLL);
    pll.bitCount = 50;
    pll.endRef = 200000;
    pll.bits[0] = 0xDEADBEEF;
    mm.SetDataBits(fll, pll);
    ASSERT_EQ(sink.gps.size(), 1u);
    EXPECT_EQ(sink.gps[0].svId, 7);
    EXPECT_EQ(sink.gps[0].firstBitMs, 199000u);
    EXPECT_EQ(sink.gps[0].bits[0], 0xDEADBEEFu);
    EXPECT_TRUE(log.sink.asserts.empty());
}

} // namespace
