// The Date class: a calendar date and time of day kept as broken-down local fields, time values
// in whole seconds since 1970 UTC (a script number cannot hold milliseconds since then), one
// fixed time-zone offset per player and the current date from the host.
#include <cstdio>
#include <cstring>

#include "HNPlayer.h"
#include "HNScript.h"
#include "YLContent.h"
#include "vzHAL.h"

namespace {

// Fields are local time, not UTC. Setters and constructors may leave them out of range for a
// moment, and normalise brings them back. It does not touch weekday, which is worked out by
// weekdayOf when a getter or toString needs it, so the stored value can lag behind the other
// fields.
struct DateInfo {
    int32_t year;
    int32_t month; // 0 = January
    int32_t day;   // 1-31
    int32_t weekday;
    int32_t hours;
    int32_t minutes;
    int32_t seconds;
    int32_t milliseconds;
};
static_assert(sizeof(DateInfo) == 32);

// When valid is 0 the fields carry no meaning: getters and getTime answer NaN and setters refuse
// to work. Only setTime makes such an object valid again, since it builds the date afresh from its
// argument.
struct HNObjectDate : HNObject {
    DateInfo info;
    uint8_t valid;
};

// Besides giving the instance size, the address of this table is the class identity: dateThis,
// HNObjectDate_is and HNObjectDate_fields compare against it before casting an object to
// HNObjectDate.
const HNObjectOps kDateOps
    = {sizeof(HNObjectDate), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Days of the year before each month begins. daysFrom uses this row even for leap years and gets
// the 29 February from leapCount; dateFromDays picks between the two rows.
constexpr int32_t kCommonRow[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int32_t kLeapRow[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
// Time values are given only within this many days of 1970-01-01; beyond, an infinity.
constexpr int64_t kDayRange = 24800;
// A day of 86400000 ms does not overflow the 64-bit sums in normalise, even when the hours field
// holds the largest 32-bit value.
constexpr int64_t kMsPerDay = 86400000;
// Day numbers are kept where the year still fits a 32-bit field.
constexpr int64_t kDayLimit = 700000000;

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Leap years from year 0 (itself one) to e; every year below 0 counts none.
int64_t leapCount(int64_t e) { return e < 0 ? 0 : e / 4 - e / 100 + e / 400 + 1; }

// Keeps the row lookup inside the table for a month that was not normalised. A setter that ends
// invalid can store month 12 (setMonth(-12, NaN) does), and toString still calls weekdayOf on
// those fields.
int32_t monthIndex(int32_t m) { return m < 0 ? 0 : m > 11 ? 11 : m; }

// The last year whose leap day has already passed at this date: the year itself from March on,
// otherwise the year before. So 15 February 2000 counts leap days up to 1999, and 1 March 2000
// counts the one in 2000.
int64_t leapYearOf(const DateInfo& d) { return d.month >= 2 ? d.year : int64_t{d.year} - 1; }

// Days from 1 January of the base year to the date, that day being 0. For 1 March 2000 and base
// 1970: 30 * 365 = 10950, plus 486 - 478 = 8 leap days, plus 59 for the month, plus 0 for the day,
// giving 11017. The day may be zero, negative or past the month's end, because it is simply added;
// the month must already be 0 to 11.
int64_t daysFrom(const DateInfo& d, int64_t base)
{
    return (int64_t{d.year} - base) * 365 + leapCount(leapYearOf(d)) - leapCount(base - 1)
        + kCommonRow[monthIndex(d.month)] + d.day - 1;
}

// Inverse of daysFrom: writes year, month and day and leaves the time fields and weekday alone.
// Day 11017 from 1970 estimates 30 years, 2000 starts at day 10957, so the day of the year is 60;
// the leap row places that at the start of March, day 1.
void dateFromDays(DateInfo* d, int64_t base, int64_t n)
{
    if (n > kDayLimit)
        n = kDayLimit;
    if (n < -kDayLimit)
        n = -kDayLimit;
    // The division by the mean year length is only an estimate and truncates toward zero, so the
    // year can be one off near New Year. Day 365 from 1970 gives 0.999, hence 1970, and is moved
    // on to 1971; day -1 also gives 1970 and is moved back to 1969.
    const auto c = static_cast<int64_t>(static_cast<double>(n) / 365.2425);
    const int64_t y = base + c;
    const int64_t start = c * 365 + leapCount(y - 1) - leapCount(base - 1);
    int64_t year = y;
    if (n < start)
        year = y - 1;
    else if (n >= start + (isLeap(y) ? 366 : 365))
        year = y + 1;
    // Recomputed from the corrected year, since start belongs to the estimated one.
    const int64_t dayOfYear = n - (year - base) * 365 - (leapCount(year - 1) - leapCount(base - 1));
    const int32_t* row = isLeap(year) ? kLeapRow : kCommonRow;
    // December is the default because the loop compares only with the starts of the eleven months
    // after January.
    int32_t month = 11;
    for (int32_t m = 0; m < 11; ++m)
        if (dayOfYear < row[m + 1]) {
            month = m;
            break;
        }
    d->year = static_cast<int32_t>(year);
    d->month = month;
    d->day = static_cast<int32_t>(dayOfYear - row[month] + 1);
}

// Moves a negative field up into range by borrowing from the next larger one.
void borrow(int32_t* field, int32_t* larger, int32_t unit)
{
    if (*field >= 0)
        return;
    // One unit more than the truncated quotient, so the field always ends above zero: -1 minute
    // becomes 59 with 1 hour borrowed. An exact multiple ends at the unit itself, -60 becoming 60
    // with 2 hours borrowed, so callers still have to carry upward afterwards.
    const int64_t k = 1 - int64_t{*field} / unit;
    *field = static_cast<int32_t>(*field + unit * k);
    *larger = static_cast<int32_t>(*larger - k);
}

// Brings every field but weekday into range, carrying both ways. 31 January at hour 25 becomes 1
// February, 01:00, and 29 February in a common year becomes 1 March.
void normalise(DateInfo* d)
{
    // The smallest unit goes first, because each borrow can make the next larger field negative.
    // The day is allowed to stay negative, as daysFrom simply adds it.
    borrow(&d->milliseconds, &d->seconds, 1000);
    borrow(&d->seconds, &d->minutes, 60);
    borrow(&d->minutes, &d->hours, 60);
    borrow(&d->hours, &d->day, 24);
    // The month must be folded into the year before daysFrom runs, since the row lookup clamps a
    // month outside 0 to 11 instead of carrying it. A month of -12 is borrowed to 12 and two years
    // back, and the next step turns that into month 0 and one year back.
    borrow(&d->month, &d->year, 12);
    if (d->month > 11) {
        d->year = static_cast<int32_t>(int64_t{d->year} + d->month / 12);
        d->month %= 12;
    }
    // After the borrows no time field is negative, so the quotient is the number of whole days to
    // carry and the remainder is a proper time of day.
    const int64_t t
        = ((int64_t{d->hours} * 60 + d->minutes) * 60 + d->seconds) * 1000 + d->milliseconds;
    const int64_t n = daysFrom(*d, 0) + t / kMsPerDay;
    dateFromDays(d, 0, n);
    const int64_t r = t % kMsPerDay;
    d->hours = static_cast<int32_t>(r / 3600000);
    d->minutes = static_cast<int32_t>(r % 3600000 / 60000);
    d->seconds = static_cast<int32_t>(r % 60000 / 1000);
    d->milliseconds = static_cast<int32_t>(r % 1000);
}

// Shifts the date and time of day by the offset (minus for local to UTC); a negative year is
// copied as it is.
void shift(const DateInfo& from, DateInfo* to, int64_t offset)
{
    *to = from;
    if (from.year < 0)
        return;
    // Minutes since the start of year 0. Seconds and milliseconds need no change because the
    // offset is in whole minutes, but they must be in range already, as nothing carries them here.
    // With offset 540, 00:30 on 1 January 1970 local gives 930 minutes into the previous day, so
    // 15:30 on 31 December 1969 UTC. The weekday is copied, not moved.
    const int64_t t = (daysFrom(from, 0) * 24 + from.hours) * 60 + from.minutes + offset;
    to->minutes = static_cast<int32_t>(t % 60);
    to->hours = static_cast<int32_t>(t / 60 % 24);
    dateFromDays(to, 0, t / 1440);
}
void localToUtc(const DateInfo& from, DateInfo* to, int16_t offset) { shift(from, to, -offset); }
void utcToLocal(const DateInfo& from, DateInfo* to, int16_t offset) { shift(from, to, offset); }

// 0 is Sunday. For 1 January 1970 the sum is 1 + 0 + 719050 + 478 + 5 = 719534, which leaves 4,
// Thursday. C++ remainders take the sign of the dividend, so a negative one is lifted by 7.
int32_t weekdayOf(const DateInfo& d)
{
    const int64_t w = (d.day + kCommonRow[monthIndex(d.month)] + int64_t{d.year} * 365
                          + leapCount(leapYearOf(d)) + 5)
        % 7;
    return static_cast<int32_t>(w < 0 ? w + 7 : w);
}

YLFixed2 nan() { return YLFixed2_fromBits(kYLFixed2NaN); }

// Seconds since 1970 UTC; the offset is subtracted because the fields are local, and milliseconds
// are dropped.
YLFixed2 timeValue(const DateInfo& d, bool valid, int16_t offset)
{
    if (!valid)
        return nan();
    // The limit is checked on the local day, before the offset is applied. 24800 days are
    // 2142720000 seconds, which leaves room below 2147483647 for the last day's time and for any
    // 16-bit offset in minutes, so the narrowing below cannot overflow.
    const int64_t n = daysFrom(d, 1970);
    if (n < -kDayRange)
        return YLFixed2_fromBits(kYLFixed2NegInf);
    if (n > kDayRange)
        return YLFixed2_fromBits(kYLFixed2PosInf);
    const int64_t t = ((n * 24 + d.hours) * 60 + d.minutes - offset) * 60 + d.seconds;
    return YLFixed2_fromInt(static_cast<int32_t>(t));
}

// ---- arguments

enum : uint8_t { kArgNaN = 1, kArgInfinite = 2, kArgUndefined = 4 };
// integer is 0 whenever a flag is set. Several callers rely on this and use integer without
// looking at the flags, which makes NaN or undefined count as 0 there.
struct NumberArg {
    int32_t integer;
    uint8_t flags;
};

// The caller's arguments, first on top; a read past the count is an undefined argument that
// pops nothing.
struct Reader {
    HNActionStackFrame* frame;
    // Arguments still on the stack. Methods that use a Reader return what is left of it, so it has
    // to drop with each pop and only then.
    int32_t count;
    bool any() const { return count > 0; }
    NumberArg number()
    {
        if (count <= 0)
            return {0, kArgUndefined};
        --count;
        HNValue v = HNActionStackFrame_popValue(frame);
        NumberArg a{0, 0};
        // Undefined is told apart before the conversion, because the callers treat it differently
        // from NaN.
        if (v == kHNValueUndefined) {
            a.flags = kArgUndefined;
        } else {
            YLFixed2 n = YLFixed2_fromInt(0);
            HNValue_getNumber(v, &n, frame->machine);
            const int64_t bits = YLFixed2_bits(n);
            if (bits == kYLFixed2NaN)
                a.flags = kArgNaN;
            else if (bits == kYLFixed2PosInf || bits == kYLFixed2NegInf)
                a.flags = kArgInfinite;
            else
                a.integer = n.integer;
        }
        HNValue_free(&v);
        return a;
    }
};

// Working copy for one setter call. The setter writes it back to the object itself, which lets the
// UTC form work on shifted fields without disturbing the local ones.
struct DateState {
    DateInfo info;
    bool valid;
};

// Milliseconds, seconds and day of month: an undefined argument leaves the field, or makes
// the date invalid with `strict`; NaN and infinity make it invalid.
void readField(DateState* s, Reader* r, int32_t* field, bool strict)
{
    if (!r->any())
        return;
    const NumberArg a = r->number();
    if (a.flags & kArgUndefined) {
        if (strict)
            s->valid = false;
    } else if (a.flags != 0) {
        s->valid = false;
    } else {
        *field = a.integer;
    }
}

// The month, folded into the year at once (a negative one may leave 12 for the
// normalisation to finish).
void readMonth(DateState* s, Reader* r, bool keepOnUndefined)
{
    if (!r->any())
        return;
    const NumberArg a = r->number();
    int32_t m = a.integer;
    // NaN is not caught here: its integer is 0, so it selects January and the date stays valid. An
    // infinity selects January of year 0.
    if (a.flags & kArgUndefined) {
        if (keepOnUndefined)
            return;
        m = 0;
    } else if (a.flags & kArgInfinite) {
        s->info.year = 0;
    }
    // Month 14 becomes month 2 of the next year.
    if (m > 11) {
        s->info.year = static_cast<int32_t>(int64_t{s->info.year} + m / 12);
        s->info.month = m % 12;
    } else if (m < 0) {
        // The same arithmetic as in borrow: -1 gives month 11 one year back, -12 gives month 12
        // two years back.
        const int64_t k = 1 - int64_t{m} / 12;
        s->info.year = static_cast<int32_t>(s->info.year - k);
        s->info.month = static_cast<int32_t>(m + 12 * k);
    } else {
        s->info.month = m;
    }
}

// ---- the setters' steps, shared by the local and UTC forms

enum SetterKind {
    kSetMilliseconds,
    kSetSeconds,
    kSetMinutes,
    kSetHours,
    kSetDate,
    kSetMonth,
    kSetFullYear,
    kSetYear
};

// The minutes are taken without regard to flags, so NaN or undefined sets 0 and the date stays
// valid. Once a later field makes the date invalid, reading stops and the remaining arguments stay
// counted in the reader.
void readMinutesOn(DateState* s, Reader* r)
{
    if (!r->any())
        return;
    s->info.minutes = r->number().integer;
    if (s->valid)
        readField(s, r, &s->info.seconds, false);
    if (s->valid)
        readField(s, r, &s->info.milliseconds, false);
}

// Applies the arguments of one setter to the working copy, larger unit first, then normalises. The
// first argument is the field the setter is named after, and the optional ones that follow are the
// next smaller fields. What a missing or undefined first argument does differs from kind to kind.
void runSetter(SetterKind kind, DateState* s, Reader* r, bool utc)
{
    DateInfo& d = s->info;
    switch (kind) {
    case kSetMilliseconds:
        if (!r->any())
            s->valid = false;
        readField(s, r, &d.milliseconds, true);
        break;
    case kSetSeconds:
        if (!r->any())
            s->valid = false;
        readField(s, r, &d.seconds, true);
        readField(s, r, &d.milliseconds, false);
        break;
    case kSetMinutes:
        if (!r->any())
            d.minutes = 0;
        readMinutesOn(s, r);
        break;
    case kSetHours: {
        if (!r->any()) {
            s->valid = false;
            break;
        }
        const NumberArg h = r->number();
        // A flagged hour makes the date invalid in both forms, but the local form still pops the
        // minutes while the UTC form stops at once. The two therefore return different counts of
        // unread arguments.
        if (h.flags != 0) {
            s->valid = false;
            if (utc)
                break;
        }
        d.hours = h.integer;
        if (r->any())
            d.minutes = r->number().integer;
        if (s->valid)
            readField(s, r, &d.seconds, false);
        if (s->valid)
            readField(s, r, &d.milliseconds, false);
        break;
    }
    case kSetDate:
        if (!r->any())
            s->valid = false;
        readField(s, r, &d.day, true);
        break;
    // The month is read before the day, and the day is not clipped to the month: setting month 1
    // on 31 January 2021 gives day 61 of the year counted from 0, so 3 March.
    case kSetMonth:
        if (!r->any())
            d.month = 0;
        readMonth(s, r, false);
        readField(s, r, &d.day, false);
        break;
    case kSetFullYear:
    case kSetYear: {
        if (!r->any()) {
            d.year = 0;
            break;
        }
        const NumberArg y = r->number();
        d.year = y.integer;
        // Only setYear treats 0 to 99 as years of the 1900s, so 5 means 1905. A NaN year also has
        // integer 0, and the flags test keeps it at year 0.
        if (kind == kSetYear && y.flags == 0 && y.integer >= 0 && y.integer <= 99)
            d.year += 1900;
        readMonth(s, r, true);
        readField(s, r, &d.day, false);
        break;
    }
    }
    // An invalid state is left as it is, since its fields are not used as a date again.
    if (s->valid)
        normalise(&d);
}

// ---- methods

HNObjectDate* dateThis(HNObject* self)
{
    // Null for an object of another class, in which case the methods return without setting a
    // result.
    return self != nullptr && self->ops == &kDateOps ? static_cast<HNObjectDate*>(self) : nullptr;
}

// Minutes to add to UTC to get local time, the same for every date, so there is no daylight saving
// change within a player.
int16_t offsetOf(HNActionStackFrame* f) { return f->machine->player->timezoneOffset; }

void setNumber(HNValue* result, const YLFixed2& n, HNActionStackFrame* f)
{
    HNValue_setNumber(result, n, f->machine);
}

enum Field { kYear, kMonth, kDay, kWeekday, kHours, kMinutes, kSeconds, kMs, kYear1900 };

// Shared body of the field getters. The UTC forms shift a copy, so reading never alters the stored
// date, apart from the cached weekday.
void getField(HNObject* self, HNValue* result, HNActionStackFrame* f, Field field, bool utc)
{
    HNObjectDate* o = dateThis(self);
    if (o == nullptr)
        return;
    if (!o->valid) {
        setNumber(result, nan(), f);
        return;
    }
    DateInfo d = o->info;
    if (utc)
        localToUtc(o->info, &d, offsetOf(f));
    int32_t v = 0;
    switch (field) {
    case kYear:
        v = d.year;
        break;
    case kYear1900:
        v = static_cast<int32_t>(int64_t{d.year} - 1900);
        break;
    case kMonth:
        v = d.month;
        break;
    case kDay:
        v = d.day;
        break;
    case kWeekday:
        // Computed anew because setters do not update it. Only the local result is stored, as the
        // field belongs to the local date and the UTC day may be the one before or after.
        v = weekdayOf(d);
        if (!utc)
            o->info.weekday = v;
        break;
    case kHours:
        v = d.hours;
        break;
    case kMinutes:
        v = d.minutes;
        break;
    case kSeconds:
        v = d.seconds;
        break;
    case kMs:
        v = d.milliseconds;
        break;
    }
    HNValue_setInteger(result, v, f->machine);
}

// Getters take no arguments, so the whole count is handed back as unread.
#define DATE_GETTER(name, field, utc)                                                              \
    int32_t name(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)            \
    {                                                                                              \
        getField(self, result, f, field, utc);                                                     \
        return count;                                                                              \
    }
DATE_GETTER(getDate, kDay, false)
DATE_GETTER(getDay, kWeekday, false)
DATE_GETTER(getFullYear, kYear, false)
DATE_GETTER(getHours, kHours, false)
DATE_GETTER(getMilliseconds, kMs, false)
DATE_GETTER(getMinutes, kMinutes, false)
DATE_GETTER(getMonth, kMonth, false)
DATE_GETTER(getSeconds, kSeconds, false)
DATE_GETTER(getYear, kYear1900, false)
DATE_GETTER(getUTCDate, kDay, true)
DATE_GETTER(getUTCDay, kWeekday, true)
DATE_GETTER(getUTCFullYear, kYear, true)
DATE_GETTER(getUTCHours, kHours, true)
DATE_GETTER(getUTCMinutes, kMinutes, true)
DATE_GETTER(getUTCMonth, kMonth, true)
DATE_GETTER(getUTCYear, kYear1900, true)
#undef DATE_GETTER

int32_t getTime(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectDate* o = dateThis(self))
        setNumber(result, timeValue(o->info, o->valid != 0, offsetOf(f)), f);
    return count;
}

// The sign is turned round: a zone 540 minutes ahead of UTC answers -540.
int32_t getTimezoneOffset(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (HNObjectDate* o = dateThis(self)) {
        if (o->valid)
            HNValue_setInteger(result, -int32_t{offsetOf(f)}, f->machine);
        else
            setNumber(result, nan(), f);
    }
    return count;
}

// Common frame of the setters: run the steps on a copy, store the outcome, answer with the new
// time value and return the number of unread arguments.
int32_t setter(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f,
    SetterKind kind, bool utc)
{
    HNObjectDate* o = dateThis(self);
    if (o == nullptr)
        return count;
    // An invalid date stays invalid whatever is set, and its arguments are left unread.
    if (!o->valid) {
        setNumber(result, nan(), f);
        return count;
    }
    Reader r{f, count};
    const int16_t offset = offsetOf(f);
    if (!utc) {
        DateState s{o->info, true};
        runSetter(kind, &s, &r, false);
        o->info = s.info;
        o->valid = s.valid ? 1 : 0;
    } else {
        DateState s{{}, true};
        localToUtc(o->info, &s.info, offset);
        // runSetter normalises before the shift back, which matters because shift carries neither
        // seconds nor milliseconds and needs a month in range. On an invalid outcome the local
        // fields keep their old values and only the flag changes.
        runSetter(kind, &s, &r, true);
        if (s.valid) {
            utcToLocal(s.info, &o->info, offset);
            o->valid = 1;
            normalise(&o->info);
        } else {
            o->valid = 0;
        }
    }
    setNumber(result, timeValue(o->info, o->valid != 0, offset), f);
    return r.count;
}

#define DATE_SETTER(name, kind, utc)                                                               \
    int32_t name(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)            \
    {                                                                                              \
        return setter(self, count, result, f, kind, utc);                                          \
    }
DATE_SETTER(setMilliseconds, kSetMilliseconds, false)
DATE_SETTER(setSeconds, kSetSeconds, false)
DATE_SETTER(setMinutes, kSetMinutes, false)
DATE_SETTER(setHours, kSetHours, false)
DATE_SETTER(setDate, kSetDate, false)
DATE_SETTER(setMonth, kSetMonth, false)
DATE_SETTER(setFullYear, kSetFullYear, false)
DATE_SETTER(setYear, kSetYear, false)
DATE_SETTER(setUTCMinutes, kSetMinutes, true)
DATE_SETTER(setUTCHours, kSetHours, true)
DATE_SETTER(setUTCDate, kSetDate, true)
DATE_SETTER(setUTCMonth, kSetMonth, true)
DATE_SETTER(setUTCFullYear, kSetFullYear, true)
#undef DATE_SETTER

// Sets the date from a time value in seconds; false (and the date invalid) for none, NaN,
// an infinity or undefined.
bool setFromTime(HNObjectDate* o, Reader* r, int16_t offset)
{
    // Cleared first, so that each early return leaves the date invalid with its fields untouched.
    o->valid = 0;
    if (!r->any())
        return false;
    const NumberArg a = r->number();
    if (a.flags != 0)
        return false;
    const int64_t t = a.integer;
    DateInfo& d = o->info;
    d.milliseconds = 0;
    d.seconds = static_cast<int32_t>(t % 60);
    // From here on the time is local. Divisions truncate toward zero, so a time before 1970 yields
    // zero or negative fields. With offset 0, t = -1 gives second -1 on 1 January 1970, and the
    // normalise at the end turns that into 23:59:59 on 31 December 1969.
    const int64_t m = t / 60 + offset;
    d.minutes = static_cast<int32_t>(m % 60);
    // Hours left after whole days: 1500 minutes are 25 hours less 24, so 1.
    d.hours = static_cast<int32_t>(m / 60 - (m / 1440) * 24);
    dateFromDays(&d, 1970, m / 1440);
    o->valid = 1;
    normalise(&d);
    return true;
}

int32_t setTime(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectDate* o = dateThis(self);
    if (o == nullptr)
        return count;
    Reader r{f, count};
    (void)setFromTime(o, &r, offsetOf(f));
    setNumber(result, timeValue(o->info, o->valid != 0, offsetOf(f)), f);
    return r.count;
}

// With offset 540 the start of 1970 reads "Thu Jan 1 00:00:00 GMT+0900 1970". The weekday is taken
// from the fields, so callers refresh it first.
void dateText(const DateInfo& d, bool valid, int16_t offset, char* out, size_t size)
{
    if (!valid) {
        std::snprintf(out, size, "Invalid Date");
        return;
    }
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The sign is printed separately, so hours and minutes come from the absolute value: -330
    // prints as -0530.
    const int32_t a = offset < 0 ? -offset : offset;
    std::snprintf(out, size, "%s %s %d %02d:%02d:%02d GMT%c%02d%02d %d",
        d.weekday >= 0 && d.weekday < 7 ? days[d.weekday] : "",
        d.month >= 0 && d.month < 12 ? months[d.month] : "", d.day, d.hours, d.minutes, d.seconds,
        offset >= 0 ? '+' : '-', a / 60, a % 60, d.year);
}

int32_t toString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectDate* o = dateThis(self);
    if (o == nullptr)
        return count;
    o->info.weekday = weekdayOf(o->info);
    char text[96];
    dateText(o->info, o->valid != 0, offsetOf(f), text, sizeof text);
    HNValue_setCString(result, text, f->machine->heap);
    return count;
}

// ---- host-formatted texts

using LocaleDateFn = int32_t (*)(void* user, const HNDate* date, int32_t form, _vzString* out);
using LocaleTimeFn = int32_t (*)(void* user, const HNDate* date, _vzString* out);
using OlderLocaleDateFn = int32_t (*)(HNPlayer*, const HNDate* date, int32_t form, char** out);
using OlderLocaleTimeFn = int32_t (*)(HNPlayer*, const HNDate* date, char** out);

// Copies the local fields into the host's date record, whose months count from 1, and asks for the
// text. The form is -1 for the time, 0 for the short date and 1 for the long date. Without a text
// the result is not set.
void localeText(HNObject* self, HNValue* result, HNActionStackFrame* f, int32_t form)
{
    HNObjectDate* o = dateThis(self);
    if (o == nullptr)
        return;
    const DateInfo& d = o->info;
    HNDate date{};
    date.year = static_cast<uint16_t>(d.year);
    date.month = static_cast<uint8_t>(d.month + 1);
    date.day = static_cast<uint8_t>(d.day);
    date.weekDay = static_cast<uint8_t>(d.weekday);
    date.hour = static_cast<uint8_t>(d.hours);
    date.minute = static_cast<uint8_t>(d.minutes);
    date.second = static_cast<uint8_t>(d.seconds);
    date.millisecond = static_cast<uint16_t>(d.milliseconds);
    if (char* text = HNScript_localeText(f->machine->player, &date, form, nullptr)) {
        HNValue_setCString(result, text, f->machine->heap);
        // The text belongs to this function in either host variant, so it is released once the
        // result has been set from it.
        YLMemoryManager::free(text);
    }
}

int32_t getLocaleTime(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    localeText(self, result, f, -1);
    return count;
}
int32_t getLocaleShortDate(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    localeText(self, result, f, 0);
    return count;
}
int32_t getLocaleLongDate(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    localeText(self, result, f, 1);
    return count;
}

// ---- constructor and Date.UTC

void hostDate(HNPlayer* player, DateInfo* d)
{
    // Zeroed first, so fields the host does not fill are 0. The month is turned from 1-based to
    // 0-based.
    HNDate date{};
    hncb_GetDate(player, &date);
    *d = DateInfo{date.year, date.month - 1, date.day, date.weekDay, date.hour, date.minute,
        date.second, date.millisecond};
    normalise(d);
}

// Applies to every year below 100, negative ones included: 99 gives 1999 and -1 gives 1899. The
// constructor and Date.UTC share it.
int32_t adjustYear(int32_t y) { return y < 100 ? y + 1900 : y; }

// Three ways to build a date: no argument takes the host's date, one is a time value in seconds,
// and two or more are local fields from the year down.
int32_t dateConstructor(HNObject*, HNObject* self, int32_t count, HNValue* result,
    HNActionStackFrame* f, int32_t construct)
{
    HNPlayer* player = f->machine->player;
    HNObjectDate* o = dateThis(self);
    if (!construct || o == nullptr) {
        // Called as a function: the current date as text; the arguments are left alone.
        DateInfo d{};
        hostDate(player, &d);
        d.weekday = weekdayOf(d);
        char text[96];
        dateText(d, true, player->timezoneOffset, text, sizeof text);
        HNValue_setCString(result, text, f->machine->heap);
        return count;
    }
    Reader r{f, count};
    if (count == 0) {
        hostDate(player, &o->info);
        o->valid = 1;
        return 0;
    }
    if (count == 1) {
        // These fields remain when setFromTime rejects the argument; it clears the valid flag in
        // that case, so the flag set here holds only for a usable number.
        o->info = DateInfo{1970, 0, 1, 0, 0, 0, 0, 0};
        normalise(&o->info);
        o->valid = 1;
        (void)setFromTime(o, &r, player->timezoneOffset);
        return r.count;
    }
    DateInfo d{0, 0, 1, 0, 0, 0, 0, 0};
    NumberArg a = r.number();
    d.year = a.flags & (kArgNaN | kArgInfinite) ? 0
        : a.flags & kArgUndefined               ? 1900
                                                : adjustYear(a.integer);
    // NaN, infinity and undefined all count as January. A month outside 0 to 11 is left for
    // normalise to fold into the year.
    d.month = r.number().integer;
    bool valid = true;
    if (r.any()) {
        a = r.number();
        if (a.flags & kArgNaN)
            valid = false;
        else
            d.day = a.flags & kArgUndefined ? 0 : a.flags & kArgInfinite ? 1 : a.integer;
    }
    int32_t* times[] = {&d.hours, &d.minutes, &d.seconds};
    // Ends the reading without necessarily making the date invalid: an infinite hour, minute or
    // second leaves that field and all smaller ones at 0, while NaN also spoils the date.
    bool stop = !valid;
    for (int32_t* field : times) {
        if (stop || !r.any())
            break;
        a = r.number();
        if (a.flags & kArgNaN) {
            valid = false;
            stop = true;
        } else if (a.flags & kArgInfinite) {
            stop = true;
        } else {
            *field = a.integer;
        }
    }
    if (!stop && r.any()) {
        a = r.number();
        if (a.flags & kArgNaN)
            valid = false;
        else
            d.milliseconds = a.integer;
    }
    // The object is written only for a valid date; otherwise it keeps the state it was created
    // with.
    if (valid) {
        o->info = d;
        normalise(&o->info);
        o->valid = 1;
    }
    return r.count;
}

// Like the constructor with several arguments, but the fields are taken as UTC and the answer is a
// number, not an object. Fewer than two arguments, an undefined year or month, or a NaN from the
// day on return without setting a result.
int32_t dateUTC(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2)
        return count;
    Reader r{f, count};
    DateInfo d{0, 0, 1, 0, 0, 0, 0, 0};
    NumberArg a = r.number();
    if (a.flags & kArgUndefined)
        return r.count;
    d.year = a.flags != 0 ? 0 : adjustYear(a.integer);
    a = r.number();
    if (a.flags & kArgUndefined)
        return r.count;
    d.month = a.integer;
    bool more = r.any();
    if (more) {
        a = r.number();
        if (a.flags & kArgNaN)
            return r.count;
        d.day = a.flags != 0 ? 1 : a.integer;
        // An undefined day counts as 1 and ends the reading, so any time arguments after it stay
        // unread.
        more = (a.flags & kArgUndefined) == 0;
    }
    int32_t* times[] = {&d.hours, &d.minutes, &d.seconds, &d.milliseconds};
    for (int32_t* field : times) {
        if (!more || !r.any())
            break;
        a = r.number();
        if (a.flags & kArgNaN)
            return r.count;
        // An infinite or undefined time field ends the list and leaves itself and the smaller
        // fields at 0.
        if (a.flags != 0)
            break;
        *field = a.integer;
    }
    // Milliseconds do not appear in the result, yet they count through the carry: 1000 of them add
    // a second.
    normalise(&d);
    // The same day number as daysFrom with base 1970, with its constants gathered: 478 leap years
    // before 1970 plus 1 because days count from 1. For 1 January 1970 this is 0 + 478 + 0 + 1 -
    // 479 = 0. No offset is subtracted, as the fields are already UTC.
    const int64_t n = (int64_t{d.year} - 1970) * 365 + leapCount(leapYearOf(d))
        + kCommonRow[monthIndex(d.month)] + d.day - 479;
    YLFixed2 value;
    if (n < -kDayRange)
        value = YLFixed2_fromBits(kYLFixed2NegInf);
    else if (n > kDayRange)
        value = YLFixed2_fromBits(kYLFixed2PosInf);
    else
        value = YLFixed2_fromInt(
            static_cast<int32_t>(((n * 24 + d.hours) * 60 + d.minutes) * 60 + d.seconds));
    setNumber(result, value, f);
    return r.count;
}

} // namespace

