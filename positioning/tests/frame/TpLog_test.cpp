// Engine log: masks, line building and prefixes, cut lines, assertion reports and the clock.
#include "TpLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLogSink.h"

namespace {

constexpr int kApiNotice = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_NOTICE);

// The stamp keeps the last six digits of the millisecond count, so 12345678 becomes 345678.
TEST(TpLogTest, LineGetsTimeStampedPrefix)
{
    PublishedLog p;
    p.sink.ms = 12345678;
    EXPECT_EQ(1, TpLog::Printf(kApiNotice, "engine %s\n", "up"));
    ASSERT_EQ(1u, p.sink.lines.size());
    EXPECT_EQ("$345678N engine up\n", p.sink.lines[0]);
}

// The facility picks the first character: here 1 and 5 give &, 6 and 21 give #, and the others $.
// The priority picks the letter after the stamp. The clock value 1000042 shows that the stamp is
// padded with zeros after the cut.
TEST(TpLogTest, PrefixKindFollowsFacilityAndLetterFollowsPriority)
{
    struct Case {
        int facility, priority;
        const char* prefix;
    } cases[] = {
        {0, 0, "$000042M "},
        {1, 1, "&000042A "},
        {5, 2, "&000042C "},
        {2, 3, "&000042E "},
        {6, 4, "#000042W "},
        {21, 6, "#000042I "},
        {31, 7, "#000042D "},
    };
    for (const Case& c : cases) {
        PublishedLog p;
        p.sink.ms = 1000042;
        TpLog::Printf(TpLogLevel(c.facility, c.priority), "x\n");
        ASSERT_EQ(1u, p.sink.lines.size());
        EXPECT_EQ(std::string(c.prefix) + "x\n", p.sink.lines[0])
            << c.facility << "/" << c.priority;
    }
}

// The prefix is made when the newline completes the line, so the stamp is 200 although "abc" was
// written at 100. Text after the newline stays in the buffer for the next call.
TEST(TpLogTest, PartialLineWaitsForNewlineAndTakesThePrefixOfThatMoment)
{
    PublishedLog p;
    p.sink.ms = 100;
    TpLog::Printf(kApiNotice, "abc");
    EXPECT_TRUE(p.sink.lines.empty());
    EXPECT_EQ(3, p.log.GetFill());
    p.sink.ms = 200;
    TpLog::Printf(kApiNotice, "def\nghi");
    ASSERT_EQ(1u, p.sink.lines.size());
    EXPECT_EQ("$000200N abcdef\n", p.sink.lines[0]);
    EXPECT_STREQ("ghi", p.log.GetBuffer());
}

TEST(TpLogTest, TwoNewlinesGiveTwoPrefixedLines)
{
    PublishedLog p;
    p.sink.ms = 5;
    // The fake clock moves on by 1 ms per read, so stamps 5 and 6 show that the clock is read once
    // for each line and not once for each call.
    p.sink.msStep = 1;
    TpLog::Printf(kApiNotice, "one\ntwo\n");
    ASSERT_EQ(2u, p.sink.lines.size());
    EXPECT_EQ("$000005N one\n", p.sink.lines[0]);
    EXPECT_EQ("$000006N two\n", p.sink.lines[1]);
    EXPECT_EQ(0, p.log.GetFill());
}

// Of the 1000 characters 348 are kept, and "<\n" marks the cut, which makes 350. The first segment
// takes 338 of them; with the 9-character prefix, a backslash and a newline it is 349 long. The
// remaining 10 go out in a second line with its own prefix.
TEST(TpLogTest, OverlongMessageIsCutAndSentInSegments)
{
    PublishedLog p;
    std::string text(1000, 'x');
    TpLog::Printf(kApiNotice, "%s", text.c_str());
    ASSERT_EQ(2u, p.sink.lines.size());
    EXPECT_EQ("$000000N " + std::string(338, 'x') + "\\\n", p.sink.lines[0]);
    EXPECT_EQ(349u, p.sink.lines[0].size());
    EXPECT_EQ("$000000N " + std::string(10, 'x') + "<\n", p.sink.lines[1]);
    EXPECT_EQ(0, p.log.GetFill());
}

TEST(TpLogTest, ExactlyFullBufferCountsAsCut)
{
    PublishedLog p;
    // 350 characters fill the room exactly: still cut, so the line always ends.
    TpLog::Printf(kApiNotice, "%s", std::string(350, 'y').c_str());
    // The message leaves in segments, so the cut mark is searched for in the joined output.
    std::string all = p.sink.Joined();
    EXPECT_NE(std::string::npos, all.find("y<\n"));
    EXPECT_EQ(0, p.log.GetFill());
}

