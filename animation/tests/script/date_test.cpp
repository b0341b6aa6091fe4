// Date through scripts on a player whose host reports a fixed date (2026-12-15 21:33:05.250,
// a Tuesday) and whose time-zone offset the test sets: constructions, conversions between
// local and UTC fields, rollover of out-of-range fields, time values in seconds and the text
// forms. Expected time values were worked out from the calendar independently of this code.
#include <cstdio>

#include "HNEmbed.h"
#include "script_fixture.h"

namespace {

// Pushes the arguments (given first to last) the way a call takes them: last first.
std::string pushArgs(const std::vector<std::string>& args)
{
    std::string out = "push ";
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        out += *it + ", ";
    return out + std::to_string(args.size()) + "\n";
}

// d = new Date(args...)
std::string make(const std::vector<std::string>& args)
{
    return "push \"d\"\n" + pushArgs(args) + "push \"Date\"\nnewobject\nsetvariable\n";
}

// trace(d.method(args...))
std::string call(const std::string& method, const std::vector<std::string>& args = {})
{
    return pushArgs(args) + "push \"d\"\ngetvariable\npush \"" + method + "\"\ncallmethod\ntrace\n";
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : "|") + l;
    return out;
}

struct DateCase {
    int16_t offset;
    std::string script;
    const char* expected; // the traced lines joined by "|"
};

class DateTest : public ScriptTest {
protected:
    void check(const std::vector<DateCase>& cases)
    {
        for (const DateCase& c : cases) {
            ASSERT_EQ(hn_player_set_timezone_offset(player, c.offset), 0);
            EXPECT_EQ(joined(run(c.script)), c.expected) << "offset " << c.offset << "\n"
                                                         << c.script;
            hn_player_close(player);
        }
    }
};

TEST_F(DateTest, ConstructionsAndFields)
{
    check({
        // One argument: seconds since 1970 UTC, shown in local time.
        {540,
            make({"0"}) + call("getHours") + call("getUTCHours") + call("getTimezoneOffset")
                + call("getTime") + call("getDate") + call("toString"),
            "9|0|-540|0|1|Thu Jan 1 09:00:00 GMT+0900 1970"},
        {0,
            make({"-61"}) + call("getFullYear") + call("getMonth") + call("getDate")
                + call("getHours") + call("getMinutes") + call("getSeconds"),
            "1969|11|31|23|58|59"},
        {0, make({"NaN"}) + call("getTime") + call("toString"), "NaN|Invalid Date"},
        // Years below 100 are of the 1900s, negative ones too; day 1 when not given, 0 when
        // undefined (the last day of the month before).
        {0, make({"99", "11", "31"}) + call("getFullYear") + call("getMonth") + call("getDate"),
            "1999|11|31"},
        {0, make({"-1", "0", "1"}) + call("getFullYear"), "1899"},
        {0, make({"2010", "5"}) + call("getDate"), "1"},
        {0, make({"2010", "5", "undefined"}) + call("getMonth") + call("getDate"), "4|31"},
        {0, make({"2010", "NaN", "3"}) + call("getMonth") + call("getDate"), "0|3"},
        {0, make({"2010", "0", "NaN"}) + call("getMonth") + call("toString"), "NaN|Invalid Date"},
        // Local fields at an offset west of UTC; milliseconds never enter the time value.
        {-300, make({"2010", "0", "1", "10", "20", "30", "999"}) + call("getTime"), "1262359230"},
        {-300, make({"2010", "0", "1", "10", "20", "30", "0"}) + call("getTime"), "1262359230"},
        {540, make({"2026", "11", "15", "21", "33", "5"}) + call("getTime"), "1797337985"},
        // Beyond 24800 days of 1970 the time value is an infinity.
        {0, make({"2040", "0", "1"}) + call("getTime"), "Infinity"},
        {0, make({"1901", "0", "1"}) + call("getTime"), "-Infinity"},
        // Out-of-range fields roll into the neighbouring ones.
        {0, make({"2010", "0", "1", "25"}) + call("getDate") + call("getHours"), "2|1"},
        {0, make({"2010", "14", "-5"}) + call("getFullYear") + call("getMonth") + call("getDate"),
            "2011|1|23"},
    });
}

