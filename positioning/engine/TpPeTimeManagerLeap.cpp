// GPS time manager, second half: the UTC offset and its sources, the GLONASS blackout around a
// possible leap second at the end of each calendar quarter, and recovery of the time after a
// sleep of the device from the state stored in the NV image.
#include <cmath>

#include "TpLeapSeconds.h"
#include "TpLog.h"
#include "TpPeTimeManager.h"

namespace {

constexpr int kLevel = 167;
constexpr int kLevelUtc = 7;
constexpr int kLevelState = 135;
constexpr int kLevelLms = 119;
constexpr int kLevelSleep = 6;

constexpr int32_t kWindowStartS = 86220; // 23:57:00 on the last day of a quarter
constexpr int32_t kWindowS = 360;        // until 00:03:00
// The part of the window that lies after midnight: 86220 + 360 - 86400 = 180 s. It must change
// together with the two values above.
constexpr int32_t kCrossedS = 180;
constexpr double kWeekMs = 604800000.0;

// The log formats use %lu and %ld, so arguments are brought to exactly long width here. Where long
// has 32 bits, a larger value is cut in the log text only.
unsigned long UL(uint64_t v) { return static_cast<unsigned long>(v); }
long SL(int64_t v) { return static_cast<long>(v); }

} // namespace

// Takes an offset from a source if that source ranks at least as high as the one held. The result
// is true only when the state holds an offset marked as set, so during a blackout it is false
// although the new value has been stored.
bool TpPeTimeManager::updateUtcOffsetMs(int32_t offsetMs, int32_t source)
{
    // A repeat of the held value succeeds whatever its rank, but leaves the recorded source and
    // the planned blackout as they were.
    if (m_state.utcOffsetSet && m_state.utcOffsetMs == offsetMs) {
        TP_LOG(kLevelUtc, "UTC Offset updated with current value:%ld ms\n", SL(offsetMs));
        return m_state.utcOffsetSet != 0;
    }
    if (source < m_utcSource) {
        TP_LOG(kLevelUtc,
            "--TpPeTimeManager::updateUtcOffsetMs(%lu):UTC Offset NOT updated due to source.  "
            "CurSrc:%d  UpdateSrc:%d\n",
            UL(m_currentLms), static_cast<int>(m_utcSource), static_cast<int>(source));
        // The offset held is not this source's: its caller must not take it as applied.
        return false;
    }
    // Update sections nest, since callers in this class already hold one when they get here. Every
    // early return therefore comes before BeginUpdate, so that each begin meets its end.
    BeginUpdate();
    m_state.utcOffsetMs = offsetMs;
    // This copy outlives the blackout, which clears only the set flag, and lets
    // ApplyProvisionalUtcOffset prefer a once confirmed offset to the date table.
    m_knownUtcOffsetMs = offsetMs;
    TpSetUtcOffsetMs(offsetMs);
    m_leap.Set(TpTimeSpan::FromSecondsOnly(offsetMs / 1000));
    // Inside the blackout the value is kept but not marked as set, and the source rank stays at
    // none, so a later value from another source is not refused. Planning the next window also
    // waits until the blackout is over.
    if (!m_inBlackout) {
        m_state.utcOffsetSet = 1;
        m_utcSource = source;
        setGlnsBlackoutPeriod();
    }
    TP_LOG(kLevelUtc,
        "--TpPeTimeManager::updateUtcOffsetMs(%lu):UTC Offset updated with new value:%ld ms\n",
        UL(m_currentLms), SL(offsetMs));
    EndUpdate();
    return m_state.utcOffsetSet != 0;
}

