// GPS time manager: the tie between the chip millisecond count and GPS/GLONASS time, the time
// inputs (assistance, navigation subframes, GLONASS, fixes), the consistency checks that count
// strikes towards a time reset, and the time state record. Leap seconds, the GLONASS blackout
// and sleep recovery are in TpPeTimeManagerLeap.cpp.
#include "TpPeTimeManager.h"

#include <ctime>

#include <cmath>
#include <cstdlib>

#include "TpLog.h"
#include "TpUtlSlogCodec.h"

namespace {

constexpr int kLevel = 167;      // diagnostics of the time manager
constexpr int kLevelIni = 71;    // reference updates
constexpr int kLevelState = 135; // state written / precision set
constexpr int kLevelSf = 119;    // subframe and LMS traces
constexpr int kLevelErr = 3;     // ignored time errors

constexpr int64_t kWeekMs = 604800000;
constexpr int64_t kHalfWeekMs = 302400000;
constexpr int64_t kDayMs = 86400000;
// Days in a GLONASS four-year period: 4 * 365 + 1.
constexpr int64_t kPeriodDays = 1461;

unsigned long UL(uint64_t v) { return static_cast<unsigned long>(v); }

// Floor division and the matching non-negative remainder.
int64_t FloorDiv(int64_t a, int64_t b)
{
    // C++ division truncates towards zero, so a negative inexact quotient needs one step down.
    // FloorDiv(-1, kWeekMs) is -1 and FloorMod gives 604799999, the last millisecond of the week
    // before.
    int64_t q = a / b;
    if ((a % b) != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Folds a time-of-week difference into (-half week, half week], moving whole weeks to *weeks.
void FoldTow(int64_t* ms, int64_t* weeks)
{
    // For example 604000000 ms becomes -800000 ms with one week added. The total of the two values
    // is unchanged.
    while (*ms > kHalfWeekMs) {
        *ms -= kWeekMs;
        *weeks += 1;
    }
    while (*ms <= -kHalfWeekMs) {
        *ms += kWeekMs;
        *weeks -= 1;
    }
}

// Masks a week difference with modulus - 1 and folds it into (-modulus/2, modulus/2].
int64_t FoldWeeks(int64_t weeks, uint32_t modulus)
{
    // Modulus 0 marks a full week number, which needs no folding. Other moduli must be powers of
    // two for the mask to work: with 1024, a difference of 1023 becomes -1 and 512 stays 512.
    if (modulus == 0)
        return weeks;
    int64_t w = weeks & static_cast<int64_t>(modulus - 1);
    if (w > static_cast<int64_t>(modulus / 2))
        w -= modulus;
    return w;
}

} // namespace

TpPeTimeManager::TpPeTimeManager(TpPeTimeLinks* links, uint32_t featureWord)
    : m_links(links != nullptr ? links : &m_noLinks), m_featureWord(featureWord)
{
    m_state = TpPeTimeState();
    m_saved = m_state;
    Reset();
    // The host clock is a floor only: a clock that lost its time reads 1970 and raises nothing.
    const time_t host = time(nullptr);
    // Unix time of the GPS epoch, 6 January 1980. Leap seconds are left out, which can shift the
    // week only within seconds of its boundary and does not matter for a floor.
    constexpr int64_t kGpsEpochUnixS = 315964800;
    if (host > kGpsEpochUnixS)
        RaiseEraFloorWeek(static_cast<uint32_t>((host - kGpsEpochUnixS) / 604800));
}

// Turns a 10-bit week into the one full week with the same low bits inside a 1024-week window. A
// known week of 0xFFFF means none is known.
uint32_t TpPeTimeManager::WidenWeek(uint32_t week10, uint32_t floorWeek, uint32_t knownWeek)
{
    week10 &= 1023u;
    if (knownWeek != 0xFFFFu) {
        // Nearest to the known week: within 512 weeks either way.
        const uint32_t base = knownWeek >= 512u ? knownWeek - 512u : 0u;
        // The unsigned subtraction may wrap, and the mask makes it right again. With known week
        // 2300 the base is 1788, and the broadcast week 252 gives 1788 + 512 = 2300.
        return base + ((week10 - base) & 1023u);
    }
    // The window starts a little below the floor, so a week just before it is not pushed 1024
    // weeks ahead.
    const uint32_t base = floorWeek >= kEraSlackWeeks ? floorWeek - kEraSlackWeeks : 0u;
    return base + ((week10 - base) & 1023u);
}

void TpPeTimeManager::RaiseEraFloorWeek(uint32_t week)
{
    // The floor only rises, and 0xFFFF is kept out because it stands for an unknown week.
    if (week > m_eraFloorWeek && week < 0xFFFFu)
        m_eraFloorWeek = week;
}

void TpPeTimeManager::RememberFullWeek(uint32_t week, uint32_t lms)
{
    // A week below 1024 could be a truncated one and proves no era, so it is not remembered.
    if (week < 1024u || week >= 0xFFFFu)
        return;
    m_knownFullWeek = week;
    m_knownFullWeekLms = lms;
}

// Looks for a week to anchor the 10-bit value, best first: the current time, then the last full
// week remembered, then the host clock's floor. The remembered week is not cleared by Reset, so
// the era survives a time reset.
uint32_t TpPeTimeManager::WidenWeekNow(uint32_t week10) const
{
    uint32_t known = 0xFFFFu;
    if (m_state.uncertaintyUs != kUnknown && m_currentLms != kUnknown) {
        TpGpsTime now;
        LmsToGpsTime(m_currentLms, &now, false);
        known = now.week;
    } else if (m_knownFullWeek != 0xFFFFu) {
        // A full week known before the time was lost: the weeks since then, by the chip's count.
        const uint32_t elapsedMs
            = m_currentLms != kUnknown ? m_currentLms - m_knownFullWeekLms : 0u;
        // A difference in the upper half of the 32-bit range is read as a chip time before the
        // remembered one and adds no weeks.
        known = m_knownFullWeek + (elapsedMs < 0x80000000u ? elapsedMs / kMsPerWeek : 0u);
    }
    // The host clock's era only when no full week is known.
    return WidenWeek(week10, m_eraFloorWeek, known);
}

// ---------------------------------------------------------------------------------------------
// Conversions

// Signed distance from the reference LMS to lms: backwards when lms is below the reference, or
// (when allowed) when lms lies within an hour below the 32-bit wrap and the reference after it.
static int64_t LmsDelta(uint32_t lms, uint32_t ref, bool allowBefore)
{
    // The bound is 2^32 minus 3600000, an hour below the wrap. With lms 4294967000 and reference
    // 1000 the signed difference is -1296 ms, where the plain comparison would give more than 49
    // days forwards.
    if (allowBefore && lms > 4291367296u)
        return static_cast<int32_t>(lms - ref);
    if (lms < ref)
        return -static_cast<int64_t>(ref - lms);
    return static_cast<int64_t>(lms - ref);
}

// Adds the signed LMS distance to the reference as one millisecond total and splits it again by
// floor division, so times before the reference land in the right week. The GPS reference is
// preferred, the GLONASS one is the fallback. The uncertainty is that of the reference and does
// not grow with distance.
uint32_t TpPeTimeManager::LmsToGpsTime(uint32_t lms, TpGpsTime* out, bool allowBefore) const
{
    out->us = 0;
    out->ns = 0;
    out->uncertaintyUs = m_state.uncertaintyUs;
    // With no time known the output is filled with values that are no GPS time. Callers must look
    // at the returned kUnknown before they use it.
    if (m_state.uncertaintyUs == kUnknown) {
        out->week = 1421;
        out->towMs = lms + 14000u;
        return kUnknown;
    }
    if (m_state.gpsSet) {
        const int64_t total = static_cast<int64_t>(m_state.gpsWeek) * kWeekMs + m_state.gpsTowMs
            + LmsDelta(lms, m_state.refLms, allowBefore);
        out->week = static_cast<uint16_t>(FloorDiv(total, kWeekMs));
        out->towMs = static_cast<uint32_t>(FloorMod(total, kWeekMs));
        return m_state.uncertaintyUs;
    }
    if (m_state.glnsSet) {
        TpGlnsTime g;
        const uint32_t unc = LmsToGlnsTime(lms, &g, allowBefore);
        // Period numbers count from 1 at 1996, so period 8 begins with 2024 (4 * 8 + 1992).
        // DeriveGlnsTime and InitializeWithGlnsTime use the inverse of this formula.
        GlnsToGpsTime(4u * g.period + 1992u, g.day, g.msOfDay, &out->week, &out->towMs);
        out->uncertaintyUs = unc;
        return unc;
    }
    return m_state.uncertaintyUs;
}

uint32_t TpPeTimeManager::LmsToGlnsTime(uint32_t lms, TpGlnsTime* out, bool allowBefore) const
{
    out->us = 0;
    out->ns = 0;
    out->uncertaintyUs = m_state.uncertaintyUs;
    // Without a GLONASS reference the period and day are set to 0xFFFF and kUnknown is returned,
    // even if GPS time is known.
    if (!m_state.glnsSet) {
        out->period = 0xFFFF;
        out->day = 0xFFFF;
        out->msOfDay = 0;
        return kUnknown;
    }
    // The day counts from 1, so it is lowered for the arithmetic and raised again below. One day
    // after day 1461 comes out as day 1 of the next period.
    const int64_t total = (static_cast<int64_t>(m_state.glnsPeriod) * kPeriodDays
                              + (static_cast<int64_t>(m_state.glnsDay) - 1))
            * kDayMs
        + m_state.glnsTodMs + LmsDelta(lms, m_state.refLms, allowBefore);
    const int64_t days = FloorDiv(total, kDayMs);
    out->msOfDay = static_cast<uint32_t>(FloorMod(total, kDayMs));
    out->period = static_cast<uint16_t>(FloorDiv(days, kPeriodDays));
    out->day = static_cast<uint16_t>(FloorMod(days, kPeriodDays) + 1);
    return m_state.uncertaintyUs;
}

// The inverse of LmsToGpsTime: finds the LMS of a GPS time whose week may be truncated to
// weekModulus. Without a GPS reference *lms is left untouched.
uint32_t TpPeTimeManager::GpsTimeToLms(uint32_t* lms, const TpGpsTimeMod& time) const
{
    if (m_state.uncertaintyUs == kUnknown || !m_state.gpsSet)
        return m_state.uncertaintyUs;
    const bool after = m_currentLms != kUnknown && m_currentLms > m_state.refLms;
    const uint32_t elapsed = after ? m_currentLms - m_state.refLms : 0;
    // The reference is first carried forward to the current chip time. With a reference of
    // 604799000 ms and 2000 ms elapsed, ct passes the week end and leaves 1000 ms in the next
    // week; a given time of 4000 ms in that week is then 3000 ms ahead with no week difference.
    const int64_t e = elapsed / kWeekMs;
    const int64_t c = elapsed % kWeekMs;
    const int64_t ct = c + m_state.gpsTowMs;
    int64_t h = static_cast<int64_t>(time.towMs) - ct % kWeekMs;
    int64_t o = static_cast<int64_t>(time.week) - m_state.gpsWeek - e - ct / kWeekMs;
    FoldTow(&h, &o);
    o = FoldWeeks(o, time.weekModulus);
    // Counted from the point the elapsed time was taken at: with a chip time not past the
    // reference that is the reference itself, so the answer never depends on the chip clock.
    const uint32_t base = after ? m_currentLms : m_state.refLms;
    *lms = static_cast<uint32_t>(static_cast<int64_t>(base) + h + o * kWeekMs);
    return m_state.uncertaintyUs;
}

void TpPeTimeManager::SecondsFromGpsTime(
    int32_t* seconds, uint32_t lms, const TpGpsTimeMod& time, int32_t* remainderMs) const
{
    TpGpsTime now;
    LmsToGpsTime(lms, &now, false);
    // The result is positive when lms is later than the given time.
    int64_t dt = static_cast<int64_t>(now.towMs) - time.towMs;
    int64_t dw = static_cast<int64_t>(now.week) - time.week;
    FoldTow(&dt, &dw);
    dw = FoldWeeks(dw, time.weekModulus);
    // Rounds to the nearest second, halves away from zero, so the remainder stays within 500 ms
    // either way: 1499 ms gives 1 s and 499 ms, 1500 ms gives 2 s and -500 ms.
    const int64_t s = dt >= 0 ? (dt + 500) / 1000 : (dt - 500) / 1000;
    *seconds = static_cast<int32_t>(s + dw * 604800);
    if (remainderMs != nullptr)
        *remainderMs = static_cast<int32_t>(dt - 1000 * s);
}

uint32_t TpPeTimeManager::LmsToPreciseGpsTime(
    double lms, TpGpsTime* out, double* fineOffsetMs, double* totalUncS) const
{
    return LmsToCorrectedGps(lms, out, fineOffsetMs, totalUncS);
}

// Starts from the whole-millisecond conversion and refines it with the offset stored by
// UpdateFromFix, the fraction of lms and the oscillator drift since that fix. The return value is
// the uncertainty of whichever result was given.
uint32_t TpPeTimeManager::LmsToCorrectedGps(
    double lms, TpGpsTime* out, double* fineOffsetMs, double* totalUncS) const
{
    if (fineOffsetMs != nullptr)
        *fineOffsetMs = m_fineOffsetMs;
    const uint32_t whole = static_cast<uint32_t>(lms);
    if (m_state.gpsSet) {
        const uint32_t unc = LmsToGpsTime(whole, out, false);
        if (totalUncS != nullptr)
            *totalUncS = unc * 0.000001;
        // The fix offset is used only when the coarse time is known to better than 1000 s and the
        // offset is both under half a second and finer than the coarse time. Written as negations,
        // the tests also turn away a NaN. Otherwise the coarse time stands.
        if (unc >= 1000000000u || !(m_fineUncUs < 500000.0) || !(m_fineUncUs < unc))
            return unc;
        double osc = 0.0, oscUnc = 0.0;
        m_links->GetOscOff(&osc, &oscUnc);
        // The signed 32-bit difference keeps the elapsed time right across a wrap of the chip
        // count and for times before the fix.
        const double elapsed = static_cast<int32_t>(whole - m_fineLms) + (lms - whole);
        // The stored offset is how far the converted time runs ahead, so it is subtracted, as is
        // the drift: 10000 ms at an oscillator offset of 1e-6 takes off 0.01 ms.
        double t = out->towMs + out->us / 1000.0 + out->ns / 1000000.0 - m_fineOffsetMs
            + (lms - whole) - elapsed * osc;
        int32_t week = out->week;
        while (t >= kWeekMs) {
            t -= kWeekMs;
            ++week;
        }
        while (t < 0) {
            t += kWeekMs;
            --week;
        }
        const double ms = std::floor(t);
        const double fracUs = (t - ms) * 1000.0;
        const double us = std::floor(fracUs);
        out->week = static_cast<uint16_t>(week);
        out->towMs = static_cast<uint32_t>(ms);
        out->us = static_cast<uint16_t>(us);
        out->ns = static_cast<uint16_t>(std::floor((fracUs - us) * 1000.0));
        const double span = std::fabs(elapsed);
        // The uncertainty grows with the distance from the fix in either direction. Even with
        // oscUnc 0 the constant part adds 0.3 microseconds over 60000 ms.
        const double totalUs = m_fineUncUs + span * 1000.0 * (oscUnc + 0.000000005);
        const double totalS = m_fineUncUs * 0.000001 + span * 0.001 * (oscUnc + 0.000000005);
        if (totalUncS != nullptr)
            *totalUncS = totalS;
        TP_LOG(kLevel, "LmsToCorrectedGps LMS %lu %.9f (s) %.9f (muSec) %.9f (muSec)\n", UL(whole),
            totalS, m_fineUncUs, totalUs);
        // Capped one below kUnknown, so that a very large uncertainty is not taken for an unknown
        // time.
        out->uncertaintyUs
            = totalUs >= 4294967295.0 ? kUnknown - 1 : static_cast<uint32_t>(totalUs);
        return out->uncertaintyUs;
    }
    if (m_state.glnsSet) {
        TpGlnsTime g;
        // With only a GLONASS reference the correction is made on the time of day first. The
        // calendar conversion then carries whole milliseconds, and the finer digits are copied
        // across.
        const uint32_t unc = LmsToCorrectedGlns(lms, &g, fineOffsetMs, totalUncS);
        GlnsToGpsTime(4u * g.period + 1992u, g.day, g.msOfDay, &out->week, &out->towMs);
        out->us = g.us;
        out->ns = g.ns;
        out->uncertaintyUs = unc;
        return unc;
    }
    out->us = 0;
    out->ns = 0;
    out->uncertaintyUs = kUnknown;
    return kUnknown;
}

// The GLONASS twin of LmsToCorrectedGps, with the same conditions for using the fix offset. It
// corrects the time of day and carries whole days into the day and period.
uint32_t TpPeTimeManager::LmsToCorrectedGlns(
    double lms, TpGlnsTime* out, double* fineOffsetMs, double* totalUncS) const
{
    if (fineOffsetMs != nullptr)
        *fineOffsetMs = m_fineOffsetMs;
    const uint32_t whole = static_cast<uint32_t>(lms);
    const uint32_t unc = LmsToGlnsTime(whole, out, false);
    if (totalUncS != nullptr)
        *totalUncS = unc * 0.000001;
    if (!m_state.glnsSet)
        return kUnknown;
    if (unc >= 1000000000u || !(m_fineUncUs < 500000.0) || !(m_fineUncUs < unc))
        return unc;
    double osc = 0.0, oscUnc = 0.0;
    m_links->GetOscOff(&osc, &oscUnc);
    const double elapsed = static_cast<int32_t>(whole - m_fineLms) + (lms - whole);
    double t = out->msOfDay - m_fineOffsetMs + (lms - whole) - elapsed * osc;
    int32_t day = out->day;
    int32_t period = out->period;
    while (t >= kDayMs) {
        t -= kDayMs;
        // Days run from 1 to 1461: going past the last opens the next period at day 1, and going
        // below 1 falls back to day 1461 of the period before.
        if (++day > kPeriodDays) {
            day = 1;
            ++period;
        }
    }
    while (t < 0) {
        t += kDayMs;
        if (--day < 1) {
            day = kPeriodDays;
            --period;
        }
    }
    const double ms = std::floor(t);
    const double fracUs = (t - ms) * 1000.0;
    const double us = std::floor(fracUs);
    out->period = static_cast<uint16_t>(period);
    out->day = static_cast<uint16_t>(day);
    out->msOfDay = static_cast<uint32_t>(ms);
    out->us = static_cast<uint16_t>(us);
    out->ns = static_cast<uint16_t>(std::floor((fracUs - us) * 1000.0));
    const double span = std::fabs(elapsed);
    const double totalUs = m_fineUncUs + span * 1000.0 * (oscUnc + 0.000000005);
    if (totalUncS != nullptr) {
        *totalUncS = m_fineUncUs * 0.000001 + span * 0.001 * (oscUnc + 0.000000005);
    }
    out->uncertaintyUs = totalUs >= 4294967295.0 ? kUnknown - 1 : static_cast<uint32_t>(totalUs);
    return out->uncertaintyUs;
}

void TpPeTimeManager::GlnsToGpsTime(
    uint32_t year, uint32_t day, uint32_t msOfDay, uint16_t* week, uint32_t* towMs) const
{
    // The calendar type holds whole seconds, so the milliseconds are set aside here and added back
    // after the leap second table has been applied.
    const TpGlnsCalendarTime cal(
        static_cast<int32_t>(year), static_cast<uint16_t>(day), msOfDay / 1000u);
    const TpTimeStamp stamp = TpTimeStamp::FromGlnsCalendar(cal, &m_leap);
    int32_t w = 0, s = 0;
    stamp.ToGps(&w, &s);
    uint32_t tow = static_cast<uint32_t>(s) * 1000u + msOfDay % 1000u;
    if (tow >= kMsPerWeek) {
        tow -= kMsPerWeek;
        ++w;
    }
    *week = static_cast<uint16_t>(w);
    *towMs = tow;
}

double TpPeTimeManager::GpsToGlnsTimeOfDay(double gpsMs) const
{
    // GLONASS time of day is UTC plus three hours. With utcOffsetMs 18000 and no correction, GPS
    // midnight gives 10782000 ms, or 02:59:42. The three hours outweigh an offset of some seconds,
    // so only the upper end is folded.
    double tod = gpsMs - std::floor(gpsMs / kDayMs) * kDayMs + 10800000.0 - m_state.utcOffsetMs
        - 1000.0 * m_state.glnsCorrection;
    if (tod >= kDayMs)
        tod -= kDayMs;
    return tod;
}

// reach-kept: an operation its Part lists; no part of this system calls it
TpTimeStamp TpPeTimeManager::GlnsTimeAtLms(
    uint32_t lms, uint32_t* msRemainder, uint32_t* uncertaintyUs) const
{
    TpGlnsTime g;
    const uint32_t unc = LmsToGlnsTime(lms, &g, false);
    if (uncertaintyUs != nullptr)
        *uncertaintyUs = unc;
    if (msRemainder != nullptr)
        *msRemainder = g.msOfDay % 1000u;
    // The stamp holds whole seconds and the rest goes to *msRemainder. Without a GLONASS reference
    // the stamp is built from the 0xFFFF markers, so an uncertainty of kUnknown means it must not
    // be used.
    const TpGlnsCalendarTime cal(
        static_cast<int32_t>(4u * g.period + 1992u), g.day, g.msOfDay / 1000u);
    return TpTimeStamp::FromGlnsCalendar(cal, &m_leap);
}

void TpPeTimeManager::LmsToGpsTimeRec(uint32_t lms, TpUtcCalendarRec* out) const
{
    TpGpsTime g;
    LmsToGpsTime(lms, &g, false);
    TpGpsTimeToUtcCalendar(g, out);
}

// reach-kept: an operation its Part lists; no part of this system calls it
void TpPeTimeManager::ShiftGpsTime(int32_t seconds, TpGpsTimeMod* time)
{
    // Positive seconds move the time back. 10 s taken from a time of week of 5000 ms gives
    // 604795000 ms in the week before, and with modulus 1024 week 0 then becomes 1023.
    int64_t tow = static_cast<int64_t>(time->towMs) - static_cast<int64_t>(seconds) * 1000;
    const int64_t weeks = FloorDiv(tow, kWeekMs);
    tow -= weeks * kWeekMs;
    int64_t week = static_cast<int64_t>(time->week) + weeks;
    if (time->weekModulus != 0)
        week = FloorMod(week, time->weekModulus);
    time->towMs = static_cast<uint32_t>(tow);
    time->week = static_cast<uint32_t>(week);
}

// Gives a typical signal travel time by satellite number range. A number outside the ranges gives
// 0 ms with an uncertainty of 1000 ms.
double TpPeTimeManager::TransitTimeMs(uint16_t svId, double* uncertaintyMs) const
{
    double ms = 0.0, unc = 1000.0;
    if (svId >= 1 && svId <= 32) {
        ms = 77.0;
        unc = 12.0;
    } else if (svId >= 52 && svId <= 65) {
        ms = 73.0;
        unc = 12.0;
    } else if (svId >= 33 && svId <= 51) {
        ms = 125.0;
        unc = 12.0;
    } else if (svId >= 66 && svId <= 70) {
        ms = 129.0;
        unc = 21.0;
    }
    double seconds = 0.0;
    // The aiding value has the opposite sign and replaces the typical time, rounded to a whole
    // millisecond: -0.0772 s gives 77. The uncertainty remains that of the number range.
    if (m_links->GetAidTravelTime(svId, &seconds)) {
        ms = static_cast<double>(static_cast<int64_t>(-seconds * 1000.0 + 0.5));
    }
    if (uncertaintyMs != nullptr)
        *uncertaintyMs = unc;
    return ms;
}

TpTimeStamp TpPeTimeManager::GpsStampAtLms(uint32_t lms) const
{
    TpGpsTime g;
    LmsToGpsTime(lms, &g, false);
    return TpTimeStamp::FromGps(g.week, static_cast<int32_t>(g.towMs / 1000u), &m_leap);
}

// ---------------------------------------------------------------------------------------------
// Updates and the time state record

void TpPeTimeManager::BeginUpdate()
{
    // Updates nest: only the outermost one takes the snapshot that EndUpdate compares with. Each
    // BeginUpdate therefore needs its EndUpdate on every return path, or no later change would be
    // recorded.
    if (m_updateDepth++ == 0)
        m_saved = m_state;
}

void TpPeTimeManager::EndUpdate()
{
    // A record is written once per outermost update, and only if the state differs from the
    // snapshot. Passing through intermediate states inside a nested call leaves no record.
    if (m_updateDepth > 0 && --m_updateDepth == 0 && !(m_state == m_saved)
        && TpUtlSlogCodec::IsWanted(nullptr)) {
        TpUtlSlogCodec record;
        record.StartRecord(TpPeTimeState::kRecordType, TpPeTimeState::kVersion);
        m_state.Encode(record);
        record.WriteRecord(nullptr);
    }
}

void TpPeTimeManager::WriteNvTime(TpUtlSlogOutput* output) const
{
    // Unlike EndUpdate this writes the current state whether or not it has changed, to the output
    // given.
    TpUtlSlogCodec record;
    record.StartRecord(TpPeTimeState::kRecordType, TpPeTimeState::kVersion);
    m_state.Encode(record);
    record.WriteRecord(output);
    TP_LOG(kLevelState, "Write NVRAM Time([%u %lu],%lu) (%lu, %u) (%s,%s)\n", m_state.gpsWeek,
        UL(m_state.gpsTowMs), UL(m_state.uncertaintyUs), UL(m_state.rtcLow), m_state.rtcHigh,
        m_state.gpsSet ? "T" : "F", m_state.glnsSet ? "T" : "F");
}

void TpPeTimeManager::Notify(bool notUsable)
{
    // The RTC count sent must be the count at refLms, so AdvanceRtc has to follow a change of the
    // reference before this is called.
    m_links->NotifyMeTime(m_state.refLms, m_state.rtcLow, m_state.rtcHigh, m_unitId, notUsable);
}

// Forgets the time, its sources and the strikes, but not all that was learned: the remembered full
// week, the era floor and the current chip time stay, and so does a GLONASS correction that was
// given explicitly.
void TpPeTimeManager::Reset()
{
    BeginUpdate();
    m_unitId = 0;
    m_state.uncertaintyUs = kUnknown;
    m_state.gpsWeek = 0xFFFF;
    m_state.glnsPeriod = 0xFFFF;
    m_state.glnsDay = 0xFFFF;
    m_state.gpsSet = 0;
    m_state.glnsSet = 0;
    m_state.utcOffsetSet = 0;
    if (!m_state.correctionSet)
        m_state.glnsCorrection = 0.0;
    m_utcSource = kUtcSrcNone;
    m_sf1Word3 = kUnknown;
    m_sf1Lms = 0;
    m_sf1Sv = 0;
    m_sf1Checked = false;
    m_fineOffsetMs = 0.0;
    // Far above the half-second bound in the corrected conversions, so the cleared offset is not
    // applied until a fix supplies a new one.
    m_fineUncUs = 60000000000.0;
    m_rtcValid = false;
    m_sources.ClearAll();
    m_rtcErrorMs = 0;
    m_strikes = 0;
    // A reset answers the need-reset request; left set, the request state machine would restart
    // the time again on every cycle.
    m_needReset = false;
    m_sleep = SleepSnapshot();
    m_fixSeen = false;
    m_blackoutStartLms = kUnknown;
    m_blackoutEndLms = kUnknown;
    m_inBlackout = false;
    m_nextReevalLms = kUnknown;
    m_towConfirm = TowConfirmation();
    TP_LOG(kLevel, "<TpPeTimeManager><Reset>\n");
    EndUpdate();
}

// reach-kept: a reset the chip hears of; the need-reset path rebuilds the engine instead
void TpPeTimeManager::ResetAndNotify()
{
    Reset();
    Notify(true);
}

// Moves the RTC count, kept as two 32-bit words, by the chip milliseconds since it was last moved.
// It does nothing but note the LMS while no starting count is available.
void TpPeTimeManager::AdvanceRtc(uint32_t lms)
{
    // A time first set in this run, with nothing recovered, has no RTC count of its own yet: it
    // counts on from the chip's start-up count, so that the state it leaves holds the count of
    // its reference LMS (the next start measures its sleep by it).
    if (m_lastRtcLms == kUnknown && m_rtcValid) {
        m_state.rtcLow = m_meStartRtcLow;
        m_state.rtcHigh = m_meStartRtcHigh;
        m_lastRtcLms = m_meStartLms;
    }
    if (m_lastRtcLms != kUnknown) {
        // The signed difference allows a step back as well as forwards. An addition that makes the
        // low word smaller has carried: 0xFFFFFF00 plus 512 gives 0x100 and raises the high word.
        // A step back that makes it larger borrows in the same way.
        const int32_t elapsed = static_cast<int32_t>(lms - m_lastRtcLms);
        const uint32_t low = m_state.rtcLow + static_cast<uint32_t>(elapsed);
        if (elapsed >= 0 && low < m_state.rtcLow)
            ++m_state.rtcHigh;
        if (elapsed < 0 && low > m_state.rtcLow)
            --m_state.rtcHigh;
        m_state.rtcLow = low;
    }
    m_lastRtcLms = lms;
}

// Ties a GPS time to a chip time and brings all that depends on it into line: UTC offset, GLONASS
// reference, blackout and RTC count. It does not set the uncertainty, which callers set
// beforehand.
void TpPeTimeManager::UpdateIniInfo(uint32_t lms, uint32_t towMs, uint16_t week)
{
    m_state.refLms = lms;
    m_state.gpsTowMs = towMs;
    m_state.gpsWeek = week;
    m_state.gpsSet = 1;
    // The offset from the UTC model has first claim, and the provisional one is applied only if
    // the model gave none. GLONASS time can be derived only after one of them is set.
    if (!m_state.utcOffsetSet)
        UpdateLeapSecFromUtcModel();
    if (!m_state.utcOffsetSet)
        ApplyProvisionalUtcOffset();
    // DeriveGlnsTime works out the blackout period itself, so the other branch does it only when
    // nothing is derived.
    if (m_state.utcOffsetSet && !m_state.glnsSet) {
        DeriveGlnsTime();
    } else {
        setGlnsBlackoutPeriod();
    }
    AdvanceRtc(lms);
    TP_LOG(kLevelIni, "--TpPeTimeManager::UpdateIniInfo(%lu, %lu, %u)[%lu, %u]\n", UL(lms),
        UL(towMs), week, UL(m_state.rtcLow), m_state.rtcHigh);
}

void TpPeTimeManager::DeriveGlnsTime()
{
    // Fills a missing GLONASS reference only; one that was received is not overwritten.
    if (!m_state.gpsSet || !m_state.utcOffsetSet || m_state.glnsSet)
        return;
    const TpTimeStamp gps = TpTimeStamp::FromGps(
        m_state.gpsWeek, static_cast<int32_t>(m_state.gpsTowMs / 1000u), &m_leap);
    const TpGlnsCalendarTime g = gps.ToGlnsCalendar();
    // A period starting in 2024 gives (2024 - 1996) / 4 + 1 = 8.
    m_state.glnsPeriod = static_cast<uint16_t>((g.periodYear - 1996) / 4 + 1);
    m_state.glnsDay = g.day;
    // The stamp has whole seconds only, so the milliseconds come from the GPS time of week. The
    // two scales differ by whole seconds here.
    m_state.glnsTodMs = (static_cast<uint32_t>(g.hour) * 3600u + g.minute * 60u + g.second) * 1000u
        + m_state.gpsTowMs % 1000u;
    m_state.glnsSet = 1;
    setGlnsBlackoutPeriod();
}

void TpPeTimeManager::DeriveGpsTime()
{
    if (!m_state.glnsSet || !m_state.utcOffsetSet || m_state.gpsSet)
        return;
    uint16_t week = 0;
    uint32_t tow = 0;
    GlnsToGpsTime(4u * m_state.glnsPeriod + 1992u, m_state.glnsDay, m_state.glnsTodMs, &week, &tow);
    // The GPS reference is set at the same LMS as the GLONASS one. As glnsSet is already 1,
    // UpdateIniInfo does not derive GLONASS time back from it.
    UpdateIniInfo(m_state.refLms, tow, week);
    RememberFullWeek(week, m_state.refLms); // GLONASS time carries its four-year period
}

// ---------------------------------------------------------------------------------------------
// Inputs

void TpPeTimeManager::InitializeWithGpsTime(
    uint32_t lms, uint16_t week, uint32_t towMs, uint32_t uncUs)
{
    BeginUpdate();
    // Only the first time is taken. With a time already known the call does no more than fill in a
    // missing GLONASS reference.
    if (m_state.uncertaintyUs == kUnknown) {
        m_currentLms = lms;
        m_state.uncertaintyUs = uncUs; // first, so the updates below see a known time
        UpdateIniInfo(lms, towMs, week);
        RememberFullWeek(week, lms);
        m_sources.Set(kSrcGpsInit);
        TP_LOG(kLevelIni, "--TpPeTimeManager::InitializeWithGpsTime([%lu, %u, %lu %lu]) OK\n",
            UL(lms), week, UL(towMs), UL(uncUs));
    } else {
        DeriveGlnsTime();
        TP_LOG(kLevelIni, "--TpPeTimeManager::InitializeWithGpsTime([%lu, %u, %lu %lu]) IGNORED\n",
            UL(lms), week, UL(towMs), UL(uncUs));
    }
    EndUpdate();
}

void TpPeTimeManager::InitializeWithGlnsTime(uint32_t lms, uint32_t msOfDay, uint16_t day,
    uint32_t year, uint32_t uncUs, double correction, bool* applied)
{
    BeginUpdate();
    // A known GPS time is turned into GLONASS time first, so the given time is used only when
    // neither system has a reference.
    DeriveGlnsTime();
    if (!m_state.gpsSet && !m_state.glnsSet) {
        m_currentLms = lms;
        m_state.refLms = lms;
        m_state.glnsTodMs = msOfDay;
        m_state.glnsDay = day;
        // The inverse of 4 * period + 1992: year 2024 gives 506 - 498 = 8, and the other years of
        // the same period give 8 too.
        m_state.glnsPeriod = static_cast<uint16_t>(year / 4u - 498u);
        m_state.glnsCorrection = correction;
        m_state.correctionSet = 1;
        m_state.uncertaintyUs = uncUs;
        TP_LOG(kLevelState, "Set timemgr precisionUs %lu in InitializeWithGlnsTime\n", UL(uncUs));
        m_state.glnsSet = 1;
        setGlnsBlackoutPeriod();
        // Written only when the time is taken, so the caller must start it at false, as Rebase
        // does.
        if (applied != nullptr)
            *applied = true;
        m_sources.Set(kSrcGlnsInit);
        // GPS time can follow only when the UTC offset is known; until then the manager runs on
        // the GLONASS reference alone.
        if (!m_state.utcOffsetSet)
            UpdateLeapSecFromUtcModel();
        if (m_state.utcOffsetSet)
            DeriveGpsTime();
    } else {
        AdvanceRtc(lms);
    }
    EndUpdate();
}

// Takes an assisted time when none is known, else uses it to check the present one. Returns true
// when the time was taken or moved to another era, false when it was ignored or disagreed.
bool TpPeTimeManager::SetAsstTime(uint32_t towMs, uint32_t week, uint32_t uncMs, uint32_t sourceBit)
{
    BeginUpdate();
    // A week kept to 10 bits belongs to the current era, not to the first rollover's.
    const bool fullWeek = week >= 1024;
    if (!fullWeek)
        week = WidenWeekNow(week);
    bool taken = false;
    if (m_state.uncertaintyUs == kUnknown) {
        // The 64-bit product cannot wrap. The result is kept between one second and kUnknown - 1:
        // 200 ms is raised to 1000000 microseconds, and 5000000 ms is capped.
        const uint64_t unc = static_cast<uint64_t>(uncMs) * 1000u;
        m_state.uncertaintyUs = unc < 1000000u
            ? 1000000u
            : (unc >= kUnknown ? kUnknown - 1 : static_cast<uint32_t>(unc));
        UpdateIniInfo(m_currentLms, towMs, static_cast<uint16_t>(week));
        if (fullWeek)
            RememberFullWeek(week, m_currentLms);
        TP_LOG(kLevelIni,
            "--TpPeTimeManager::SetAsstTime([%d, %d]) = [lms=%lu tow=%lu wk=%u unc=%u ms] OK\n",
            static_cast<int>(towMs), static_cast<int>(week), UL(m_currentLms), UL(towMs),
            static_cast<unsigned>(week), static_cast<unsigned>(m_state.uncertaintyUs / 1000u));
        Notify(m_needReset);
        taken = true;
    } else {
        // A source is compared with the present time once; its bit is set afterwards and later
        // times from it are ignored.
        if (m_sources.IsClear(sourceBit)) {
            TpGpsTime now;
            LmsToGpsTime(m_currentLms, &now, false);
            // A full week whose time of week agrees with a time taken in another 1024-week
            // era (a broadcast week widened by the host clock): the full week decides the era.
            if (fullWeek && week != now.week && (week % 1024u) == (now.week % 1024u)) {
                const uint32_t towDiff = towMs > now.towMs ? towMs - now.towMs : now.towMs - towMs;
                if (towDiff <= kLargeErrMs) {
                    TP_LOG(kLevelErr, "--TpPeTimeManager::SetAsstTime week %u taken for %u\n",
                        static_cast<unsigned>(week), static_cast<unsigned>(now.week));
                    // The reference moves by the difference of the weeks instead of taking the
                    // given week, since it may lie in an earlier week than the current time. The
                    // time of week stays as it is.
                    m_state.gpsWeek = static_cast<uint16_t>(static_cast<int32_t>(m_state.gpsWeek)
                        + static_cast<int32_t>(week) - static_cast<int32_t>(now.week));
                    RememberFullWeek(week, m_currentLms);
                    m_sources.Set(sourceBit);
                    Notify(false);
                    EndUpdate();
                    return true;
                }
            }
            uint32_t diff;
            if (week == now.week) {
                diff = towMs > now.towMs ? towMs - now.towMs : now.towMs - towMs;
            } else if (week == now.week + 1u) {
                diff = now.towMs - towMs + kMsPerWeek;
            } else if (week + 1u == now.week) {
                diff = towMs + kMsPerWeek - now.towMs;
            } else {
                diff = kLargeErrMs + 1u;
            }
            if (diff > kLargeErrMs) {
                const bool derate = (m_featureWord & kPsfDerateTimeAiding) != 0;
                const bool confirmed = m_sources.IsSet(kSrcTowConfirmed);
                // A disagreement does not replace the time. It asks for a reset, unless time
                // aiding is derated, subframes have confirmed the time of week or a fix has been
                // seen; in those cases the assisted time is the one disbelieved.
                if (derate || confirmed || m_fixSeen) {
                    const char* tow = confirmed        ? "confirmed"
                        : m_sources.IsSet(kSrcTowOnce) ? "unconfirmed"
                                                       : "none";
                    TP_LOG(kLevelErr, "--TpPeTimeManager:: time error %lums ignored TOW(%s)%s%s\n",
                        UL(diff), tow, derate ? " PSF_DERATE_TIME_AIDING" : "",
                        m_fixSeen ? " Fix" : "");
                } else {
                    const char* tow = m_sources.IsSet(kSrcTowOnce) ? "unconfirmed" : "none";
                    TP_LOG(kLevelErr, "--TpPeTimeManager::NeedReset Shutting down! %lums TOW(%s)\n",
                        UL(diff), tow);
                    m_needReset = true;
                }
                m_sources.Set(sourceBit);
                EndUpdate();
                return false;
            }
        }
        TP_LOG(kLevelIni,
            "--TpPeTimeManager::SetAsstTime([%d, %d]) = [lms=%lu tow=%lu wk=%u] IGNORED\n",
            static_cast<int>(towMs), static_cast<int>(week), UL(m_currentLms), UL(m_state.gpsTowMs),
            m_state.gpsWeek);
        m_sources.Set(sourceBit);
    }
    EndUpdate();
    return taken;
}

void TpPeTimeManager::SetDataSubFrmMeas(const TpPeSubFrame& sf)
{
    // Once two good subframes have confirmed the time of week there is nothing more to learn here.
    if (m_sources.IsSet(kSrcTowConfirmed))
        return;
    uint16_t ids[70];
    const uint8_t count = m_links->GetMeasuredSvIds(ids, 70);
    bool measured = false;
    for (uint8_t i = 0; i < count && !measured; ++i)
        measured = ids[i] == sf.svId;
    // Data from a satellite that is not among those now measured is ignored.
    if (!measured)
        return;

    BeginUpdate();
    uint32_t all = 0;
    for (uint32_t w : sf.words)
        all |= w;
    // The words are ORed together, so one test covers them all: the strict form wants the top two
    // bits clear in every word, the relaxed form only the topmost.
    const uint32_t mask = m_relaxed ? 0x80000000u : 0xC0000000u;
    TP_LOG(kLevel, "TpPeTimeManager::SetDataSubFrmMeas %s criterion [0x%x]\n",
        m_relaxed ? "Relaxed" : "Strict", static_cast<unsigned>(mask));
    // Keeps word 3 of subframe 1, whose upper ten of 30 bits are the week number, along with its
    // LMS and satellite. It waits there for a decoded time to pair it with.
    if (sf.subFrame == 1 && (all & mask) == 0 && (sf.words[2] & (1u << 13)) == 0) {
        m_sf1Lms = sf.lms;
        m_sf1Word3 = sf.words[2] & 0x3FFFFFFFu;
        m_sf1Sv = sf.svId;
    }
    double seconds = 0.0;
    // A decoded time outside the week is not a time of week (and would not convert safely).
    if (m_links->GetDecodedTime(sf.svId, &seconds) && seconds >= 0.0 && seconds < 604800.0) {
        const uint32_t m = static_cast<uint32_t>(seconds * 1000.0);
        double transitUnc = 0.0;
        const uint32_t transit = static_cast<uint32_t>(TransitTimeMs(sf.svId, &transitUnc));
        if (m_sf1Word3 != kUnknown) {
            // Carries the decoded time back to the moment of the week number. It must be at least
            // 16 s from either end of the week, or the week and the time of week might belong to
            // different sides of the rollover.
            const int64_t o = static_cast<int64_t>(m) - static_cast<int32_t>(sf.lms - m_sf1Lms);
            const bool good = o >= 16000 && o <= 604784000;
            const int wn = static_cast<int>(WidenWeekNow(m_sf1Word3 >> 20));
            TP_LOG(kLevelSf,
                "<iDbgTmMgr(PRN=%i, WN=%i, LMS=%i)> <SubFrm(frm=%i)> <Msmt(TOW=%i, LMS=%i)> "
                "<m_otSources=%08x> <bGoodSf1W3=%c>\n",
                sf.svId, wn, static_cast<int>(m_sf1Lms), sf.subFrame, static_cast<int>(m),
                static_cast<int>(sf.lms), static_cast<unsigned>(m_sources.GetWord(0)),
                good ? 'T' : 'F');
            if (good) {
                uint32_t week = static_cast<uint32_t>(wn);
                // The decoded time is that of transmission, so the travel time is added to get the
                // time of reception, which may fall in the next week.
                uint32_t tow = m + transit;
                if (tow >= kMsPerWeek) {
                    tow -= kMsPerWeek;
                    ++week;
                }
                // The check runs before the source bits change, so m_strikes already reflects this
                // subframe when the confirmation is decided below.
                if (m_sources.Any()) {
                    NeedReset(static_cast<uint16_t>(week), tow, sf.lms);
                    m_sf1Checked = true;
                }
                // The first good pair sets kSrcTowOnce and the second kSrcTowConfirmed. Any strike
                // still standing takes the confirmation back, so the checks go on.
                if (m_sources.IsSet(kSrcTowOnce)) {
                    m_sources.Set(kSrcTowConfirmed);
                    m_towConfirm.confirmed = true;
                    m_towConfirm.quality = m_strikes;
                    m_towConfirm.towMs = tow;
                    m_towConfirm.lms = sf.lms;
                    m_towConfirm.logClockMs = TpLog::GetTimeMs();
                } else {
                    m_sources.Set(kSrcTowOnce);
                }
                if (m_strikes != 0)
                    m_sources.Reset(kSrcTowConfirmed);
                if (m_state.uncertaintyUs == kUnknown) {
                    // The first time is as uncertain as the travel time: 12 ms gives 12000
                    // microseconds. It is set before UpdateIniInfo so that the time counts as
                    // known there.
                    m_state.uncertaintyUs = static_cast<uint32_t>(transitUnc * 1000.0);
                    UpdateIniInfo(sf.lms, tow, static_cast<uint16_t>(week));
                    Notify(m_needReset);
                }
            }
            m_sf1Lms = sf.lms;
            // A week number is used for one decoded time only; the next needs a new subframe 1.
            m_sf1Word3 = kUnknown;
        } else if (m_state.uncertaintyUs != kUnknown && m_sf1Checked && sf.svId != m_sf1Sv) {
            LargeErr((m + transit) % kMsPerWeek, sf.lms);
        }
    }
    EndUpdate();
}

// Compares how far the time of week and the chip count have each moved from the reference. The
// week plays no part, so a rollover between the two has to be recognised here.
void TpPeTimeManager::LargeErr(uint32_t towMs, uint32_t lms)
{
    BeginUpdate();
    const uint32_t dl
        = static_cast<uint32_t>(std::llabs(static_cast<int32_t>(lms - m_state.refLms)));
    uint32_t dt = static_cast<uint32_t>(std::llabs(static_cast<int64_t>(towMs) - m_state.gpsTowMs));
    uint32_t err = static_cast<uint32_t>(std::llabs(static_cast<int64_t>(dt) - dl));
    const bool rollBack = m_state.gpsTowMs < kLargeErrMs && lms < m_state.refLms;
    const bool rollForward = m_state.gpsTowMs > kMsPerWeek - kLargeErrMs && lms > m_state.refLms;
    if ((rollBack || rollForward) && err > kLargeErrMs) {
        TP_LOG(kLevelErr,
            "--TpPeTimeManager::WN delta_lms %lu delta_tow %lu err %lu wn_rollover %d\n", UL(dl),
            UL(dt), UL(err), rollForward ? 1 : -1);
        // With a reference 1 s before the week end and a time 3000 ms later, the times of week
        // 604799000 and 2000 differ by 604797000. The complement is the true 3000, and the error
        // becomes 0.
        dt = kMsPerWeek - dt;
        err = static_cast<uint32_t>(std::llabs(static_cast<int64_t>(dt) - dl));
    }
    if (err > kLargeErrMs) {
        ++m_strikes;
        TP_LOG(kLevelErr,
            "--TpPeTimeManager::LargeErr delta_lms %lu delta_tow %lu err %lu strike_count %u\n",
            UL(dl), UL(dt), UL(err), m_strikes);
        // One bad time may be a decoding error, so only a second strike asks for a reset. A good
        // check in between, here or in NeedReset, clears the count.
        if (m_strikes >= 2) {
            TP_LOG(kLevelErr, "--TpPeTimeManager::NeedReset Shutting down!\n");
            m_needReset = true;
        }
    } else {
        m_strikes = 0;
    }
    EndUpdate();
}

// The full form of the check in LargeErr: with the week given, both times are totals in
// milliseconds and a rollover needs no special case. Both methods share m_strikes.
void TpPeTimeManager::NeedReset(uint16_t week, uint32_t towMs, uint32_t lms)
{
    BeginUpdate();
    const int64_t c = std::llabs(static_cast<int32_t>(lms - m_state.refLms));
    const int64_t given = static_cast<int64_t>(week) * kWeekMs + towMs;
    const int64_t ref = static_cast<int64_t>(m_state.gpsWeek) * kWeekMs + m_state.gpsTowMs;
    const int64_t f = std::llabs(given - ref);
    const int64_t err = std::llabs(f - c);
    if (err <= static_cast<int64_t>(kLargeErrMs)) {
        m_strikes = 0;
        TP_LOG(kLevelErr, "--TpPeTimeManager::OK(%lu < %lu)\n", UL(err), UL(kLargeErrMs));
    } else {
        TP_LOG(kLevelErr, "--TpPeTimeManager::NeedReset(%lu > %lu)[%lu]\n", UL(err),
            UL(kLargeErrMs), UL(lms));
        TP_LOG(kLevelErr, "--TpPeTimeManager::[%lu, %lu][%u, %u][%lu, %lu]\n", UL(m_state.refLms),
            UL(lms), m_state.gpsWeek, week, UL(m_state.gpsTowMs), UL(towMs));
        ++m_strikes;
        TP_LOG(kLevelErr, "--TpPeTimeManager::NeedReset LET_IT_SLIDE %u\n", m_strikes);
        if (m_strikes >= 2) {
            TP_LOG(kLevelErr, "--TpPeTimeManager::NeedReset ENOUGH_IS_ENOUGH! [%hu %lu]\n", week,
                UL(towMs));
            m_needReset = true;
        }
    }
    EndUpdate();
}

// Stores the offset and its uncertainty against the current chip time. The reference and its
// uncertainty stay unchanged; the corrected conversions apply the offset when they are called.
void TpPeTimeManager::UpdateFromFix(double fineOffsetMs, double fineUncUs)
{
    BeginUpdate();
    m_fineOffsetMs = fineOffsetMs;
    m_fineUncUs = fineUncUs;
    m_fineLms = m_currentLms;
    // Only a fix better than 500 microseconds recomputes the blackout period, and only when the
    // next evaluation time has been reached. The signed difference keeps that comparison right
    // across a wrap.
    if (fineUncUs < 500.0
        && (m_nextReevalLms == kUnknown
            || static_cast<int32_t>(m_currentLms - m_nextReevalLms) >= 0)) {
        m_nextReevalLms += 600000u; // from 0xFFFFFFFF the first time: one step per fix
        setGlnsBlackoutPeriod();
    }
    EndUpdate();
}

void TpPeTimeManager::SetGlnsCorrection(double seconds)
{
    BeginUpdate();
    m_state.glnsCorrection = seconds;
    // Marks the correction as given, which makes it outlive a Reset.
    m_state.correctionSet = 1;
    EndUpdate();
}

void TpPeTimeManager::SetUnitIdAndNotify(uint8_t unitId, bool force)
{
    m_unitId = unitId;
    // Without a known time the chip is told only when forced or when a reset is pending. The time
    // is flagged not usable above 1000 s of uncertainty, which includes kUnknown.
    if (m_state.uncertaintyUs != kUnknown || force || m_needReset) {
        Notify(m_needReset || m_state.uncertaintyUs > 1000000000u);
    }
}

// reach-kept: an operation its Part lists; no part of this system calls it
void TpPeTimeManager::Rebase()
{
    // Moves the reference to the current chip time. The outer update spans the whole exchange, so
    // the moment of unknown time in between is not recorded.
    BeginUpdate();
    if (m_state.gpsSet) {
        TpGpsTime g;
        const uint32_t unc = LmsToPreciseGpsTime(m_currentLms, &g, nullptr, nullptr);
        // The initialisers ignore a time while one is known, so the old one is withdrawn first.
        // Clearing glnsSet as well lets the GLONASS reference be derived anew at the new LMS.
        m_state.uncertaintyUs = kUnknown;
        m_state.gpsSet = 0;
        m_state.glnsSet = 0;
        InitializeWithGpsTime(m_currentLms, g.week, g.towMs, unc);
    } else if (m_state.glnsSet) {
        TpGlnsTime g;
        const uint32_t unc = LmsToCorrectedGlns(m_currentLms, &g, nullptr, nullptr);
        // Read before the time is withdrawn and handed back below, because InitializeWithGlnsTime
        // overwrites the correction with its argument.
        const double correction = m_state.glnsCorrection;
        m_state.uncertaintyUs = kUnknown;
        m_state.glnsSet = 0;
        bool applied = false;
        InitializeWithGlnsTime(
            m_currentLms, g.msOfDay, g.day, 4u * g.period + 1992u, unc, correction, &applied);
    }
    EndUpdate();
}
