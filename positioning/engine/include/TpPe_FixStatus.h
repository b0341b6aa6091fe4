// The engine's one description of a fix (TpPe_FixStatus: time, position, velocity, accuracy,
// error ellipse, satellites and masks), copied by value between its holders, and the holder
// that fills it each cycle from the measurement set and from the navigation filter's solution.
#pragma once

#include <cstdint>

#include "TpGnss.h"
#include "TpGpsTime.h"
#include "TpUtlSet.h"

class TpPeMsmtMgr;

constexpr int TP_PE_MAX_SV_ID = 70;
constexpr int TP_PE_FIX_MAX_SV = 28;

// Fix flag bits.
enum : uint32_t {
    TP_FIX_FLAG_MODE_MASK = 0x3, // solution mode from the filter
    TP_FIX_FLAG_LOW_ACC = 0x4,   // estimated accuracy >= 50 m, or degraded solution
    TP_FIX_FLAG_NO_REPORT = 0x8, // not reported as a valid fix in NMEA
};

struct TpPeUtcTime {
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
    int16_t millisecond = 0;
    int16_t microsecond = 0;
};

// Platform time stamp (of the PPS report); year 0 = absent.
struct TpPeDateTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    int16_t millisecond = 0;
};

struct TpPeFixSv {
    uint8_t signalPresent = 0;
    uint16_t svId = 0;         // engine id 1..70
    uint8_t constellation = 0; // TP_GNSS_*
    uint8_t number = 0;        // number within the constellation (GLONASS slot, 0 unknown)
    int16_t elevation = 0;     // degrees; 1 without a position record
    int16_t azimuth = 0;       // degrees; 0 without a position record
    uint8_t noPosition = 0;    // 1: no position record (elevation and azimuth are placeholders)
    int16_t cn0 = 0;           // dB-Hz = power + 174
    int16_t power = 0;         // dBm, smoothed level - 4
    int16_t measPower = 0;     // dBm of the current measurement, -200 none
    int16_t measCn0Tenths = 0;
    int16_t measPowerTenths = 0;
};

// Aiding-source block of the solution; presentMask bit n says field group n is present
// (bits 2, 4..10, 12..14 as printed by the SVU sentence).
struct TpPeAidSrcBlock {
    uint32_t presentMask = 0;
    int32_t l = 0;
    int32_t al = 0;
    uint8_t alValid = 0;
    int32_t a = 0;
    int32_t h = 0;
    int32_t hSource = 0; // index into "DIV"
    int32_t m = 0;
    int32_t ac = 0;
    int32_t gr = 0;
    float s = 0.0f;
    int32_t sSource = 0;
    float sx = 0.0f;
    int32_t sxSource = 0;
    int32_t t = 0;
    int32_t tr = 0;
    int32_t mn = 0;
};

struct TpPeLsqPair {
    uint8_t flag = 0;
    float first = 0.0f;
    float second = 0.0f;
};

// Least-squares block: state -1 (0xFF) none to report, 0 empty report, > 0 a solution.
struct TpPeLsqBlock {
    int8_t state = -1;
    double latitude = 0.0;
    double longitude = 0.0;
    float value1 = 0.0f;
    float value2 = 0.0f;
    int8_t state2 = -1; // -1 (0xFF): the three values below are absent
    float values[3] = {0.0f, 0.0f, 0.0f};
    TpPeLsqPair pairs[3];
    uint16_t value16 = 0;
};

// The chip link's counters as the last heartbeat left them (the platform logs their changes
// with each fix).
struct TpPeFixLinkStats {
    uint32_t rxMalformed;
    uint32_t txPackets;
    uint32_t rxPackets;
    uint32_t txCrcErrors; // reported by the chip
    uint32_t rxCrcErrors;
    uint32_t txSeqErrors; // reported by the chip
    uint32_t rxSeqErrors;
    uint32_t txBytes;
    uint32_t rxBytes;
};
static_assert(sizeof(TpPeFixLinkStats) == 36, "nine 32-bit counters");

