// Week-and-second span arithmetic and the calendar split of an instant on the proleptic
// Gregorian calendar (400-year blocks of exactly 20871 weeks).
#include "TpTimeSpan.h"

namespace {

// Represents an instant or a duration as weeks plus seconds and converts instants to and from
// year, day of year and time of day. Zero is the start of 1 January of year 0. Almost every step
// goes through TpTimeNormalize(), which carries the smaller unit into the larger one under one of
// two sign rules. The constructor applies the first rule, so the arithmetic can work on the two
// parts separately and leave the carry to it.
const int32_t kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// 32-bit sums wrap as on the phone; computed unsigned so the wrap is defined.
int32_t WrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

} // namespace

bool TpIsLeapYear(int32_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Month 13 is allowed and gives the length of the year, which lets callers ask for the end of
// December. Other months outside 1 to 12 give 0.
int32_t TpDaysBeforeMonth(bool leap, int32_t month)
{
    if (month < 1 || month > 13)
        return 0;
    return kDaysBefore[leap ? 1 : 0][month - 1];
}

// Moves whole divisors from remainder to whole, then fixes the sign. With signMode both parts end
// up with the same sign or zero: -1 week and 100 s become 0 weeks and -604700 s. Without it the
// remainder is never negative: 0 days and -1 s become -1 day and 86399 s.
void TpTimeNormalize(int32_t* whole, int32_t* remainder, int32_t divisor, bool signMode)
{
    *whole = WrapAdd(*whole, *remainder / divisor);
    *remainder %= divisor;
    // A positive whole falls to the other branch even in sign mode, so 1 week and -1 s become 0
    // weeks and 604799 s.
    if (signMode && *whole <= 0) {
        if (*whole < 0 && *remainder > 0) {
            *whole += 1;
            *remainder -= divisor;
        }
    } else if (*remainder < 0) {
        *whole -= 1;
        *remainder += divisor;
    }
}

TpTimeSpan::TpTimeSpan(int32_t w, int32_t s) : weeks(w), seconds(s)
{
    TpTimeNormalize(&weeks, &seconds, kSecondsPerWeek, true);
}

// Comparing weeks first is correct only because the constructor leaves one form per value; a pair
// changed by hand would have to be normalised again.
bool TpTimeSpan::Less(const TpTimeSpan& o) const
{
    if (weeks != o.weeks)
        return weeks < o.weeks;
    return seconds < o.seconds;
}

// One week is carried by the constructor: 604799 s plus 1 s gives 604800 s, stored as 1 week and 0
// s.
TpTimeSpan TpTimeSpan::Sum(const TpTimeSpan& a, const TpTimeSpan& b)
{
    return TpTimeSpan(WrapAdd(a.weeks, b.weeks), WrapAdd(a.seconds, b.seconds));
}

TpTimeSpan TpTimeSpan::Difference(const TpTimeSpan& a, const TpTimeSpan& b)
{
    return TpTimeSpan(WrapSub(a.weeks, b.weeks), WrapSub(a.seconds, b.seconds));
}

TpTimeSpan TpTimeSpan::Abs() const { return Less(TpTimeSpan()) ? Negate() : *this; }

// Fields may lie outside their usual range, as they are only summed and carried. The GLONASS
// conversion uses this for a day number beyond one year and for negative hours.
TpTimeSpan TpTimeSpan::FromCalendar(
    int32_t year, int32_t dayOfYear, int32_t hour, int32_t minute, int32_t second)
{
    int32_t blocks = 0;
    int32_t e = year;
    TpTimeNormalize(&blocks, &e, 400, true);
    int32_t weeks = kWeeksPer400Years * blocks;
    // The divisions count the leap days before year e of the block, with year 0 itself a leap
    // year. For 6 January 1980, e is 380 and the sum is 138797 days, or 19828 weeks and 1 day;
    // four blocks add 83484 weeks, giving 103312.
    int32_t days = dayOfYear + 365 * e + (e + 3) / 4 - (e + 99) / 100 + (e + 399) / 400 - 1;
    TpTimeNormalize(&weeks, &days, 7, true);
    const int32_t seconds = kSecondsPerDay * days + 3600 * hour + 60 * minute + second;
    return TpTimeSpan(weeks, seconds);
}

void TpTimeSpan::ToCalendar(const TpTimeSpan& span, int32_t leap, int32_t* year, int32_t* dayOfYear,
    int32_t* hour, int32_t* minute, int32_t* second)
{
    int32_t days = span.seconds / kSecondsPerDay;
    // Taking the leap second off first keeps the split inside the old day. It is added back to the
    // seconds alone, which turns 23:59:59 into 23:59:60.
    int32_t secs = span.seconds % kSecondsPerDay - leap;
    TpTimeNormalize(&days, &secs, kSecondsPerDay, false);
    int32_t h = 0;
    TpTimeNormalize(&h, &secs, 3600, false);
    int32_t m = 0;
    TpTimeNormalize(&m, &secs, 60, false);
    *hour = h;
    *minute = m;
    *second = secs + leap;

    int32_t blocks = 0;
    int32_t weeks = span.weeks;
    // After this, weeks lies in 0 to 20870, so the year loop below walks through one block at
    // most, however far away the year is.
    TpTimeNormalize(&blocks, &weeks, kWeeksPer400Years, false);
    int32_t y = 400 * blocks;
    days += weeks * 7;
    while (days < 0) { // only before year 0 or with the leap flag at the very epoch
        --y;
        days += TpIsLeapYear(y) ? 366 : 365;
    }
    for (;;) {
        const int32_t length = TpIsLeapYear(y) ? 366 : 365;
        if (days < length)
            break;
        days -= length;
        ++y;
    }
    *year = y;
    *dayOfYear = days + 1;
}
