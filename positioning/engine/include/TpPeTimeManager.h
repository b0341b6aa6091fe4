// The engine's one clock authority: ties the chip millisecond count (LMS) to GPS and GLONASS
// time, takes time from assistance, navigation data, GLONASS and the NV image, checks new
// evidence for large disagreements, keeps the UTC offset and the GLONASS blackout around a
// possible leap second, and bridges sleeps of the device (TpPeTimeManagerLeap.cpp).
#pragma once

#include <cstdint>

#include "TpCalendarTime.h"
#include "TpGpsCalendar.h"
#include "TpGpsTime.h"
#include "TpPeTimeLinks.h"
#include "TpPeTimeState.h"
#include "TpTimeStamp.h"
#include "TpUtlSet.h"

class TpUtlSlogOutput;

// A subframe of navigation data as the measurement engine decoded it.
struct TpPeSubFrame {
    uint16_t svId = 0;
    uint8_t subFrame = 0; // 1..5
    uint32_t lms = 0;
    uint32_t words[5] = {0, 0, 0, 0, 0};
};

class TpPeTimeManager {
public:
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    static constexpr uint32_t kMsPerWeek = 604800000u;
    static constexpr uint32_t kMsPerDay = 86400000u;
    static constexpr uint32_t kLargeErrMs = 100000u;
    static constexpr uint32_t kPsfDerateTimeAiding = 1u << 14;

    // Time source bits.
    static constexpr uint32_t kSrcGpsInit = 1;
    static constexpr uint32_t kSrcTowOnce = 3;
    static constexpr uint32_t kSrcTowConfirmed = 4;
    static constexpr uint32_t kSrcGlnsInit = 6;

    // UTC offset sources, in rising priority.
    static constexpr int32_t kUtcSrcNone = 0;
    static constexpr int32_t kUtcSrcModel = 2;
    static constexpr int32_t kUtcSrcStored = 3;
    static constexpr int32_t kUtcSrcSignals = 4;

    // links may be null (nothing known of the other parts); featureWord is the settings' PSF.
    TpPeTimeManager(TpPeTimeLinks* links, uint32_t featureWord);

    // --- GPS week eras ---
    // The GPS week of this build: no time the engine is given lies before it.
    static constexpr uint32_t kBuildWeek = 2449;
    // A week the engine may take to lie up to this many weeks before the era floor (a host clock
    // or a stored time a little ahead of the truth).
    static constexpr uint32_t kEraSlackWeeks = 64;
    // A 10-bit week (a broadcast week number, or a week kept modulo 1024) widened to a full
    // week: the nearest to knownWeek when the time is known (knownWeek != 0xFFFF), else the one
    // of the 1024 weeks that start kEraSlackWeeks before floorWeek.
    static uint32_t WidenWeek(uint32_t week10, uint32_t floorWeek, uint32_t knownWeek);
    // The era floor: the newest of the build's week, the host clock's week and the stored time's
    // week. Construction takes the first two; a stored time or the caller may only raise it.
    void RaiseEraFloorWeek(uint32_t week);
    uint32_t EraFloorWeek() const { return m_eraFloorWeek; }
    // A 10-bit week widened against what this engine knows of the time now.
    uint32_t WidenWeekNow(uint32_t week10) const;