TEST_F(DateTest, HostDateAndTextForms)
{
    check({
        {540,
            make({}) + call("toString") + call("getDay") + call("getMilliseconds")
                + call("getUTCDate") + call("getUTCHours") + call("getYear"),
            "Tue Dec 15 21:33:05 GMT+0900 2026|2|250|15|12|126"},
        // Called without new: the text of the current date, its arguments ignored.
        {-330, "push 1999, 1\npush \"Date\"\ncallfunction\ntrace\n",
            "Tue Dec 15 21:33:05 GMT-0530 2026"},
        {-300, make({"2026", "0", "4", "7", "8", "9"}) + call("toString"),
            "Sun Jan 4 07:08:09 GMT-0500 2026"},
        // The UTC fields cross the date line.
        {540,
            make({"2026", "0", "1", "3"}) + call("getUTCFullYear") + call("getUTCMonth")
                + call("getUTCDate") + call("getUTCDay") + call("getUTCHours"),
            "2025|11|31|3|18"},
    });
}

TEST_F(DateTest, Setters)
{
    check({
        // 31 January plus a month is 3 March; day 0 is the last day of the month before.
        {0,
            make({"2010", "0", "31"}) + call("setMonth", {"1"}) + call("getMonth")
                + call("getDate"),
            "1267574400|2|3"},
        {0, make({"2010", "2", "15"}) + call("setDate", {"0"}) + call("getDate"), "1267315200|28"},
        {0, make({"2012", "2", "15"}) + call("setDate", {"0"}) + call("getDate"), "1330473600|29"},
        {0,
            make({"2010", "0", "1"}) + call("setYear", {"5"}) + call("getFullYear")
                + call("setFullYear", {"5"}) + call("getFullYear"),
            "-2051222400|1905|-Infinity|5"},
        {0,
            make({"2010", "0", "1", "10", "20"}) + call("setMinutes") + call("getMinutes")
                + call("setHours", {"5", "6", "7"}) + call("getSeconds"),
            "1262340000|0|1262322367|7"},
        // A setter without its argument makes the date invalid; only setTime revives it.
        {0,
            make({"2010", "0", "1"}) + call("setSeconds") + call("getMonth")
                + call("setDate", {"3"}) + call("setTime", {"86400"}) + call("getDate")
                + call("getMonth"),
            "NaN|NaN|NaN|86400|2|0"},
        {0, make({"2010", "0", "1"}) + call("setHours") + call("toString"), "NaN|Invalid Date"},
        {0, make({"2010", "0", "1"}) + call("setMilliseconds", {"NaN"}) + call("getDate"),
            "NaN|NaN"},
        // An infinite month clears the year too.
        {0, make({"2010", "4", "1"}) + call("setMonth", {"Infinity"}) + call("getFullYear"),
            "-Infinity|0"},
        // UTC setters work on the UTC fields and write the local ones back.
        {540, make({"0"}) + call("setUTCHours", {"20"}) + call("getDate") + call("getHours"),
            "72000|2|5"},
        {540, make({"0"}) + call("setUTCDate") + call("getDate"), "NaN|NaN"},
        // 22:00 on 31 January at UTC-5 is 1 February in UTC; a month later in UTC is 28
        // February locally.
        {-300,
            make({"2010", "0", "31", "22"}) + call("setUTCMonth", {"2"}) + call("getMonth")
                + call("getDate") + call("getHours"),
            "1267412400|1|28|22"},
    });
}

TEST_F(DateTest, DateUTCAndForeignThis)
{
    check({
        {540, "push 2000, 1\npush \"Date\"\ngetvariable\npush \"UTC\"\ncallmethod\ntrace\n",
            "undefined"},
        {540, "push 0, 1970, 2\npush \"Date\"\ngetvariable\npush \"UTC\"\ncallmethod\ntrace\n",
            "0"},
        {540,
            "push 1, 0, 0, 1, 0, 1970, 6\npush \"Date\"\ngetvariable\npush \"UTC\"\n"
            "callmethod\ntrace\n",
            "1"},
        {0,
            "push 30, 59, 23, 31, 11, 2009, 6\npush \"Date\"\ngetvariable\npush \"UTC\"\n"
            "callmethod\ntrace\n",
            "1262303970"},
        // A Date method called on another object gives undefined and leaves it alone.
        {0,
            "push 0\ninitobject\npush 1\npush \"Date\"\ngetvariable\npush \"prototype\"\n"
            "getmember\npush \"getHours\"\ngetmember\npush \"call\"\ncallmethod\ntrace\n",
            "undefined"},
    });
}