// The fix status record. Fields in the engine's order; everything not named in Clear is 0 in a
// cleared record (the least-squares states are -1: nothing to report). The STA sentence prints, in this order: filterValue1 (x 0.001), filterValue2
// (x 1e-6), fixType, usedSvCount, estAccuracy, the fix flags, aidingState (as the source
// index), confidence, positionSource, distanceTravelled and svCount.
struct TpPe_FixStatus {
    uint32_t measTimeLms;
    TpPeUtcTime utc;
    uint32_t utcUncertaintyUs;
    TpGpsTime gpsTime;
    int32_t timeSource;
    int16_t svCount;
    TpPeFixSv sv[TP_PE_FIX_MAX_SV];
    uint8_t positionValid;
    int32_t fixType;
    uint32_t fixFlags;
    double latitude;
    double longitude;
    double height;
    double altitude;
    float geoidSeparation;
    double dop[3];      // [0] horizontal, [1] vertical, [2] third value
    double estAccuracy; // metres, horizontal
    double accuracy2;
    double accuracy3;
    int32_t filterValue1;
    uint32_t filterValue2;
    double filterFraction;
    uint8_t speedValid;
    double speedKnots;
    uint8_t courseValid;
    double courseDeg;
    int32_t clockOffsetPpb;
    uint16_t clockOffsetUncPpb;
    uint16_t usedSvCount;
    uint32_t usedMask[4]; // GPS, SBAS, GLONASS, QZSS; bit n-1 = number n
    uint32_t trackedMask[4];
    uint32_t filterMask1[4];
    uint32_t fineMask[4];
    uint32_t filterMask2[4];
    int32_t svDataStatus[TP_PE_MAX_SV_ID]; // index id - 1
    uint16_t filterFractionMicro;
    double filterValue;
    int32_t aidingState;
    double ellipseMajor;
    double ellipseMinor;
    double ellipseOrientation;
    double courseUncertainty;
    double horizontalSpeed; // m/s
    double speedUncertainty;
    double combinedValue;
    double combinedValueFloor;
    uint32_t positionSource;
    int32_t confidence;
    float distanceTravelled;
    TpPeAidSrcBlock aidSource;
    TpPeLsqBlock lsq;
    TpPeDateTime secondDateTime;
    TpPeFixLinkStats linkStats;

    TpPe_FixStatus() { Clear(this); }
    // Zero the whole record, then its non-zero defaults; null does nothing.
    static void Clear(TpPe_FixStatus* record);
    void SetSecondDateTime(const TpPeDateTime* stamp);
    void SetAidingState(bool aided, bool confirmed);
    // Copies the least-squares block; unless reports are allowed both states become -1, and a
    // solution whose accuracy (value1, metres) is above 400 gets state 0 for both.
    void SetLeastSquares(const TpPeLsqBlock& solution, bool reportsAllowed);
};

// What SetPosition reads of the navigation filter's solution.
struct TpPeFilterSolution {
    uint8_t positionValid = 0;
    uint8_t speedValid = 0;
    uint8_t courseValid = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double height = 0.0;
    double altitude = 0.0;
    float geoidSeparation = 0.0f;
    double dop[3] = {99.0, 99.0, 99.0};
    double accuracy[3] = {9999.0, 9999.0, 0.0};
    int32_t filterValue1 = 0;
    uint32_t filterValue2 = 0;
    double filterFraction = 0.0;
    double speed = 0.0;        // horizontal, m/s
    double course = 0.0;       // radians
    uint32_t solutionMode = 0; // 0..3
    bool degraded1 = false;
    bool degraded2 = false;
    bool noFixToReport = false;
    uint32_t firstMasks[4] = {}; // GPS, SBAS, GLONASS frequency channels (bit c = id 52 + c), QZSS
    uint32_t secondMasks[4] = {};
    TpUtlSet usedSet; // engine ids 1..70 used in the fix
    uint16_t usedCount = 0;
    double varNorth = 0.0;       // A
    double varEast = 0.0;        // B
    double varNorthEast = 0.0;   // C
    double courseVariance = 0.0; // rad^2
    double speedVariance = 0.0;  // (m/s)^2
    bool staticFix = false;
    uint32_t timeLms = 0;
    uint32_t positionSource = 0;
    int32_t confidence = 0;
    uint16_t filterFractionMicro = 0;
    double filterValue = 0.0;
    TpPeAidSrcBlock aidSource;
    TpPeLsqBlock lsq;
};

// A satellite's range-aid entry (elevation, azimuth and state); state 4 keeps it out of the
// used list.
struct TpPeSvAid {
    uint16_t svId = 0;
    int16_t elevation = 0;
    int16_t azimuth = 0;
    int32_t state = 0;
};