// Asks the links for the offset at the current GPS time. It acts only while the time is known and
// no offset is set, so it never replaces a confirmed offset.
void TpPeTimeManager::UpdateLeapSecFromUtcModel()
{
    if (m_state.uncertaintyUs == kUnknown || m_state.utcOffsetSet)
        return;
    TpGpsTime now;
    LmsToGpsTime(m_currentLms, &now, false);
    int32_t seconds = 0;
    if (!m_links->GetUtcOffset(now, &seconds))
        return;
    BeginUpdate();
    // A source ranked below the offset held is refused, as meant.
    (void)updateUtcOffsetMs(seconds * 1000, kUtcSrcModel);
    TP_LOG(kLevelUtc,
        "--TpPeTimeManager::UpdateLeapSecFromUtcModel(%lu):  Set UtcOffset to %ldms\n",
        UL(m_currentLms), SL(static_cast<int64_t>(seconds) * 1000));
    if (!m_state.glnsSet)
        DeriveGlnsTime();
    EndUpdate();
}

// Gives the global offset a usable value as soon as GPS time is known. Neither m_state nor the
// source rank is touched, so the offset still counts as not set and any real source can supply it
// later.
void TpPeTimeManager::ApplyProvisionalUtcOffset()
{
    if (m_state.utcOffsetSet || !m_state.gpsSet)
        return;
    const int32_t offsetMs = m_knownUtcOffsetMs != kNoKnownUtc
        ? m_knownUtcOffsetMs
        : TpLeapSecondsAtGps(m_state.gpsWeek, m_state.gpsTowMs / 1000u) * 1000;
    if (TpGetUtcOffsetMs() == offsetMs)
        return;
    TpSetUtcOffsetMs(offsetMs);
    TP_LOG(kLevelUtc, "--TpPeTimeManager::ApplyProvisionalUtcOffset(%lu):  UtcOffset %ldms (%s)\n",
        UL(m_currentLms), SL(offsetMs), m_knownUtcOffsetMs != kNoKnownUtc ? "known" : "date");
}

// Finds the offset by comparing one decoded GPS time with one decoded GLONASS time. GLONASS time
// of day runs three hours ahead of UTC, so GPS time of day + 10800 s - GLONASS time of day leaves
// GPS minus UTC.
void TpPeTimeManager::UpdateLeapSecFromSigMeas()
{
    if (m_state.utcOffsetSet)
        return;
    uint16_t ids[70];
    const uint8_t count = m_links->GetMeasuredSvIds(ids, 70);
    bool haveGps = false, haveGlns = false;
    double tg = 0.0, tr = 0.0;
    // The first satellite of each system with a usable time is enough; the loop ends once both are
    // found.
    for (uint8_t i = 0; i < count && !(haveGps && haveGlns); ++i) {
        const bool glonass = ids[i] >= 52 && ids[i] <= 65;
        if ((glonass && haveGlns) || (!glonass && haveGps))
            continue;
        // The negated comparison below also rejects NaN. The GLONASS limit is 86401 rather than
        // 86400 because a day with a leap second has one second more.
        double t = 0.0;
        // Only times inside their week (GPS) or day (GLONASS) are signal times.
        if (!m_links->GetDecodedTime(ids[i], &t) || !(t >= 0.0)
            || t >= (glonass ? 86401.0 : 604800.0)) {
            continue;
        }
        if (glonass) {
            tr = t;
            haveGlns = true;
        } else {
            tg = t;
            haveGps = true;
        }
    }
    // No offset is taken from signals in the blackout, when the two systems may be on different
    // sides of a leap second.
    if (!haveGps || !haveGlns || m_inBlackout)
        return;
    // Example: tg = 100000.07 gives 13600.07 s into the day; with tr = 24382.0 the difference is
    // 13600.07 + 10800 - 24382 = 18.07, which rounds to 18 s.
    const double diffS = tg - 86400.0 * std::floor(tg / 86400.0) + 10800.0 - tr;
    // The two signals left their satellites up to some 25 ms apart, which the difference of
    // their times carries; the systems' clocks differ by whole seconds, so the difference is
    // taken to the nearest second (in ms its truncated seconds would miss one half the time).
    const double ms = std::round(diffS) * 1000.0;
    int64_t offset = static_cast<int64_t>(ms >= 0 ? ms + 0.5 : ms - 0.5);
    // After 21:00 UTC the GLONASS day has already turned, which adds a whole day. With 80000 s of
    // GPS day and tr = 4382 the difference is 86418 s, and this brings it back to 18 s.
    if (offset > 86400000)
        offset -= 86400000;
    BeginUpdate();
    const bool wasSet = m_state.utcOffsetSet != 0;
    if (updateUtcOffsetMs(static_cast<int32_t>(offset), kUtcSrcSignals) && !wasSet) {
        TP_LOG(
            kLevelState, "Set timemgr UtcOffset %ldms in UpdateLeapSecFromSigMeas\n", SL(offset));
        if (m_state.gpsSet) {
            DeriveGlnsTime();
        } else {
            DeriveGpsTime();
        }
    }
    EndUpdate();
}

