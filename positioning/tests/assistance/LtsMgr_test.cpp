// Time-of-week recovery on the generator's on-air bits: with the time known to within two
// seconds the subframe boundaries are found and the time of week confirmed by a second match
// 6 s later; slots, gaps and out-of-order bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LtsMgr.h"
#include "TpPeTimeManager.h"
#include "asst_fixture.h"
#include "tpchip_nav.h"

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

// Bits (1-based, in sending order) of a TLM + HOW pair that a pattern knows: ranges of the GPS
// word layout. TLM: preamble 1..8, message 9..22, reserved 23..24, parity 25..30; HOW (31..60):
// count 1..17, alert 18, anti-spoof 19, id 20..22, free bits 23..24, parity 25..30.
struct Known {
    int from, to; // inclusive
};

// The differential form of 60 bits laid out as the patterns are (TLM in bits 31..2 of the first
// word, HOW of the second): position i (0..58) is bit i xor bit i + 1, known when both are.
void DifferentialOfBits(const uint8_t* bits, const uint8_t* known, uint32_t* dp, uint32_t* dpMask)
{
    dp[0] = dp[1] = dpMask[0] = dpMask[1] = 0;
    for (int i = 0; i + 1 < 60; ++i) {
        if (i == 29)
            continue; // the TLM's last bit and the HOW's first sit two places apart
        const int w = i / 30, shift = 31 - i % 30;
        dp[w] |= static_cast<uint32_t>(bits[i] ^ bits[i + 1]) << shift;
        dpMask[w] |= static_cast<uint32_t>(known[i] & known[i + 1]) << shift;
    }
}

// The expected TLM and HOW of every subframe the generator sent, built from a time in the
// subframe before (or two or three before) and from the bit aid of the satellite's decoded TLM
// and HOW: the differential pattern knows exactly the bits the aid determines, and each of them
// is the exclusive-or of the on-air bits, whatever the stream's polarity.
TEST(LtsMgrTest, DifferentialPatternsAgreeWithTheOnAirWords)
{
    asst_test::Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 101"));
    const auto& sfs = s.Data().subframes;
    ASSERT_FALSE(sfs.empty());
    for (size_t k = 0; k < sfs.size(); ++k) {
        const auto& f = sfs[k];
        uint8_t air[60];
        for (int i = 0; i < 60; ++i)
            air[i] = static_cast<uint8_t>(
                (f.words[static_cast<size_t>(i / 30)] >> (29 - i % 30)) & 1u);
        const uint32_t tlm = f.DataWord(0), how = f.DataWord(1);
        const uint16_t message = static_cast<uint16_t>((tlm >> 8) & 0x3FFFu);
        const uint8_t flags = static_cast<uint8_t>((tlm >> 6) & 3u);
        const uint8_t alert = static_cast<uint8_t>((how >> 12) & 1u);
        const uint8_t antiSpoof = static_cast<uint8_t>((how >> 11) & 1u);
        struct Case {
            const char* name;
            uint16_t message;
            uint8_t flags, alert, antiSpoof;
            bool full;
            std::vector<Known> known;
        };
        const Case cases[] = {
            {"no aid", 0x4000, 4, 2, 2, false, {{1, 8}, {31, 47}, {50, 52}}},
            {"alert only", 0x4000, 4, alert, 2, false, {{1, 8}, {31, 48}, {50, 52}}},
            {"message unknown", 0x4000, flags, alert, antiSpoof, false,
                {{1, 8}, {23, 24}, {31, 52}, {59, 60}}},
            {"anti-spoof unknown", message, flags, alert, 2, false, {{1, 24}, {31, 48}, {50, 52}}},
            {"full aid", message, flags, alert, antiSpoof, true, {{1, 60}}},
        };
        const int index = static_cast<int>(k % 3);
        const uint32_t week = 604800000u;
        const uint32_t t
            = (static_cast<uint32_t>(f.sow) * 1000u + week - 1u
                  - 6000u * static_cast<uint32_t>(index) - 17u * static_cast<uint32_t>(k))
            % week;
        for (const auto& c : cases) {
            uint8_t known[60] = {};
            for (const Known& r : c.known)
                for (int i = r.from; i <= r.to; ++i)
                    known[i - 1] = 1;
            uint32_t wantDp[2], wantMask[2];
            DifferentialOfBits(air, known, wantDp, wantMask);
            ctXps xps;
            EXPECT_EQ(xps.BuildXP(t, c.message, c.flags, c.alert, c.antiSpoof), c.full) << c.name;
            ASSERT_EQ(xps.GetSubframeNum(index), static_cast<uint32_t>(f.sow / 6)) << t;
            const uint32_t* dp = xps.EstDpBits(index);
            const uint32_t* dm = xps.EstDpMask(index);
            const std::string where = std::string(c.name) + " PRN " + std::to_string(f.prn)
                + " sow " + std::to_string(f.sow);
            EXPECT_EQ(dm[0], wantMask[0]) << where;
            EXPECT_EQ(dm[1], wantMask[1]) << where;
            EXPECT_EQ(dp[0] & dm[0], wantDp[0] & wantMask[0]) << where;
            EXPECT_EQ(dp[1] & dm[1], wantDp[1] & wantMask[1]) << where;
            // The on-air pair, as received and inverted, matches its own subframe only.
            const uint32_t rx[2] = {f.words[0] << 2, f.words[1] << 2};
            const uint32_t inverted[2] = {~rx[0] & ~3u, ~rx[1] & ~3u};
            const uint32_t all[2] = {~3u, ~3u};
            EXPECT_FLOAT_EQ(xps.Xorr(index, rx, all), 1.0f) << where;
            EXPECT_FLOAT_EQ(xps.Xorr(index, inverted, all), 1.0f) << where;
            EXPECT_LT(xps.Xorr((index + 1) % 3, rx, all), 1.0f) << where;
            if (c.full) {
                // One wrong bit inside the HOW spoils its two differential bits of the 58.
                const uint32_t wrong[2] = {rx[0], rx[1] ^ (1u << 20)};
                EXPECT_FLOAT_EQ(xps.Xorr(index, wrong, all), 56.0f / 58.0f) << where;
            }
        }
    }
}