void HNScript_registerDate(YLVirtualMachine2* vm, HNObject* global)
{
    // The UTC getters and setters for seconds and milliseconds use the local functions, which is
    // right because the offset is in whole minutes and cannot change those fields. valueOf is
    // getTime, so it gives seconds too.
    static const HNClassMethod methods[] = {{"getDate", getDate}, {"getDay", getDay},
        {"getFullYear", getFullYear}, {"getHours", getHours}, {"getMilliseconds", getMilliseconds},
        {"getMinutes", getMinutes}, {"getMonth", getMonth}, {"getSeconds", getSeconds},
        {"getTime", getTime}, {"getTimezoneOffset", getTimezoneOffset}, {"getUTCDate", getUTCDate},
        {"getUTCDay", getUTCDay}, {"getUTCFullYear", getUTCFullYear}, {"getUTCHours", getUTCHours},
        {"getUTCMilliseconds", getMilliseconds}, {"getUTCMinutes", getUTCMinutes},
        {"getUTCMonth", getUTCMonth}, {"getUTCSeconds", getSeconds}, {"getUTCYear", getUTCYear},
        {"getYear", getYear}, {"setDate", setDate}, {"setFullYear", setFullYear},
        {"setHours", setHours}, {"setMilliseconds", setMilliseconds}, {"setMinutes", setMinutes},
        {"setMonth", setMonth}, {"setSeconds", setSeconds}, {"setTime", setTime},
        {"setUTCDate", setUTCDate}, {"setUTCFullYear", setUTCFullYear},
        {"setUTCHours", setUTCHours}, {"setUTCMilliseconds", setMilliseconds},
        {"setUTCMinutes", setUTCMinutes}, {"setUTCMonth", setUTCMonth},
        {"setUTCSeconds", setSeconds}, {"setYear", setYear}, {"toString", toString},
        {"valueOf", getTime}, {"getLocaleLongDate", getLocaleLongDate},
        {"getLocaleShortDate", getLocaleShortDate}, {"getLocaleTime", getLocaleTime},
        {nullptr, nullptr}};
    static const HNClassMethod statics[] = {{"UTC", dateUTC}, {nullptr, nullptr}};
    HNObject* date
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, dateConstructor, &kDateOps, vm);
    if (date == nullptr)
        return;
    HNObject_addClassMembers(date, methods, nullptr, statics);
    // HNObjectDate_newValid takes its prototype from this slot, so registration has to come before
    // any date is made that way.
    HNScript_setPrototype(vm, kHNProtoDate, date->prototype);
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "Date")) {
        HNValue_setObject(&v->value, date);
        v->flags = 7;
    }
    // The reference from creation is dropped whether or not the global variable could be made.
    HNObject_unref(date);
}