// The engine parts the holder asks while filling the record. The defaults answer "nothing
// known"; the position engine instance plugs in its managers by overriding them.
class TpPeFixStatusEnv {
public:
    virtual ~TpPeFixStatusEnv() = default;
    // Time source bits of the GPS time manager (bits 1..4).
    virtual uint32_t GetTimeSourceBits() { return 0; }
    // GPS time of a chip millisecond; false when no time is known.
    [[nodiscard]] virtual bool GetGpsTime(uint32_t lms, TpGpsTime* out)
    {
        (void)lms;
        (void)out;
        return false;
    }
    [[nodiscard]] virtual bool GpsToUtc(const TpGpsTime& gps, TpPeUtcTime* out)
    {
        (void)gps;
        (void)out;
        return false;
    }
    // The range-aid entry of a satellite; false when it has none.
    [[nodiscard]] virtual bool GetSvAid(uint16_t svId, TpPeSvAid* out)
    {
        (void)svId;
        (void)out;
        return false;
    }
    // All range-aid entries, up to max; the number written.
    [[nodiscard]] virtual int GetSvAids(TpPeSvAid* out, int max)
    {
        (void)out;
        (void)max;
        return 0;
    }
    // The GLONASS slot of a frequency channel (-7..6): the channel's mapped slot, else the
    // almanac's first slot of the frequency; 0 when none.
    [[nodiscard]] virtual int GetGlonassSlotForFcn(int fcn)
    {
        (void)fcn;
        return 0;
    }
    // Raw answers of the data managers: SBAS satellite mode, GLONASS ephemeris state, GPS/QZSS
    // ephemeris usability (0 when not usable) and whether extended-ephemeris data exists.
    [[nodiscard]] virtual int32_t GetSbasSatMode(int number)
    {
        (void)number;
        return 0;
    }
    [[nodiscard]] virtual int32_t GetGlonassEphState(uint16_t svId, const TpGpsTime& t)
    {
        (void)svId;
        (void)t;
        return 0;
    }
    [[nodiscard]] virtual int32_t GetEphState(uint16_t svId, const TpGpsTime& t)
    {
        (void)svId;
        (void)t;
        return 0;
    }
    [[nodiscard]] virtual bool HasExtendedEph(uint16_t svId, const TpGpsTime& t)
    {
        (void)svId;
        (void)t;
        return false;
    }
    // Clock model: oscillator offset and its uncertainty (fractions), drift.
    virtual double GetOscOffset() { return 0.0; }
    virtual double GetOscOffsetUnc() { return 0.0; }
    virtual double GetClockDrift() { return 0.0; }
    // Settings: raw (unsmoothed) levels; satellite selection for range-aid-only entries.
    [[nodiscard]] virtual bool UseRawLevels() { return false; }
    [[nodiscard]] virtual bool IsSvSelected(uint16_t svId)
    {
        (void)svId;
        return true;
    }
    [[nodiscard]] virtual bool IsAltitudeHold() { return false; }
    // Settings: least-squares reports allowed.
    [[nodiscard]] virtual bool AllowLeastSquares() { return false; }
};

// Constellation and number within it of an engine satellite id (GLONASS slot from the env,
// 0 unknown). False for an id outside 1..70.
[[nodiscard]] bool TpSvIdToGnss(
    uint16_t svId, TpPeFixStatusEnv* env, uint8_t* kind, uint8_t* number);

// The holder inside the position engine instance: the working record and the per-satellite
// smoothed levels, reference position and distance that fill it.
class TpPe_FixStatusHolder {
public:
    static constexpr float kPresentLevel = -163.0f;

    explicit TpPe_FixStatusHolder(TpPeFixStatusEnv* env);

    TpPe_FixStatus& Fix() { return fix_; }
    const TpPe_FixStatus& Fix() const { return fix_; }

    void SetSIGMeasuement(const TpPeMsmtMgr& msmt);
    void SetPosition(const TpPeFilterSolution& solution);
    // True when the resulting level is -163 dBm or more, else the store-time flag.
    [[nodiscard]] bool UpdateSvLevel(
        uint16_t svId, float levelDbm, uint32_t timeLms, bool storeTime);
    int16_t GetSvLevel(uint16_t svId) const;
    [[nodiscard]] int32_t GetSvDataStatus(uint16_t svId, const TpGpsTime& time);
    void SetAltitudeHold(bool on) { altitudeHold_ = on; }
    float GetAccumulatedDistance() const { return distance_; }
    float GetStoredLevel(uint16_t svId) const { return levels_[svId - 1].level; }
    uint32_t GetStoredLevelTime(uint16_t svId) const { return levels_[svId - 1].timeLms; }

private:
    struct SvLevel {
        float level;
        uint32_t timeLms;
    };
    struct SortItem {
        uint16_t svId;
        uint32_t key;
        bool present;
        const void* meas; // TpMeasSv of the current set, or null
        TpPeSvAid aid;
        bool hasAid;
    };

    void AddSortItem(SortItem* items, int* count, uint16_t svId, bool present, const void* meas);
    void RefreshTime();

    TpPe_FixStatus fix_;
    TpPeFixStatusEnv* env_;
    SvLevel levels_[TP_PE_MAX_SV_ID];
    bool altitudeHold_;
    int64_t refTimeLms_; // -1 = no reference position
    double refLatitude_ = 0.0;
    double refLongitude_ = 0.0;
    double refAltitude_ = 0.0;
    float distance_;
};