// Returns 00:00:00 at the start of the quarter's last day, not the end of that day; callers add
// kWindowStartS to reach 23:57. For 15 November, (11 - 1) / 3 = 3 picks 31 December. Times before
// 31 March 2012 give that date.
TpTimeStamp TpPeTimeManager::QuarterEnd(const TpTimeStamp& t) const
{
    static const uint8_t kLastMonth[4] = {3, 6, 9, 12};
    static const uint8_t kLastDay[4] = {31, 30, 30, 31};
    const TpTimeStamp earliest
        = TpTimeStamp::FromCalendar(TpCalendarTime(2012, 3, 31, 0, 0, 0), t.model);
    if (t < earliest)
        return earliest;
    const TpCalendarTime cal = t.ToCalendar();
    const int quarter = (cal.month - 1) / 3;
    return TpTimeStamp::FromCalendar(
        TpCalendarTime(cal.year, kLastMonth[quarter], kLastDay[quarter], 0, 0, 0), t.model);
}

// Plans the next blackout in LMS terms, with three outcomes: already inside the window, window
// ahead within the range of the counter, or none in this run. With the time unknown, the earlier
// plan stays.
void TpPeTimeManager::setGlnsBlackoutPeriod()
{
    if (m_state.uncertaintyUs == kUnknown)
        return;
    const TpTimeStamp now = GpsStampAtLms(m_currentLms);
    // The last counter value used as a time; 32 bits of milliseconds span about 49.7 days. A
    // quarter end beyond it cannot occur in this run.
    const TpTimeStamp end = GpsStampAtLms(0xFFFFFFFEu);
    const TpTimeStamp q = QuarterEnd(now);
    // Looking back 180 s shows whether midnight has just passed. At 00:01:00 of a new quarter, q
    // is already the next quarter's last day while r is still yesterday, and only r gives the
    // window now running.
    const TpTimeStamp r = QuarterEnd(now - TpTimeSpan::FromSecondsOnly(kCrossedS));
    const bool crossed = q != r;
    const TpTimeStamp startQ = q + TpTimeSpan::FromSecondsOnly(kWindowStartS);
    const TpTimeStamp startR = r + TpTimeSpan::FromSecondsOnly(kWindowStartS);
    if (startQ.span.LessOrEqual(now.span) || crossed) {
        const TpTimeStamp& start = crossed ? startR : startQ;
        const int64_t into = (now - start).TotalSeconds();
        m_blackoutStartLms = m_currentLms;
        // What remains of the window, not its full length: at 23:58:00 it is 60 s old, so 360000 -
        // 60000 = 300000 ms are left.
        m_blackoutEndLms = m_currentLms
            + static_cast<uint32_t>(static_cast<int64_t>(kWindowS) * 1000 - into * 1000);
        if (crossed) {
            TP_LOG(kLevel,
                "--TpPeTimeManager::setGlnsBlackoutPeriod(%lu):  Blackout starting now because "
                "started just into the new quarter\n",
                UL(m_currentLms));
        } else {
            TP_LOG(kLevel,
                "--TpPeTimeManager::setGlnsBlackoutPeriod(%lu):  Blackout starting now because "
                "started just before the new quarter\n",
                UL(m_currentLms));
        }
    } else if (startQ < end) {
        const int64_t toStart = (startQ - now).TotalSeconds();
        m_blackoutStartLms = m_currentLms + static_cast<uint32_t>(toStart * 1000);
        TP_LOG(kLevel,
            "--TpPeTimeManager::setGlnsBlackoutPeriod(%lu):  End of quarter possible in this run.  "
            "Blackout start in %lu sec\n",
            UL(m_currentLms), UL(toStart));
        // If the window outlasts the counter, its end stays unknown, and SetCurrentAsicLms then
        // keeps the blackout on once it has started.
        const TpTimeStamp stop = startQ + TpTimeSpan::FromSecondsOnly(kWindowS);
        m_blackoutEndLms = stop < end
            ? m_currentLms + static_cast<uint32_t>((stop - now).TotalSeconds() * 1000)
            : kUnknown;
    } else {
        m_blackoutStartLms = kUnknown;
        m_blackoutEndLms = kUnknown;
    }
}

