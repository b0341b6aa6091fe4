// Time-of-week recovery on the generator's on-air bits: with the time known to within two
// seconds the subframe boundaries are found and the time of week confirmed by a second match
// 6 s later; slots, gaps and out-of-order bits.
#include <gtest/gtest.h>

#include <vector>

#include "LtsMgr.h"
#include "TpPeTimeManager.h"
#include "asst_fixture.h"

namespace {

// Bits of one satellite's consecutive subframes, first transmitted first.
std::vector<uint8_t> BitsOf(const navscen::Scenario& d, int prn, int* firstSow)
{
    std::vector<uint8_t> bits;
    *firstSow = -1;
    for (const auto& f : d.subframes) {
        if (f.prn != prn)
            continue;
        if (*firstSow < 0)
            *firstSow = f.sow;
        for (uint32_t w : f.words) {
            for (int b = 29; b >= 0; --b)
                bits.push_back(static_cast<uint8_t>((w >> b) & 1u));
        }
    }
    return bits;
}

void Feed(LtsMgr& lts, uint8_t sv, const std::vector<uint8_t>& bits, size_t from, size_t to,
    uint32_t epoch0)
{
    for (size_t i = from; i < to; i += 32) {
        uint32_t word = 0;
        const size_t n = std::min<size_t>(32, to - i);
        for (size_t k = 0; k < n; ++k)
            word |= static_cast<uint32_t>(bits[i + k]) << (31 - k);
        lts.Bit(sv, static_cast<uint16_t>(n), &word, epoch0 + static_cast<uint32_t>(i) * 20u);
    }
}

TEST(LtsMgrTest, TimeOfWeekFoundAndConfirmedFromBits)
{
    asst_test::Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 101"));
    for (int32_t errorMs : {-2500, 0, 1800}) {
        int sow0 = 0;
        const int prn = s.Data().subframes.front().prn;
        const auto bits = BitsOf(s.Data(), prn, &sow0);
        ASSERT_GE(bits.size(), 1200u);
        const uint32_t epoch0 = 5000000;   // epoch count of the first bit
        const uint32_t lms0 = epoch0 + 70; // received 70 ms later
        TpPeTimeManager time(nullptr, 0);
        time.InitializeWithGpsTime(lms0, static_cast<uint16_t>(s.Data().epochs[0].week),
            static_cast<uint32_t>(sow0 * 1000 + 70 + errorMs), 2000000);
        LtsMgr lts(&time);
        const uint8_t sv = static_cast<uint8_t>(prn);
        lts.Lms(sv, lms0, epoch0);
        Feed(lts, sv, bits, 0, 300 + 64, epoch0);
        const LtsMgr::Slot* slot = lts.Lookup(sv, true);
        ASSERT_NE(slot, nullptr);
        EXPECT_GE(slot->matchCount, 1) << errorMs; // the first subframe start found
        Feed(lts, sv, bits, 300 + 64, 600 + 64, epoch0);
        EXPECT_TRUE(lts.IsTowValid(sv)) << errorMs;
        EXPECT_GE(slot->matchCount, 2) << errorMs;
        // The match is a subframe start: its time of week and its bit position agree.
        const uint32_t bit = (slot->matchEpoch - epoch0) / 20u;
        EXPECT_EQ(bit % 300u, 0u) << errorMs;
        EXPECT_EQ(slot->matchTow * 6u, static_cast<uint32_t>(sow0) + bit / 50u) << errorMs;
    }
}

TEST(LtsMgrTest, SlotsGapsAndOldBits)
{
    TpPeTimeManager time(nullptr, 0);
    LtsMgr lts(&time);
    for (uint8_t sv = 1; sv <= 12; ++sv)
        lts.Lms(sv, 1000u + sv, 0);
    lts.Lms(20, 5000, 0); // a 13th satellite evicts the oldest reference (satellite 1)
    EXPECT_EQ(lts.Lookup(1, true), nullptr);
    EXPECT_NE(lts.Lookup(2, true), nullptr);
    EXPECT_EQ(lts.Lookup(33, false), nullptr);

    const uint32_t word = 0xF0000000u;
    lts.Bit(20, 4, &word, 1000);
    lts.Bit(20, 4, &word, 1000 + 4 * 20 + 3 * 20); // three bits missing
    LtsMgr::Slot* s = lts.Lookup(20, true);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->count, 11);
    for (int i = 4; i < 7; ++i)
        EXPECT_EQ(s->mask[i], 0) << i;
    EXPECT_EQ(s->mask[7], 1);
    lts.Bit(20, 4, &word, 900); // before the buffered bits: the slot starts again
    EXPECT_EQ(s->count, 4);
    EXPECT_EQ(s->firstEpoch, 900u);
    // A gap longer than the buffer starts it again at the new bits (found by the fuzz target:
    // filling a huge gap bit by bit took seconds).
    lts.Bit(20, 4, &word, 900u + 0x40000000u);
    EXPECT_EQ(s->count, 4);
    EXPECT_EQ(s->firstEpoch, 900u + 0x40000000u);
    EXPECT_FALSE(lts.IsTowValid(20)); // no time, no match
    // The HOW count names the next subframe: count 1 is carried by subframe 1, count 0 (the
    // week's start) by subframe 5 of the week before.
    EXPECT_EQ(LtsMgr::SubframeIdFromTow(1), 1u);
    EXPECT_EQ(LtsMgr::SubframeIdFromTow(2), 2u);
    EXPECT_EQ(LtsMgr::SubframeIdFromTow(0), 5u);
}

} // namespace