    // --- conversions (the state is not changed) ---
    uint32_t LmsToGpsTime(uint32_t lms, TpGpsTime* out, bool allowBefore) const;
    uint32_t LmsToGlnsTime(uint32_t lms, TpGlnsTime* out, bool allowBefore) const;
    uint32_t GpsTimeToLms(uint32_t* lms, const TpGpsTimeMod& time) const;
    void SecondsFromGpsTime(
        int32_t* seconds, uint32_t lms, const TpGpsTimeMod& time, int32_t* remainderMs) const;
    uint32_t LmsToPreciseGpsTime(
        double lms, TpGpsTime* out, double* fineOffsetMs, double* totalUncS) const;
    uint32_t LmsToCorrectedGps(
        double lms, TpGpsTime* out, double* fineOffsetMs, double* totalUncS) const;
    uint32_t LmsToCorrectedGlns(
        double lms, TpGlnsTime* out, double* fineOffsetMs, double* totalUncS) const;
    void GlnsToGpsTime(
        uint32_t year, uint32_t day, uint32_t msOfDay, uint16_t* week, uint32_t* towMs) const;
    double GpsToGlnsTimeOfDay(double gpsMs) const;
    TpTimeStamp GlnsTimeAtLms(uint32_t lms, uint32_t* msRemainder, uint32_t* uncertaintyUs) const;
    void LmsToGpsTimeRec(uint32_t lms, TpUtcCalendarRec* out) const;
    static void ShiftGpsTime(int32_t seconds, TpGpsTimeMod* time);
    double TransitTimeMs(uint16_t svId, double* uncertaintyMs) const;

    // --- inputs ---
    void InitializeWithGpsTime(uint32_t lms, uint16_t week, uint32_t towMs, uint32_t uncUs);
    void InitializeWithGlnsTime(uint32_t lms, uint32_t msOfDay, uint16_t day, uint32_t year,
        uint32_t uncUs, double correction, bool* applied);
    [[nodiscard]] bool SetAsstTime(
        uint32_t towMs, uint32_t week, uint32_t uncMs, uint32_t sourceBit);
    void SetDataSubFrmMeas(const TpPeSubFrame& sf);
    void UpdateFromFix(double fineOffsetMs, double fineUncUs);
    void SetGlnsCorrection(double seconds);
    void SetUnitId(uint8_t unitId) { m_unitId = unitId; }
    void SetUnitIdAndNotify(uint8_t unitId, bool force);
    void SetRtcError(int32_t ms) { m_rtcErrorMs = ms; }
    void SetFixStatus(bool positionValid)
    {
        if (positionValid)
            m_fixSeen = true;
    }
    void LargeErr(uint32_t towMs, uint32_t lms);
    void NeedReset(uint16_t week, uint32_t towMs, uint32_t lms);
    void Rebase();
    void Reset();
    void ResetAndNotify();
    void WriteNvTime(TpUtlSlogOutput* output) const;

    // --- leap seconds, blackout, sleep ---
    // True when the offset is set and is this one; false when a source ranked above this one
    // holds it (the update is refused) or the engine is in a blackout.
    [[nodiscard]] bool updateUtcOffsetMs(int32_t offsetMs, int32_t source);
    void UpdateLeapSecFromUtcModel();
    void UpdateLeapSecFromSigMeas();
    // Until a source sets the offset, the calendar conversions (the fixes' UTC) take the one
    // last known (from a source, or stored before a sleep), else the leap seconds of the known
    // date; it ranks below every source and marks nothing set, so GLONASS time is not derived
    // from it.
    void ApplyProvisionalUtcOffset();
    void setGlnsBlackoutPeriod();
    void SetCurrentAsicLms(uint32_t lms);
    void SetMeStartupTimeInfo(uint32_t lms, uint32_t rtcLow, uint16_t rtcHigh, bool rtcValid);
    void RecoverFromSleep(const TpPeTimeState& stored);
    double computeAsicSleepTimeMs(const TpPeTimeState& stored) const;
    double ComputeGpsSleepTimeMs(const TpPeTimeState& stored) const;
    // Start (00:00:00) of the last day of the stamp's calendar quarter, never before 2012-03-31.
    TpTimeStamp QuarterEnd(const TpTimeStamp& t) const;

