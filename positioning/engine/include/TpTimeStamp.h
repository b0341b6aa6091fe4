// Time stamps: instants on the engine's continuous scale (week-second spans from year 0) with
// an optional leap-second model, and their conversions to civil calendar time, GLONASS
// calendar time (Moscow time, day of a four-year period) and GPS week and seconds.
#pragma once

#include <cstdint>

#include "TpCalendarTime.h"
#include "TpTimeSpan.h"

// GPS minus UTC as the engine knows it: the current offset, and an announced change of `size`
// seconds (positive = a second is inserted) at `changeInstant` (civil scale: the instant that
// follows the inserted second, i.e. 00:00:00 of the next day).
struct TpLeapSecModel {
    TpTimeSpan offset;
    TpTimeSpan changeInstant;
    int32_t changeSize = 0;

    // offset = span, no announced change.
    void Set(const TpTimeSpan& span)
    {
        offset = span;
        changeSize = 0;
    }
    void SetChange(const TpTimeSpan& instant, int32_t size)
    {
        changeInstant = instant;
        changeSize = size;
    }
    // Civil to continuous; isSecond60 marks an instant written as second 60.
    void Apply(TpTimeSpan* t, bool isSecond60) const;
    // Continuous to civil; *inLeapSecond (may be null) tells that t lies inside an inserted
    // second.
    void Remove(TpTimeSpan* t, bool* inLeapSecond) const;
};

struct TpTimeStamp {
    // The GPS epoch (1980-01-06 00:00:00) on this scale.
    static const TpTimeSpan kGpsEpoch;

    TpTimeSpan span;
    const TpLeapSecModel* model = nullptr;

    TpTimeStamp() = default;
    TpTimeStamp(int32_t weeks, int32_t seconds) : span(weeks, seconds) { }
    TpTimeStamp(const TpTimeSpan& s, const TpLeapSecModel* m) : span(s), model(m) { }

    void Assign(const TpTimeStamp& other) { *this = other; }
    bool operator<(const TpTimeStamp& o) const { return span.Less(o.span); }
    bool operator!=(const TpTimeStamp& o) const { return span.NotEquals(o.span); }
    bool operator<=(const TpTimeSpan& s) const { return span.LessOrEqual(s); }
    TpTimeStamp operator+(const TpTimeSpan& s) const { return TpTimeStamp(span + s, model); }
    TpTimeStamp operator-(const TpTimeSpan& s) const { return TpTimeStamp(span - s, model); }
    TpTimeSpan operator-(const TpTimeStamp& o) const { return span - o.span; }

    TpCalendarTime ToCalendar() const;
    TpGlnsCalendarTime ToGlnsCalendar() const;
    static TpTimeStamp FromCalendar(const TpCalendarTime& cal, const TpLeapSecModel* model);
    static TpTimeStamp FromGlnsCalendar(const TpGlnsCalendarTime& cal, const TpLeapSecModel* model);
    // This stamp becomes the instant of the GLONASS calendar time under its own model.
    void SetGlnsCalendar(const TpGlnsCalendarTime& cal);
    // stamp - the instant of cal under the stamp's model.
    static TpTimeSpan DiffGlnsCalendar(const TpTimeStamp& stamp, const TpGlnsCalendarTime& cal);
    // Of base, base + p and base - p, the one nearest to reference (ties: base + p over base - p,
    // either over base).
    static TpTimeStamp Nearest(
        const TpTimeStamp& reference, const TpTimeStamp& base, const TpTimeSpan& p);
    static TpTimeStamp NearestFromGlnsCalendar(
        const TpTimeStamp& reference, const TpGlnsCalendarTime& cal, const TpTimeSpan& p);
    // Weeks and seconds since the GPS epoch (seconds normalised, sign of the weeks).
    void ToGps(int32_t* week, int32_t* seconds) const;
    static TpTimeStamp FromGps(
        int32_t week, int32_t seconds, const TpLeapSecModel* model = nullptr);
};
