// Bitset and iterator: counts, shifts across words, text form limits, snapshot iteration,
// and refused accesses outside the set.
#include "TpUtlSet.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeLogSink.h"

namespace {

TpUtlSet SetOf(std::initializer_list<uint32_t> bits)
{
    TpUtlSet s;
    for (uint32_t b : bits)
        s.Set(b);
    return s;
}

std::vector<int> Bits(const TpUtlSet& s)
{
    std::vector<int> bits;
    for (TpUtlSetIter it(s); !it.AtEnd(); it.Next())
        bits.push_back(it.Index());
    return bits;
}

TEST(TpUtlSetTest, CountsAndWholeSetQueries)
{
    TpUtlSet full;
    full.SetAll();
    EXPECT_EQ(96, full.Count());
    EXPECT_TRUE(full.IsFull());
    TpUtlSet s = SetOf({0, 31, 32, 95});
    EXPECT_EQ(4, s.Count());
    EXPECT_EQ(0x80000001u, s.GetWord(0));
    EXPECT_EQ(0x01u, s.GetLowByte());
    EXPECT_EQ(12u, s.SizeBytes());
    EXPECT_TRUE(s.Any());
    s.Reset(31);
    EXPECT_TRUE(s.IsClear(31));
    EXPECT_EQ(3, s.Count());
}

TEST(TpUtlSetTest, RelationsWithTheEmptySet)
{
    TpUtlSet empty;
    TpUtlSet s = SetOf({3, 40});
    EXPECT_TRUE(s.Contains(empty));
    EXPECT_TRUE(empty.Contains(empty));
    EXPECT_FALSE(s.Intersects(empty));
    EXPECT_TRUE(s.IsDisjoint(empty));
    EXPECT_TRUE(s.Contains(SetOf({40})));
    EXPECT_FALSE(s.Contains(SetOf({40, 41})));
    EXPECT_TRUE(s.Intersects(SetOf({40, 41})));
    EXPECT_TRUE(s.Equals(SetOf({40, 3})));
}

TEST(TpUtlSetTest, SetAlgebra)
{
    TpUtlSet a = SetOf({1, 33, 70});
    TpUtlSet b = SetOf({33, 90});
    EXPECT_EQ((std::vector<int>{1, 33, 70, 90}), Bits(TpUtlSet::MakeOr(a, b)));
    EXPECT_EQ((std::vector<int>{33}), Bits(TpUtlSet::MakeAnd(a, b)));
    EXPECT_EQ((std::vector<int>{1, 70, 90}), Bits(TpUtlSet::MakeXor(a, b)));
    EXPECT_EQ(93, TpUtlSet::MakeNot(a).Count());
    TpUtlSet c = a;
    c.Merge(b);
    c.And(SetOf({1, 90}));
    EXPECT_EQ((std::vector<int>{1, 90}), Bits(c));
}

TEST(TpUtlSetTest, ShiftLeftCarriesAcrossWordsAndDropsTheTop)
{
    EXPECT_EQ((std::vector<int>{32}), Bits(TpUtlSet::MakeShiftLeft(SetOf({31}), 1)));
    EXPECT_EQ((std::vector<int>{}), Bits(TpUtlSet::MakeShiftLeft(SetOf({95}), 1)));
    EXPECT_EQ((std::vector<int>{5, 36, 94}), Bits(TpUtlSet::MakeShiftLeft(SetOf({0, 31, 89}), 5)));
    TpUtlSet s = SetOf({2, 64});
    s.ShiftLeftInto(s, 0);
    EXPECT_EQ((std::vector<int>{2, 64}), Bits(s));
    s.ShiftLeftInto(s, 31); // in place
    EXPECT_EQ((std::vector<int>{33, 95}), Bits(s));
}

TEST(TpUtlSetTest, ShiftByThirtyTwoOrMoreIsRefused)
{
    PublishedLog p;
    TpUtlSet s = SetOf({1});
    TpUtlSet target = SetOf({7});
    s.ShiftLeftInto(target, 32);
    EXPECT_EQ(1u, p.sink.asserts.size());
    EXPECT_EQ((std::vector<int>{7}), Bits(target));
}

TEST(TpUtlSetTest, TextFormStopsAtTheFirstNumberThatDoesNotFit)
{
    TpUtlSet s = SetOf({3, 12, 90});
    char text[32];
    EXPECT_STREQ("3,12,90", s.ToText(text, sizeof text, ','));
    EXPECT_STREQ("3,12", s.ToText(text, 5, ','));
    EXPECT_STREQ("3", s.ToText(text, 4, ','));
    EXPECT_STREQ("", s.ToText(text, 1, ','));
    EXPECT_STREQ("3 12 90", s.ToText(text, 8, ' '));
    TpUtlSet empty;
    EXPECT_STREQ("", empty.ToText(text, sizeof text, ','));
}

TEST(TpUtlSetTest, PrintWritesTwoDigitNumbers)
{
    PublishedLog p;
    SetOf({4, 33}).Print(TpLogLevel(0, 6));
    TpLog::Printf(TpLogLevel(0, 6), "\n");
    EXPECT_EQ("$000000I 04 33 \n", p.sink.Joined());
}

TEST(TpUtlSetTest, IterationWalksASnapshot)
{
    TpUtlSet empty;
    TpUtlSetIter none(empty);
    EXPECT_TRUE(none.AtEnd());
    TpUtlSet s = SetOf({0, 31, 32, 95});
    TpUtlSetIter it(s);
    s.ClearAll();
    std::vector<int> seen;
    for (; !it.AtEnd(); it.Next())
        seen.push_back(it.Index());
    EXPECT_EQ((std::vector<int>{0, 31, 32, 95}), seen);
    it.Next();
    EXPECT_TRUE(it.AtEnd());
    it.First();
    EXPECT_EQ(0, it.Index());
}

TEST(TpUtlSetTest, CallerStorageAndOneWordSets)
{
    uint32_t words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    TpUtlSet s;
    s.InitOn(words, 2);
    EXPECT_EQ(0u, words[0]);
    s.Set(63);
    EXPECT_EQ(0x80000000u, words[1]);
    TpUtlSet view = s; // a second view on the same words
    view.Set(0);
    EXPECT_EQ(1u, words[0]);
    TpUtlSet one;
    one.InitOneWord(0x5);
    EXPECT_EQ(2, one.Count());
    EXPECT_EQ(4u, one.SizeBytes());
    uint32_t copy[3];
    TpUtlSet from;
    from.InitOnFrom(copy, 3, SetOf({80}));
    EXPECT_EQ(0x10000u, copy[2]);
}

TEST(TpUtlSetTest, OutOfRangeAndMismatchedSetsAreReportedWithoutOverrun)
{
    PublishedLog p;
    uint32_t word[1] = {0};
    TpUtlSet small;
    small.InitOn(word, 1);
    small.Set(32);
    EXPECT_FALSE(small.IsSet(40));
    EXPECT_EQ(0u, small.GetWord(1));
    EXPECT_EQ(3u, p.sink.asserts.size());
    TpUtlSet big = SetOf({0, 64});
    small.Assign(big); // only the common word is copied
    EXPECT_EQ(1u, word[0]);
    EXPECT_EQ(4u, p.sink.asserts.size());
    TpUtlSet rejected;
    rejected.InitOn(nullptr, 2);
    EXPECT_EQ(5u, p.sink.asserts.size());
    rejected.Set(0);
    EXPECT_TRUE(rejected.IsEmpty());
}

} // namespace