// Advances the current LMS and drives the blackout from it. The plan is checked only here, so the
// blackout starts and ends on the first call at or after the planned values.
void TpPeTimeManager::SetCurrentAsicLms(uint32_t lms)
{
    TP_LOG(kLevelLms, "--TpPeTimeManager::SetCurrentAsicLms(%lu)\n", UL(lms));
    BeginUpdate();
    m_currentLms = lms;
    // The signed difference keeps the order right when the counter wraps: lms = 5 against a start
    // of 0xFFFFFFF0 gives +21, not a large negative gap.
    if (m_blackoutStartLms != kUnknown && static_cast<int32_t>(lms - m_blackoutStartLms) >= 0) {
        m_inBlackout = true;
        m_utcSource = kUtcSrcNone;
        // This comes before the flags are cleared, so a GLONASS time derived during the call does
        // not survive into the blackout. On the first call an offset is normally still set and the
        // model is not asked; later calls can refresh the value.
        UpdateLeapSecFromUtcModel();
        m_state.utcOffsetSet = 0;
        m_state.glnsSet = 0;
        const long leap = SL(m_state.utcOffsetMs / 1000);
        if (m_blackoutEndLms == kUnknown) {
            TP_LOG(kLevel,
                "--TpPeTimeManager::SetCurrentAsicLms(%lu):  In Blackout  TimeLeft:%lu  "
                "LeapSec:%lu\n",
                UL(lms), UL(0), static_cast<unsigned long>(leap));
        } else if (static_cast<int32_t>(lms - m_blackoutEndLms) >= 0) {
            // The old plan and the blackout flag must be cleared before the model is asked. Only
            // then can updateUtcOffsetMs mark the offset as set, and it may write the next window
            // into these same fields, which a later clearing would wipe.
            m_blackoutStartLms = kUnknown;
            m_blackoutEndLms = kUnknown;
            m_inBlackout = false;
            UpdateLeapSecFromUtcModel();
            TP_LOG(kLevel,
                "--TpPeTimeManager::SetCurrentAsicLms(%lu):  Blackout Ended  LeapSec:%lu  "
                "UtcOffsetSet:%c\n",
                UL(lms), static_cast<unsigned long>(m_state.utcOffsetMs / 1000),
                m_state.utcOffsetSet ? 'Y' : 'N');
        } else {
            TP_LOG(kLevel,
                "--TpPeTimeManager::SetCurrentAsicLms(%lu):  In Blackout  TimeLeft:%lu  "
                "LeapSec:%lu\n",
                UL(lms), UL((m_blackoutEndLms - lms) / 1000u), static_cast<unsigned long>(leap));
        }
    }
    EndUpdate();
}

void TpPeTimeManager::SetMeStartupTimeInfo(
    uint32_t lms, uint32_t rtcLow, uint16_t rtcHigh, bool rtcValid)
{
    // The LMS and the RTC reading belong to the same moment. The pair is the end point of the RTC
    // sleep measurement and the anchor RecoverFromSleep puts into the state.
    m_meStartLms = lms;
    m_meStartRtcLow = rtcLow;
    m_meStartRtcHigh = rtcHigh;
    m_rtcValid = rtcValid;
    TP_LOG(kLevelLms, "--TpPeTimeManager::SetMeStartupTimeInfo(%lu, %lu, %u)\n", UL(lms),
        UL(rtcLow), rtcHigh);
}