// Without a hint (addition, ==) a Date becomes its text; comparisons still take its value.
TEST_F(DateTest, DatesAddAndCompareAsTheirText)
{
    check({
        {540,
            make({"0"}) + "push \"d\"\ngetvariable\npush \"\"\nadd2\ntrace\n"
                + "push \"d\"\ngetvariable\npush 1\nadd2\ntrace\n"
                + "push \"d\"\ngetvariable\npush \"Thu Jan 1 09:00:00 GMT+0900 1970\"\n"
                  "equals2\ntrace\n"
                + "push \"d\"\ngetvariable\npush 0\nequals2\ntrace\n"
                + "push \"d\"\ngetvariable\npush 1\nless2\ntrace\n",
            "Thu Jan 1 09:00:00 GMT+0900 1970|Thu Jan 1 09:00:00 GMT+0900 19701|true|false|true"},
    });
}

TEST_F(DateTest, LocaleTextsComeFromTheHost)
{
    ASSERT_EQ(hn_player_set_timezone_offset(player, 0), 0);
    const auto lines = run(make({"2026", "11", "15", "21", "33", "5"}) + call("getDay")
        + call("getLocaleShortDate") + call("getLocaleLongDate") + call("getLocaleTime"));
    EXPECT_EQ(joined(lines),
        "2|short 2026-12-15 21:33:05 wd2|long 2026-12-15 21:33:05 wd2|time 2026-12-15 21:33:05 "
        "wd2");
    hn_player_close(player);
    host.localeFormatting = false;
    EXPECT_EQ(joined(run(make({"0"}) + call("getLocaleTime"))), "undefined");
    hn_player_close(player);

    // A host with only the older table's formatters: their texts are the host's blocks.
    host.time.spare[0] = host.time.spare[1] = nullptr;
    vzCore_setHAL(player, host.table());
    static TestHost* olderHost = nullptr;
    olderHost = &host;
    struct Older {
        static char* text(const std::string& t)
        {
            auto* block = static_cast<char*>(olderHost->memory.allocate(olderHost, 64));
            std::snprintf(block, 64, "%s", t.c_str());
            return block;
        }
        static int32_t date(HNPlayer*, const HNDate* d, int32_t form, char** out)
        {
            *out = text("older " + std::to_string(form) + " " + std::to_string(d->day));
            return 1;
        }
        static int32_t time(HNPlayer*, const HNDate* d, char** out)
        {
            *out = text("older time " + std::to_string(d->hour));
            return 1;
        }
    };
    vzHALSpare table[39] = {};
    table[21] = reinterpret_cast<vzHALSpare>(Older::date);
    table[22] = reinterpret_cast<vzHALSpare>(Older::time);
    ASSERT_EQ(hn_player_set_fl_callbacks(player, table), 0);
    EXPECT_EQ(joined(run(make({"2026", "11", "15", "21", "33", "5"}) + call("getLocaleLongDate")
                  + call("getLocaleTime"))),
        "older 1 15|older time 21");
}

} // namespace

namespace {

// Fields far outside their ranges, and time values at the ends of the 32-bit range, keep the
// arithmetic defined (the sanitizers watch) and give numbers or NaN.
TEST_F(DateTest, ExtremeFieldsStayDefined)
{
    // -2147483648 is the number pattern of NaN, so it makes a date invalid.
    const std::string big = "2147483647", small = "-2147483648";
    std::string script = make({big, big, big, big, big, big, big}) + call("getTime")
        + call("setHours", {big, big, big, big}) + call("setUTCMinutes", {small, small})
        + call("setMonth", {small, big}) + call("setFullYear", {small}) + call("toString")
        + make({small}) + call("getTime") + call("getUTCDay") + call("setTime", {big})
        + call("getFullYear") + call("setUTCFullYear", {big, big, big}) + "push " + small + ", "
        + big + ", " + big + ", " + small + ", " + big + ", 5\npush "
        + "\"Date\"\ngetvariable\npush \"UTC\"\ncallmethod\ntrace\n";
    ASSERT_EQ(hn_player_set_timezone_offset(player, -720), 0);
    const auto lines = run(script);
    ASSERT_EQ(lines.size(), 12u) << joined(lines);
    for (const std::string& l : lines)
        EXPECT_FALSE(l.empty());
    // 2147483647 seconds is 2038-01-19 03:14:07 UTC, 15:14:07 the day before at UTC-12.
    EXPECT_EQ(lines[9], "2038");
}

} // namespace
