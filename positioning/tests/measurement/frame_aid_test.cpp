// The frame aid manager: TLM boundaries matched across satellites on the 6-second grid, HOW
// confidences that rise with agreeing counts and fall with contradicting ones, the ageing of
// old boundaries, and the prediction a searching frame manager takes.
#include <gtest/gtest.h>

#include "FakeLogSink.h"
#include "TpMeFrameAidMgr.h"

namespace {

int TlmIndex(const TpMeFrameAidMgr& aid, uint32_t time)
{
    for (int i = 0; i < 3; ++i)
        if (aid.TlmTime(i) == time)
            return i;
    return -1;
}

int HowIndex(const TpMeFrameAidMgr& aid, uint32_t time)
{
    for (int i = 0; i < 3; ++i)
        if (aid.HowTime(i) == time)
            return i;
    return -1;
}

TEST(FrameAid, OffsetsAndAgeing)
{
    int32_t offset = 0;
    uint32_t tol = 0;
    TpMeFrameAidMgr::MatchOffset(112000, 100000, &offset, &tol);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(tol, 2u);
    TpMeFrameAidMgr::MatchOffset(100000, 100100, &offset, &tol);
    EXPECT_EQ(offset, -5) << "earlier: negative";
    bool grid = false, fresh = false;
    EXPECT_TRUE(TpMeFrameAidMgr::IsMatch(100000, 112040, &grid, &fresh)) << "2 bits off the grid";
    EXPECT_FALSE(TpMeFrameAidMgr::IsMatch(100000, 112060, &grid, &fresh)) << "3 bits off";
    EXPECT_FALSE(TpMeFrameAidMgr::IsMatch(100000, 100000 + 1398000, &grid, &fresh));
    EXPECT_TRUE(grid) << "on the grid";
    EXPECT_FALSE(fresh) << "but 1398 s old: tolerance 3 bits";
    EXPECT_FALSE(TpMeFrameAidMgr::IsMatch(TpMeFrameAidMgr::kEmpty, 100, &grid, &fresh));
    EXPECT_EQ(TpMeFrameAidMgr::WrapCount(-1), 100799u);
    EXPECT_EQ(TpMeFrameAidMgr::MsToBitsCeil(21), 2u);
}

TEST(FrameAid, TlmMatchesOverwriteTheirEntry)
{
    PublishedLog log;
    TpMeFrameAidMgr aid(nullptr);
    aid.FoundTLM(100.0, 0); // boundary 100000
    const int first = TlmIndex(aid, 100000);
    ASSERT_GE(first, 0);
    aid.FoundTLM(112.0, 0); // same grid, 12 s later: overwrites
    EXPECT_EQ(aid.TlmTime(first), 112000u);
    EXPECT_EQ(TlmIndex(aid, 100000), -1);
    aid.FoundTLM(113.0, 0); // off the grid: a new entry beside it
    EXPECT_EQ(aid.TlmTime(first), 112000u);
    EXPECT_GE(TlmIndex(aid, 113000), 0);
}

TEST(FrameAid, HowConfidenceAndPrediction)
{
    PublishedLog log;
    TpMeFrameAidMgr aid(nullptr);
    uint32_t count = 0;
    int32_t offset = 0;
    uint32_t tol = 0;
    EXPECT_FALSE(aid.GetAiding(100.0, &count, &offset, &tol)) << "nothing known";
    aid.FoundHOW(100.0, 0, 500);
    const int h = HowIndex(aid, 100000);
    ASSERT_GE(h, 0);
    EXPECT_EQ(aid.HowConfidence(h), 0);
    aid.FoundHOW(106.0, 0, 501); // 6 s later, next count: agrees
    EXPECT_EQ(aid.HowConfidence(h), 1);
    EXPECT_EQ(aid.HowTime(h), 106000u);
    // A TLM on the same grid makes a pair: the prediction 1.5 s into a later subframe.
    aid.FoundTLM(112.0, 0);
    ASSERT_TRUE(aid.GetAiding(113.5, &count, &offset, &tol));
    EXPECT_EQ(offset, 75) << "1500 ms after the boundary";
    EXPECT_EQ(count, 502u) << "the subframe that began at 112 s";
    EXPECT_LT(tol, 3u);
    // Contradicting counts lower the confidence; the fourth replaces the entry.
    TpMeFrameAidMgr other(nullptr);
    other.FoundHOW(100.0, 0, 500);
    const int o = HowIndex(other, 100000);
    ASSERT_GE(o, 0);
    other.FoundHOW(106.0, 0, 502);
    EXPECT_EQ(other.HowConfidence(o), -1);
    EXPECT_EQ(other.HowCount(o), 500u) << "left unchanged";
    other.FoundHOW(106.0, 0, 502);
    other.FoundHOW(106.0, 0, 502);
    EXPECT_EQ(other.HowConfidence(o), -3);
    other.FoundHOW(106.0, 0, 502);
    EXPECT_EQ(other.HowConfidence(o), 0);
    EXPECT_EQ(other.HowCount(o), 502u);
    EXPECT_EQ(other.HowTime(o), 106000u);
    // Searchers.
    other.AddSearcher(true);
    EXPECT_TRUE(other.HasSearchers());
    other.AddSearcher(false);
    EXPECT_FALSE(other.HasSearchers());
}

} // namespace
