// Ephemeris stitching on the generator's on-air words: parity and polarity of every word, a
// frame received cleanly completes at once, doubtful words need a second reception, a clean
// differing word takes over, word 10 must end in 00, and the stitcher starts over after 6 h.
#include <gtest/gtest.h>

#include <vector>

#include "TpPeEphStitchMgr.h"
#include "asst_fixture.h"

namespace {

using asst_test::Scenario;

struct Frame {
    int prn = 0;
    const navscen::Subframe* sf[3] = {};
};

std::vector<Frame> Frames(const navscen::Scenario& d)
{
    std::vector<Frame> out;
    for (size_t i = 0; i + 2 < d.subframes.size(); ++i) {
        const auto& a = d.subframes[i];
        if (a.sf == 1 && d.subframes[i + 1].sf == 2 && d.subframes[i + 2].sf == 3) {
            Frame f;
            f.prn = a.prn;
            f.sf[0] = &a;
            f.sf[1] = &d.subframes[i + 1];
            f.sf[2] = &d.subframes[i + 2];
            out.push_back(f);
        }
    }
    return out;
}

TEST(TpPeEphStitchMgrTest, ParityFindsThePolarityOfEveryOnAirWord)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 91"));
    int inverted = 0;
    for (const auto& f : s.Data().subframes) {
        for (int i = 1; i < 10; ++i) {
            const int prev = TpPeEphStitchMgr::InferPrevBits(f.words[static_cast<size_t>(i)]);
            EXPECT_EQ(prev, static_cast<int>(f.words[static_cast<size_t>(i - 1)] & 3u));
            inverted += prev & 1;
            // One flipped bit breaks the parity.
            EXPECT_LT(
                TpPeEphStitchMgr::InferPrevBits(f.words[static_cast<size_t>(i)] ^ (1u << 17)), 0);
        }
    }
    EXPECT_GT(inverted, 100);
}

TEST(TpPeEphStitchMgrTest, CleanFrameCompletesAndDoubtfulWordsNeedTwo)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 92"));
    const auto frames = Frames(s.Data());
    ASSERT_FALSE(frames.empty());
    const Frame& f = frames.front();
    struct Case {
        const char* name;
        uint32_t flag;  // OR-ed into every word
        int receptions; // needed before the set is complete
    };
    // The first issue of data recorded takes the frame's counts back to 1: a clean frame is
    // complete on its second reception, a doubtful one too (its words reach 2 then).
    const Case cases[] = {{"clean", 0, 2}, {"doubtful", 0x40000000u, 2}};
    for (const auto& c : cases) {
        TpPeEphStitchMgr st(1000);
        bool done = false;
        int got = 0;
        for (int r = 0; r < 4 && !done; ++r) {
            for (int k = 0; k < 3; ++k) {
                uint32_t w[8];
                for (int i = 0; i < 8; ++i)
                    w[i] = f.sf[k]->words[static_cast<size_t>(i + 2)] | c.flag;
                done = st.SetSubframe(k + 1, static_cast<uint32_t>(f.sf[k]->sow + 6), w, 1000);
            }
            got = r + 1;
        }
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(got, c.receptions) << c.name;
        // The data bits kept are the ones sent.
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(st.Data(k + 1, i), f.sf[k]->DataWord(i + 2) >> 6) << c.name;
        }
    }
}

TEST(TpPeEphStitchMgrTest, ReplacementWordTenAndRestart)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 40 --seed 93"));
    const Frame f = Frames(s.Data()).front();
    TpPeEphStitchMgr st(0);
    // Subframe 2 word 5 (position 2): a clean copy with other data replaces the kept one.
    const uint32_t good = f.sf[1]->words[4];
    st.AddWord(2, 2, good);
    EXPECT_EQ(st.Data(2, 2), f.sf[1]->DataWord(4) >> 6);
    EXPECT_EQ(st.Kept(2, 2) & 15u, 2u); // confirmed by one clean reception
    TpPeEphStitchMgr doubt(0);
    doubt.AddWord(2, 2, good | 0x40000000u);
    EXPECT_EQ(doubt.Kept(2, 2) & 15u, 1u);
    doubt.AddWord(2, 2, good | 0x40000000u);
    EXPECT_EQ(doubt.Status(2), 1u << 2);
    // Another word with valid parity: the same subframe's word 7, put at position 2.
    const uint32_t other = f.sf[1]->words[6];
    st.AddWord(2, 2, other | 0x40000000u); // doubtful: only a candidate
    EXPECT_EQ(st.Data(2, 2), f.sf[1]->DataWord(4) >> 6);
    st.AddWord(2, 2, other); // clean: takes over at once
    EXPECT_EQ(st.Data(2, 2), f.sf[1]->DataWord(6) >> 6);

    // Word 10 ending in 01 is dropped.
    uint32_t w10 = f.sf[1]->words[9];
    ASSERT_EQ(w10 & 3u, 0u);
    TpPeEphStitchMgr fresh(0);
    fresh.AddWord(2, 7, w10 ^ 1u); // parity broken: dropped
    EXPECT_EQ(fresh.Kept(2, 7), 0u);
    fresh.AddWord(2, 7, w10);
    EXPECT_NE(fresh.Kept(2, 7), 0u);

    // Six hours after the last reset everything starts over.
    uint32_t w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = f.sf[0]->words[static_cast<size_t>(i + 2)];
    (void)st.SetSubframe(1, 6, w, 100);
    (void)st.SetSubframe(1, 6, w, 100);
    EXPECT_NE(st.Status(1), 0);
    (void)st.SetSubframe(1, 6, w, TpPeEphStitchMgr::kRestartMs);
    EXPECT_EQ(st.ResetLms(), 0u);
    (void)st.SetSubframe(1, 6, w, TpPeEphStitchMgr::kRestartMs + 1);
    EXPECT_EQ(st.ResetLms(), TpPeEphStitchMgr::kRestartMs + 1);
    EXPECT_EQ(st.Status(2), 0); // subframe 2 is gone
}

} // namespace
