// Time stamps on the continuous week-second scale and their civil, GLONASS and GPS forms,
// with leap seconds taken off or put back through the stamp's leap-second model.
#include "TpTimeStamp.h"

namespace {

// Converts stamps between a continuous scale without leap second jumps and three outside forms:
// civil dates, GLONASS dates and GPS weeks. On the way out the leap-second model is removed before
// the date is split; on the way in it is applied after the date is joined. Civil and GLONASS forms
// share these steps and differ by three hours and the day count. GPS forms need only a shift of
// epoch and leave the model alone. A stamp without a model is converted with no leap-second
// correction.
constexpr int32_t kMoscowOffsetS = 10800;

// Month and day of month of a day of the year.
void SplitDayOfYear(int32_t year, int32_t dayOfYear, uint8_t* month, uint8_t* day)
{
    const bool leap = TpIsLeapYear(year);
    int32_t m = 1;
    // Stops at the last month that starts before the given day. Day 60 of a leap year stays in
    // February, as 60 days precede March, and gives the 29th; in a common year 59 precede it and
    // the result is 1 March.
    while (m < 12 && TpDaysBeforeMonth(leap, m + 1) < dayOfYear)
        ++m;
    *month = static_cast<uint8_t>(m);
    *day = static_cast<uint8_t>(dayOfYear - TpDaysBeforeMonth(leap, m));
}

} // namespace

// 6 January 1980, 00:00, counted from year 0: 103312 weeks and one day.
const TpTimeSpan TpTimeStamp::kGpsEpoch(103312, 86400);

// Turns civil time into continuous time. offset holds at all times, and changeSize is added once
// the change instant is reached.
void TpLeapSecModel::Apply(TpTimeSpan* t, bool isSecond60) const
{
    // Second 60 of the old day and second 0 of the new one normalise to the same span, so only the
    // flag tells them apart. With offset 17 and a change of 1 at T, second 60 becomes T + 17 and
    // midnight T + 18.
    if (changeInstant.Less(*t) || (changeInstant.Equals(*t) && !isSecond60)) {
        t->AddInPlace(TpTimeSpan::FromSecondsOnly(changeSize));
    }
    t->AddInPlace(offset);
}

// Undoes Apply() and reports whether the instant is the inserted second. The change instant is
// kept in civil time, so offset has to come off before any comparison.
void TpLeapSecModel::Remove(TpTimeSpan* t, bool* inLeapSecond) const
{
    bool inLeap = false;
    t->SubtractInPlace(offset);
    if (changeSize > 0 && t->Equals(changeInstant)) {
        inLeap = true;
    } else {
        // Assumes the change has happened and takes it back if the result falls before the change
        // instant. With offset 17 and size 1, T + 18 gives T, while T + 16 first gives T - 2 and
        // is restored to T - 1.
        t->SubtractInPlace(TpTimeSpan::FromSecondsOnly(changeSize));
        if (t->Less(changeInstant))
            t->AddInPlace(TpTimeSpan::FromSecondsOnly(changeSize));
    }
    if (inLeapSecond != nullptr)
        *inLeapSecond = inLeap;
}

TpCalendarTime TpTimeStamp::ToCalendar() const
{
    TpTimeSpan t = span;
    bool inLeap = false;
    if (model != nullptr)
        model->Remove(&t, &inLeap);
    int32_t year, doy, h, m, s;
    TpTimeSpan::ToCalendar(t, inLeap ? 1 : 0, &year, &doy, &h, &m, &s);
    TpCalendarTime cal;
    cal.year = year;
    SplitDayOfYear(year, doy, &cal.month, &cal.day);
    cal.hour = static_cast<uint8_t>(h);
    cal.minute = static_cast<uint8_t>(m);
    cal.second = static_cast<uint8_t>(s);
    return cal;
}

