// The GLONASS frame manager against strings built here from the GLONASS interface control
// document: 85 bits (idle bit, string number, data, the Hamming check bits written from the
// code's structure: data bits b9..b84 at the non-power-of-two positions, check bit j over the
// positions with bit j - 1 set, b8 the overall parity), relative-coded, each bit as two 10-ms
// meander symbols, then the 30-symbol time mark. Strings found from any offset and in inverted
// polarity, the vote of the four candidates, the time of day of string 1 and its propagation,
// the expected wipe-off pattern, and the 20-ms data bits once the meander is wiped off.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeAidRecords.h"
#include "TpMeGlonassFrameMgr.h"
#include "TpMeMeasAidFilter.h"
#include "TpMePeLink.h"
#include "link_fixture.h"
#include "TpMeSigMeas.h"
#include "TpMeas.h"

namespace {

struct Sink : SilentPeLink {
    std::vector<TpMeGlonassStringBlock> strings;
    void SetGlonassString(const TpMeGlonassStringBlock& b) override { strings.push_back(b); }
};

constexpr uint16_t kSv = 60; // frequency number +1
const char kTimeMark[] = "111110001101110101000010010110";

// A string's bits b84..b1 as a vector (index 0 = b84).
using Bits = std::vector<int>;

int& B(Bits& s, int i) { return s[84 - i]; }

// Fills the Hamming check bits b1..b8 of a string whose b9..b84 are set.
void AddChecks(Bits& s)
{
    std::vector<int> position(85, 0);
    int h = 2;
    for (int i = 9; i <= 84; ++i) {
        do
            ++h;
        while ((h & (h - 1)) == 0);
        position[i] = h;
    }
    for (int j = 1; j <= 7; ++j) {
        int c = 0;
        for (int i = 9; i <= 84; ++i)
            if ((position[i] >> (j - 1)) & 1)
                c ^= B(s, i);
        B(s, j) = c;
    }
    int all = 0;
    for (int i = 1; i <= 84; ++i)
        if (i != 8)
            all ^= B(s, i);
    B(s, 8) = all;
}

Bits MakeString(int m, std::mt19937& rng, int hours = -1, int minutes = 0, int half = 0)
{
    Bits s(84, 0);
    for (int i = 9; i <= 84; ++i)
        B(s, i) = static_cast<int>(rng() & 1);
    for (int k = 0; k < 4; ++k)
        s[k] = (m >> (3 - k)) & 1;
    if (hours >= 0) {
        for (int k = 0; k < 5; ++k)
            s[8 + k] = (hours >> (4 - k)) & 1;
        for (int k = 0; k < 6; ++k)
            s[13 + k] = (minutes >> (5 - k)) & 1;
        s[19] = half;
    }
    AddChecks(s);
    return s;
}

void Pack(const Bits& s, uint32_t w[3])
{
    w[0] = w[1] = w[2] = 0;
    for (int k = 0; k < 84; ++k)
        if (s[k] != 0)
            w[k / 32] |= 1u << (31 - k % 32);
}

// The relative-coded bits t0..t84 of a string (t0 the idle bit).
std::vector<int> Relative(const Bits& s)
{
    std::vector<int> t(85, 0);
    for (int n = 0; n < 84; ++n)
        t[n + 1] = t[n] ^ s[n];
    return t;
}

// 200 symbols per string: meander over the relative-coded bits, then the time mark.
std::vector<int> Symbols(const std::vector<Bits>& strings)
{
    std::vector<int> out;
    for (const Bits& s : strings) {
        for (int t : Relative(s)) {
            out.push_back(t);
            out.push_back(t ^ 1);
        }
        for (int k = 0; k < 30; ++k)
            out.push_back(kTimeMark[k] - '0');
    }
    return out;
}

// Symbol k ends at epoch 10 (k + 1) + shift.
TpMeDataBits Block(const std::vector<int>& sym, size_t from, int count, bool fll,
    uint32_t msPerBit = 10, uint32_t shift = 0)
{
    TpMeDataBits b;
    b.svId = kSv;
    b.flags.Set(TP_DATABITS_VALID);
    if (fll)
        b.flags.Set(TP_DATABITS_FLL);
    b.bitCount = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i)
        if (sym[from + i] != 0)
            b.bits[i / 32] |= 1u << (31 - i % 32);
    b.endEpoch = static_cast<uint32_t>(msPerBit * (from + count)) + shift;
    b.endRef = b.endEpoch;
    b.endTime = b.endEpoch / 1000.0;
    return b;
}

