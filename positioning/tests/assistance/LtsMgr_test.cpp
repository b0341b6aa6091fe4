// Time-of-week recovery on the generator's on-air bits: with the time known to within two
// seconds the subframe boundaries are found and the time of week confirmed by a second match
// 6 s later; slots, gaps and out-of-order bits.
#include <gtest/gtest.h>

#include <cstring>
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

// The expected TLM and HOW of every subframe the generator sent, built from the time alone and
// from the bit aid of the satellite's previous TLM and HOW: every bit the pattern claims to know
// is the bit on the air (the TLM's parity included once its data are all known).
TEST(LtsMgrTest, PatternsAgreeWithTheOnAirWords)
{
    asst_test::Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 101"));
    const auto& sfs = s.Data().subframes;
    ASSERT_FALSE(sfs.empty());
    for (size_t k = 0; k < sfs.size(); ++k) {
        const auto& f = sfs[k];
        uint8_t air[64];
        for (int i = 0; i < 60; ++i)
            air[i] = static_cast<uint8_t>(
                (f.words[static_cast<size_t>(i / 30)] >> (29 - i % 30)) & 1u);
        air[60] = air[61] = air[62] = air[63] = 0;
        const uint32_t count = static_cast<uint32_t>(f.sow / 6);
        const uint32_t tlm = f.DataWord(0), how = f.DataWord(1);
        LtsBitAid aid;
        aid.tlmMessage = static_cast<uint16_t>((tlm >> 8) & 0x3FFFu);
        aid.tlmFlags = static_cast<uint8_t>((tlm >> 6) & 3u);
        aid.alert = static_cast<uint8_t>((how >> 12) & 1u);
        aid.antiSpoof = static_cast<uint8_t>((how >> 11) & 1u);
        const bool howComplemented = (f.words[0] & 1u) != 0;
        struct Case {
            const char* name;
            LtsBitAid aid;
            bool full;
            int known; // bits the pattern knows
        };
        LtsBitAid alertOnly;
        alertOnly.alert = aid.alert;
        const Case cases[] = {
            {"no aid", LtsBitAid(), false, 30},
            {"alert only", alertOnly, false, 31},
            {"full aid", aid, true, 30 + 16 + 6 + 2},
        };
        for (const auto& c : cases) {
            uint8_t bits[64], mask[64];
            EXPECT_EQ(LtsPatterns::Build(count, c.aid, bits, mask), c.full) << c.name;
            int known = 0;
            for (int i = 0; i < 64; ++i) {
                if (!mask[i])
                    continue;
                ++known;
                // HOW data bits go out complemented after a TLM ending in 1.
                const uint8_t want = static_cast<uint8_t>(
                    bits[i] ^ ((howComplemented && i >= 30 && i < 54) ? 1u : 0u));
                EXPECT_EQ(air[i], want)
                    << c.name << " PRN " << f.prn << " sow " << f.sow << " bit " << i;
            }
            EXPECT_EQ(known, c.known) << c.name;
            uint8_t rxMask[64];
            std::memset(rxMask, 1, sizeof rxMask);
            EXPECT_FLOAT_EQ(LtsPatterns::Xorr(bits, mask, air, rxMask), 1.0f) << c.name;
        }
    }
}

