// Sync time stamps and the time-zone record: the date arithmetic at month and year ends, the
// canonical rewrites of stored times, and time-zone records of real zones as Python's
// zoneinfo describes them, decoded and encoded back byte for byte.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <zjx/base/byte_order.h>
#include <zjx/testing/scratch_dir.h>
#include <zjx/testing/tools.h>

#include "eas_email_map.h"
#include "eas_platform.h"
#include "eas_sync.h"

namespace {

TEST(SyncTime, LeapYearsAndCarriesAtMonthAndYearEnds)
{
    const int32_t leap[][2] = {{1900, 0}, {2100, 0}, {2000, 1}, {2012, 1}, {2011, 0}};
    for (const auto& c : leap)
        EXPECT_EQ(Sync_IsLeapYear(c[0]), c[1]) << c[0];
    const struct {
        int32_t in[5];
        int32_t hours, minutes;
        int32_t out[5];
    } steps[] = {
        {{2012, 1, 1, 0, 0}, 0, -1, {2011, 12, 31, 23, 59}},
        {{2011, 2, 28, 23, 59}, 0, 1, {2011, 3, 1, 0, 0}},
        {{2012, 2, 28, 23, 59}, 0, 1, {2012, 2, 29, 0, 0}},
        {{2012, 2, 29, 23, 59}, 0, 1, {2012, 3, 1, 0, 0}},
        {{2012, 3, 1, 0, 0}, 0, -1, {2012, 2, 29, 23, 59}},
        {{2011, 12, 31, 23, 30}, 0, 30, {2012, 1, 1, 0, 0}},
        {{2011, 4, 30, 23, 0}, 1, 0, {2011, 5, 1, 0, 0}},
        {{2011, 5, 1, 0, 0}, -1, 0, {2011, 4, 30, 23, 0}},
        {{2010, 5, 6, 10, 20}, 0, 0, {2010, 5, 6, 10, 20}},
    };
    for (const auto& c : steps) {
        int32_t out[5] = {};
        ASSERT_EQ(Sync_GetUpdatedTimeStamp(c.in, c.hours, c.minutes, out), 0);
        EXPECT_EQ(std::vector<int32_t>(out, out + 5), std::vector<int32_t>(c.out, c.out + 5))
            << c.in[0] << "-" << c.in[1] << "-" << c.in[2] << " " << c.in[3] << ":" << c.in[4];
    }
    int32_t out[5];
    EXPECT_EQ(Sync_GetUpdatedTimeStamp(nullptr, 0, 0, out), -1);
}

TEST(SyncTime, StoredTimesTakeTheirCanonicalForm)
{
    // An all-day event ending at midnight of 2 March 2012 ends at 23:59 on 1 March; the UTC
    // form gives midnight back.
    EASCalendarItem cal{};
    cal.nAllDayEvent = 1;
    cal.pcStartTime = EAS_strdup("20120301T000000Z");
    cal.pcEndTime = EAS_strdup("20120302T000000Z");
    ASSERT_EQ(Sync_UpdateCalendarEleWithLocalTime(&cal), 0);
    EXPECT_STREQ(cal.pcStartTime, "20120301T000000Z");
    EXPECT_STREQ(cal.pcEndTime, "20120301T235900Z");
    ASSERT_EQ(Sync_UpdateCalendarEleTimeFormatToUTCTime(&cal), 0);
    EXPECT_STREQ(cal.pcEndTime, "20120302T000000Z");
    // A timed event keeps its end.
    cal.nAllDayEvent = 0;
    ASSERT_EQ(Sync_UpdateCalendarEleWithLocalTime(&cal), 0);
    EXPECT_STREQ(cal.pcEndTime, "20120302T000000Z");
    EAS_freemem(&cal.pcStartTime);
    EAS_freemem(&cal.pcEndTime);

    EASEmailItem mail{};
    mail.pcDateReceived = EAS_strdup("2010-05-06T10:20:30.123Z");
    ASSERT_EQ(Sync_UpdateEmailEleWithLocalTime(&mail), 0);
    EXPECT_STREQ(mail.pcDateReceived, "2010-05-06T10:20:30.123Z");
    EAS_freemem(&mail.pcDateReceived);

    EASTaskItem task{};
    task.pcStartDate = EAS_strdup("2012-02-29T08:15:00.000Z");
    EXPECT_EQ(Sync_UpdateTaskEleTimeFormatToUTCTime(&task), 0);
    EXPECT_EQ(task.pcDateCompleted, nullptr); // not complete
    task.nComplete = 1;
    ASSERT_EQ(Sync_UpdateTaskEleTimeFormatToUTCTime(&task), 0);
    EXPECT_STREQ(task.pcDateCompleted, "2012-02-29T08:15:00.000Z");
    EAS_freemem(&task.pcStartDate);
    EAS_freemem(&task.pcDateCompleted);
    EXPECT_EQ(Sync_UpdateEmailEleWithLocalTime(nullptr), -1);
}

// For each zone: the wire structure built from zoneinfo's rules for 2026 (as base64), then
// the truth it was built from: standard offset and daylight saving in minutes, and the
// month, week (5 = last), weekday (0 Sunday) and hour of the switch to daylight time and back.
const char* const kZoneScript = R"PY(
import base64, calendar, datetime, struct, sys
from zoneinfo import ZoneInfo
ZONES = ["Europe/Berlin", "America/New_York", "Australia/Sydney", "Pacific/Auckland",
         "Asia/Tokyo", "America/Sao_Paulo", "Asia/Kolkata", "America/St_Johns"]
def minutes(td):
    return int(td.total_seconds()) // 60
def rule(local):
    last = local.day + 7 > calendar.monthrange(local.year, local.month)[1]
    week = 5 if last else (local.day - 1) // 7 + 1
    return (local.month, week, (local.weekday() + 1) % 7, local.hour)
def systemtime(r):
    if r is None:
        return struct.pack("<8H", 0, 0, 0, 0, 0, 0, 0, 0)
    month, week, dow, hour = r
    return struct.pack("<8H", 0, month, dow, week, hour, 0, 0, 0)
try:
    for name in ZONES:
        zone = ZoneInfo(name)
        t = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
        std = dst = None
        to_dst = to_std = None
        prev = t.astimezone(zone)
        while t.year == 2026:
            # A day at a time, by half hours through a day whose offset changes.
            day_on = (t + datetime.timedelta(days=1)).astimezone(zone).utcoffset()
            same = day_on == prev.utcoffset()
            t += datetime.timedelta(days=1) if same else datetime.timedelta(minutes=30)
            cur = t.astimezone(zone)
            if cur.dst():
                dst = minutes(cur.utcoffset())
            else:
                std = minutes(cur.utcoffset())
            if cur.utcoffset() != prev.utcoffset():
                # The wall time of the switch, in the time that was in force before it.
                before = (t - datetime.timedelta(minutes=30)).astimezone(zone) + datetime.timedelta(minutes=30)
                before = before.replace(tzinfo=None)
                if cur.dst():
                    to_dst = rule(before)
                else:
                    to_std = rule(before)
            prev = cur
        delta = (dst - std) if dst is not None else 0
        wire = (struct.pack("<i", -std) + b"\0" * 64 + systemtime(to_std) + struct.pack("<i", 0)
                + b"\0" * 64 + systemtime(to_dst) + struct.pack("<i", -delta))
        assert len(wire) == 172
        fields = [name, base64.b64encode(wire).decode(), std, delta]
        for r in (to_dst, to_std):
            fields += list(r) if r else [0, 0, 0, 0]
        print(" ".join(str(f) for f in fields))
except Exception as e:
    print("zoneinfo failed (Debian package tzdata?): %r" % e, file=sys.stderr)
    sys.exit(1)
)PY";