void Feed(TpMeGlonassFrameMgr& mgr, const std::vector<int>& fll, const std::vector<int>& pll,
    size_t from, size_t to)
{
    for (size_t at = from; at < to; at += 100) {
        const int n = static_cast<int>(std::min<size_t>(100, to - at));
        mgr.Update(Block(fll, at, n, true), Block(pll, at, n, false));
    }
}

// The record's 85 bits: the idle bit and then the string.
void ExpectString(const TpMeGlonassStringBlock& got, const Bits& want)
{
    for (int k = 0; k < 85; ++k) {
        const int bit = (got.bits[k / 32] >> (31 - k % 32)) & 1;
        ASSERT_EQ(bit, k == 0 ? 0 : want[k - 1]) << k;
    }
    EXPECT_EQ(got.bits[2] & 0x7FFu, 0u);
}

TEST(GlonassFrame, HammingTableOfGoodAndCorruptedStrings)
{
    std::mt19937 rng(1);
    for (int n = 0; n < 20; ++n) {
        const Bits s = MakeString(1 + n % 15, rng);
        uint32_t w[3];
        Pack(s, w);
        ASSERT_TRUE(TpMeGlonassFrameMgr::CheckString(w)) << n;
        for (int k = 0; k < 84; ++k) {
            uint32_t bad[3] = {w[0], w[1], w[2]};
            bad[k / 32] ^= 1u << (31 - k % 32);
            ASSERT_FALSE(TpMeGlonassFrameMgr::CheckString(bad)) << n << " bit " << k;
        }
        // Two erased bits are solved; an erased bit and a flipped suspect bit too.
        uint32_t solved[3] = {w[0] ^ 0x00100000u, w[1], w[2] ^ 0x00010000u};
        const uint32_t erased[3] = {0x00100000u, 0, 0x00010000u};
        const uint32_t none[3] = {0, 0, 0};
        ASSERT_TRUE(TpMeGlonassFrameMgr::SolveString(solved, erased, none));
        EXPECT_EQ(solved[0], w[0]);
        EXPECT_EQ(solved[2], w[2]);
        uint32_t fixed[3] = {w[0] ^ 0x80000000u, w[1] ^ 0x00000400u, w[2]};
        const uint32_t erased1[3] = {0x80000000u, 0, 0};
        const uint32_t suspect[3] = {0x80000000u, 0x00000C00u, 0};
        ASSERT_TRUE(TpMeGlonassFrameMgr::SolveString(fixed, erased1, suspect)) << n;
        EXPECT_EQ(fixed[0], w[0]);
        EXPECT_EQ(fixed[1], w[1]);
    }
}