// A ready line is taken as Printf takes "%s\n": after what waits in the buffer, cut where the
// buffer ends.
TEST(TpLogTest, ReadyLineIsTakenAsAFormattedOne)
{
    const std::string prefix = "$000000N ";
    // The newline counts towards the room. 348 characters and a newline make 349 and pass whole;
    // 349 and a newline make 350, which fills the room and is cut back to 348 plus "<\n". Pending
    // text uses the same room, so after "ab" only 346 more characters are kept: 336 in the first
    // segment and 10 in the second.
    struct Case {
        const char* pending;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"abc", "def", {prefix + "abcdef\n"}},
        {"", "--raw", {"--raw\n"}},
        {"", std::string(348, 'x'),
            {prefix + std::string(338, 'x') + "\\\n", prefix + std::string(10, 'x') + "\n"}},
        {"", std::string(349, 'x'),
            {prefix + std::string(338, 'x') + "\\\n", prefix + std::string(10, 'x') + "<\n"}},
        {"ab", std::string(1000, 'x'),
            {prefix + "ab" + std::string(336, 'x') + "\\\n",
                prefix + std::string(10, 'x') + "<\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8));
        PublishedLog p;
        TpLog::Printf(kApiNotice, "%s", c.pending);
        // The text is passed with its length and without a newline; PutLine ends the line itself,
        // which is why the buffer is empty afterwards.
        EXPECT_EQ(1, TpLog::PutLine(kApiNotice, c.text.data(), (uint32_t)c.text.size()));
        EXPECT_EQ(c.lines, p.sink.lines);
        EXPECT_EQ(0, p.log.GetFill());
    }
}

TEST(TpLogTest, SomeLinesCarryNoPrefix)
{
    // Two dashes, a tilde or a control character at the start suppress the prefix. The third
    // string is the alert character followed by "bell". A single dash, tested below, is not
    // enough.
    const char* lines[] = {"--x\n", "\tindented\n", "\abell\n", "~tilde\n"};
    for (const char* line : lines) {
        PublishedLog p;
        TpLog::Printf(kApiNotice, "%s", line);
        ASSERT_EQ(1u, p.sink.lines.size());
        EXPECT_EQ(line, p.sink.lines[0]);
    }
    PublishedLog p;
    TpLog::Printf(kApiNotice, "-x\n");
    EXPECT_EQ("$000000N -x\n", p.sink.lines.at(0));
}

TEST(TpLogTest, IsEnabledNeedsLogSinkAndBothMaskBits)
{
    EXPECT_FALSE(TpLog::IsEnabled(0)); // no published log
    {
        // Opens one priority and one facility only, so each of the two refusals below fails on
        // exactly one mask. The block ends this log's life before the next one is published.
        PublishedLog p(1u << TP_LOG_NOTICE, 1u << 3);
        EXPECT_TRUE(TpLog::IsEnabled(TpLogLevel(3, TP_LOG_NOTICE)));
        EXPECT_FALSE(TpLog::IsEnabled(TpLogLevel(3, TP_LOG_INFO)));
        EXPECT_FALSE(TpLog::IsEnabled(TpLogLevel(4, TP_LOG_NOTICE)));
        p.sink.on = false;
        EXPECT_FALSE(TpLog::IsEnabled(TpLogLevel(3, TP_LOG_NOTICE)));
        EXPECT_EQ(0, TpLog::Printf(TpLogLevel(3, TP_LOG_NOTICE), "x\n"));
        EXPECT_TRUE(p.sink.lines.empty());
    }
    PublishedLog all;
    EXPECT_TRUE(TpLog::IsEnabled(TpLogLevel(31, 7)));
    EXPECT_FALSE(TpLog::IsEnabled(TpLogLevel(32, 0))); // facility 32 never passes
    EXPECT_FALSE(TpLog::IsEnabled(TpLogLevel(40, 5)));
}

// Masks are left to the caller, who asks IsEnabled first; Printf itself writes even with both
// masks at 0.
TEST(TpLogTest, PrintfIgnoresMasksAndUsesTheSinkPrintWhenItFormats)
{
    PublishedLog p(0, 0);
    EXPECT_EQ(1, TpLog::Printf(kApiNotice, "still\n"));
    EXPECT_EQ(1u, p.sink.lines.size());
    p.sink.formatsLines = false;
    EXPECT_EQ(1, TpLog::Printf(kApiNotice, "raw %d", 1));
    ASSERT_EQ(1u, p.sink.vprintfs.size());
    // A sink that does its own formatting receives the format string unexpanded, and no line is
    // built.
    EXPECT_EQ("5:raw %d", p.sink.vprintfs[0]);
}

// A log that is not published itself still depends on a published one being there, as well as on
// its own sink being on.
TEST(TpLogTest, IsSinkOnNeedsBothLogs)
{
    FakeLogSink sink;
    TpLog lonely(&sink);
    EXPECT_FALSE(lonely.IsSinkOn());
    PublishedLog p;
    EXPECT_TRUE(lonely.IsSinkOn());
    sink.on = false;
    EXPECT_FALSE(lonely.IsSinkOn());
}

TEST(TpLogTest, AssertionsReachTheSinkAndTheCallerGoesOn)
{
    PublishedLog p;
    TpLog::AssertFailed("tpmod", 12);
    ASSERT_EQ(1u, p.sink.asserts.size());
    EXPECT_EQ("tpmod:12", p.sink.asserts[0]);
    EXPECT_EQ("Assertion failed in tpmod:12\n", p.sink.assertTexts[0]);

    // The return value is 0, and the text goes out as an ordinary line before the checks look for
    // the report.
    EXPECT_EQ(0, TpLog::AssertFailedWithText("tpmod", 13, "bad value %d\n", 7));
    EXPECT_EQ("bad value 7\n", p.sink.lines.at(0));
    EXPECT_EQ("tpmod:13", p.sink.asserts.at(1));

    p.sink.on = false; // text only goes out with the sink on; the report always does
    TpLog::AssertFailedWithText("tpmod", 14, "quiet\n");
    EXPECT_EQ(1u, p.sink.lines.size());
    EXPECT_EQ(3u, p.sink.asserts.size());
}

TEST(TpLogTest, AssertMacroNamesTheSourceFile)
{
    PublishedLog p;
    TP_ASSERT(1 + 1 == 3);
    ASSERT_EQ(1u, p.sink.asserts.size());
    // rfind with position 0 tests for a prefix: the name must come without a directory, while the
    // line number is left open so that edits above do not break the test.
    EXPECT_EQ(0u, p.sink.asserts[0].rfind("TpLog_test.cpp:", 0));
}

TEST(TpLogTest, ClockIsKeptUntilRead)
{
    PublishedLog p;
    p.sink.ms = 4000;
    p.sink.us = 77;
    EXPECT_EQ(0u, TpLog::GetTimeMs()); // read at construction, before the clock moved
    TpLog::UpdateClock();
    EXPECT_EQ(4000u, TpLog::GetTimeMs());
    p.sink.ms = 4500;
    EXPECT_EQ(4000u, TpLog::GetTimeMs());
    // ReadClockMs also refreshes the kept value, which is why GetTimeMs returns 4500 right after
    // it.
    EXPECT_EQ(4500u, TpLog::ReadClockMs());
    EXPECT_EQ(4500u, TpLog::GetTimeMs());
}

// The wait ends once more than n milliseconds have passed, so a delay of 0 still needs a second
// read. With 30, the start is 0xFFFFFFF0 and the last read returns 0x0F, 31 ms later; the step
// after that read leaves 0x10. Unsigned subtraction keeps the difference right across the wrap.
TEST(TpLogTest, DelayWaitsForMoreThanNMilliseconds)
{
    PublishedLog p;
    p.sink.ms = 0xFFFFFFF0u; // across the wrap
    p.sink.msStep = 1;
    TpLog::DelayMs(0);
    EXPECT_EQ(0xFFFFFFF2u, p.sink.ms); // the start read, then one read 1 ms later
    p.sink.ms = 0xFFFFFFF0u;
    TpLog::DelayMs(30);
    EXPECT_EQ(0x10u, p.sink.ms); // returned at the read of start + 31, past the wrap
    EXPECT_TRUE(p.sink.asserts.empty());
}

TEST(TpLogTest, DelayReportsLongWaitsAndClockJumps)
{
    PublishedLog p;
    p.sink.msStep = 1;
    TpLog::DelayMs(250);
    EXPECT_EQ(1u, p.sink.asserts.size()); // too long, still waited for
    EXPECT_GT(p.sink.ms, 250u);
    // One read now jumps 300 ms, so a wait of only 5 ms is reported as well.
    p.sink.msStep = 300;
    TpLog::DelayMs(5);
    EXPECT_EQ(2u, p.sink.asserts.size());
}

} // namespace