    // --- what the other parts read ---
    const TpPeTimeState& State() const { return m_state; }
    [[nodiscard]] bool IsTimeKnown() const { return m_state.uncertaintyUs != kUnknown; }
    uint32_t GetUncertaintyUs() const { return m_state.uncertaintyUs; }
    [[nodiscard]] bool IsNeedReset() const { return m_needReset; }
    uint8_t GetUnitId() const { return m_unitId; }
    uint32_t GetCurrentLms() const { return m_currentLms; }
    const TpUtlSet& GetSources() const { return m_sources; }
    [[nodiscard]] int32_t GetUtcOffsetSource() const { return m_utcSource; }
    uint8_t GetStrikeCount() const { return m_strikes; }
    [[nodiscard]] bool IsInBlackout() const { return m_inBlackout; }
    uint32_t GetBlackoutStartLms() const { return m_blackoutStartLms; }
    uint32_t GetBlackoutEndLms() const { return m_blackoutEndLms; }
    [[nodiscard]] bool IsRecovered() const { return m_recovered; }
    const TpLeapSecModel& GetLeapSecModel() const { return m_leap; }
    TpLeapSecModel& LeapSecModel() { return m_leap; }
    void SetRelaxedCriterion(bool relaxed) { m_relaxed = relaxed; }

    struct SleepSnapshot {
        bool valid = false;
        uint32_t sleepSeconds = 0;
        uint32_t lms = 0;
        uint16_t week = 0;
        uint32_t towMs = 0;
        uint32_t uncertaintyUs = 0;
    };
    const SleepSnapshot& GetSleepSnapshot() const { return m_sleep; }

private:
    void BeginUpdate();
    void EndUpdate();
    void UpdateIniInfo(uint32_t lms, uint32_t towMs, uint16_t week);
    void AdvanceRtc(uint32_t lms);
    void DeriveGlnsTime();
    void DeriveGpsTime();
    void Notify(bool notUsable);
    TpTimeStamp GpsStampAtLms(uint32_t lms) const;

    TpPeTimeLinks* m_links;
    TpPeTimeLinks m_noLinks;
    TpPeTimeState m_state;
    TpPeTimeState m_saved;
    int m_updateDepth = 0;
    int32_t m_utcSource = kUtcSrcNone;
    uint8_t m_unitId = 0;
    uint32_t m_currentLms = kUnknown;
    double m_fineOffsetMs = 0.0;
    double m_fineUncUs = 60000000000.0;
    uint32_t m_fineLms = 0;
    uint32_t m_sf1Lms = 0;
    uint32_t m_sf1Word3 = kUnknown;
    uint16_t m_sf1Sv = 0;
    bool m_sf1Checked = false;
    int32_t m_rtcErrorMs = 0;
    uint32_t m_meStartLms = 0;
    uint32_t m_meStartRtcLow = 0;
    uint16_t m_meStartRtcHigh = 0;
    bool m_rtcValid = false;
    uint32_t m_lastRtcLms = kUnknown;
    TpUtlSet m_sources;
    bool m_relaxed = true;
    uint8_t m_strikes = 0;
    bool m_needReset = false;
    bool m_recovered = false;
    SleepSnapshot m_sleep;
    // The UTC offset last known (ms): from a source, or stored before a sleep; kNoKnownUtc: none.
    static constexpr int32_t kNoKnownUtc = INT32_MIN;
    int32_t m_knownUtcOffsetMs = kNoKnownUtc;
    TpLeapSecModel m_leap;
    uint32_t m_blackoutStartLms = kUnknown;
    uint32_t m_blackoutEndLms = kUnknown;
    bool m_inBlackout = false;
    uint32_t m_featureWord;
    uint32_t m_eraFloorWeek = kBuildWeek;
    // The last full week a source gave (assistance, the stored time, GLONASS time, the time of
    // an initialisation) and the chip millisecond it held at: it decides the era of 10-bit weeks
    // also after the time was reset. 0xFFFF: none yet.
    uint32_t m_knownFullWeek = 0xFFFFu;
    uint32_t m_knownFullWeekLms = 0;
    void RememberFullWeek(uint32_t week, uint32_t lms);
    bool m_fixSeen = false;
    uint32_t m_nextReevalLms = kUnknown;
    struct TowConfirmation {
        bool confirmed = false;
        uint32_t quality = 0;
        uint32_t towMs = 0;
        uint32_t lms = 0;
        uint32_t logClockMs = 0;
    } m_towConfirm;
};