TEST(GlonassFrame, StringsFromAnyOffsetAndPolarityWithTimeOfDay)
{
    struct Case {
        size_t offset;
        bool inverted;
    };
    for (const Case c : {Case{0, false}, Case{333, false}, Case{1, true}, Case{517, true}}) {
        SCOPED_TRACE(testing::Message() << c.offset << (c.inverted ? " inverted" : ""));
        PublishedLog log;
        std::mt19937 rng(static_cast<unsigned>(c.offset + 3));
        std::vector<Bits> strings;
        strings.push_back(MakeString(15, rng));
        strings.push_back(MakeString(1, rng, 2, 59, 1)); // 2:59:30
        for (int m = 2; m <= 6; ++m)
            strings.push_back(MakeString(m, rng));
        std::vector<int> sym = Symbols(strings);
        if (c.inverted)
            for (int& x : sym)
                x ^= 1;
        sym.push_back(c.inverted ? 1 : 0); // the next string's first symbols
        sym.push_back(c.inverted ? 0 : 1);
        Sink sink;
        TpMeGlonassFrameMgr mgr(kSv, &sink);
        Feed(mgr, sym, sym, c.offset, sym.size());
        EXPECT_TRUE(mgr.TimeMarkFound());
        // Every string whose 200 symbols were all received arrives, once, in order.
        size_t firstWhole = (c.offset + 199) / 200;
        ASSERT_EQ(sink.strings.size(), strings.size() - firstWhole);
        for (size_t k = 0; k < sink.strings.size(); ++k) {
            const size_t f = firstWhole + k;
            SCOPED_TRACE(f);
            const TpMeGlonassStringBlock& got = sink.strings[k];
            ExpectString(got, strings[f]);
            EXPECT_EQ(got.svId, kSv);
            EXPECT_EQ(got.frequency, 1);
            EXPECT_EQ(got.refCount, 2000u * f) << "the string's start on the reference count";
            if (f >= 1 && firstWhole <= 1) {
                EXPECT_EQ(got.flags & 1, 1);
                EXPECT_EQ(got.timeOfDay, 10770000u + 2000u * (f - 1));
            } else {
                EXPECT_EQ(got.flags & 1, 0);
            }
        }
        uint32_t epoch = 0, tod = 0;
        bool mark = false;
        // Without string 1 there is no time of day.
        EXPECT_EQ(mgr.GetTodMeas(&epoch, &tod, &mark), firstWhole <= 1);
        if (firstWhole <= 1) {
            EXPECT_EQ(epoch, 2000u);
            EXPECT_EQ(tod, 10770000u);
        }
        EXPECT_TRUE(mark);
        EXPECT_TRUE(log.sink.asserts.empty());
    }
}

TEST(GlonassFrame, CandidateVote)
{
    // One wrong symbol breaks the candidate of its phase; a wrong bit (two symbols) both.
    struct Case {
        int fllSymbols; // wrong symbols in the frequency-locked stream: 0, 1 or 2
        int pllSymbols;
        bool sent;
    };
    for (const Case c : {Case{0, 0, true}, Case{2, 0, true}, Case{0, 2, true}, Case{1, 1, true},
             Case{2, 1, false}, Case{2, 2, false}}) {
        SCOPED_TRACE(testing::Message() << c.fllSymbols << " " << c.pllSymbols);
        PublishedLog log;
        std::mt19937 rng(7);
        std::vector<Bits> strings = {MakeString(3, rng), MakeString(4, rng), MakeString(5, rng)};
        std::vector<int> sym = Symbols(strings);
        sym.push_back(0);
        sym.push_back(1);
        std::vector<int> fll = sym, pll = sym;
        // Symbols of bit 40 of string 1.
        const size_t at = 200 + 2 * 40;
        for (int k = 0; k < c.fllSymbols; ++k)
            fll[at + k] ^= 1;
        for (int k = 0; k < c.pllSymbols; ++k)
            pll[at + 1 - k] ^= 1;
        Sink sink;
        TpMeGlonassFrameMgr mgr(kSv, &sink);
        Feed(mgr, fll, pll, 0, sym.size());
        bool found = false;
        for (const TpMeGlonassStringBlock& s : sink.strings)
            if (s.refCount == 2000) {
                found = true;
                ExpectString(s, strings[1]);
            }
        EXPECT_EQ(found, c.sent);
        EXPECT_EQ(sink.strings.size(), c.sent ? 3u : 2u);
    }
}