// Sleep measured as startup RTC minus stored RTC, both 48-bit millisecond counts. A result of 0
// means that no usable sleep time exists, and RecoverFromSleep treats it so.
double TpPeTimeManager::computeAsicSleepTimeMs(const TpPeTimeState& stored) const
{
    if (!m_rtcValid) {
        TP_LOG(kLevelSleep, "RTC not valid\n");
        return 0.0;
    }
    // Taking the halves apart handles a carry, and a double holds 48 bits exactly. Example: high
    // 1, low 100 against high 0, low 4294967000 gives 4294967296 - 4294966900 = 396 ms.
    double sleep = (static_cast<double>(m_meStartRtcHigh) - stored.rtcHigh) * 4294967296.0
        + (static_cast<double>(m_meStartRtcLow) - stored.rtcLow);
    TP_LOG(kLevelSleep,
        "--TpPeTimeManager::computeAsicSleepTimeMs[(%u-%u)*2^32+(%lu-%lu)] = %.1f ms\n",
        m_meStartRtcHigh, stored.rtcHigh, UL(m_meStartRtcLow), UL(stored.rtcLow), sleep);
    if (sleep < 0.0) {
        TP_LOG(kLevelSleep, "Sleep time negative! Will assume sleep time is 0!\n");
        return 0.0;
    }
    // The set error may be negative and larger than the sleep, hence the second check below zero.
    if (m_rtcErrorMs != 0) {
        sleep += m_rtcErrorMs;
        TP_LOG(kLevelSleep, "RTC ERROR introduced %ld ms\n", SL(m_rtcErrorMs));
        if (sleep < 0.0) {
            TP_LOG(
                kLevelSleep, "RTC ERROR introduced negative sleep time! Assume sleep time is 0!\n");
            return 0.0;
        }
    }
    return sleep;
}

// Sleep as the GPS time now minus the stored GPS time, for when the time is already known again.
// Across a week change, 2000/1000 ms against 1999/604799000 ms gives 604800000 - 604798000 = 2000
// ms. It is 0 if either side lacks GPS time.
double TpPeTimeManager::ComputeGpsSleepTimeMs(const TpPeTimeState& stored) const
{
    if (!m_state.gpsSet || !stored.gpsSet)
        return 0.0;
    TpGpsTime now;
    LmsToGpsTime(m_currentLms, &now, false);
    const double sleep = (static_cast<double>(now.week) - stored.gpsWeek) * kWeekMs
        + (static_cast<double>(now.towMs) - stored.gpsTowMs);
    TP_LOG(kLevelSleep, "GPS SleepTime %.1fms\n", sleep);
    return sleep < 0.0 ? 0.0 : sleep;
}

// The stored state's own instant (GPS time, or GLONASS time when it has no GPS time).
static TpTimeStamp StoredStamp(const TpPeTimeState& s, const TpLeapSecModel* model)
{
    // Callers must first check that the state has one of the two times; with neither set, the
    // GLONASS fields would be read as if they were valid.
    if (s.gpsSet) {
        return TpTimeStamp::FromGps(s.gpsWeek, static_cast<int32_t>(s.gpsTowMs / 1000u), model);
    }
    const TpGlnsCalendarTime cal(4 * s.glnsPeriod + 1992, s.glnsDay, s.glnsTodMs / 1000u);
    return TpTimeStamp::FromGlnsCalendar(cal, model);
}

