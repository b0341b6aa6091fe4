// Week-and-second spans: the engine's exact integer time arithmetic. An instant is a span from
// 0000-01-01 00:00:00 of the proleptic Gregorian calendar; the spans are kept normalised by
// 604800 seconds a week with the seconds taking the sign of the weeks.
#pragma once

#include <cstdint>

// Moves whole multiples of divisor from *remainder into *whole (division truncating toward
// zero). Sign mode, whole <= 0: a positive remainder with a negative whole becomes negative
// (whole + 1, remainder - divisor). Otherwise a negative remainder becomes non-negative
// (whole - 1, remainder + divisor). A whole part of 0 keeps the remainder's sign in sign mode.
void TpTimeNormalize(int32_t* whole, int32_t* remainder, int32_t divisor, bool signMode);

struct TpTimeSpan {
    static constexpr int32_t kSecondsPerWeek = 604800;
    static constexpr int32_t kSecondsPerDay = 86400;
    static constexpr int32_t kWeeksPer400Years = 20871;

    int32_t weeks = 0;
    int32_t seconds = 0;

    TpTimeSpan() = default;
    // Normalised (sign mode).
    TpTimeSpan(int32_t w, int32_t s);

    static TpTimeSpan Make(int32_t w, int32_t s) { return TpTimeSpan(w, s); }
    static TpTimeSpan FromSecondsOnly(int32_t s) { return TpTimeSpan(0, s); }
    static TpTimeSpan FromSeconds(int32_t s) { return TpTimeSpan(0, s); }

    void Clear()
    {
        weeks = 0;
        seconds = 0;
    }
    void Assign(const TpTimeSpan& other) { *this = other; }
    void Assign(int32_t w, int32_t s) { *this = TpTimeSpan(w, s); }
    [[nodiscard]] bool Equals(const TpTimeSpan& o) const
    {
        return weeks == o.weeks && seconds == o.seconds;
    }
    [[nodiscard]] bool NotEquals(const TpTimeSpan& o) const { return !Equals(o); }
    // Weeks first, then seconds.
    [[nodiscard]] bool Less(const TpTimeSpan& o) const;
    [[nodiscard]] bool LessOrEqual(const TpTimeSpan& o) const { return Less(o) || Equals(o); }
    static TpTimeSpan Sum(const TpTimeSpan& a, const TpTimeSpan& b);
    static TpTimeSpan Difference(const TpTimeSpan& a, const TpTimeSpan& b);
    void AddInPlace(const TpTimeSpan& o) { *this = Sum(*this, o); }
    void SubtractInPlace(const TpTimeSpan& o) { *this = Difference(*this, o); }
    TpTimeSpan Negate() const { return TpTimeSpan(-weeks, -seconds); }
    // The negated span when it is below zero.
    TpTimeSpan Abs() const;
    // Whole seconds as a 64-bit count (for logs and ms arithmetic).
    int64_t TotalSeconds() const { return static_cast<int64_t>(weeks) * kSecondsPerWeek + seconds; }

    // Span since the epoch of (year, day of year 1..366, hour, minute, second). Days beyond the
    // year's length run into the following years; negative hours run back.
    static TpTimeSpan FromCalendar(
        int32_t year, int32_t dayOfYear, int32_t hour, int32_t minute, int32_t second);
    // Calendar split of an instant; leap = 1 shows the instant as second 60 of the minute
    // before (midnight with the flag reads 23:59:60 of the day before).
    static void ToCalendar(const TpTimeSpan& span, int32_t leap, int32_t* year, int32_t* dayOfYear,
        int32_t* hour, int32_t* minute, int32_t* second);

    bool operator==(const TpTimeSpan& o) const { return Equals(o); }
    bool operator!=(const TpTimeSpan& o) const { return NotEquals(o); }
    bool operator<(const TpTimeSpan& o) const { return Less(o); }
    bool operator<=(const TpTimeSpan& o) const { return LessOrEqual(o); }
    TpTimeSpan operator+(const TpTimeSpan& o) const { return Sum(*this, o); }
    TpTimeSpan operator-(const TpTimeSpan& o) const { return Difference(*this, o); }
};

// True for years divisible by 400, or by 4 and not by 100 (year 0 is a leap year).
[[nodiscard]] bool TpIsLeapYear(int32_t year);
// Days before month 1..12 of a common or leap year (index 12 = length of the year).
[[nodiscard]] int32_t TpDaysBeforeMonth(bool leap, int32_t month);