TEST(GlonassFrame, LateTimeOfDayClearsTheTimeMark)
{
    PublishedLog log;
    std::mt19937 rng(9);
    std::vector<Bits> strings = {MakeString(1, rng, 2, 59, 1)};
    for (int m = 2; m <= 16; ++m)
        strings.push_back(MakeString(2 + m % 13, rng));
    std::vector<int> sym = Symbols(strings);
    sym.push_back(0);
    sym.push_back(1);
    Sink sink;
    TpMeGlonassFrameMgr mgr(kSv, &sink);
    Feed(mgr, sym, sym, 0, 200u * 15 + 2);
    ASSERT_EQ(sink.strings.size(), 15u);
    EXPECT_EQ(sink.strings.back().timeOfDay, 10770000u + 14 * 2000u);
    EXPECT_TRUE(mgr.TimeMarkFound());
    // The next string would start at 10800000 ms: past the end of the day's last 3-hour
    // interval the mark is dropped and the string goes without a time of day.
    Feed(mgr, sym, sym, 200u * 15 + 2, sym.size());
    ASSERT_EQ(sink.strings.size(), 16u);
    EXPECT_EQ(sink.strings.back().flags & 1, 0);
    uint32_t epoch = 0, tod = 0;
    bool mark = true;
    EXPECT_TRUE(mgr.GetTodMeas(&epoch, &tod, &mark));
    EXPECT_FALSE(mark);
}

