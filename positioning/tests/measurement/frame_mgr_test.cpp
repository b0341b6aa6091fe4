// The GPS frame manager against LNAV subframes built here with the parity equations of the GPS
// interface specification (each parity bit written as its list of data bits, not as a mask):
// frame sync from any bit offset and in inverted polarity, the subframes handed to the
// position engine with their data and time of week, words corrupted in one or both
// demodulator streams, lost bits, an epoch-counter reset, the time-of-week answer and its check
// against the receiver's time, and the routing of data-bit blocks by the measurement manager.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeAidRecords.h"
#include "TpMeFrameAidMgr.h"
#include "TpMeFrameMgr.h"
#include "TpMeMsmtMgr.h"
#include "TpMePeLink.h"
#include "link_fixture.h"
#include "TpMeSigMeas.h"
#include "TpMeas.h"

namespace {

struct Sink : SilentPeLink {
    std::vector<TpMeGpsSubframeBlock> subframes;
    void SetSubframe(const TpMeGpsSubframeBlock& b) override { subframes.push_back(b); }
};

struct Listener : TpMeFrameListener {
    int words = 0;
    int failed = 0;
    void OnParity(uint32_t f, uint32_t total) override
    {
        failed += static_cast<int>(f);
        words += static_cast<int>(total);
    }
};

// ---- Test-side LNAV encoder ----------------------------------------------------------------

// The data bits (1..24) each parity bit D25..D30 sums, and whether D29* (1) or D30* (2) joins.
struct ParityEq {
    int prev;
    std::vector<int> bits;
};
const ParityEq kEq[6] = {
    {1, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
    {2, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
    {1, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
    {2, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
    {2, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
    {1, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
};

// The 30 transmitted bits of a word with source data d (d1 in bit 23) after D29*, D30*.
uint32_t EncodeWord(uint32_t d, int d29, int d30)
{
    uint32_t word = (d30 != 0 ? ~d : d) & 0xFFFFFF;
    uint32_t parity = 0;
    for (const ParityEq& eq : kEq) {
        int p = eq.prev == 1 ? d29 : d30;
        for (int b : eq.bits)
            p ^= static_cast<int>((d >> (24 - b)) & 1);
        parity = (parity << 1) | static_cast<uint32_t>(p);
    }
    return (word << 6) | parity;
}

// Solves d23, d24 so that the word ends in D29 = D30 = 0.
uint32_t SolveLast(uint32_t d, int d29, int d30)
{
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t x = (d & ~3u) | s;
        if ((EncodeWord(x, d29, d30) & 3) == 0)
            return x;
    }
    ADD_FAILURE() << "no solution";
    return d;
}

struct Stream {
    std::vector<int> bits;                   // transmitted
    std::vector<std::vector<uint32_t>> data; // per subframe the 10 source data words
    std::vector<uint32_t> counts;            // per subframe the HOW's count
};

// Subframes whose HOW counts run from firstCount; d29, d30 of the first word are 0. The
// ephemeris subframes carry one issue of data (subframe 1 word 8, subframe 2 word 3 and
// subframe 3 word 10 begin with it); with repeat, their words 3..10 are the same every frame.
Stream Encode(int subframes, uint32_t firstCount, std::mt19937& rng, bool repeat = false)
{
    Stream s;
    int d29 = 0, d30 = 0;
    const uint32_t iod = rng() & 0xFF;
    std::map<uint32_t, std::vector<uint32_t>> ephemeris;
    for (int f = 0; f < subframes; ++f) {
        const uint32_t count = firstCount + static_cast<uint32_t>(f);
        std::vector<uint32_t> words(10);
        words[0] = (0x8Bu << 16) | ((rng() & 0x3FFF) << 2);
        const uint32_t id = ((count + 4) % 5) + 1;
        words[1] = (count << 7) | (id << 2);
        for (int w = 2; w < 10; ++w)
            words[w] = rng() & 0xFFFFFF;
        const int iodWord = id == 1 ? 7 : (id == 2 ? 2 : (id == 3 ? 9 : -1));
        if (iodWord >= 0)
            words[iodWord] = (iod << 16) | (words[iodWord] & 0xFFFF);
        if (repeat && ephemeris.count(id) != 0)
            std::copy(ephemeris[id].begin() + 2, ephemeris[id].end(), words.begin() + 2);
        for (int w = 0; w < 10; ++w) {
            if (w == 1 || w == 9)
                words[w] = SolveLast(words[w], d29, d30);
            const uint32_t tx = EncodeWord(words[w], d29, d30);
            for (int b = 29; b >= 0; --b)
                s.bits.push_back(static_cast<int>((tx >> b) & 1));
            d29 = static_cast<int>((tx >> 1) & 1);
            d30 = static_cast<int>(tx & 1);
        }
        s.data.push_back(words);
        s.counts.push_back(count);
        if (id <= 3 && ephemeris.count(id) == 0)
            ephemeris[id] = words;
    }
    return s;
}

// ---- Blocks --------------------------------------------------------------------------------

constexpr uint16_t kSv = 9;

// Bit i of the stream ends at epoch 20 (i + 1) + shift; blocks of up to 50 bits.
TpMeDataBits Block(const std::vector<int>& bits, size_t from, int count, bool fll,
    uint32_t shift = 0, uint16_t sv = kSv)
{
    TpMeDataBits b;
    b.svId = sv;
    b.flags.Set(TP_DATABITS_VALID);
    if (fll)
        b.flags.Set(TP_DATABITS_FLL);
    b.bitCount = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i)
        if (bits[from + i] != 0)
            b.bits[i / 32] |= 1u << (31 - i % 32);
    b.endEpoch = static_cast<uint32_t>(20 * (from + count)) + shift;
    b.endTime = 100.0 + b.endEpoch / 1000.0;
    b.endRef = b.endEpoch;
    return b;
}

struct Harness {
    Sink sink;
    Listener listener;
    TpMeFrameAidMgr aid{nullptr};
    TpMeFrameMgr mgr{kSv, &aid, nullptr, &listener, 0, &sink};

    // Pairs of blocks over [from, to): the frequency-locked one from fll, the phase-locked one
    // from pll.
    void Feed(const std::vector<int>& fll, const std::vector<int>& pll, size_t from, size_t to,
        uint32_t shift = 0)
    {
        for (size_t at = from; at < to; at += 50) {
            const int n = static_cast<int>(std::min<size_t>(50, to - at));
            mgr.Update(Block(fll, at, n, true, shift));
            mgr.Update(Block(pll, at, n, false, shift));
        }
    }
};

// Subframe index by time of week, and each delivered subframe's data against the source.
std::map<uint32_t, int> CheckDelivered(const Sink& sink, const Stream& s)
{
    std::map<uint32_t, int> got;
    for (const TpMeGpsSubframeBlock& b : sink.subframes) {
        EXPECT_EQ(b.svId, kSv);
        int f = -1;
        for (size_t i = 0; i < s.counts.size(); ++i)
            if (s.counts[i] * 6 == b.towS)
                f = static_cast<int>(i);
        EXPECT_GE(f, 0) << "time of week " << b.towS;
        if (f < 0)
            continue;
        EXPECT_EQ(b.subframe, ((s.counts[f] + 4) % 5) + 1);
        for (int w = 0; w < 10; ++w) {
            EXPECT_EQ(b.words[w] & 0x80000000u, 0u) << f << " " << w;
            EXPECT_EQ((b.words[w] >> 6) & 0xFFFFFF, s.data[f][w])
                << "subframe " << f << " word " << w;
        }
        ++got[b.towS];
    }
    return got;
}

TEST(GpsFrameMgr, ParityTableOfGoodAndSingleBitCorruptedWords)
{
    std::mt19937 rng(1);
    for (int n = 0; n < 50; ++n) {
        const uint32_t d = rng() & 0xFFFFFF;
        const int d29 = static_cast<int>(rng() & 1), d30 = static_cast<int>(rng() & 1);
        const uint32_t window = (static_cast<uint32_t>(d29) << 31)
            | (static_cast<uint32_t>(d30) << 30) | EncodeWord(d, d29, d30);
        ASSERT_TRUE(TpMeFrameMgr::CheckParity(window)) << std::hex << window;
        ASSERT_TRUE(TpMeFrameMgr::CheckParity(~window)) << "an inverted stream keeps its parity";
        EXPECT_EQ((TpMeFrameMgr::FixPolarity(window) >> 6) & 0xFFFFFF, d);
        for (int bit = 0; bit < 32; ++bit)
            ASSERT_FALSE(TpMeFrameMgr::CheckParity(window ^ (1u << bit))) << bit;
    }
    // HOW decoding: a valid count with its subframe id, and the id of another count.
    const uint32_t good = EncodeWord(SolveLast((100u << 7) | (5u << 2), 0, 0), 0, 0);
    uint32_t count = 0;
    EXPECT_TRUE(TpMeFrameMgr::DecodeHow(good, &count));
    EXPECT_EQ(count, 100u);
    const uint32_t wrongId = EncodeWord(SolveLast((100u << 7) | (3u << 2), 0, 0), 0, 0);
    EXPECT_FALSE(TpMeFrameMgr::DecodeHow(wrongId, &count));
    // A rebuilt HOW passes parity, ends in 00 and decodes to its count.
    for (uint32_t last2 = 0; last2 < 4; ++last2) {
        const uint32_t how = TpMeFrameMgr::BuildHow(4321, 2, last2);
        EXPECT_TRUE(TpMeFrameMgr::CheckParity(how)) << last2;
        EXPECT_EQ(how & 3u, 0u);
        EXPECT_TRUE(TpMeFrameMgr::DecodeHow(how, &count));
        EXPECT_EQ(count, 4321u);
    }
}

TEST(GpsFrameMgr, SyncFromAnyOffsetAndPolarityDeliversTheSubframes)
{
    struct Case {
        size_t offset;
        bool inverted;
    };
    for (const Case c : {Case{0, false}, Case{137, false}, Case{1001, true}, Case{299, true}}) {
        SCOPED_TRACE(testing::Message() << c.offset << (c.inverted ? " inverted" : ""));
        PublishedLog log;
        std::mt19937 rng(static_cast<unsigned>(c.offset + 7));
        Stream s = Encode(8, 5000, rng);
        if (c.inverted)
            for (int& b : s.bits)
                b ^= 1;
        Harness h;
        h.Feed(s.bits, s.bits, c.offset, s.bits.size());
        EXPECT_EQ(h.mgr.GetState(), TpMeFrameMgr::SYNCED);
        EXPECT_TRUE(h.mgr.IsConfirmed());
        const std::map<uint32_t, int> got = CheckDelivered(h.sink, s);
        // Every subframe whose TLM and the two bits before it were received arrives, once.
        for (size_t f = 1; f < s.counts.size(); ++f) {
            const bool whole = 300 * f >= c.offset + 2;
            EXPECT_EQ(got.count(s.counts[f] * 6), whole ? 1u : 0u) << f;
        }
        TpMeFrameTow tow;
        EXPECT_EQ(h.mgr.GetTowMeas(&tow), 2);
        EXPECT_EQ(tow.svId, kSv);
        // The current subframe ends where the stream's last subframe ends.
        EXPECT_EQ(tow.subframeEpoch, 20u * s.bits.size());
        EXPECT_EQ(tow.towS, s.counts.back() * 6);
        EXPECT_TRUE(log.sink.asserts.empty());
    }
}

TEST(GpsFrameMgr, CorruptedWordsAndStreamDecisions)
{
    // Subframes counted from 5000: stream subframe f has the id f mod 5 + 1. Each case corrupts
    // one bit of one word in one or both streams and says whether that subframe still goes out.
    struct Case {
        int f;
        int word;
        bool fll;
        bool pll;
        bool sent;
    };
    const Case cases[] = {
        {4, 4, true, true, false}, // subframe 5: the word fails parity in both streams
        {3, 9, true, true, false}, // subframe 4, last word
        {4, 4, true, false, true}, // the phase-locked word passes and wins
        {3, 6, false, true, true}, // the frequency-locked word passes and wins
        {2, 5, true, false, true}, // ephemeris subframe 3: soft decision over both streams
        {5, 7, false, true, true}, // ephemeris subframe 1
        {6, 3, true, true, false}, // ephemeris subframe 2, both streams wrong: word not known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f << "/" << c.word << " " << c.fll << c.pll);
        PublishedLog log;
        std::mt19937 rng(3);
        const Stream s = Encode(8, 5000, rng);
        std::vector<int> fll = s.bits, pll = s.bits;
        const size_t at = 300u * c.f + 30u * c.word + 11;
        if (c.fll)
            fll[at] ^= 1;
        if (c.pll)
            pll[at] ^= 1;
        Harness h;
        h.Feed(fll, pll, 0, s.bits.size());
        const std::map<uint32_t, int> got = CheckDelivered(h.sink, s);
        EXPECT_EQ(got.count(s.counts[c.f] * 6), c.sent ? 1u : 0u);
        // The subframes before and after are not affected.
        EXPECT_EQ(got.count(s.counts[c.f - 1] * 6), 1u);
        EXPECT_EQ(got.count(s.counts[c.f + 1] * 6), 1u);
        EXPECT_EQ(h.mgr.GetState(), TpMeFrameMgr::SYNCED);
    }
}

TEST(GpsFrameMgr, EphemerisWordsAreDecidedOverRepeatedFrames)
{
    // One bit of an ephemeris word wrong in each stream, at different places: neither stream's
    // word passes. Over a frame that repeats the ephemeris the soft decisions of the earlier
    // frame settle it; with new data, four unsure bits leave the word unknown.
    for (const bool repeat : {true, false}) {
        SCOPED_TRACE(repeat ? "repeated ephemeris" : "new data");
        PublishedLog log;
        std::mt19937 rng(41);
        const Stream s = Encode(12, 10000, rng, repeat); // frame 1: f 0..4, frame 2: f 5..9
        std::vector<int> fll = s.bits, pll = s.bits;
        fll[300 * 6 + 30 * 5 + 7] ^= 1;
        pll[300 * 6 + 30 * 5 + 19] ^= 1;
        Harness h;
        h.Feed(fll, pll, 0, s.bits.size());
        const std::map<uint32_t, int> got = CheckDelivered(h.sink, s);
        EXPECT_EQ(got.count(s.counts[6] * 6), repeat ? 1u : 0u);
        EXPECT_EQ(got.count(s.counts[7] * 6), 1u);
    }
}

TEST(GpsFrameMgr, NewIssueOfDataOnWeakBitsWaitsForASecondSighting)
{
    // Frame A with one issue of data, then frames B and C with a new one, received weakly (every
    // bit flagged weak in both streams). The new value first seen in subframe 1 of frame B is
    // only pending and that subframe is held back; seen again in subframe 2 it is taken.
    PublishedLog log;
    std::mt19937 rngA(51), rngB(52);
    const Stream a = Encode(5, 20000, rngA, true);
    const Stream b = Encode(10, 20005, rngB, true);
    ASSERT_NE(a.data[1][2] >> 16, b.data[1][2] >> 16) << "the issues of data differ";
    Stream s = a;
    s.bits.insert(s.bits.end(), b.bits.begin(), b.bits.end());
    s.data.insert(s.data.end(), b.data.begin(), b.data.end());
    s.counts.insert(s.counts.end(), b.counts.begin(), b.counts.end());
    Harness h;
    for (size_t at = 0; at < s.bits.size(); at += 50)
        for (const bool fll : {true, false}) {
            TpMeDataBits block = Block(s.bits, at, 50, fll);
            if (at >= 1500)
                block.weak[0] = block.weak[1] = 0xFFFFFFFFu;
            h.mgr.Update(block);
        }
    // Counts from 20000: stream subframe 5 is the last of A's data (id 5), 6 is subframe 1 of
    // the new data.
    ASSERT_EQ((s.counts[6] + 4) % 5 + 1, 1u);
    const std::map<uint32_t, int> got = CheckDelivered(h.sink, s);
    for (size_t f = 1; f < s.counts.size(); ++f)
        EXPECT_EQ(got.count(s.counts[f] * 6), f == 6 ? 0u : 1u) << f;
}

TEST(GpsFrameMgr, LostBitsResetAndResync)
{
    PublishedLog log;
    std::mt19937 rng(5);
    const Stream s = Encode(14, 700, rng);
    Harness h;
    // 3 subframes, then 4 s of bits lost, then the rest: the grid holds over the gap, the
    // subframe hit by the gap is not sent and the later ones are.
    h.Feed(s.bits, s.bits, 0, 900);
    h.Feed(s.bits, s.bits, 1100, 2400);
    ASSERT_EQ(h.mgr.GetState(), TpMeFrameMgr::SYNCED);
    std::map<uint32_t, int> got = CheckDelivered(h.sink, s);
    EXPECT_EQ(got.count(s.counts[3] * 6), 0u);
    for (int f : {1, 2, 4, 5, 6, 7})
        EXPECT_EQ(got.count(s.counts[f] * 6), 1u) << f;
    // The channel's epoch counter will reset: back to the search, which finds the grid again
    // on the new epoch scale. The restarted channel announces it with empty blocks whose epoch
    // fields are 0, which are not out of order.
    TpMeDataBits reset;
    reset.svId = kSv;
    reset.endTime = 150.0;
    reset.flags.Set(TP_DATABITS_EPOCH_RESET);
    reset.flags.Set(TP_DATABITS_FLL);
    h.mgr.Update(reset);
    EXPECT_EQ(h.mgr.GetState(), TpMeFrameMgr::SEARCH);
    TpMeFrameTow tow;
    EXPECT_EQ(h.mgr.GetTowMeas(&tow), 0);
    h.sink.subframes.clear();
    // The same bits again on an epoch scale shifted by 7 ms.
    h.Feed(s.bits, s.bits, 2430, s.bits.size(), 7);
    got = CheckDelivered(h.sink, s);
    EXPECT_EQ(got.count(s.counts[9] * 6), 1u);
    EXPECT_EQ(got.count(s.counts[13] * 6), 1u);
    EXPECT_EQ(h.mgr.GetTowMeas(&tow), 2);
    EXPECT_EQ(tow.subframeEpoch, 20u * s.bits.size() + 7);
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST(GpsFrameMgr, MissingHowIsRebuiltAndBadWordsAloneKeepAConfirmedSync)
{
    PublishedLog log;
    std::mt19937 rng(11);
    const Stream s = Encode(8, 6000, rng);
    std::vector<int> bad = s.bits;
    // Subframe 4's HOW fails in both streams: rebuilt from the grid, the subframe goes out with
    // a HOW of the right count.
    bad[300 * 4 + 30 + 5] ^= 1;
    Harness h;
    h.Feed(bad, bad, 0, 1800);
    bool seen = false;
    for (const TpMeGpsSubframeBlock& b : h.sink.subframes)
        if (b.towS == s.counts[4] * 6) {
            seen = true;
            uint32_t count = 0;
            EXPECT_TRUE(TpMeFrameMgr::DecodeHow(b.words[1], &count));
            EXPECT_EQ(count, s.counts[4]);
            for (int w = 2; w < 10; ++w)
                EXPECT_EQ((b.words[w] >> 6) & 0xFFFFFF, s.data[4][w]);
        }
    EXPECT_TRUE(seen);

    // HOWs failing from subframe 2 on: ten subframes go out with rebuilt HOWs, the eleventh
    // and later ones do not.
    {
        std::mt19937 rng2(12);
        const Stream t = Encode(15, 6000, rng2);
        std::vector<int> noHow = t.bits;
        for (size_t f = 2; f < 15; ++f)
            noHow[300 * f + 30 + 5] ^= 1;
        Harness k;
        k.Feed(noHow, noHow, 0, noHow.size());
        std::map<uint32_t, int> out;
        for (const TpMeGpsSubframeBlock& b : k.sink.subframes)
            ++out[b.towS];
        for (size_t f = 1; f < 15; ++f)
            EXPECT_EQ(out.count(t.counts[f] * 6), f <= 11 ? 1u : 0u) << f;
    }

    // Once the sync is confirmed, seven failed words of subframe 4 keep it out but the sync
    // holds and the next subframe goes out.
    Harness g;
    std::vector<int> noisy = s.bits;
    for (int w = 2; w < 9; ++w)
        noisy[300 * 3 + 30 * w + 3] ^= 1;
    g.Feed(noisy, noisy, 0, s.bits.size());
    EXPECT_EQ(g.mgr.GetState(), TpMeFrameMgr::SYNCED);
    const std::map<uint32_t, int> got = CheckDelivered(g.sink, s);
    EXPECT_EQ(got.count(s.counts[3] * 6), 0u);
    EXPECT_EQ(got.count(s.counts[4] * 6), 1u);
}

TEST(GpsFrameMgr, TlmsAloneNeedTheGridOfAnotherSatellite)
{
    PublishedLog log;
    std::mt19937 rngA(31), rngB(37);
    const Stream a = Encode(6, 3000, rngA);
    const Stream b = Encode(6, 3000, rngB);
    std::vector<int> noHow = b.bits;
    for (size_t f = 0; f < 6; ++f)
        noHow[300 * f + 30 + 9] ^= 1; // every HOW fails its parity
    Sink sink;
    TpMeFrameAidMgr aid(nullptr);
    TpMeFrameMgr mgrA(kSv, &aid, nullptr, nullptr, 0, &sink);
    TpMeFrameMgr mgrB(12, &aid, nullptr, nullptr, 0, &sink);
    TpMeFrameAidMgr ownAid(nullptr);
    TpMeFrameMgr alone(12, &ownAid, nullptr, nullptr, 0, &sink);
    for (size_t at = 0; at < 1800; at += 50) {
        mgrA.Update(Block(a.bits, at, 50, true));
        mgrA.Update(Block(a.bits, at, 50, false));
        for (TpMeFrameMgr* m : {&mgrB, &alone}) {
            m->Update(Block(noHow, at, 50, true, 0, 12));
            m->Update(Block(noHow, at, 50, false, 0, 12));
        }
    }
    // TLMs 300 bits apart do not give a grid without a HOW.
    EXPECT_EQ(alone.GetState(), TpMeFrameMgr::SEARCH);
    // With the grid and count of satellite A, satellite B synchronises on its TLM.
    ASSERT_EQ(mgrA.GetState(), TpMeFrameMgr::SYNCED);
    ASSERT_EQ(mgrB.GetState(), TpMeFrameMgr::SYNCED);
    TpMeFrameTow tow;
    EXPECT_EQ(mgrB.GetTowMeas(&tow), 1) << "never confirmed by a HOW of its own";
    EXPECT_EQ(tow.towS, b.counts.back() * 6);
    EXPECT_EQ(tow.subframeEpoch, 20u * 1800);
    for (const TpMeGpsSubframeBlock& sf : sink.subframes)
        EXPECT_EQ(sf.svId, kSv) << "B's subframes lack a HOW that was ever good";
}

TEST(GpsFrameMgr, BadWordsBeforeConfirmationEndTheSync)
{
    // Satellite B syncs on its TLMs from A's grid and never confirms: its HOWs fail. Subframe 4
    // (stream subframe 4) with its HOW and four more failed words goes on; with five more the
    // sync is dropped.
    for (const int extra : {4, 5}) {
        SCOPED_TRACE(extra);
        PublishedLog log;
        std::mt19937 rngA(31), rngB(37);
        const Stream a = Encode(6, 3000, rngA);
        const Stream b = Encode(6, 3000, rngB);
        ASSERT_EQ((b.counts[4] + 4) % 5 + 1, 4u);
        std::vector<int> bad = b.bits;
        for (size_t f = 0; f < 6; ++f)
            bad[300 * f + 30 + 9] ^= 1;
        for (int w = 0; w < extra; ++w)
            bad[300 * 4 + 30 * (3 + w) + 12] ^= 1;
        Sink sink;
        TpMeFrameAidMgr aid(nullptr);
        TpMeFrameMgr mgrA(kSv, &aid, nullptr, nullptr, 0, &sink);
        TpMeFrameMgr mgrB(12, &aid, nullptr, nullptr, 0, &sink);
        bool syncedBefore = false;
        for (size_t at = 0; at < 1500; at += 50) {
            syncedBefore = mgrB.GetState() == TpMeFrameMgr::SYNCED;
            for (const bool fll : {true, false}) {
                mgrA.Update(Block(a.bits, at, 50, fll));
                mgrB.Update(Block(bad, at, 50, fll, 0, 12));
            }
        }
        EXPECT_TRUE(syncedBefore);
        EXPECT_FALSE(mgrB.IsConfirmed());
        EXPECT_EQ(mgrB.GetState(), extra == 4 ? TpMeFrameMgr::SYNCED : TpMeFrameMgr::SEARCH);
    }
}

struct FixedClock : TpMeFrameClock {
    double tow = 0.0;
    uint32_t lms = 0;
    double unc = 1.0;
    bool GetFrameClock(double* t, uint32_t* l, double* u) override
    {
        *t = tow;
        *l = lms;
        *u = unc;
        return true;
    }
};

TEST(GpsFrameMgr, TimeOfWeekIsCheckedAgainstTheReceiverTimeUntilConfirmed)
{
    PublishedLog log;
    std::mt19937 rng(13);
    const Stream s = Encode(4, 9000, rng);
    struct Case {
        double errorS;
        double unc;
        int state;
    };
    // The frame's subframe end (bit 1200) is at chip time 100 s + 24 s.
    for (const Case c : {Case{0.0, 1.0, 2}, Case{50.0, 1.0, 2}, Case{500.0, 1.0, 0},
             Case{500.0, 60.0, 2}, Case{500.0, 59.9, 0}}) {
        SCOPED_TRACE(testing::Message() << c.errorS << " " << c.unc);
        Sink sink;
        FixedClock clock;
        TpMeFrameAidMgr aid(nullptr);
        TpMeFrameMgr mgr(kSv, &aid, &clock, nullptr, 0, &sink);
        for (size_t at = 0; at < s.bits.size(); at += 50) {
            mgr.Update(Block(s.bits, at, 50, true));
            mgr.Update(Block(s.bits, at, 50, false));
        }
        // The receiver's GPS time at chip ms 124000 (the last subframe end).
        clock.lms = 124000;
        clock.tow = s.counts.back() * 6.0 + c.errorS;
        clock.unc = c.unc;
        TpMeFrameTow tow;
        EXPECT_EQ(mgr.GetTowMeas(&tow), c.state);
        if (c.state == 2) {
            EXPECT_EQ(tow.towS, s.counts.back() * 6);
        }
    }
}

TEST(GpsFrameMgr, MeasurementManagerRoutesBitsToTheSlotFrame)
{
    PublishedLog log;
    std::mt19937 rng(17);
    const Stream s = Encode(4, 200, rng);
    Sink sink;
    TpMeMsmtMgr mm(nullptr, &sink, nullptr, 0, 0);
    ASSERT_NE(mm.GetSlot(kSv, false), nullptr);
    ASSERT_NE(mm.GpsFrameMgr(kSv), nullptr);
    EXPECT_EQ(mm.GlonassFrameMgr(kSv), nullptr);
    for (size_t at = 0; at < s.bits.size(); at += 50)
        mm.SetDataBits(Block(s.bits, at, 50, true), Block(s.bits, at, 50, false));
    const std::map<uint32_t, int> got = CheckDelivered(sink, s);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(mm.GpsFrameMgr(kSv)->GetState(), TpMeFrameMgr::SYNCED);
    // A phase-locked block without transitions is a demodulator that lost the signal.
    log.sink.lines.clear();
    TpMeDataBits quiet = Block(std::vector<int>(50, 1), 0, 50, false, 0, 4);
    mm.SetDataBits(Block(s.bits, 0, 50, true, 0, 4), quiet);
    EXPECT_NE(
        log.sink.Joined().find("LowTransitionCount sv04 PLL.D OK 0/50/50 0xFFFFFFFF:FFFFC000"),
        std::string::npos)
        << log.sink.Joined();
    EXPECT_EQ(log.sink.Joined().find("LowTransitionCount sv04 FLL"), std::string::npos);
    // The frame goes with its slot; a searching one leaves the searchers' count.
    mm.ResetSv(kSv);
    EXPECT_EQ(mm.GpsFrameMgr(kSv), nullptr);
    EXPECT_EQ(mm.FrameAid().Searchers(), 0);
    ASSERT_NE(mm.GetSlot(3, false), nullptr);
    ASSERT_NE(mm.GetSlot(70, false), nullptr);
    EXPECT_EQ(mm.FrameAid().Searchers(), 2);
    mm.ResetSv(3);
    EXPECT_EQ(mm.FrameAid().Searchers(), 1);
    EXPECT_TRUE(log.sink.asserts.empty());
}

// A channel whose epoch counter restarted (a new program on the channel: a bit-edge search
// before the next track) reports on the new count before any of its blocks announce the
// restart. The frame synchronised on the old count must not date that report, and the
// channel's bits on the new count then find the grid again.
TEST(GpsFrameMgr, ReportOnARestartedEpochCountGetsNoTimeFromTheOldGrid)
{
    PublishedLog log;
    std::mt19937 rng(19);
    const Stream s = Encode(10, 400, rng);
    Sink sink;
    TpMeMsmtMgr mm(nullptr, &sink, nullptr, 0, 0);
    ASSERT_NE(mm.GetSlot(kSv, false), nullptr);
    // The receiver's time of transmission at epoch e of the first count (bit i ends at epoch
    // 20 (i + 1); the first subframe ends at epoch 6000 with its HOW's count).
    auto truth = [&](double epochMs) { return s.counts[0] * 6.0 + (epochMs - 6000.0) / 1000.0; };
    auto report = [&](uint32_t epoch, double timeS) -> const TpMeasSv& {
        TpMeSigMeas m(kSv);
        m.channel = 2;
        m.measTime = timeS;
        m.flags.Set(TP_SIGMEAS_TIME);
        m.codePeak = 0.0f;
        m.flags.Set(TP_SIGMEAS_PEAK);
        m.dop = 0.0;
        m.dopUnc = 1e-8;
        m.flags.Set(TP_SIGMEAS_DOP);
        m.epochCount = epoch;
        m.epochCount2 = epoch;
        m.flags.Set(TP_SIGMEAS_EPOCH);
        mm.SetDSPMeas(m);
        return mm.GetSigMeas(kSv, timeS * 1000.0, false, false, false, false);
    };
    // Four subframes on the first count: synchronised, and a report there is dated.
    for (size_t at = 0; at < 1200; at += 50)
        mm.SetDataBits(Block(s.bits, at, 50, true), Block(s.bits, at, 50, false));
    ASSERT_EQ(mm.GpsFrameMgr(kSv)->GetState(), TpMeFrameMgr::SYNCED);
    const TpMeasSv& before = report(24000, 124.0);
    ASSERT_TRUE(before.flags.IsSet(TP_MEAS_FL));
    EXPECT_NEAR(before.rstBias, truth(24000), 1e-6);
    // The channel restarts at bit 1300 with its count at 0 there (offset 7 ms): its first
    // report, 640 ms into the new count, has no time of week yet.
    const uint32_t shift = 7u - 26000u; // new count = old count - 26000 + 7 (32-bit wrap)
    const TpMeasSv& restarted = report(640, 126.64);
    EXPECT_FALSE(restarted.flags.IsSet(TP_MEAS_FL))
        << "dated " << restarted.rstBias << " s, truth " << truth(640.0 + 26000 - 7);
    EXPECT_FALSE(restarted.flags.IsSet(TP_MEAS_STL));
    // Its bits on the new count bring the grid back, on that count.
    for (size_t at = 1300; at + 50 <= s.bits.size(); at += 50)
        mm.SetDataBits(Block(s.bits, at, 50, true, shift), Block(s.bits, at, 50, false, shift));
    ASSERT_EQ(mm.GpsFrameMgr(kSv)->GetState(), TpMeFrameMgr::SYNCED);
    const uint32_t late = 20u * 2950 + shift;
    const TpMeasSv& after = report(late, 159.0);
    ASSERT_TRUE(after.flags.IsSet(TP_MEAS_FL));
    EXPECT_NEAR(after.rstBias, truth(20.0 * 2950), 1e-6);
    EXPECT_TRUE(log.sink.asserts.empty());
}

} // namespace