// With every value known the pattern is the pair of words the simulated satellites' encoder
// sends, TLM parity and the HOW's free bits, parity and complement after a TLM ending in 1
// included, at the week's end too.
TEST(LtsMgrTest, FullAidPatternsAreTheEncodedWords)
{
    struct Case {
        uint16_t message;
        uint8_t flags, alert, antiSpoof;
        uint32_t count; // the subframe's time-of-week count
    };
    const Case cases[] = {
        {0x0000, 0, 0, 0, 57600},
        {0x1234, 2, 0, 1, 12345},
        {0x3FFF, 3, 1, 1, 100799},
        {0x2AAA, 1, 1, 0, 0},
        {0x0155, 0, 0, 1, 100798},
        {0x1F0F, 3, 1, 0, 4},
    };
    bool complemented = false;
    for (const auto& c : cases) {
        const uint32_t tlm = TpChipLnavWord(
            0x8Bu << 16 | static_cast<uint32_t>(c.message) << 2 | c.flags, 0, false);
        const uint32_t next = (c.count + 1) % 100800u;
        const uint32_t id = c.count % 5u + 1u;
        const uint32_t how = TpChipLnavWord(next << 7 | static_cast<uint32_t>(c.alert) << 6
                | static_cast<uint32_t>(c.antiSpoof) << 5 | id << 2,
            tlm, true);
        complemented = complemented || (tlm & 1u) != 0;
        ctXps xps;
        const uint32_t before = (c.count + 100799u) % 100800u;
        ASSERT_TRUE(xps.BuildXP(before * 6000u + 2999u, c.message, c.flags, c.alert, c.antiSpoof));
        ASSERT_EQ(xps.GetSubframeNum(0), c.count);
        EXPECT_EQ(xps.EstBits(0)[0], tlm << 2) << c.count;
        EXPECT_EQ(xps.EstBits(0)[1], how << 2) << c.count;
        EXPECT_EQ(xps.EstMask(0)[0], 0xFFFFFFFCu);
        EXPECT_EQ(xps.EstMask(0)[1], 0xFFFFFFFCu);
    }
    EXPECT_TRUE(complemented); // the table holds a TLM that ends in 1
}

// One subframe start received with preamble bits 2, 4 and 6 wrong: six differential bits
// disagree, leaving 19 of the 25 the time alone predicts (0.76, a match but not a sure one), 36
// of 42 without the anti-spoof flag (0.86) and 52 of the 58 a full bit aid predicts (0.9, sure
// enough when the aid is complete).
TEST(LtsMgrTest, FullBitAidConfirmsANoisyMatch)
{
    asst_test::Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 101"));
    const navscen::Subframe& f0 = s.Data().subframes.front();
    int sow0 = 0;
    auto bits = BitsOf(s.Data(), f0.prn, &sow0);
    for (size_t i : {1u, 3u, 5u})
        bits[i] ^= 1u;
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

// The bit-aid values of the engine's manager (unknown until set) are the ones the search uses;
// the three expected subframes after a time (across the week's end), the masks of unknown
// values and a ratio only when every known bit was received.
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

    // Subframe numbers: the three after the time, wrapping at the week's end; beyond the week
    // the count and id are not known.
    struct Case {
        uint32_t timeMs;
        uint32_t want[3];
    };
    const Case cases[] = {
        {0, {1, 2, 3}},
        {5999, {1, 2, 3}},
        {6000, {2, 3, 4}},
        {604793999, {100799, 0, 1}},
        {604799999, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        ctXps xps;
        EXPECT_TRUE(xps.BuildXP(c.timeMs, 0x1234, 2, 0, 1));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(xps.GetSubframeNum(i), c.want[i]) << c.timeMs;
            EXPECT_EQ(xps.FindCandidate(c.want[i]), i) << c.timeMs;
            EXPECT_EQ(xps.EstMask(i)[1], 0xFFFFFFFCu) << c.timeMs;
        }
    }
    ctXps beyond;
    (void)beyond.BuildXP(0xFFFFFFFFu, 0x1234, 2, 0, 1);
    EXPECT_EQ(beyond.GetSubframeNum(0), 0xFFFFFFFFu / 6000u + 1u - 100800u);
    EXPECT_EQ(beyond.EstMask(0)[1], (0x3FFFFFFFu & ~0x3FFFE7FCu) << 2);
    // An unknown message masks out its 14 bits and the parity; the preamble stays.
    ctXps xps;
    EXPECT_FALSE(xps.BuildXP(0, 0x4000, 2, 0, 1));
    EXPECT_EQ(xps.EstMask(0)[0], 0xFF000300u);
    EXPECT_EQ(xps.EstBits(0)[0] >> 24, 0x8Bu);
    EXPECT_EQ(xps.Xorr(3, xps.EstBits(0), xps.EstMask(0)), 0.0f);
    EXPECT_EQ(xps.GetSubframeNum(3), 0xFFFFFFFFu);
    // Bits missing where the pattern knows them give no ratio.
    const uint32_t half[2] = {0xFFFFFFFCu, 0};
    EXPECT_EQ(xps.Xorr(0, xps.EstBits(0), half), 0.0f);
    EXPECT_EQ(xps.MatchMaskCount(), __builtin_popcount(xps.EstDpMask(0)[0]));
}

} // namespace