// Carries the stored time forward by the sleep and starts the manager from it, then tries to
// restore the UTC offset. Only a success sets m_recovered, so a failed attempt may be repeated
// while a second success is ruled out.
void TpPeTimeManager::RecoverFromSleep(const TpPeTimeState& stored)
{
    if (m_recovered)
        return;
    if (stored.utcOffsetSet && m_knownUtcOffsetMs == kNoKnownUtc)
        m_knownUtcOffsetMs = stored.utcOffsetMs;
    // The stored time is the newest the engine has lived through: later weeks are of its era.
    if (stored.gpsSet)
        RaiseEraFloorWeek(stored.gpsWeek);
    BeginUpdate();
    double sleep = 0.0;
    double unc = 0.0;
    if (m_state.uncertaintyUs == kUnknown) {
        sleep = computeAsicSleepTimeMs(stored);
        if (sleep > 0.0) {
            // Sleep is in ms and the uncertainty in us, so 100 ppm is 0.1 us per ms: 8 hours,
            // 28800000 ms, add 2.88 s. Up to 10000 s of sleep the drift alone stays within the 1 s
            // floor.
            unc = stored.uncertaintyUs + sleep * 0.1; // 100 ppm of the sleep, at least 1 s
            if (unc < 1000000.0)
                unc = 1000000.0;
            m_state.rtcLow = m_meStartRtcLow;
            m_state.rtcHigh = m_meStartRtcHigh;
            m_lastRtcLms = m_meStartLms;
        }
    } else {
        sleep = ComputeGpsSleepTimeMs(stored);
        unc = m_state.uncertaintyUs;
    }

    const bool storedHasTime = stored.gpsSet || stored.glnsSet;
    // The stored offset holds only when no quarter end (a possible leap second) was slept over.
    const auto storedOffsetHolds = [&]() {
        const TpTimeStamp then = StoredStamp(stored, &m_leap);
        const int64_t sleepS = static_cast<int64_t>(sleep / 1000.0);
        const TpTimeStamp after = then
            + TpTimeSpan(
                static_cast<int32_t>(sleepS / 604800), static_cast<int32_t>(sleepS % 604800));
        // The limit is the start of the quarter's last day. Stored on 30 March at 12:00, 11 hours
        // of sleep pass but 13 hours do not, and a state stored on the last day itself is always
        // refused.
        return after < QuarterEnd(then);
    };

    // Zero sleep stands for undetermined, so it cannot pass. The upper limits are one week of
    // sleep and 600 s of uncertainty.
    if (sleep > 0.0 && sleep < kWeekMs && unc > 0.0 && unc < 600000000.0) {
        m_recovered = true;
        m_state.sleepSeconds = static_cast<uint32_t>(sleep / 1000.0);
        const uint32_t uncUs = static_cast<uint32_t>(unc);
        if (stored.gpsSet) {
            // The sum is formed in 64 bits and carried into the week: week 2000 at 604000000 ms
            // plus 1000000 ms becomes week 2001 at 200000 ms.
            const uint64_t tow = stored.gpsTowMs + static_cast<uint64_t>(sleep);
            const uint16_t week = static_cast<uint16_t>(stored.gpsWeek + tow / 604800000u);
            const uint32_t towMs = static_cast<uint32_t>(tow % 604800000u);
            m_state.glnsCorrection = stored.glnsCorrection;
            m_state.correctionSet = stored.correctionSet;
            TP_LOG(kLevel,
                "--TpPeTimeManager::RecoverFromSleep InitializeWithGpsTime [week:%u towMs:%lu "
                "uncUs:%.0f] OK\n",
                week, UL(towMs), unc);
            InitializeWithGpsTime(m_meStartLms, week, towMs, uncUs);
        } else if (stored.glnsSet) {
            const uint64_t tod = stored.glnsTodMs + static_cast<uint64_t>(sleep);
            uint32_t day = stored.glnsDay + static_cast<uint32_t>(tod / 86400000u);
            uint32_t period = stored.glnsPeriod;
            // Days count from 1 within a four-year period of 1461 days. Day 1461 at 86000000 ms
            // plus 1000000 ms gives day 1462, which becomes day 1 of the next period at 600000 ms.
            // Period 7 starts in 2020.
            while (day > 1461) {
                day -= 1461;
                ++period;
            }
            const uint32_t todMs = static_cast<uint32_t>(tod % 86400000u);
            const uint32_t year = 4 * period + 1992;
            TP_LOG(kLevel,
                "--TpPeTimeManager::RecoverFromSleep InitializeWithGlnsTime [year:%u day:%hu "
                "todMs:%lu uncUs:%.0f] OK\n",
                year, static_cast<uint16_t>(day), UL(todMs), unc);
            bool applied = false;
            InitializeWithGlnsTime(m_meStartLms, todMs, static_cast<uint16_t>(day), year, uncUs,
                stored.glnsCorrection, &applied);
        }
        // The order of the tests matters: storedOffsetHolds builds a stamp from the stored time
        // and needs one to be there.
        if (stored.utcOffsetSet && storedHasTime && storedOffsetHolds()) {
            // A source ranked below the offset held is refused, as meant.
            (void)updateUtcOffsetMs(stored.utcOffsetMs, kUtcSrcStored);
            DeriveGlnsTime();
            DeriveGpsTime();
        }
        // GLONASS time alone does not give GPS time; the UTC offset is needed too. Without either
        // route the sleep record is left as it was.
        if (m_state.gpsSet || (m_state.glnsSet && m_state.utcOffsetSet)) {
            TpGpsTime now;
            LmsToGpsTime(m_currentLms, &now, false);
            m_sleep.valid = true;
            m_sleep.sleepSeconds = m_state.sleepSeconds;
            m_sleep.lms = m_currentLms;
            m_sleep.week = now.week;
            m_sleep.towMs = now.towMs;
            m_sleep.uncertaintyUs = m_state.uncertaintyUs;
        }
        TP_LOG(kLevel, "InitialDopplers: Sleep Time was %d sec\n",
            static_cast<int>(m_state.sleepSeconds));
        // The seconds are already truncated, so a sleep of 99.9 s still counts as below 100.
        m_links->SetInitialDopplersValid(m_state.sleepSeconds < 100);
        // The model is the fallback when the stored offset was absent or could have been overtaken
        // by a leap second.
        if (!m_state.utcOffsetSet && (m_state.gpsSet || m_state.glnsSet))
            UpdateLeapSecFromUtcModel();
    } else {
        // The offset can outlive the time: after ten days' sleep the clock is not recovered, but
        // the offset still holds if no quarter end came between. With sleep at 0 that cannot be
        // judged, so nothing is applied.
        if (sleep > 0.0 && stored.utcOffsetSet && storedHasTime && storedOffsetHolds()) {
            // A source ranked below the offset held is refused, as meant.
            (void)updateUtcOffsetMs(stored.utcOffsetMs, kUtcSrcStored);
        }
        m_state.sleepSeconds = 0;
        // The reasons are tested in the order of the recovery condition, so the log names the
        // first one that failed.
        if (TpLog::IsEnabled(kLevelSleep)) {
            const char* lead = "--TpPeTimeManager::RecoverFromSleep: could not recover due to ";
            if (sleep == 0.0) {
                TpLog::Printf(kLevelSleep, "%ssleep time could not be determined\n", lead);
            } else if (sleep < 0.0) {
                TpLog::Printf(kLevelSleep, "%ssleep time was negative (%.0f ms)\n", lead, sleep);
            } else if (sleep >= kWeekMs) {
                TpLog::Printf(
                    kLevelSleep, "%ssleep time too long (%.2f days)\n", lead, sleep / 86400000.0);
            } else if (!(unc > 0.0)) {
                TpLog::Printf(kLevelSleep, "%sinvalid time unc (%.1g us)\n", lead, unc);
            } else if (unc >= 600000000.0) {
                TpLog::Printf(
                    kLevelSleep, "%stime unc too big (%.1f sec)\n", lead, unc / 1000000.0);
            } else {
                TpLog::Printf(kLevelSleep, "%sunknown reason\n", lead);
            }
        }
    }
    EndUpdate();
}