struct Zone {
    std::string name;
    std::vector<uint8_t> wire;
    int std = 0, delta = 0;
    int toDst[4] = {}, toStd[4] = {};
};

std::vector<Zone> ZonesFromZoneinfo(const std::string& python)
{
    zjx::testing::ScratchDir dir;
    std::string script = dir.write("zones.py", kZoneScript);
    std::vector<Zone> zones;
    // Python runs without the sanitizer runtime and the device simulator of this process.
    FILE* p = popen(("env -u LD_PRELOAD -u ZJX_DEVSIM " + python + " " + script).c_str(), "r");
    if (!p)
        return zones;
    char line[1024];
    while (fgets(line, sizeof(line), p)) {
        std::istringstream in(line);
        Zone z;
        std::string b64;
        in >> z.name >> b64 >> z.std >> z.delta;
        for (int& v : z.toDst)
            in >> v;
        for (int& v : z.toStd)
            in >> v;
        z.wire.resize(EBase64_DecodeLen(static_cast<uint32_t>(b64.size())));
        z.wire.resize(EBase64_Decode(z.wire.data(), b64.c_str()));
        zones.push_back(z);
    }
    EXPECT_EQ(pclose(p), 0) << "the zoneinfo script failed";
    return zones;
}

TEST(SyncTime, TimeZoneRecordsOfRealZones)
{
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    std::vector<Zone> zones = ZonesFromZoneinfo(python);
    ASSERT_EQ(zones.size(), 8u);
    // The script's own reading of zoneinfo, anchored for three zones.
    EXPECT_EQ(zones[0].std, 60);
    EXPECT_EQ(zones[0].toDst[0], 3); // Berlin: last Sunday of March, 02:00
    EXPECT_EQ(zones[0].toDst[1], 5);
    EXPECT_EQ(zones[0].toDst[3], 2);
    EXPECT_EQ(zones[2].toStd[0], 4); // Sydney: back to standard time in April
    EXPECT_EQ(zones[4].delta, 0);    // Tokyo: no daylight saving
    EXPECT_EQ(zones[7].std, -210);   // St John's: half an hour off

    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        ASSERT_EQ(z.wire.size(), 172u);
        EASTimeZone tz;
        ASSERT_EQ(Sync_ParseTimeZoneString(z.wire.data(), 172, &tz), 1);
        const uint8_t* r = tz.abData;
        // The record keeps the offsets east of UTC (the wire's biases negated).
        EXPECT_EQ(static_cast<int32_t>(zjx::load_le32(r + 0)), z.std);
        EXPECT_EQ(static_cast<int32_t>(zjx::load_le32(r + 84)), 0);
        EXPECT_EQ(static_cast<int32_t>(zjx::load_le32(r + 168)), z.delta);
        // Switch dates: month, day of week, week (day field), hour.
        const int at[2] = {152, 68};
        const int* truth[2] = {z.toDst, z.toStd};
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(zjx::load_le16(r + at[k] + 2), truth[k][0]);
            EXPECT_EQ(zjx::load_le16(r + at[k] + 4), truth[k][2]);
            EXPECT_EQ(zjx::load_le16(r + at[k] + 6), truth[k][1]);
            EXPECT_EQ(zjx::load_le16(r + at[k] + 8), truth[k][3]);
        }
        uint8_t* back = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(Sync_MakeTimeZoneString(&back, &len, &tz), 1);
        ASSERT_EQ(len, 172u);
        EXPECT_EQ(memcmp(back, z.wire.data(), 172), 0);
        EAS_freemem(&back);
    }

    EASTimeZone tz;
    EXPECT_EQ(Sync_ParseTimeZoneString(zones[0].wire.data(), 100, &tz), 6);
    EXPECT_EQ(Sync_ParseTimeZoneString(nullptr, 172, &tz), 6);
    uint32_t len = 7;
    uint8_t* out = nullptr;
    EXPECT_EQ(Sync_MakeTimeZoneString(&out, &len, nullptr), 0);
    EXPECT_EQ(len, 0u);
}

} // namespace