TEST(GlonassFrame, WipeOffPatternAndWipedOffBits)
{
    PublishedLog log;
    std::mt19937 rng(21);
    std::vector<Bits> strings;
    for (int m = 1; m <= 24; ++m)
        strings.push_back(MakeString(1 + (m - 1) % 15, rng, m == 1 ? 5 : -1, 7, 0));
    std::vector<int> sym = Symbols(strings);
    Sink sink;
    TpMeMeasAidFilter filter(&sink, 0, 0);
    TpMeMsmtMgr& mm = filter.MsmtMgr();
    TpMeMeasAidFilter::GlnsWipeoff bits;
    EXPECT_FALSE(filter.GetGlnsWipeoffBits(kSv, 0, 0, &bits)) << "nothing known yet";
    // Three strings in symbols through the measurement manager.
    for (size_t at = 0; at < 600; at += 100)
        mm.SetDataBits(Block(sym, at, 100, true), Block(sym, at, 100, false));
    ASSERT_EQ(sink.strings.size(), 2u);
    TpMeGlonassFrameMgr* mgr = mm.GlonassFrameMgr(kSv);
    ASSERT_NE(mgr, nullptr);
    ASSERT_TRUE(mgr->TimeMarkFound());
    // 1000 ms after a string start: symbol 100, meander up to 170, then the time mark.
    TpMeGlnsWipeOff p;
    mgr->GetWipeOffPattern(4000, 100, &p);
    EXPECT_EQ(p.timeMark, 1);
    EXPECT_EQ(p.phase, 100);
    for (int j = 0; j < 100; ++j) {
        const int s = (p.symbols[j / 8] >> (7 - j % 8)) & 1;
        const int want = j < 70 ? (j & 1) : (j < 100 ? kTimeMark[j - 70] - '0' : 0);
        ASSERT_EQ(s, want) << j;
    }
    ASSERT_TRUE(filter.GetGlnsWipeoffBits(kSv, 4000, 100, &bits));
    EXPECT_EQ(bits.words[0], 0x55555555u);
    EXPECT_EQ(bits.known, 1);

    // The channel now wipes the meander (and the mark) off: 20-ms bits, 50 per block.
    std::vector<int> wiped;
    for (const Bits& s : strings) {
        for (int t : Relative(s))
            wiped.push_back(t);
        for (int k = 0; k < 15; ++k)
            wiped.push_back(0);
    }
    auto wipedBlock = [&](size_t at, bool fll, bool markOff) {
        TpMeDataBits b = Block(wiped, at, 50, fll, 20);
        b.flags.Set(TP_DATABITS_MEANDER_OFF);
        if (markOff)
            b.flags.Set(TP_DATABITS_TIMEMARK_OFF);
        return b;
    };
    for (size_t at = 300; at < 1000; at += 50)
        mm.SetDataBits(wipedBlock(at, true, true), wipedBlock(at, false, true));
    // String 2 was cut between the two ways: strings 3..9 follow strings 0 and 1.
    ASSERT_EQ(sink.strings.size(), 9u);
    for (size_t k = 2; k < 9; ++k) {
        SCOPED_TRACE(k);
        ExpectString(sink.strings[k], strings[k + 1]);
        EXPECT_EQ(sink.strings[k].refCount, 2000u * (k + 1));
        EXPECT_EQ(sink.strings[k].flags & 1, 1);
        EXPECT_EQ(sink.strings[k].timeOfDay, (5 * 3600 + 7 * 60) * 1000u + 2000u * (k + 1));
    }
    // A channel whose wiped time-mark sections keep toggling (7 transitions of 14 each string)
    // has lost the mark: after five such strings on both demodulators the manager restarts.
    for (size_t at = 1000; at < wiped.size(); at += 100)
        for (int k = 86; k < 100; k += 2)
            wiped[at + k] = 1;
    for (size_t at = 1000; at < wiped.size(); at += 50)
        mm.SetDataBits(wipedBlock(at, true, true), wipedBlock(at, false, true));
    EXPECT_FALSE(mgr->TimeMarkFound());
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST(GlonassFrame, WipedOffStringsFromBothDemodulatorsMustAgree)
{
    // After the time mark is found in symbols, 20-ms bits: a string passing in one demodulator
    // only is used; two passing strings that differ are both dropped.
    struct Case {
        bool pllOther;  // the phase-locked bits carry another valid string
        bool fllBroken; // one frequency-locked bit wrong
        bool sent;
    };
    for (const Case c : {Case{false, false, true}, Case{false, true, true},
             Case{true, false, false}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.pllOther << c.fllBroken);
        PublishedLog log;
        std::mt19937 rng(23);
        std::vector<Bits> strings;
        for (int m = 1; m <= 5; ++m)
            strings.push_back(MakeString(m, rng));
        const Bits other = MakeString(9, rng);
        const std::vector<int> sym = Symbols(strings);
        Sink sink;
        TpMeGlonassFrameMgr mgr(kSv, &sink);
        Feed(mgr, sym, sym, 0, 400);
        ASSERT_TRUE(mgr.TimeMarkFound());
        sink.strings.clear();
        auto wiped = [](const Bits& s) {
            std::vector<int> w = Relative(s);
            w.resize(100, 0);
            return w;
        };
        // String 2 (bits 200..299 on the 20-ms scale) in two blocks of 50.
        std::vector<int> fll(200, 0), pll(200, 0);
        std::vector<int> f = wiped(strings[2]);
        const std::vector<int> p = c.pllOther ? wiped(other) : f;
        if (c.fllBroken)
            f[40] ^= 1;
        fll.insert(fll.end(), f.begin(), f.end());
        pll.insert(pll.end(), p.begin(), p.end());
        for (size_t at = 200; at < 300; at += 50) {
            TpMeDataBits bf = Block(fll, at, 50, true, 20), bp = Block(pll, at, 50, false, 20);
            for (TpMeDataBits* b : {&bf, &bp}) {
                b->flags.Set(TP_DATABITS_MEANDER_OFF);
                b->flags.Set(TP_DATABITS_TIMEMARK_OFF);
            }
            mgr.Update(bf, bp);
        }
        ASSERT_EQ(sink.strings.size(), c.sent ? 1u : 0u);
        if (c.sent)
            ExpectString(sink.strings[0], c.pllOther ? other : strings[2]);
    }
}

} // namespace