TpGlnsCalendarTime TpTimeStamp::ToGlnsCalendar() const
{
    TpTimeSpan t = span;
    bool inLeap = false;
    if (model != nullptr)
        model->Remove(&t, &inLeap);
    // Moscow time is added after the model is removed, because the change instant is not in Moscow
    // time. A leap second therefore shows as 02:59:60.
    t.AddInPlace(TpTimeSpan::FromSecondsOnly(kMoscowOffsetS));
    int32_t year, doy, h, m, s;
    TpTimeSpan::ToCalendar(t, inLeap ? 1 : 0, &year, &doy, &h, &m, &s);
    // The four-year period starts in a year divisible by 4. The remainder of a negative year is
    // negative in C++ and is shifted into 0 to 3.
    int32_t c = year % 4;
    if (c < 0)
        c += 4;
    TpGlnsCalendarTime g;
    g.periodYear = year - c;
    int32_t day = doy + 365 * c;
    // Day 10 of 2023 becomes 10 + 3 * 365 + 1 = 1106 of the period from 2020. The test matters for
    // periods such as 2100, whose first year has no leap day.
    if (c > 0 && TpIsLeapYear(g.periodYear))
        ++day;
    g.day = static_cast<uint16_t>(day);
    g.hour = static_cast<uint8_t>(h);
    g.minute = static_cast<uint8_t>(m);
    g.second = static_cast<uint8_t>(s);
    return g;
}

TpTimeStamp TpTimeStamp::FromCalendar(const TpCalendarTime& cal, const TpLeapSecModel* model)
{
    const int32_t doy = cal.day + TpDaysBeforeMonth(TpIsLeapYear(cal.year), cal.month);
    TpTimeSpan t = TpTimeSpan::FromCalendar(cal.year, doy, cal.hour, cal.minute, cal.second);
    // The flag has to come from the calendar field, since the joined span no longer shows a second
    // 60.
    if (model != nullptr)
        model->Apply(&t, cal.second == 60);
    return TpTimeStamp(t, model);
}

TpTimeStamp TpTimeStamp::FromGlnsCalendar(
    const TpGlnsCalendarTime& cal, const TpLeapSecModel* model)
{
    // The day of the period is passed as a day of its first year. Hour 1 becomes -2 and borrows
    // from the day before when the span is normalised.
    TpTimeSpan t
        = TpTimeSpan::FromCalendar(cal.periodYear, cal.day, cal.hour - 3, cal.minute, cal.second);
    if (model != nullptr)
        model->Apply(&t, cal.second == 60);
    return TpTimeStamp(t, model);
}

// reach-kept: an operation its Part lists; no part of this system calls it
void TpTimeStamp::SetGlnsCalendar(const TpGlnsCalendarTime& cal)
{
    *this = FromGlnsCalendar(cal, model);
}

// reach-kept: an operation its Part lists; no part of this system calls it
TpTimeSpan TpTimeStamp::DiffGlnsCalendar(const TpTimeStamp& stamp, const TpGlnsCalendarTime& cal)
{
    return stamp - FromGlnsCalendar(cal, stamp.model);
}

// Chooses among base and its neighbours one period p away. With p of one week and a reference five
// days after base, later wins at two days against five. No more than one period is tried, so base
// must already be roughly right.
TpTimeStamp TpTimeStamp::Nearest(
    const TpTimeStamp& reference, const TpTimeStamp& base, const TpTimeSpan& p)
{
    const TpTimeStamp later = base + p;
    const TpTimeStamp earlier = base - p;
    const TpTimeSpan dBase = (reference - base).Abs();
    const TpTimeSpan dLater = (reference - later).Abs();
    const TpTimeSpan dEarlier = (reference - earlier).Abs();
    // Base must be strictly nearer than both; halfway between two candidates, the shifted one is
    // returned.
    if (dBase.Less(dLater) && dBase.Less(dEarlier))
        return base;
    if (dLater.Less(dEarlier))
        return later;
    return earlier;
}

// reach-kept: an operation its Part lists; no part of this system calls it
TpTimeStamp TpTimeStamp::NearestFromGlnsCalendar(
    const TpTimeStamp& reference, const TpGlnsCalendarTime& cal, const TpTimeSpan& p)
{
    return Nearest(reference, FromGlnsCalendar(cal, reference.model), p);
}

// The week number counts on from the epoch without rolling over at 1024.
void TpTimeStamp::ToGps(int32_t* week, int32_t* seconds) const
{
    const TpTimeSpan gps = span - kGpsEpoch;
    *week = gps.weeks;
    *seconds = gps.seconds;
}

// Seconds beyond one week are accepted, as the span constructor carries them into the week.
TpTimeStamp TpTimeStamp::FromGps(int32_t week, int32_t seconds, const TpLeapSecModel* model)
{
    return TpTimeStamp(TpTimeSpan(week, seconds) + kGpsEpoch, model);
}