bool HNObjectDate_is(const HNObject* object)
{
    return object != nullptr && object->ops == &kDateOps;
}

// Copies the eight fields in the order that HNObjectDate_newValid takes them. The valid flag is
// not reported, and the weekday is the one last stored.
bool HNObjectDate_fields(const HNObject* object, int32_t fields[8])
{
    if (object == nullptr || object->ops != &kDateOps)
        return false;
    const DateInfo& d = static_cast<const HNObjectDate*>(object)->info;
    const int32_t values[8]
        = {d.year, d.month, d.day, d.weekday, d.hours, d.minutes, d.seconds, d.milliseconds};
    std::memcpy(fields, values, sizeof values);
    return true;
}

// Out-of-range fields are accepted and carried by normalise, except the weekday, which is stored
// as given. Returns a new object, or null when none can be made.
HNObject* HNObjectDate_newValid(YLVirtualMachine2* vm, const int32_t fields[8])
{
    auto* o = static_cast<HNObjectDate*>(
        HNObject_newInstance(&kDateOps, vm->prototypes[kHNProtoDate], vm));
    if (o == nullptr)
        return nullptr;
    o->info = DateInfo{
        fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
    normalise(&o->info);
    o->valid = 1;
    return o;
}

// Returns a text the caller must release with YLMemoryManager::free, or null. asked may be null;
// otherwise it tells whether a host formatter was called, which separates a host with no formatter
// from one that gave no text.
char* HNScript_localeText(HNPlayer* player, const HNDate* date, int32_t form, bool* asked)
{
    if (asked != nullptr)
        *asked = false;
    // The host's formatters follow its date entry: the date text, then the time text.
    if (const vzHALSpare entry = player->host.time.spare[form < 0 ? 1 : 0]) {
        if (asked != nullptr)
            *asked = true;
        _vzString text{};
        // The table holds untyped entries, so the cast must match the role of the slot: the time
        // formatter takes no form argument, and passing one through the wrong type would be
        // undefined behaviour.
        const int32_t answer = form < 0
            ? reinterpret_cast<LocaleTimeFn>(entry)(player->userData, date, &text)
            : reinterpret_cast<LocaleDateFn>(entry)(player->userData, date, form, &text);
        return answer != 0 ? hncb_DescriptorToContent(player, &text) : nullptr;
    }
    // The older table's entries of the same roles: the date text, then the time text.
    const vzHALSpare older = player->fsCommand2Table[form < 0 ? 22 : 21];
    if (older == nullptr)
        return nullptr;
    if (asked != nullptr)
        *asked = true;
    char* reply = nullptr;
    // The text is the answer; the entry's own result adds nothing.
    if (form < 0)
        (void)reinterpret_cast<OlderLocaleTimeFn>(older)(player, date, &reply);
    else
        (void)reinterpret_cast<OlderLocaleDateFn>(older)(player, date, form, &reply);
    if (reply == nullptr)
        return nullptr;
    // The reply is host memory, so it is copied to the player's heap and handed back to the host.
    // That way both variants give the caller a text to free in the same manner.
    char* text = yl_strdup(reply, player->heap);
    hncb_MemFree(player, reply);
    return text;
}
