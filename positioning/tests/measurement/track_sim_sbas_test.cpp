// SBAS messages through the engine's decoding chain against the simulated satellite: the
// symbols the simulated chip's satellite sends (one CRC-24Q message a second, rate-1/2
// convolutional code) as the tracking object hands them to the Viterbi decoder, one report of
// 500 symbols at a time, and the decoded bits into the SBAS frame manager. Every message handed
// to the position engine is checked against the one the satellite sent (type and all 250 bits).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeAidRecords.h"
#include "TpMePeLink.h"
#include "link_fixture.h"
#include "TpMeSigMeas.h"
#include "TpMeViterbi.h"
#include "TpMeWaasFrameMgr.h"
#include "TpMeas.h"
#include "tpchip_nav.h"

namespace {

int BitOf(const uint8_t* bytes, int i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

// The second of GPS time whose message these bits are (the sent message agreeing in all 250
// bits), searched around a guess; -1 when none does.
int64_t SentSecond(int prn, const uint8_t* bits, int64_t guess)
{
    for (int64_t s = guess - 8; s <= guess + 8; ++s) {
        const std::array<uint8_t, 32> sent = TpChipSbasMessage(prn, s);
        bool same = true;
        for (int i = 0; i < 250 && same; ++i)
            same = BitOf(sent.data(), i) == BitOf(bits, i);
        if (same)
            return s;
    }
    return -1;
}

struct SbasSink : SilentPeLink {
    std::vector<TpMeSbasBlock> got;
    void SetSbasMessage(const TpMeSbasBlock& b) override { got.push_back(b); }
};

// The decoding chain behind the tracking object on the satellite's own symbols: one second of
// hard symbols (500) per report into the Viterbi decoder, its 250 bits into the frame manager.
// Blocks start on a symbol pair at any point of a message. Every message handed over is the
// one the satellite sent, from the first one whose bits the decoder has fully produced.
TEST(TrackSimSbas, SatelliteSymbolsDecodeIntoItsMessages)
{
    PublishedLog log;
    constexpr int kPrn = 124;
    constexpr uint16_t kId = kPrn - 87;
    for (const int64_t startPair : {int64_t{0}, int64_t{137}, int64_t{249}}) {
        SCOPED_TRACE(startPair);
        const int64_t second0 = 345610;
        TpMeViterbiMem mem;
        TpMeViterbi::Reset(&mem);
        TpMeWaasFrameMgr mgr;
        SbasSink sink;
        mgr.SetSink(&sink);
        const int64_t first = (second0 * 250 + startPair) * 2;
        for (int block = 0; block < 8; ++block) {
            uint32_t words[16] = {};
            // The satellite sends G2 inverted; the decoder takes the code's plain symbols (the
            // second of each pair complemented back), as the chip's data symbols carry them.
            for (int j = 0; j < 500; ++j)
                if ((TpChipSbasSymbol(kPrn, first + block * 500 + j) ^ (j & 1)) != 0)
                    words[j / 32] |= 1u << (31 - j % 32);
            const uint16_t errors = TpMeViterbi::DecodeBits(500, words, block == 0, &mem);
            if (block > 0) {
                EXPECT_EQ(errors, 0) << "block " << block;
            }
            TpMeDataBits bits;
            bits.svId = kId;
            bits.bitCount = 250;
            bits.endRef = static_cast<uint32_t>(1000 * (block + 1));
            for (int w = 0; w < TpMeDataBits::kWords; ++w)
                bits.bits[w] = words[w];
            (void)mgr.SetDataBits(bits);
        }
        // Bits lag the symbols by 35, and a message is found with the 8 bits after it: the
        // 2000 bits decoded hold the seven messages from the first whole one.
        ASSERT_EQ(sink.got.size(), 7u);
        int64_t expect = startPair < 35 ? second0 : second0 + 1;
        for (const TpMeSbasBlock& m : sink.got) {
            const int64_t s = SentSecond(kPrn, m.bits, second0 + 3);
            ASSERT_GE(s, 0) << "a message the satellite never sent";
            EXPECT_EQ(s, expect) << "a message missed or repeated";
            expect = s + 1;
            EXPECT_EQ(m.type, 63);
            EXPECT_EQ(m.svId, kId);
        }
    }
    EXPECT_TRUE(log.sink.asserts.empty());
}

} // namespace