// One subframe start received with six preamble bits wrong: 24 of the 30 bits the time alone
// predicts agree (0.8, a match but not a sure one), 48 of the 54 a full bit aid predicts (0.89,
// sure enough when the aid is complete).
TEST(LtsMgrTest, FullBitAidConfirmsANoisyMatch)
{
    asst_test::Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 101"));
    const navscen::Subframe& f0 = s.Data().subframes.front();
    int sow0 = 0;
    auto bits = BitsOf(s.Data(), f0.prn, &sow0);
    for (int i = 0; i < 6; ++i)
        bits[static_cast<size_t>(i)] ^= 1u;
    LtsBitAid full;
    full.tlmMessage = static_cast<uint16_t>((f0.DataWord(0) >> 8) & 0x3FFFu);
    full.tlmFlags = static_cast<uint8_t>((f0.DataWord(0) >> 6) & 3u);
    full.alert = static_cast<uint8_t>((f0.DataWord(1) >> 12) & 1u);
    full.antiSpoof = static_cast<uint8_t>((f0.DataWord(1) >> 11) & 1u);
    LtsBitAid partial = full;
    partial.antiSpoof = 2;
    struct Case {
        const char* name;
        LtsBitAid aid;
        bool valid;
    };
    const Case cases[] = {{"no aid", LtsBitAid(), false}, {"anti-spoof unknown", partial, false},
        {"full aid", full, true}};
    for (const auto& c : cases) {
        const uint32_t epoch0 = 7000000, lms0 = epoch0 + 70;
        TpPeTimeManager time(nullptr, 0);
        time.InitializeWithGpsTime(lms0, static_cast<uint16_t>(s.Data().epochs[0].week),
            static_cast<uint32_t>(sow0 * 1000 + 70 + 900), 2000000);
        LtsMgr lts(&time);
        const uint8_t sv = static_cast<uint8_t>(f0.prn);
        lts.SetBitAid(sv, c.aid);
        lts.Lms(sv, lms0, epoch0);
        Feed(lts, sv, bits, 0, 64 + 12, epoch0);
        const LtsMgr::Slot* slot = lts.Lookup(sv, true);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->matchCount, 1) << c.name;
        EXPECT_EQ(slot->matchEpoch, epoch0) << c.name;
        EXPECT_EQ(lts.IsTowValid(sv), c.valid) << c.name;
    }
}

// The three expected subframes from a count on (across the week's end), each matching the
// words built for its own count; the bit-aid values of the engine's manager (unknown until set)
// are the ones the search uses.
TEST(LtsMgrTest, ThreeCandidatesAndTheEngineBitAids)
{
    TpPeBitAidMgr aids;
    EXPECT_EQ(aids.GetSf1Word3Bits(7), 0x4000);
    EXPECT_EQ(aids.GetIodcMsb(7), 4);
    EXPECT_EQ(aids.GetAlertFlag(7), 2);
    EXPECT_EQ(aids.GetAntiSpoofFlag(7), 2);
    LtsBitAid aid;
    aid.tlmMessage = 0x1234;
    aid.tlmFlags = 2;
    aid.alert = 0;
    aid.antiSpoof = 1;
    aids.SetBitAid(7, aid);
    aids.SetBitAid(33, aid); // not a GPS satellite
    EXPECT_EQ(aids.GetSf1Word3Bits(7), 0x1234);
    EXPECT_EQ(aids.GetAntiSpoofFlag(7), 1);
    EXPECT_EQ(aids.GetSf1Word3Bits(33), 0x4000);
    TpPeTimeManager time(nullptr, 0);
    LtsMgr lts(&time, &aids);
    EXPECT_EQ(lts.GetBitAid(7).tlmMessage, 0x1234);

    ctXps xps;
    EXPECT_TRUE(xps.BuildXP(100799, 0x1234, 2, 0, 1));
    EXPECT_FALSE(ctXps().BuildXP(100799, 0x1234, 2, 0, 2));
    const uint32_t want[] = {100799, 0, 1};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(xps.GetSubframeNum(c), want[c]);
        EXPECT_EQ(xps.FindCandidate(want[c]), c);
        uint8_t bits[64], mask[64];
        // Only the pattern written is compared here.
        (void)LtsPatterns::Build(want[c], aid, bits, mask);
        EXPECT_FLOAT_EQ(xps.Xorr(c, bits, mask), 1.0f) << c;
        EXPECT_LT(xps.Xorr((c + 1) % 3, bits, mask), 1.0f) << c;
    }
    EXPECT_EQ(xps.FindCandidate(2), -1);
    uint8_t ones[64];
    std::memset(ones, 1, sizeof(ones));
    EXPECT_EQ(xps.Xorr(3, ones, ones), 0.0f);
}

} // namespace
