// The navigation object of the position engine: the eight-state error-state Kalman filter
// (north, north velocity, east, east velocity, clock bias, clock drift, down, time-tag error)
// with its measurement models and sequential update, the position manager that prepares each
// epoch's measurements and runs the fix cycle, the least-squares position used at start-up and
// for checks, residual screening, and the fix report. One instance lives for the engine's life.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "TpPeManager.h"
#include "TpPeRangeAidGen.h"
#include "TpUtlSet.h"
#include "tppe_dr.h"
#include "tppe_kfaltasst.h"
#include "tppe_matrix.h"

// Satellite identifier ranges of the filter: SBAS 33-51, GLONASS 52-65, QZSS 66-70.
inline bool IsSbasSv(int id) { return id >= 33 && id <= 51; }
inline bool IsGlonassSv(int id) { return id >= 52 && id <= 65; }
inline bool IsQzssSv(int id) { return id >= 66 && id <= 70; }

class TpMeasEng;
class TpNvMem;
class TpPeMsmtMgr;
class TpPeSvhm;
class TpPeReqBag;
class TpPeTimeManager;
class TpSettings;
class TpUtlSlogOutput;
struct TpPeAsstPosRecord;
struct TpMeasSv;
struct TpPeSvRecord;
struct TpPeFilterSolution;
struct TpPeTerrainAlt;

// Kinds of filter measurement.
enum : int32_t {
    TP_KF_MSMT_EMPTY = -1,
    TP_KF_MSMT_PR = 0,
    TP_KF_MSMT_TIME = 1,
    TP_KF_MSMT_RR = 2,
    TP_KF_MSMT_ALT = 3,
    TP_KF_MSMT_VX = 4,
    TP_KF_MSMT_VY = 5,
    TP_KF_MSMT_DR = 6,
    TP_KF_MSMT_MT = 7,
    TP_KF_MSMT_LAT = 8,
    TP_KF_MSMT_LON = 9,
};

// Callers of computeZRH, telling their state vectors apart.
enum : int32_t { CALLING_FROMKF = 0, CALLING_FROMDN = 1, CALLING_FROMTS = 2 };

// One filter measurement.
struct TpPeKfMsmt {
    double value = 0.0; // pseudorange: sub-millisecond part (m); range rate m/s; time s; alt m
    double sigma = 0.0;
    int32_t kind = TP_KF_MSMT_EMPTY;
    uint32_t time = 0;
    int32_t intMs = 0; // whole milliseconds of a pseudorange, -1 unknown
    int32_t prevIntMs = 0;
    uint8_t enabled = 0;
    uint8_t usable = 0;
    double ss = 0.0; // dBm
    int16_t svId = 0;
};

struct TpPeKfZrhOpts {
    uint8_t rangeOnly = 0;
    uint8_t prOnly = 0;
    uint8_t bitRound = 0;
    int32_t calling = CALLING_FROMKF;
};

struct TpPeKfPrediction {
    TpLla lla;
    TpEcef ecef;
    double clockBias = 0.0; // m
    double timeErr = 0.0;   // s
    double vel[3] = {};     // north, east, down
    double drift = 0.0;     // m/s
    double driftVar = 0.0;
};

// A satellite's state from the satellite-position service: earth-centred position and velocity
// in the earth frame of the reception time, clock bias (s) and drift (s/s), source kind.
struct TpPeKfSatState {
    double pos[3] = {};
    double vel[3] = {};
    double clkBias = 0.0;
    double clkDrift = 0.0;
    int32_t source = 4;
};

// How the filter reaches satellite orbits. The engine binds it to its satellite-position service
// over the assistance managers; tests bind it to hand-made orbits.
class TpPeKfSatLink {
public:
    virtual ~TpPeKfSatLink() = default;
    // State at the transmission time (the chip millisecond lms minus transitS seconds), rotated
    // into the earth frame of lms. False when the satellite has no usable orbit.
    virtual bool GetSatState(uint16_t svId, uint32_t lms, double transitS, TpPeKfSatState* out) = 0;
    // Ephemeris check at lms: 0 usable, anything else not usable.
    virtual int CheckEph(uint16_t svId, uint32_t lms) = 0;
    // Whether the assistance data puts the satellite above the horizon of the earth-centred
    // position userXyz (m) at chip millisecond lms: false for one without an orbit. Links that
    // hold no assistance data let every satellite be asked.
    virtual bool IsSvAboveHorizon(uint16_t /*svId*/, uint32_t /*lms*/, const double* /*userXyz*/)
    {
        return true;
    }
    // The same check, with the source kind of the ephemeris it looked at (3: predicted from the
    // extended-ephemeris file; 0 when the link cannot tell).
    virtual int CheckEphKind(uint16_t svId, uint32_t lms, int32_t* kind)
    {
        *kind = 0;
        return CheckEph(svId, lms);
    }
    // Marks the satellite's extended ephemeris bad: its predicted orbit is not used again until
    // another file arrives.
    virtual void MarkPqyBad(uint16_t /*svId*/) { }
    // The loaded extended-ephemeris file's identifier (its digest's first four bytes, little
    // endian); 0 when no file is loaded.
    virtual uint32_t GetPqyFileId() { return 0; }
    // URA index of a GPS or QZSS ephemeris, 0 when none.
    virtual int GetUraIndex(uint16_t /*svId*/, uint32_t /*lms*/) { return 0; }
    // Accuracy (m) of a GLONASS satellite's ephemeris; false when it has none.
    virtual bool GetGlonassAccuracy(uint16_t /*svId*/, uint32_t /*lms*/, float* /*metres*/)
    {
        return false;
    }
    // Broadcast ionosphere model; false when none is held.
    virtual bool GetIono(float* /*alpha4*/, float* /*beta4*/) { return false; }
    // True once after the broadcast ionosphere model changed.
    virtual bool TakeIonoChanged() { return false; }
    // True once after an ephemeris manager dropped an ephemeris or a GLONASS ephemeris decode
    // was suspected bad (both marks are read and cleared).
    virtual bool TakeEphDropped() { return false; }
    // The SBAS ionosphere: the refresh byte that lets new ionosphere corrections be computed
    // (set when there is no SBAS manager), and the slant delay of the SBAS grid at azimuth and
    // elevation (degrees), which clears the byte.
    virtual bool SbasIonoRefresh() { return true; }
    virtual void SetSbasIonoRefresh() { }
    virtual bool GetSbasIonoDelay(double /*azDeg*/, double /*elDeg*/, double* /*delay*/)
    {
        return false;
    }
    // Whether the satellite's ephemeris is verified and stays usable two hours ahead.
    virtual bool HasLastingEph(uint16_t /*svId*/) { return false; }
    // Issue numbers of the satellite's ephemeris valid at chip time lms (GPS and QZSS: IODE and
    // IODC; GLONASS: 1 and 1 when its P1 field is set, else -1 and -1); false when there is none.
    virtual bool GetEphIssue(
        uint16_t /*svId*/, uint32_t /*lms*/, int32_t* /*first*/, int32_t* /*second*/)
    {
        return false;
    }

    // ---- what the start classification and the initial data analysis read ----
    // Satellites with usable orbits by source (broadcast, assistance, extended ephemeris),
    // gathered over every constellation's manager into the given sets.
    virtual void GetOrbitSetsBySource(TpUtlSet* /*bcast*/, TpUtlSet* /*asst*/, TpUtlSet* /*pqy*/) {
    }
    // The oscillator offset and uncertainty (fractions of the nominal frequency); false when no
    // offset is held.
    virtual bool GetOscOffset(double* /*offset*/, double* /*uncertainty*/) { return false; }
    // The oscillator values read from the NV image (ppb, and the GPS week and time of week in
    // ms they were stored at); false when none were read.
    virtual bool GetOscNvCopy(
        int16_t* /*offsetPpb*/, int16_t* /*uncPpb*/, uint16_t* /*week*/, uint32_t* /*towMs*/)
    {
        return false;
    }
    // Whole seconds from the satellite's broadcast ephemeris reference time to chip
    // millisecond lms (positive for a reference time in the past); false without one.
    virtual bool GetEphAgeS(uint16_t /*svId*/, uint32_t /*lms*/, int32_t* /*seconds*/)
    {
        return false;
    }
    // GPS seconds of the extended-ephemeris file the satellite's predicted orbit came from;
    // false when it has none.
    virtual bool GetPqyFileTimeS(uint16_t /*svId*/, uint32_t* /*gpsSeconds*/) { return false; }
};

// Satellite states of the current epoch, kept so that the passes of one update and the
// other users of the epoch do not recompute orbits: 28 slots by satellite and epoch time.
struct TpPeKfSatPosCache {
    static constexpr int kSlots = 28;
    struct Slot {
        uint16_t svId = 0;
        uint32_t lms = 0;
        TpPeKfSatState state;
    };
    uint32_t hits = 0;
    uint32_t computed = 0;
    TpUtlSet slotSet;
    TpUtlSet svSet;
    uint8_t slotOf[71] = {};
    Slot slots[kSlots];

    // A cached state of the satellite for transmission epoch t; no hit more than 2000 ms after
    // the reference, in the first epoch after the filter started, or for another epoch.
    bool Find(uint16_t svId, uint32_t t, uint32_t refLms, bool firstEpoch, TpPeKfSatState* out);
    // The satellite's own slot, else the first free one, else the one of the oldest epoch.
    void Store(uint16_t svId, uint32_t t, const TpPeKfSatState& state);
};

// Atmospheric corrections of one line of sight: a kind set (1 broadcast ionosphere, 2 SBAS
// ionosphere, 3 troposphere) and the three delays (m).
struct TpPeAtmoCorr {
    uint32_t reserved = 0;
    TpUtlSet kinds;
    double ionoBroadcast = 0.0;
    double ionoSbas = 0.0;
    double tropo = 0.0;
};

// Ionosphere and troposphere reused for ten minutes within 0.1 degree and 1000 m of the
// receiver, 5 degrees of azimuth and 3 of elevation: 16 slots, freed round robin when full.
struct CachedAtmosDelays {
    static constexpr int kSlots = 16;
    struct Slot {
        uint32_t lms = 0;
        double lat = 0.0;
        double lon = 0.0;
        double hgt = 0.0;
        int16_t az = 0;
        int16_t el = 0;
        TpPeAtmoCorr corr;
    };
    uint16_t m_validity = 0;
    uint8_t roundRobin = 1;
    Slot slots[kSlots];

    // The record of a near slot seen in the same direction; an empty record on a miss.
    TpPeAtmoCorr Lookup(uint32_t t, const TpLla& at, double az, double el);
    // Returns the slot written.
    int Store(uint32_t t, const TpLla& at, double az, double el, const TpPeAtmoCorr& corr);
    void InvalidateKind(uint32_t kind);

private:
    uint16_t NearMask(uint32_t t, const TpLla& at) const;
};

// Solution snapshot of the filter (the current one and the last good copy).
struct TpPeKfSolution {
    double varNorth = 0.0;
    double varEast = 0.0;
    double covNorthEast = 0.0;
    double track = 0.0;   // radians
    double speed = 0.0;   // horizontal, m/s
    double vertVel = 0.0; // positive downwards
    double lat = 0.0;
    double lon = 0.0;
    double hgt = 0.0;
    double iLat = 0.0;
    double iLon = 0.0;
    double iHgt = 0.0;
    double trackVar = 0.0;
    double speedVar = 0.0;
    double drift = 0.0;
    double driftSigma = 0.0;
    double posErr = 0.0;
    double velNorth = 0.0;
    double velEast = 0.0;
    double clockBias = 0.0; // m
    uint32_t fixLms = 0;
    uint32_t refLms = 0;
    int32_t timeErrMs = 0;
    uint8_t valid = 0;
    uint8_t velValid = 0;
    uint8_t accurate = 0;
    uint8_t fromStored = 0;
    TpUtlSet prUsed;
    TpUtlSet rrUsed;
    uint8_t prCount = 0;
    uint8_t rrCount = 0;
    // Real-time propagation: the chip millisecond the solution was propagated to (0 none), the
    // track and speed flags, the heading-settled and second speed flags of the speed and track
    // filter, the start from an estimated position, and the cosine and sine of the track.
    uint32_t propLms = 0;
    uint8_t trackValid = 0;
    uint8_t speedValid = 0;
    uint8_t headingSettled = 0;
    uint8_t speedFlag2 = 0;
    uint8_t fromEstimate = 0;
    double trackCos = 1.0;
    double trackSin = 0.0;

    void Init();
};

// Estimates of the track-frame alignment: the offset of the filter's position from the
// solution (north and east, m; offset records only), the along-track and cross-track
// displacement (m) with their variances and covariance (m²), and the chip millisecond of the
// filter update the offset belongs to (offset records only).
struct TpPeKfTrackFrame {
    double north = 0.0;
    double east = 0.0;
    double along = 0.0;
    double cross = 0.0;
    double varAlong = 0.0;
    double varCross = 0.0;
    double covAlongCross = 0.0;
    uint32_t lms = 0;
};

// Start position handed to InitializeKf.
struct TpPeKfStartPos {
    double lat = 0.0;
    double lon = 0.0;
    double hgt = 0.0;
    float sigma = 3000.0f;
    int32_t source = 0; // 1 recent, 3 stored, 4 Doppler navigation / autonomous, other plain
    uint32_t lms = 0;
    int32_t timeErrMs = 0; // receiver time-tag error found with the position (autonomous start)
    // Filled from a fix: the filter's north and east velocity (m/s) and clock drift (m/s).
    double velNorth = 0.0;
    double velEast = 0.0;
    double drift = 0.0;
};

// Least-squares result.
struct TpPeLsResult {
    uint8_t valid = 0;
    double lat = 0.0;
    double lon = 0.0;
    float posErr = 0.0f;
    float hdop = 0.0f;
    float hgt = 0.0f;
    float vertErr = 0.0f;
    float vdop = 0.0f;
    int32_t numSats = 0;
    double clockBias = 0.0;
    uint32_t lms = 0;
    // Velocity from range rates.
    uint8_t trackValid = 0;
    float track = 0.0f; // radians
    uint8_t speedValid = 0;
    float speed = 0.0f;
    float speedSigma = 0.0f;
    uint8_t vertValid = 0;
    float vertSpeed = 0.0f; // positive upwards
    double drift = 0.0;     // m/s
    // Root mean square of the pseudorange residuals after the position fit (m).
    double residRms = 0.0;
};

// Corners of the box around a set of least-squares positions (degrees).
struct TpPeLsBox {
    double minLat = 0.0;
    double maxLat = 0.0;
    double minLon = 0.0;
    double maxLon = 0.0;
};

// One least-squares position of the leave-one-out test: where it is, its HDOP and its residual
// weight (the root mean square of its residuals, m).
struct TpPeLsSolution {
    double lat = 0.0;
    double lon = 0.0;
    double hdop = 99.0;
    double q = 0.0;
};

// State of Doppler navigation: earth-centred and geodetic position, the state vector (s[3]
// clock bias m, s[4] north and s[5] east velocity m/s, s[6] drift m/s), the drift variance, the
// error estimate, the chip milliseconds of the last converged solution and of the last reset,
// and the pseudorange and range-rate counts of that solution.
struct TpPeKfDnState {
    TpEcef ecef{100.0, 0.0, 0.0};
    TpLla lla{0.0, 0.0, -6378037.0};
    TpVector12 s;
    double driftVar = 0.0;
    uint32_t errEst = 6000000;
    uint32_t solLms = 0;
    uint32_t attemptLms = 0;
    int8_t prCount = 0;
    int8_t rrCount = 0;
};

// Velocity from range rates: north, east, down (m/s), clock drift (m/s), the horizontal
// variances (400 when unknown), prior residuals (m/s) and posterior residuals (cm/s), and the
// time of the first measurement.
struct TpPeKfLsVel {
    double vel[3] = {};
    double drift = 0.0;
    double varNorth = 400.0;
    double varEast = 400.0;
    TpVector12 prior;
    TpVector12 post;
    uint32_t lms = 0;
};

// Speed and track from one velocity, with their variances and valid flags (cleared: variances
// 1000000, speed -1).
struct TpPeSpeedTrack {
    double track = 0.0; // rad, 0..2 pi
    double trackVar = 1000000.0;
    double speed = -1.0;
    double vertical = 0.0; // m/s, positive downwards
    double speed2 = -1.0;
    double speedVar = 1000000.0;
    uint8_t trackValid = 0;
    uint8_t speedValid = 0;
};

// The speed and track filter's state: the range-rate velocity record, the two scalar filters,
// the heading history, the counts of the last solution, the speed saved for tunnels and the
// options.
struct TpPeSfState {
    TpPeKfLsVel vel;
    uint8_t started = 0;
    double track = 0.0;
    double trackVar = 1000000.0;
    double speed = 0.0;
    double speedVar = 1000000.0;
    double vertical = 0.0;
    double trackCos = 1.0;
    double trackSin = 0.0;
    double trackCosFor = 0.0;
    double prevTrack = 0.0;
    uint8_t trackValid = 0;
    uint8_t speedValid = 0;
    uint32_t acceptedLms = 0;
    uint32_t fixLms = 0;
    double smoothedHeading = -500.0;
    double headings[4] = {-500.0, -500.0, -500.0, -500.0};
    double turnMeasure = 25.132741228718345;
    uint8_t usedRr = 0;
    uint8_t strongRr = 0;
    double savedSpeed = 0.0;
    double savedSpeedVar = 0.0;
    uint32_t savedLms = 0;
    uint8_t resetActive = 0;
    uint8_t earlyFresh = 0;
    // The averages of the first 12 fixes: mean speed and track with their variances, count.
    double earlySpeed = 0.0;
    double earlySpeedVar = 0.0;
    double earlyTrack = 0.0;
    double earlyTrackVar = 0.0;
    uint32_t earlyCount = 0;
    uint8_t earlyValid = 0;
    // Options.
    int16_t strongLevel = -135; // dBm
    float glideSpeed = 10.0f;   // m/s
    float zeroFloorFactor = 1.0f;
    int32_t maxFixAgeMs = 30000;
};

// a - b in [-pi, pi] for tracks in [0, 2 pi]; an input outside is moved by one turn first (and
// logged once).
double TpPeSfAngleDiff(double a, double b);

// The aiding status record the fix report carries (64 bytes, little-endian, natural
// alignment): each field is valid when its bit of the leading flag word is set.
struct TpPeSevuStatus {
    static constexpr uint32_t kLocation = 0x4;
    static constexpr uint32_t kAltitude = 0x10;
    static constexpr uint32_t kHeading = 0x20;
    static constexpr uint32_t kMoving = 0x40;
    static constexpr uint32_t kCalibrated = 0x80;
    static constexpr uint32_t kCalibratedCopy = 0x100;
    static constexpr uint32_t kAlongSpeed = 0x200;
    static constexpr uint32_t kCrossSpeed = 0x400;
    static constexpr uint32_t kTurning = 0x1000;
    static constexpr uint32_t kTurnRate = 0x2000;
    static constexpr uint32_t kMount = 0x4000;
    uint32_t flags;
    uint8_t locHeightPresent;
    int16_t locHeight; // m, truncated
    int32_t locSource;
    int16_t altitude; // m, truncated
    int16_t heading;  // degrees, truncated
    int32_t headingQuality;
    int32_t moving;
    int32_t drCalibrated;
    int32_t drCalibratedCopy;
    float alongSpeed; // m/s
    int32_t alongQuality;
    float crossSpeed; // m/s
    int32_t crossQuality;
    int32_t turning;
    int16_t turnRate; // deg/s, truncated
    int32_t mount;
    uint8_t reserved[4];
};
static_assert(sizeof(TpPeSevuStatus) == 64, "the aiding status record is 64 bytes");
static_assert(offsetof(TpPeSevuStatus, locSource) == 8);
static_assert(offsetof(TpPeSevuStatus, alongSpeed) == 32);
static_assert(offsetof(TpPeSevuStatus, turnRate) == 52);
static_assert(offsetof(TpPeSevuStatus, mount) == 56);

// Computed position record of one cycle, turned into the engine's fix status.
struct TpPeKfPosition {
    uint8_t valid = 0;
    uint8_t velValid = 0;
    uint32_t lms = 0;
    double lat = 0.0;
    double lon = 0.0;
    double hgt = 0.0;
    double hAcc = 9999.0; // m, in the reported steps
    double hErr = 9999.0; // m, the estimate the step was chosen for
    double vAcc = 9999.0;
    double hdop = 99.0;
    double vdop = 99.0;
    double pdop = 99.0;
    double speed = 0.0;   // 0 while slower than the dynamics model's threshold
    double heading = 0.0; // radians; the stored track while slow
    uint8_t headingValid = 0;
    double varNorth = 9999.0; // m², 9999 unknown
    double varEast = 9999.0;
    double covNorthEast = 9999.0;
    double speedVar = 0.0;
    double trackVar = 0.0;
    uint8_t accurate = 0;
    uint8_t raimAlarm = 0;
    uint8_t accWarning = 0; // the estimated error is 50 m or more, or too few settled ranges
    uint8_t altHold = 0;    // an altitude measurement held the solution on its reference
    uint8_t propagated = 0; // the last good solution brought forward to this epoch
    uint32_t positionSource = 0;
    // Confidence of the fix, 0 (unknown) to 3.
    int8_t confidence = 0;
    TpUtlSet used;   // pseudoranges
    TpUtlSet rrUsed; // range rates
    uint16_t usedCount = 0;
    // The aiding status of the position manager (all zero while dead reckoning is not active).
    TpPeSevuStatus sevu{};

    void Init();
};

// The uncertainties (m) of a location fed from the reference track: first (east) and second
// (north), by the match kind, the matched latitude and the heading (degrees, along the travel);
// g gates the heading sample that follows (above 1).
void TpPeTrackFeedUncertainties(
    int32_t kind, double lat, double headingDeg, double* first, double* second, double* g);

// The filter state block.
struct TpPeKfState {
    TpLla ref;
    TpVector12 x;
    TpMatrix12 P;
    double clkAcc = 0.0;
    TpLla initRef;
    double accel = 0.1;
    float accelF = 0.1f;
    double vertRatio = 0.067;
    double driftRate = 2.5;
    double dt = 0.0;
    double icBias[14] = {};
    double icBiasVar[14] = {};
    int16_t svSs[70] = {};
    TpUtlSet prUsed;
    TpUtlSet rrUsed;
    uint32_t epochLms = 0;
    uint32_t initLms = 0;
    uint32_t fixCount = 0;
    uint32_t fixCountAtInit = 0;
    uint32_t timeUncUs = 0xFFFFFFFFu;
    int32_t dtsMs = 0;
    uint8_t firstEpoch = 0;
    uint8_t converged = 0;
    uint8_t latCount = 0;
    TpPeKfSolution sol;
    TpPeKfSolution lastGood;
};

// Name of a filter measurement kind in the logs ("ILLEGAL" for an unknown kind).
const char* TpKfMsmtKindName(int32_t kind);

// Mean of count values rounded half away from zero; 0 for no values (a caller's fault).
int32_t TpRoundedMean(const double* values, int count);

// The oscillator offset learnt from the filter's clock drift.
struct TpPeClockCal {
    float offsetPpb = 0.0f;
    float varPpb2 = 10000.0f;
    uint32_t lms = 0;
    uint8_t good = 0;
};

// Dilution of precision of a satellite set (99 unknown): the epoch it was computed in, the
// satellites, the weight sigma of the altitude row (m, 0 without one), HDOP, VDOP and 0.9 x HDOP.
struct TpPeDops {
    uint32_t lms = 0;
    TpUtlSet svs;
    float altWeight = 0.0f;
    float hdop = 99.0f;
    float vdop = 99.0f;
    float third = 99.0f;
};

// HDOP and VDOP (99 when unknown or above 99) of n geometry rows: north, east and down
// line-of-sight terms, the clock term and the time-error term; cols 4 leaves the time error
// out. False when the normal matrix cannot be solved.
bool TpDopsFromRows(const double (*rows)[5], int n, int cols, float* hdop, float* vdop);

// One of the recent good positions: latitude and longitude (degrees), height (m), two
// accuracies (m), GPS time of week (ms) and week (0: an empty entry), week modulus, source and
// flag words.
struct TpPeRecentPos {
    double lat = 0.0;
    double lon = 0.0;
    double hgt = 0.0;
    double acc1 = 0.0;
    double acc2 = 0.0;
    uint32_t towMs = 0;
    uint32_t week = 0;
    uint32_t modulus = 0;
    uint32_t source = 0;
    uint32_t flags = 0;

    // The assisted position manager's record of it (words: tow, week, modulus, source, flag),
    // and back.
    static TpPeRecentPos FromRecord(const TpPeAsstPosRecord& r);
    [[nodiscard]] TpPeAsstPosRecord ToRecord() const;
    // An empty entry of the ring: a record as the assisted position manager initialises one.
    static TpPeRecentPos Blank();
};

// The position manager's count of the epoch's measurements, made afresh before each update.
struct TpPeKfTally {
    int8_t pr = 0;               // pseudoranges usable
    int8_t rr = 0;               // range rates usable
    int8_t fineTime = 0;         // time uncertainty at most 19999 us
    int8_t altUsable = 0;        // the altitude reference is good to 400 m here
    int8_t towSats = 0;          // non-SBAS satellites with their time of week known
    int8_t extLoc = 0;           // a usable external location (dead reckoning's) is held
    int8_t strongPr = 0;         // settled pseudoranges not on probation
    int8_t probPr = 0;           // pseudoranges on multipath probation
    int8_t goodPr = 0;           // multipath indicator below 3, not noisy
    int8_t tracked = 0;          // measurements with a tracking state above 1
    float lowestStrongSs = 0.0f; // dBm, weakest of the strong pseudoranges
};

// A satellite of the multipath-probation list and the time it was put there.
struct TpPeProbationSv {
    uint16_t svId = 0;
    uint32_t lms = 0;
};

// The satellites the filter aids after each valid fix: per satellite a verification state, the
// aid last computed and what it was computed from (36 at most).
class TpPeKfAid {
public:
    static constexpr int kItems = 36;
    // Item states: free, not yet confirmed by a measurement ('U'), confirmed ('V'), no
    // confirming measurement for more than 120 s ('B').
    enum : int32_t { kFree = 1, kUnverified = 2, kVerified = 3, kBad = 4 };
    struct Item {
        int32_t state = kFree;
        TpPeSvTableEntry entry;
        int32_t source = 4; // kind of the satellite position last used
        uint32_t m_ulLastMsmtLms = 0;
        uint32_t entryLms = 0; // epoch the entry was computed in, 0 none
        int32_t issue1 = -1;
        int32_t issue2 = -1;
        uint8_t compareOk = 0;
        void Reset();
    };
    uint8_t enabled = 0;
    TpUtlSet members;
    Item items[kItems];
    TpPeSvTable table;
    uint8_t count = 0;

    // 1 when the satellite got an item, 0 when all 36 are in use (logged).
    int AddToList(uint16_t svId);
    int Find(uint16_t svId) const;
    // The satellite must be in the list; the last item fills its place.
    void Remove(uint16_t svId);
};

class TpPeKF : public TpPeManager {
public:
    static constexpr int kMaxMsmt = 40;
    static constexpr int kSvCount = 70;
    // The epoch's measurement list and what pseudoranges and range rates may take of it.
    static constexpr int kListCapacity = 24;
    static constexpr int kPrCapacity = 12;
    static constexpr int kRrCapacity = 8;
    static constexpr int kProbationEntries = 12;

    TpPeKF(TpPeTimeManager* timeMgr, TpPeKfSatLink* satLink);

    // ---- fix cycle ----
    // One measurement set: prepares measurements, runs the filter, fills the position record.
    void SetMsmt(TpPeReqBag* bag, TpPeMsmtMgr* msmt);
    bool CheckAfterMsmt() { return false; }
    void SetRequestParams(uint8_t rareFixMode);
    // The power mode the request state machine switched the chip to (0 full power, 1 power
    // save). The filter keeps it; none of its steps reads it.
    void SetPowerMode(uint32_t mode) { powerMode_ = mode; }
    uint32_t GetPowerMode() const { return powerMode_; }
    // Compact record of the request parameters (type 24, sub-type 2): the two 16-bit fields and
    // the rare-fix byte, each as 16 bits. out null: the engine log, when records are wanted.
    void LogRequestParams(
        uint16_t first, uint16_t second, uint8_t rareFixMode, TpUtlSlogOutput* out = nullptr);
    // The position record of the last cycle and the fix status solution made from it.
    const TpPeKfPosition& GetPosition() const { return position_; }
    void FillFilterSolution(TpPeFilterSolution* out) const;
    // ---- start classification and initial data analysis ----
    // Classifies the start by what was known (time, oscillator, position, orbits): 0 Cold,
    // 1 WarmWithAsst, 2 Warm, 3 Hot; logged and kept.
    void ClassifyStartup();
    int32_t GetStartupType() const { return startupType_; }
    // After a fix: the first call takes the time to first fix from the log clock; once, after
    // the first fix, the report comparing the initial data with the fix is logged.
    void LogInitialDataAnalysis(const TpPeKfPosition& fix);
    // The extended-ephemeris (CBEE) use report at solution time t (LMS). No CBEE source feeds
    // this engine, so its sets stay empty and the report has nothing to say.
    void LogCbeeUse(uint32_t t);
    // A stored or assisted start position (source 1 recent, 3 stored).
    void SetInitPos(
        double lat, double lon, double hgt, float accuracy, int32_t source, uint32_t lms);
    uint32_t GetLastFixLms() const { return lastFixLms_; }
    // The filter gives up its solution; the next cycle starts again from the last good fix as
    // a recent position, or from the measurements alone when there is none.
    void Restart();

    // ---- filter core ----
    void InitializeKf();
    void ReinitPosVelCovariance();
    void AdaptDynamics();
    bool TimeUpdate();
    void ComputeProcessNoise(double* q);
    void PropagateCovariance(TpMatrix12& p, const double* q, double dt);

    // ---- measurement models ----
    int computeZRH(const TpVector12& s, TpPeKfMsmt* list, int n, int index,
        const TpPeKfZrhOpts& opts, TpMatrix12& H, TpVector12& meas, TpVector12& pred,
        TpVector12& var, double* elevOut);
    int ComputePrRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols,
        const TpPeKfZrhOpts& opts, TpMatrix12& H, TpVector12& meas, TpVector12& pred,
        TpVector12& var, double* elevOut);
    int ComputeRangeRateRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols,
        const TpPeKfZrhOpts& opts, TpMatrix12& H, TpVector12& meas, TpVector12& pred,
        TpVector12& var, double* elevOut);
    int ComputeTimeRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols, TpMatrix12& H,
        TpVector12& meas, TpVector12& pred, TpVector12& var);
    int ComputeAltitudeRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols, int calling,
        TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var);
    int ComputeLatitudeRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols, int calling,
        TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var);
    int ComputeLongitudeRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols, int calling,
        TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var);
    void ResolveIntegerMs(TpPeKfMsmt* list, int n, int i, int r, const TpPeKfZrhOpts& opts,
        const TpVector12& pred, bool glonass20Ms);
    // 0 found, 1 not served, 2 failure. With useAsst the assistance data is asked first whether
    // the satellite is above the predicted position's horizon at t; one it is not (or has no
    // orbit for) is not served, without computing or logging anything.
    int GetSatPosAtTransmit(uint16_t svId, uint32_t t, const TpPeKfPrediction& p,
        TpPeKfSatState* out, bool useAsst = false);
    double GetAtmoCorrections(uint32_t t, const TpPeKfPrediction& p, double az, double el);
    TpPeKfSatPosCache& SatCache() { return satCache_; }
    CachedAtmosDelays& AtmoCache() { return atmoCache_; }

    // ---- sequential update ----
    void SequentialSKF(TpPeKfMsmt* list, int n);
    void CheckDopplerResiduals(TpPeKfMsmt* list, int n);
    int CountUsableRangeRates(const TpPeKfMsmt* list, int n) const;
    void DropRangeRateOfSv(TpPeKfMsmt* list, int n, int16_t svId);
    void NoteMsmtUsed(const TpPeKfMsmt& m);
    void NoteMsmtFailed(const TpPeKfMsmt& m);
    void ForgetRangeRateMarks(int16_t svId);
    // The receiver is known to move gently (the range-rate screening's floor drops to 2 m/s).
    void SetLowDynamics(uint8_t on) { lowDynamics_ = on; }
    // The altitude measurement stored for the current epoch (kind empty when none).
    TpPeKfMsmt& StoredAltMeas() { return firstFixAlt_; }

    // ---- quality assurance ----
    void Polaroid(double* residual, TpPeKfMsmt& m, int prApplied, int rrApplied);
    bool CheckIntegerMsError(TpPeKfMsmt& m, const double* residual);
    void OnSuspectDetected(uint16_t svId, double absResidual);
    // A satellite whose orbit this epoch was predicted from the extended-ephemeris file and
    // proved wrong: its prediction is marked bad and the alert logged.
    void ReportBadPqy(uint16_t svId);
    // The satellites whose usable orbit this epoch is a prediction of the extended-ephemeris
    // file.
    const TpUtlSet& PqyDerivedSet() const { return pqyDerived_; }
    // Integrity of a new solution: posterior residuals and the error estimate.
    void CheckIntegrity(TpPeKfMsmt* list, int n);
    // Whether a new solution can be trusted at all (the satellites of the last residual pass,
    // convergence, residual size, altitude, distance from the start position, Doppler
    // residuals); true when it passes.
    bool intQAAnalysis();
    // Posterior residual of every pseudorange the update used (list: the epoch's packed
    // measurements), with its variance and observation row; 999 when it cannot be computed.
    void ComputePosteriorResids(const TpPeKfMsmt* list, int n);
    // Residual-level test of the solution (mean within 100 m, largest within 200 m, none far
    // below the solution once it is settled, altitude against the altitude reference with few
    // satellites): RAIM state 0 good, 1 alarm, 2 nothing to test; countAlarms keeps the count
    // of consecutive alarms.
    void SkfRAIM(bool countAlarms);
    // One satellite of the last residual pass.
    struct RaimSv {
        double resid = 999.0;
        double row[8] = {};
        double var = 0.0;
        int8_t svId = 0;
    };
    int GetRaimSvCount() const { return raimCount_; }
    // The records of a residual pass made elsewhere (tests, replays).
    void SetRaimSvs(const RaimSv* recs, int n)
    {
        raimCount_ = 0;
        for (int i = 0; i < n && i < kRaimSvs; ++i)
            raimSv_[raimCount_++] = recs[i];
    }
    const RaimSv& GetRaimSv(int i) const { return raimSv_[i]; }
    // Residuals of the external location's latitude and longitude measurements (m, 999 when
    // none was used) and whether the last residual pass counted them.
    double GetExtLatResid() const { return extResLat_; }
    double GetExtLonResid() const { return extResLon_; }
    uint8_t IsExtLocInResidTest() const { return extInRaim_; }
    // reach-kept: test hook: the tests say whether the last update took the external location
    void SetExtLocInUpdate(bool on) { extLocPacked_ = on ? 1 : 0; }
    // After an update the residual test flagged (or that did not converge): take out the worst
    // satellite (or the external location when its residual is the larger) and update again.
    // Returns 1 when it asks to be run once more.
    int FDI();
    // One residual entry of fault detection: the satellite's residual measured against its
    // sigma and the residual itself (m).
    struct FdiEntry {
        float metric[2] = {};
        int8_t svId = 0;
    };
    int GetFdiEntryCount() const { return fdiCount_; }
    // The configuration's choice between screening each range against the filter (on, the
    // default) and checking the estimated error against least-squares positions (off).
    void SetScreeningSwitch(uint8_t on) { screenSwitch_ = on != 0 ? 1 : 0; }
    // A residual test made elsewhere (tests, replays): its state and entries.
    void SetFdiInput(uint8_t raimState, const FdiEntry* entries, int n)
    {
        raimAlarm_ = raimState;
        fdiCount_ = 0;
        for (int i = 0; i < n && i < kFdiEntries; ++i)
            fdiEntry_[fdiCount_++] = entries[i];
    }
    // Satellites fault detection took out of this epoch.
    const TpUtlSet& GetFdiOut() const { return fdiOut_; }
    const FdiEntry& GetFdiEntry(int i) const { return fdiEntry_[i]; }
    int16_t GetRaimAlarmCount() const { return raimAlarmCount_; }
    uint8_t GetRaimState() const { return raimAlarm_; }
    // The solution within 50 km (100 km with more than three usable pseudoranges) of the start
    // position and, unless the time came from the times of week, dts within 90 s.
    bool CheckDistFromInitPos();
    // Single differences of range-rate residuals against the first, after a velocity from the
    // range rates: each within 20 m/s.
    bool DopResidChk();
    // Acts on the integrity result: screening on after a pass; after a failure screening off,
    // satellite records reset and the horizontal variances opened by 500000 m².
    void OnIntQaResult(bool pass);
    // Integrity bookkeeping for the engine and tests.
    int16_t GetIntQaFailCount() const { return intQaConsecutive_; }
    bool IsIntQaFailed() const { return intQaFailed_ != 0; }
    bool IsTryDopplerNav() const { return tryDn_ != 0; }
    bool IsDopplerCheck() const { return dopCheck_ != 0; }
    const TpUtlSet& GetRaimSvs() const { return raimSvs_; }
    // The satellites, largest and mean absolute residual of the last residual pass (tests and
    // the engine set them through the pass itself).
    void SetRaimPass(const TpUtlSet& svs, double largest, double mean)
    {
        raimSvs_ = svs;
        raimLargest_ = largest;
        raimMean_ = mean;
    }
    bool IsScreeningEnabled() const { return screening_ != 0; }
    // The estimated position error (m) after an update: from the covariance and the residual
    // level, raised by the spread of leave-one-out least-squares positions; filterOnly returns
    // the covariance part alone and changes nothing.
    double ComputeEA(bool filterOnly);
    // The error the least-squares positions point at; raised is set when their distance from
    // the filter decided it.
    double ComputeEAfromLS(bool* raised);
    double CompareLsWithKf(bool* raised, const TpPeLsBox& box);
    // The same over the solutions whose weight is below limit; 0 when none is left.
    double ComputeEAfromLsSubset(bool* raised, const TpPeLsSolution* list, int n, double limit);
    double estPosErr() const { return estErr_; }
    bool IsAccuracyWarning() const { return accWarning_ != 0; }
    // The removal of a recent start position after repeated failures (engine setting).
    void SetRemoveInitPos(bool on) { rmvInitPosSetting_ = on ? 1 : 0; }

    // ---- least squares ----
    // One linearised step at the filter's reference position; 1 when computed.
    int LsPos(const TpUtlSet& svs);
    // The pseudoranges of the set with known whole milliseconds, in id order, at most 12 (with
    // checked set: only satellites whose last posterior residual is below 1000 m); returns the
    // number packed, the satellites in used.
    int SelectLsPseudoranges(bool checked, const TpUtlSet& svs, TpPeKfMsmt* list, TpUtlSet* used);
    // The range rates of the set, best (smallest Doppler sigma) first, at most limit; returns
    // the number packed.
    int SelectLsRangeRates(TpPeKfMsmt* list, const TpUtlSet& svs, int limit);
    // Velocity and clock drift from the range rates of up to 8 of the satellites (least
    // squares at the filter's reference position) into the least-squares result; 1 when
    // computed.
    int LsVelocity(const TpUtlSet& svs);
    // Iterated least squares from the earth's centre on full pseudoranges: the autonomous
    // start position. 1 when found.
    int SolveStartPosition(TpPeKfStartPos* out);
    void ClearLsResult() { ls_ = TpPeLsResult(); }

    // ---- Doppler navigation and range-rate velocity ----
    // The start position from Doppler navigation while the filter has none: 1 when the start
    // position now holds one (source 4).
    int posManagerDN();
    // Full pseudoranges (at most 5) then range rates into a list of at most 8; the counts of
    // each go out. Returns the number packed.
    int DnPackMeasurements(TpPeKfMsmt* list, int capacity, int* prCount, int* rrCount);
    void DnReset();
    // Iterated weighted least squares from the present state; 1 when the last position step
    // squared fell below threshold (m²).
    int DnSolve(TpPeKfMsmt* list, int n, double threshold);
    // An altitude measurement (0 m, 2000 m; mode 1: the altitude reference near the solution)
    // replaces the list's altitude record or is appended.
    void DnAddAltMeas(TpPeKfMsmt* list, int* count, int mode);
    void DnErrorEstimate(const TpPeKfMsmt* list, int n, double d2);
    void DnTakeStartPosition();
    // Pseudo-rows appended to the work areas of the solvers.
    void DnAddClockRow();
    void DnAddZeroVelocityRows();
    void DnAddDriftRow();
    void VelAddVerticalRow();
    void VelAddDriftRow(double variance);
    void DnDeleteRows(const TpUtlSet& rows);
    // One weighted least-squares step from range rates to north, east and down velocity and
    // clock drift, from the record's prior; limit > 0 keeps that many rows with the smallest
    // prior residuals. 1 when solved.
    int rr2Vel(TpPeKfMsmt* list, int n, bool vertical, int8_t limit, bool keepDrift, TpPeKfLsVel* v,
        int8_t* rowsOut);
    // Ascending stable exchange sort of residual keys with their row order.
    static void SortResidualKeys(uint32_t* key, int* order, int n);
    const TpPeKfDnState& DnState() const { return dn_; }
    TpPeKfDnState& DnState() { return dn_; }
    bool IsDopplerStart() const { return dopplerStart_ != 0; }
    // ---- receiver time from the time of week ----
    // Before the filter starts: takes the time manager's uncertainty when it is better, and
    // sets dts from the satellites whose time of week is known while the uncertainty exceeds
    // 11999 us. True while the time counts as valid (uncertainty below 60 s).
    bool UpdateTimeFromTow();
    // One estimation from the time-of-week set (outliers leave the set).
    void SetDtsFromTow(TpUtlSet* tow);
    // dts (ms) from candidates consistent within 13 ms of their median; false when none.
    bool CombineDtsCandidates(int n, double* candidates, int32_t* dts);
    // Accepts sorted candidates, or drops one outlier (largest first) and refuses.
    static bool TrimDtsOutliers(double* sorted, int* n);
    uint32_t GetTowUncUs() const { return towUncUs_; }
    // ---- accuracy mask, dynamics mode and jump check ----
    // Accuracy mask (m) of a dynamic-accuracy request: 50 tightly converged, else 100; after
    // the first reported fix 30 or 50 in an epoch without ranges (30 while turning), and the
    // tunnel mask (400) in a tunnel when the request's mask is tighter; before it, 400 once more than 18 s passed with three or more satellites of
    // lasting ephemeris.
    int32_t GetDynamicAccyMask(int32_t currentMask, uint32_t elapsedMs, uint32_t fixCount) override;
    // GPS and QZSS satellites of the set whose ephemeris lasts two hours and is verified.
    int CountLastingEphSats(const TpUtlSet& svs) const;
    // The reference moved more than 30 m (walking), 50 m (slower than 1 m/s) or 100 m since the
    // last check.
    bool isPosJumpDetected(double* jump);
    void ToggleStrongDopplersOnly();
    bool IsStrongDopplersOnly() const { return strongDopplersOnly_ != 0; }
    // The configured dynamics mode: 0 automatic, 1 pedestrian (always walking), 2 vehicle
    // (city unless driving).
    void SetDynMode(int32_t mode) { dynMode_ = mode; }
    // The engine settings: whether each update is followed by a least-squares position and
    // velocity of the satellites it used.
    void SetSettings(const TpSettings* settings) { settings_ = settings; }
    bool IsLsqEnabled() const;
    // The measurement engine, told the receiver's speed after each epoch with a velocity.
    void SetMeasEng(TpMeasEng* me) { measEng_ = me; }
    // The satellite health monitor: satellites it does not hold usable have no usable orbit.
    // Large residuals of a pseudorange (over 400 m) are reported to it.
    void SetHealthMonitor(TpPeSvhm* health) { health_ = health; }
    // The filter's work areas (the solvers' rows).
    const TpVector12& WorkMeas() const { return meas_; }
    const TpMatrix12& WorkH() const { return H_; }
    const TpPeLsResult& GetLsResult() const { return ls_; }

    // ---- position manager ----
    void PrepareMeasurements();
    // noteSource: the epoch's check, which files a predicted orbit in the PQY-derived set.
    bool HasUsableOrbit(uint16_t svId, uint32_t lms, bool noteSource = false);
    // Bit and half-bit synchronisation of a measurement, remembered across epochs: stored when
    // measured, recalled for a satellite whose code phase still matches a recent entry.
    void RecallSyncState(const TpMeasSv& meas, uint32_t lms, uint8_t* bitSync, uint8_t* halfSync);
    // Elevation (degrees) of a satellite from the configured initial position; false when its
    // position cannot be computed.
    bool ElevationFromInitPos(uint16_t svId, uint32_t lms, double* elDeg);
    // Position within the data bit (ms) of the working record, -1 unknown.
    int32_t GetBitPosition(uint16_t svId) const;
    // ---- measurement update manager ----
    // Packs the epoch's list: altitude, pseudoranges (best score first, satellites on
    // probation thinned out), range rates; logs it. Returns the number packed and the number of
    // range rates in rrCount.
    int PackSkfMeas(TpPeKfMsmt* list, int capacity, int* rrCount);
    int PackSkfMeas_PR(TpPeKfMsmt* list, int capacity, const TpPeProbationSv* prob, int probCount,
        TpUtlSet* removedOut);
    int PackSkfMeas_RR(TpPeKfMsmt* list, int capacity, bool skipRestarted, bool needPrecision,
        const TpPeProbationSv* prob, int probCount, const TpUtlSet& excluded);
    // Full pseudoranges (whole milliseconds from the transmit times alone) for a start without
    // a position; returns the number packed.
    int PackSkfMeas_FPR(TpPeKfMsmt* list, int capacity);
    // Ranking of a pseudorange and of a range rate; lower is better.
    double ScorePr(uint16_t svId, const TpMeasSv& meas, const TpPeProbationSv* prob, int count,
        const TpPeSvRecord& rec);
    double GetSvWeight(
        uint16_t svId, const TpMeasSv& meas, const TpPeProbationSv* prob, int count) const;
    // The satellites on multipath probation near the current position, most recent first (12
    // places, the unused ones with id 0); returns how many there are.
    int GetProbationSvs(TpPeProbationSv* out);
    // How many pseudoranges the packer keeps before it leaves out satellites on probation: 6
    // with more than three strong ones (above -130 dBm) at less than 19.4 m/s, else 8. Fewer
    // than that take the probation satellites out of an unconverged filter's update.
    int ProbationKeepCount(int strong) const;
    // Puts a satellite on probation at the current position (residual in m).
    void AddProbationEntry(const TpMeasSv& meas, double residual, uint32_t lms);
    bool PackPr(TpPeKfMsmt* out, uint16_t svId, bool forceMs);
    bool PackRr(TpPeKfMsmt* out, uint16_t svId);
    void LogMsmtList(const TpPeKfMsmt* list, int n) const;
    // Moves whole milliseconds of the clock bias into the receiver time and the satellites'
    // whole milliseconds, leaving a bias in [0, 1) ms of range.
    void FixClockBiasMs();
    // The receiver time found with the solution goes to the time manager as its fine offset.
    void HandTimeToTimeManager();
    // Satellites taken out of this epoch's pseudoranges for being on probation.
    const TpUtlSet& GetProbationRemovedSet() const { return probRemoved_; }
    // Chip millisecond of the last epoch with a measurement stronger than -150 dBm.
    uint32_t GetLastStrongLms() const { return lastStrongLms_; }
    void EpochUpdate();

    // ---- counting and thinning of the epoch's measurements ----
    // The data-to-ignore flags of the engine's non-volatile memory (bit 0x40: the built-in
    // almanac is ignored, so signal-level based thinning is off).
    void SetNvMem(const TpNvMem* nv) { nvMem_ = nv; }
    bool IgnoreRomAlm() const;
    // Counts the usable measurements; strict counts only pseudoranges and range rates still in
    // use (not dropped by the thinning).
    void CountMeasurements(bool strict);
    const TpPeKfTally& GetTally() const { return tally_; }
    // After a start from Doppler navigation, SBAS ranges (and ranges without a measurement
    // index) sit out the first update while more than two others exist.
    void ExcludeSbasPr(int* nonSbas, int* total);
    // Cross-correlation suspects go while too few other pseudoranges are counted.
    void DropFlaggedMeas(bool force);
    void SetMinSvForFix();
    void SetMinPrForFirstFix(int* altCount);
    int GetMinSvForFix() const { return minSvForFix_; }
    int GetMinPrForFirstFix() const { return minPrFirstFix_; }
    // The lowest satellite (10 degrees or less) goes from a first fix when it is weak and more
    // than enough others remain.
    void RemoveLowestElPrForFF(int* prCount, int* strongCount);
    // Pseudoranges not yet settled (tracking state above 2) go.
    void DropUnsettledPr(int* prCount);
    // Weak signals while stronger ones are tracked at speed are ghosts; with nothing strong
    // every measurement goes (the channels are asked to reacquire once).
    void RemoveGhosts(int* prCount, int* rrCount);
    void HoldOutAllPr();
    void HoldOutAllRr();
    // Minimum measurement count and the degrees of freedom of the last update.
    int GetMinMeasCount() const;
    int GetNdof() const;
    // The counting and thinning ahead of the update; false when too few measurements remain
    // for one (the filter coasts).
    bool ThinMeasurements();
    bool IsTooFew() const { return tooFew_ != 0; }
    const TpUtlSet& GetHeldOutPrSet() const { return prHeld_; }
    const TpUtlSet& GetDroppedPrSet() const { return prDropped_; }
    const TpUtlSet& GetDroppedRrSet() const { return rrDropped_; }
    // Tight convergence: an over-determined fix within 5 s, RAIM good, error and HDOP small,
    // fine time. Updated after every fix.
    void UpdateTightConvergence();
    bool IsTightlyConverged() const { return tightConverge_ != 0; }
    // Absolute residual of a pseudorange against the filter propagated to its time (200 for
    // SBAS, 10000000 when it cannot be predicted).
    double GetPrResidMetric(uint16_t svId);
    // Milliseconds since the last fix, or since the first measurement before any fix.
    uint32_t GetTimeSinceFix() const;

    void ComputeDops(const TpUtlSet& svs, double* hdop, double* vdop, double* pdop);
    // Altitude pseudo-measurement at a position from the altitude-assistance reference; false
    // when there is no reference.
    bool MakeAltMeas(double lat, double lon, TpPeKfMsmt* out) const;
    // The altitude reference and its sigma at a position (the sigma grows with the distance
    // from the reference); false when there is none.
    bool AltReferenceAt(double lat, double lon, double* alt, double* sigma) const;
    // Whether this epoch's update gets an altitude measurement (p pseudoranges): from the
    // altitude reference, or from the terrain under the reference when that is tighter.
    bool DecideAltMeas(int p, TpPeKfMsmt* out);
    // The terrain altitude of the built-in box that holds the position, or of the nearest box
    // within the radius (m) with its sigma grown by the distance; 1 when a box answers.
    int GetTerrainNear(TpPeTerrainAlt* out, double lat, double lon, uint32_t radiusM) const;
    // Keeps the altitude-assistance reference fresh from a good solution.
    void RefreshAltAiding();
    // The altitude-assistance reference where the tests want one.
    void SetAltReference(double lat, double lon, double alt, float sigma);
    // Where the altitude reference came from (2: network assistance).
    void SetAltRefSource(int32_t source) { altRefSource_ = source; }
    float GetAltRefSigma() const { return altRef_.sigma; }
    // The altitude store: the working copy and the copy kept for storage (valid, position,
    // height, sigma and the square root of the variance it was stored with).
    struct AltStore {
        bool valid = false;
        double lat = 0.0, lon = 0.0, alt = 0.0;
        float sigma = 0.0f, sqrtVar = 0.0f;
    };
    AltStore GetAltStore(bool stored) const;
    TpPeAltAsst& AltAsst() { return altAsst_; }
    // Once per object, before the first cycle: takes the data-to-ignore flags of the engine's
    // non-volatile memory (the built-in almanac ignored: an assisted altitude reference is
    // trusted to 50 m).
    void ApplyFeatureSettings();
    bool IsRomAlmIgnored() const { return romAlmIgnored_ != 0; }
    // Start-up of a filter without a solution: by start mode, Doppler navigation or the
    // least-squares start (0, 4) or the configured initial position (1 estimated, 3 stored);
    // initialises the filter when a start position was found. Returns whether the epoch
    // update already ran (never: the cycle runs it).
    bool SelectStartMode();
    // The position record from the epoch's solution (propagated: brought forward by the
    // real-time propagation).
    void FillPositionRecord(TpPeKfPosition* p, const TpPeKfSolution& s, int propagated);
    // The reported accuracy in fixed steps (5 m to 100 m, then 150 m to 400 m, 3000 m, 10000 m),
    // held for up to three more reports while it stays within 10% of its band.
    double QuantizeAccuracy(double accuracy);
    // Whether a heading was confirmed over three epochs and is kept for slow epochs.
    bool HasStoredTrack() const { return trackStored_ != 0; }
    // Chooses the epoch's solution (this epoch's, looked ahead with the propagation feature,
    // or the last good one propagated) and fills the position record from it.
    void PrepareFixReport(TpPeKfPosition* p);
    // The last good solution propagated to the epoch along its track and speed: 1 when
    // propagated (its valid flag tells whether it may be reported in real time), 0 when the
    // default solution was made.
    int RealTimeNav(TpPeKfSolution* out);
    // The solution reported while there is nothing to propagate: the start position at the
    // epoch, with unknown track and speed.
    void MakeDefaultSolution(const TpPeKfSolution& src, TpPeKfSolution* out) const;
    // Moves a fresh solution forward along its track: one second, or 15 m when faster.
    void LookAhead(TpPeKfSolution* s) const;
    // Growth of the track and speed variances over dt seconds for the dynamics model.
    void GetPropNoise(double* trackTerm, double* speedTerm, double dt) const;
    void AddPropNoise(TpPeKfSolution* s, double dt) const;
    // Moves the solution dt seconds along its track and speed, growing its variances.
    void PropPosWithTS(TpPeKfSolution* s, double dt) const;
    // North and east displacement over dt seconds and the variances the step adds.
    void PropDelta(const TpPeKfSolution& s, double dt, double* north, double* east,
        double* varNorth, double* varEast) const;
    // Smoothed altitude, its sigma and the smoothed speed, after each valid update.
    void SmoothOutputs();
    double GetSmoothedAlt() const { return smoothAlt_; }
    double GetSmoothedAltSigma() const { return smoothAltSigma_; }
    double GetSmoothedSpeed() const { return smoothSpeed_; }
    // Track-frame alignment of a kept solution with the filter: the filter's offset from the
    // solution, the solution's predicted move over dt seconds, and their fusion moving the
    // solution to the update time.
    void GetTrackFrameOffset(TpPeKfTrackFrame* out) const;
    void PredictTrackFrameMove(const TpPeKfSolution& s, double dt, TpPeKfTrackFrame* out) const;
    void CombineTrackFrame(const TpPeKfTrackFrame& offset, const TpPeKfTrackFrame& prediction);
    // Turns a north/east covariance (variance, variance, covariance) into the solution's track
    // frame (sign +1) or back (sign -1).
    void RotateCov(int sign, const double* in, double* out) const;
    // Kalman fusion of two along/cross estimates: the fused covariance (variance, variance,
    // covariance) and displacement (along, cross).
    static void FuseTrackFrame(const TpPeKfTrackFrame& first, const TpPeKfTrackFrame& second,
        double* cov, double* alongCross);
    // After an update: keeps the previous solution prev and aligns it to the update time
    // when it is recent and good; otherwise the snapshot keeps the filter's position. True when
    // the solution was kept.
    bool AlignSolution(const TpPeKfSolution& prev);

    // The speed and track filter (after each measurement update unless skipped).
    void tSFilter();
    void GetSpeedAndTrack(TpPeSpeedTrack* out, const TpPeKfLsVel& v, bool lowSpeed) const;
    // The averages of the first 12 fixes, from the strong range rates' velocity or else the
    // filter's; fresh while at most one went in.
    void InitEarlyAverages(uint32_t lms);
    bool CheckVelocity(const TpPeKfLsVel& v, int n, int* residualSum) const;
    bool GateVelocity(TpPeKfLsVel* v, int n, uint32_t lms);
    bool ExcludeWorstRr(TpPeKfMsmt* list, int n, TpPeKfLsVel* v, int* used);
    double UpdateTrack(double measured, double variance);
    void UpdateSpeed(double measured, double variance, double zero, double vertical);
    void UpdateHeadingHistory(const TpPeSpeedTrack& st, bool velocityOk);
    // The solution as the dead-reckoning calibration reads it.
    TpPeDrSolution DrSolution() const;
    const TpPeSfState& SpeedTrackState() const { return sf_; }
    TpPeSfState& SpeedTrackState() { return sf_; }
    // The filter option that skips the speed and track filter: the solution's speed and track
    // then come straight from the filter's velocity states. Set by default: without dead
    // reckoning the filter's velocity states are the steadier track (see the navigation
    // README), so the speed and track filter runs only where it is switched on.
    // Not set explicitly, it skips them only until accelerometer or gyro records come: the
    // speed and track filter, the alignment and the calibration are what dead reckoning
    // stands on (motion states alone do not make it run).
    void SetSkipSpeedTrackFilter(bool skip) { sfSkip_ = skip ? 1 : 0; }
    bool SkipsSpeedTrackFilter() const
    {
        return sfSkip_ == 1 || (sfSkip_ == 2 && !dr_.InertialDataSeen());
    }
    // Rate of the track's uncertainty growth (rad/s) in the city and driving models.
    void SetPropOption(float rate) { propOption_ = rate; }
    uint32_t GetAccurateFixCount() const { return accurateFixes_; }
    bool KFComputePosition();
    // After a dropped ephemeris: this epoch's least-squares position against the filter's; the
    // filter starts again when they disagree by 400 m or more or the check cannot be made.
    void CheckLsAgainstKf();

    // Issue numbers of a satellite's ephemeris at chip time lms for the aiding list: 1 and IODE
    // and IODC for a GPS or QZSS satellite with an ephemeris; 1 for a GLONASS channel whose
    // ephemeris decodes, with 1 and 1 when its P1 field is set (else -1 and -1); otherwise 0
    // with both -1.
    int GetEphIssue(uint16_t svId, uint32_t lms, int32_t* first, int32_t* second);

    // ---- TpPeManager (what the request handlers ask) ----
    int32_t GetDynamicsState() override { return dynClass_ == 0 ? 0 : 1; }
    // Channel resets: the timed set once more than four reset events wait and a minute has
    // passed since the last reset, the immediate set always; with resets enabled (flag A) and
    // the latch down, flag B 0 adds every satellite outside the allowed set.
    void GetResetSvSet(TpUtlSet* out) override;
    // The satellites whose channels are to be reacquired (all of them after the ghost removal
    // emptied an epoch); the set is cleared by the call.
    void TakePendingSvSet(TpUtlSet* out) override;
    // Flag A enables reset requests; flag B 0 resets every satellite outside the allowed set.
    void SetFeatureFlags(uint8_t flagA, uint8_t flagB);
    bool IsResetActive() const { return resetFlagA_ != 0 && resetLatch_ == 0; }
    // Raises the reset latch while the filter is tightly converged on a good, slow, low fix and
    // drops it a minute after the last fix.
    void UpdateResetLatch();
    // The satellites whose ranges the last valid solution used; empty without one.
    void GetTrackedSet(TpUtlSet* out) const;
    bool GetAsstPosLla(double* lat, double* lon, double* alt, uint32_t* ageS) override;
    // 1 while a request handler is to hold its fixes back (it takes 0 as its accuracy
    // requirement): few usable ranges in the first 9 s, or strong satellites in track beside few
    // usable ranges (then holdMs gets 1000).
    int IsFixReadyHold(uint32_t elapsedMs, uint16_t* holdMs, uint32_t flag, uint8_t relax);
    int IsFixReady(
        uint32_t elapsedMs, uint32_t extraMs, uint32_t acceptedCount, bool periodic) override;
    int IsLowPowerAllowed(int forceLog) override;
    // Flying (above 83.3 m/s and 3000 m) and high speed (above 44.4 m/s), while the speed is
    // known well enough; after each fix.
    void UpdateMotionFlags();
    // Signal outage: no good fix for the outage time (6 s while moving among weak signals);
    // before each fix.
    void UpdateTunnelState();
    bool IsFlying() const { return flying_ != 0; }
    bool IsHighSpeed() const { return highSpeed_ != 0; }
    bool IsInTunnel() const { return inTunnel_ != 0; }
    void ClearStatusFlag() override { statusFlag_ = 0; }
    void ClearStatusFlagIf(int arg)
    {
        if (arg == 0)
            statusFlag_ = 0;
    }
    uint8_t GetStatusFlag() const { return statusFlag_; }
    // A measurement with both time-of-week flags: the time of week is known and the satellite
    // joins the set.
    void MarkTowKnown(const TpMeasSv& meas, uint16_t svId, TpUtlSet* set);
    bool IsTowKnown() const { return towKnown_ != 0; }
    // Position-source kind (1 filter fix, 2 filter only, 3 dead reckoning, 4 external); a first
    // fix's kind 1 is kept until a fix exists.
    void SetPosSourceState(int32_t code);
    int32_t GetPosSourceKind() const { return posSourceKind_; }
    // No fix yet, or none for 14 s.
    bool IsFixOld() const;
    // The dead-reckoning location is valid but of a source not to be trusted (0 or 3).
    bool IsExtLocBad() const;
    // Pseudoranges on multipath probation go from a filter that is not tightly converged, has
    // fixed before and still counts fewer than limit pseudoranges.
    void DropProbationPr(int* prCount, int* probCount, int limit);
    // Residual (measured minus predicted, m) of every measured satellite's pseudorange against
    // the filter after the fix, into resid[svId]; the satellites with one go into have.
    // Returns how many there are.
    int ComputeAllResids(double* resid, TpUtlSet* have);
    // A weak satellite's range rate stays out of the first ten fixes (the built-in almanac
    // trusted, no channel resets running).
    void CheckRrUse(uint16_t svId);
    // Whole-millisecond count of a satellite's new pseudorange (value in m, time in LMS) from
    // the one its record stores: -1 when the record has no count, is over 60 s older, or the
    // change lies strictly between a quarter and three quarters of a millisecond.
    int32_t GetDelPrMs(const TpPeKfMsmt& pr, uint16_t svId);
    // A satellite leaves the pending-index set once its measurement index is known, and joins
    // it with an unknown index (-1) when flag is set.
    void UpdatePendingIndexSet(uint16_t svId, int32_t index, bool flag);
    const TpUtlSet& GetPendingIndexSet() const { return pendingIdx_; }
    // Puts the allowed satellites' pseudoranges back into use (no longer held out or thinned)
    // and every range rate back from its hold-out; returns the satellites put back.
    TpUtlSet ApplyAllowedSet(const TpUtlSet& allowed);
    // Time uncertainty beyond fine time: the time error starts again from the time manager's
    // uncertainty; else a fine setting from the time of week restores its uncertainty and error.
    void RefreshTimeUnc();
    // The configured initial position (and the start position) from the current fix, with the
    // filter's horizontal velocity and clock drift.
    void SetPosFromFix();
    const TpPeKfStartPos& GetInitPos() const { return initPos_; }
    // Re-initialises the filter's position and velocity covariance after a long outage before
    // any fix, or when enough strong ranges stand beside the re-initialisation satellites.
    void CheckReinit();
    TpUtlSet& ReinitSvSet() { return reinitSvs_; }
    // Dead reckoning's location is preferred for verification: wanted, the filter not converged
    // or its fix old, and a valid location of source 1 or 2.
    bool IsExtLocPreferred() const;
    // A valid location not waiting for verification.
    bool IsExtLocUsable() const { return dr_.IsLocationValid() && !IsExtLocPreferred(); }
    // The dead-reckoning object holds a valid external location sampled at most 12 s before
    // the epoch (lms).
    bool IsExtLocRecent(uint32_t lms) const;
    // The external location lies farther from the filter position than a limit: scale x its
    // uncertainty (with useUnc; the uncertainty at most 35 m, or any before the first fix while
    // the residual test is not passed) or scale metres (the uncertainty at most 101 m). An
    // uncertainty outside those bounds, or none, is never far.
    bool IsExtLocFar(float scale, bool useUnc) const;
    // After an update, at most every 10 s: the clock drift as an oscillator offset (ppb), good
    // when it agrees with the last one (within 0.33 ppb a second, under a minute apart, that
    // one known within 10 ppb).
    void CheckClockCalibration();
    const TpPeClockCal& GetClockCal() const { return clockCal_; }
    // After each update with three or more satellites: with validation enabled (bit 3 of the
    // aiding enable set) the drift-known byte, and the clock calibration when the drift variance
    // and the speed are below the clock mode's limits (mode 1: 0.09 m²/s², 1 m/s; mode 3, clock
    // hold: 8.99 m²/s², 1000 m/s; other modes never) on a usable solution with a velocity.
    void CheckClockCalGate();
    // The aiding enable set (bits 1, 5, 11, 12, 14, 15 and 19 at construction; bit 3 enables
    // the validations) and the filter's clock mode word (0 at construction).
    TpUtlSet& AidingEnableSet() { return aidingEnable_; }
    void SetClockMode(int32_t mode) { clockMode_ = mode; }
    bool IsDriftKnown() const { return driftKnown_ != 0; }

    // ---- fix confidence, position source and covariance ----
    // Confidence of the fix, 0 (unknown) to 3, from the degrees of freedom of the epoch.
    int8_t GetConfidence();
    // Position-source word of the fix: 1 too few pseudoranges for a fix of their own, 2 enough
    // (or, alone, the external location released); with the dead reckoning active also 8 the
    // accepted external altitude went into an update, 16 it did not yet, and by the epoch's
    // use flags 0x10000 filter position only, 0x8000 the external location removed by fault
    // detection, 4 the external location used. Forced: 0x10000 while a location (not more than
    // 1 s older than the solution) or its release stands, else 0.
    uint32_t GetPosSource(bool forced);
    // 0 when an external location must not be used now: a trusted one (source 1 or 2) after
    // fixes, the last solution not usable, and no degree of freedom in the epoch's strict count
    // (the location is then released: use flags and position-source kind 2).
    int CheckExtLocQa();
    // Whether the solution is usable (error within 400 m, RAIM not alarmed, satellites used)
    // and accurate (within 50 m).
    void UpdateSolutionFlags();
    // Widens the position and clock-bias covariance to the residuals and the geometry, and
    // floors the drift and down variances.
    void UpdateP();
    // Kalman estimate of the GLONASS inter-channel biases from the last fix's residuals.
    void UpdateGlnsIcBias();
    uint32_t GetIcBiasCount(int k) const { return icBiasCount_[k]; }
    // ---- manager start values and the dead-reckoning location ----
    // The manager's start values (also the settings' for the later decisions, when given).
    void ResetState(const TpSettings* settings);
    // The rest of the object's start values: verification wanted, no external location used,
    // confidence, use flags and position-source kind cleared, the aiding enable set.
    void InitKfState();
    // The external along-track speed and heading were both accepted this epoch.
    bool IsExtSpeedHeadingOk() const;
    uint32_t GetOscStartOffset() const { return oscStartOff_; }
    uint32_t GetOscStartUnc() const { return oscStartUnc_; }
    // The configured initial position (source 3) from the dead-reckoning location: height 0,
    // accuracy its first horizontal uncertainty but at least 100 m; its time stays.
    void SetPosFromDr();
    TpPeDr& Dr() { return dr_; }
    // ---- satellite geometry ----
    // DOP record of a satellite set from the line-of-sight rows of its first 12 satellites,
    // with an altitude row (altRow, fewer than 12 satellites) weighted by the altitude
    // measurement's sigma (at least 10 m, 100 m without one) or by 10 m (fixedWeight); the time
    // error joins while the time is coarse. reuse keeps the record when the weight is the same.
    void cmptHDop(TpPeDops* rec, const TpUtlSet& svs, bool reuse, bool altRow, bool fixedWeight);
    // After an update: the DOP record of the pseudoranges used (kept for five minutes while the
    // set stays the same).
    void CheckGeometry();
    // Before the update, not tightly converged: range rates (packed last, rrCount of them) leave
    // the list and the epoch unless more than two, after more than two residuals the update
    // before, give a Doppler HDOP of at most 5 (2 in a tunnel).
    void CheckDopplerGeometry(TpPeKfMsmt* list, int* count, int rrCount, int prevResid);
    // With a high HDOP (above 1.1 with more than 10 measurements, else 1.5) the altitude
    // record's sigma drops to 1 / log10(HDOP); true when the list has an altitude record.
    bool AdjustAltSigmaForHighHdop(TpPeKfMsmt* list, int n);
    // On leaving a tunnel after more than 30 fixes: the altitude measurement at the reference
    // position with a sigma of at most 10 m; false when none is made.
    bool AddTunnelExitAltMeas(TpPeKfMsmt* out);
    // Before the first fix, with few satellites or weak geometry: an altitude measurement from
    // the configured altitude or the terrain near the reference, then the update again. True
    // when it added one.
    bool AddFirstFixAltMeas(int p);
    // An altitude the host configured for this place (m) with its sigma; it holds the first
    // fix's height before the terrain does.
    void SetConfiguredAltitude(double alt, double sigma)
    {
        cfgAltValid_ = std::isfinite(alt) && sigma > 0.0 ? 1 : 0;
        cfgAlt_ = alt;
        cfgAltSigma_ = sigma;
    }
    // The altitude measurement the first fix added (kind empty when none).
    const TpPeKfMsmt& GetFirstFixAltMeas() const { return lastFirstFixAlt_; }
    // The external location as latitude and longitude measurements (sigmas: the second and the
    // first horizontal uncertainty); 0 when the location is not valid.
    int PackExtLatMeas(TpPeKfMsmt* out) const;
    int PackExtLonMeas(TpPeKfMsmt* out) const;
    TpPeDops& Dops() { return dops_; }
    // ---- external location release and the recent positions ----
    // Position-source use flags of the epoch: 1 the external location is used, 2 it was
    // released, 4 fault detection removed it.
    uint8_t UseFlags() const { return useFlags_; }
    // Takes a valid external location out of the epoch (not once fault detection removed it):
    // use flags 2, position-source kind 2, the location no longer present.
    void ReleaseExtLoc();
    // Ends the release: use flags 0, the location valid again while its uncertainty allows.
    void DropExtLoc();
    // ---- external aiding checks (once per epoch, before the update) ----
    // With external aiding enabled: the external location against the filter, then the
    // altitude, heading, along-track and cross-track speed and turn rate; each value is marked
    // accepted only when every test passes (and never with bit 3 of the aiding enable set
    // clear). t is the solution time (chip milliseconds).
    void CheckExtAiding(uint32_t t);
    // The external location against the filter's solution (three sigma, variance floors 4400
    // and, location-only, 28000 m²), its age (2011 ms self-fed, 12000 ms otherwise; sources 1
    // and 6 exempt), or without a solution against its own grown uncertainty. 0 when it was
    // released (and reset, unless only the position manager refused it).
    int SevuLocMeasQA(uint32_t t);
    void CheckSevuCrossTrackSpeed(uint32_t t);
    void CheckSevuAlongTrackSpeed(uint32_t t);
    void CheckSevuHeading(uint32_t t);
    void CheckSevuTurnRate(uint32_t t);
    void CheckSevuAlt(uint32_t t);
    // An external altitude the checks accepted this epoch that no update took yet.
    bool ExtAltitudePending() const;
    // A packed external location's height becomes the external altitude, checked, unless a
    // sensor altitude of its own waits to be taken.
    void TakeExtLocAltitude();
    // The epoch's altitude choice: a pending external altitude replaces the epoch's own altitude
    // measurement (have: out holds one) unless that is at least as tight. True when out now
    // holds the external altitude.
    bool UseExtAltitude(TpPeKfMsmt* out, bool have);
    // The aiding status record of the fix report; 0 (and the record all zero) while the
    // aiding is not active.
    int GetSevuStatus(TpPeSevuStatus* out) const;
    void SetExtAidingEnabled(bool on) { extAidingEnabled_ = on ? 1 : 0; }
    // Dead reckoning's watchdogs, before each update while the platform sends sensor data
    // stamped against a sensor time base and external aiding is enabled: a calibrated dead reckoning with fresh sensors (at most 5 s)
    // becomes active; it stops after more than 60 s without a fix or more than 5 s without
    // sensor samples, and its calibration starts again after more than 10 s without them.
    void CheckDrWatchdogs(uint32_t lms);
    // The external location is the engine's own fix fed back (its age limit is 2011 ms).
    void SetExtLocSelfFed(bool on) { extSelfFed_ = on ? 1 : 0; }
    // The epoch is one of location only (the variance floor becomes 28000 m²).
    void SetLocationOnlyEpoch(bool on) { locOnly_ = on ? 1 : 0; }
    bool IsLocationOnlyEpoch() const { return locOnly_ != 0; }
    // ---- dead reckoning in the fixes ----
    // A platform sensor record: its sample offsets count from now (the chip millisecond the
    // time manager knows), the dead-reckoning object's sensor time base.
    void SetSensorData(const TpExtSensorData& record);
    // Sends the dead-reckoning object a location sample of the engine's own (time kind 2,
    // source 3, no height) stamped at lms.
    void SendDrLocation(double lat, double lon, double unc1, double unc2, uint32_t lms);
    // Sends the dead-reckoning object a heading sample (degrees, its uncertainty in degrees) of
    // time kind 2 stamped at this epoch against its sensor time base (offset 0 when out of range).
    void SendDrHeading(double deg, float sigmaDeg);
    // Feeds the dead-reckoning object a matched position (uncertainties 5 m) and, while the
    // filter's speed and heading are valid, the heading (rad) turned to the direction of travel.
    void FeedDrWithFix(double lat, double lon, double heading);
    // After each epoch: an active dead reckoning keeps the satellite solution it will carry on
    // (and is fed from then on); anything else forgets it.
    void UpdateDrFromSolution(uint32_t lms);
    // Too few satellites for an update: the kept solution carried on to lms along the gyro
    // heading with the speed from before (an accepted along-track speed replaces it) becomes
    // the dead-reckoning location. False when dead reckoning cannot carry it.
    bool CarryDrPosition(uint32_t lms);
    const TpPeKfSolution& DrCarriedSolution() const { return drSol_; }
    // ---- the reference track ----
    // A position matched to the reference track (the built-in road segments): the point on
    // the segment's centre line, the segment's heading (rad), its index and the match kind
    // (1..5; 4 and 5 carry no heading).
    struct TrackMatch {
        double lat = 0.0;
        double lon = 0.0;
        double heading = 0.0;
        int32_t segment = -1;
        int32_t kind = 0;
    };
    // The position on a segment (in the direction of travel when the heading is valid).
    [[nodiscard]] bool MatchReferenceTrack(
        double lat, double lon, double heading, bool headingValid, TrackMatch* out) const;
    // After each fix report: a solution on the reference track feeds the dead-reckoning object
    // the matched point with uncertainties along and across the road, and the matched heading.
    void FeedDrWithTrack(const TpPeKfSolution& s);
    // The re-position check of the epoch update (after a tunnel or a gap in the fixes, with a
    // tight filter): the matched position and heading go to the dead-reckoning object; true
    // when the update is to run again with them.
    [[nodiscard]] bool CheckReposition(uint32_t lms);
    uint32_t RepositionCount() const { return repositions_; }
    // The external location at the epoch: a self-fed location of an earlier epoch moved along
    // the solution's velocity by its age.
    void ExtLocAtEpoch(double* lat, double* lon) const;
    // The ten recent positions empty: every entry blank, no newest one.
    void ClearRecentPos();
    // A fix good to 50 m joins the ten recent positions (when more than eight are held, in the
    // first empty entry or over the oldest).
    void AddFixToRecent(const TpPeKfPosition& fix);
    // A restored entry (NV image), unless its time is already held or the built-in almanac is
    // ignored.
    void AddRecentPos(const TpPeRecentPos& pos);
    int GetRecentPosCount() const;
    // Entry i (above 9: entry 0).
    const TpPeRecentPos& GetRecentPos(int i) const;
    // Median of the held latitudes (selector non-zero) or longitudes; for an even count the
    // mean with the next larger value below 180.
    double GetRecentMedian(int selector) const;
    // Before the first fix, without an external location: the recent positions of the last hour
    // (the others leave the list) give their median position, which within 200 m of the filter
    // becomes the dead-reckoning location (source 2, 10 m) with every allowed satellite back in
    // use. True when it did, so the caller runs the update again.
    bool ApplyRecentPosSet();
    float GetDopplerHdop() const { return dopplerHdop_; }
    float GetAltSigmaRemoved() const { return altSigmaRemoved_; }
    uint8_t GetAltAccepted() const { return altAccepted_; }
    bool IsVerificationWanted() const { return verifyWanted_ != 0; }
    // Keeps the GLONASS inter-channel biases across restarts of the engine.
    class IcBiasStore {
    public:
        virtual ~IcBiasStore() = default;
        // The stored estimate of channel k: GPS seconds, bias (m), variance (m²).
        virtual bool Get(int k, uint32_t* timeS, double* bias, double* var) = 0;
        virtual void Put(int k, uint32_t timeS, double bias, double var) = 0;
    };
    void SetIcBiasStore(IcBiasStore* store) { icStore_ = store; }
    uint8_t GetConfidenceState() const { return confState_; }

    // ---- aiding list ----
    // After a valid fix: refreshes the aiding list and its table from the solution, hands the
    // table to the range aid generator and copies it into out.
    void kfAiding(TpPeSvTable* out);
    // The aid of an item from the prediction and the satellite state: true when the travel-time
    // sigma was beyond 200 m and replaced by 1 ms.
    bool ComputeAid(TpPeKfAid::Item& item, const TpPeKfPrediction& p, const TpPeKfSatState& sat,
        double velNorth, double velEast, double hSigma, double vSigma, double dopSigmaPpb);
    // Whether this epoch's measurement agrees with the aid (50 ppb, 0.5 us).
    void CompareMsmtWithPrevAid(TpPeKfAid::Item& item, const TpMeasSv& meas, double rxDrift,
        const TpPeSvRecord& rec, double clockBiasMs);
    // Advances the item's verification state.
    void KfSatAid(TpPeKfAid::Item& item, uint32_t lms, int32_t source, bool measured,
        int32_t issue1, int32_t issue2);
    TpPeKfAid& AidList() { return aid_; }
    const TpPeSvTable& GetAidSnapshot() const { return aidSnapshot_; }
    void SetRangeAidGen(TpPeRangeAidGen* gen) { rangeAids_ = gen; }

    // Readers for the engine and tests.
    TpPeKfState& State() { return st_; }
    const TpPeKfState& State() const { return st_; }
    const TpUtlSet& GetStatusSet() const { return status_; }
    const TpUtlSet& GetAcceptedSet() const { return accepted_; }
    const TpUtlSet& GetRemovedSet() const { return removed_; }
    uint32_t GetFixCount() const { return st_.fixCount; }
    uint8_t IsInitialized() const { return status_.IsSet(3) ? 1 : 0; }
    void SetStartPos(const TpPeKfStartPos& p) { start_ = p; }
    void SetMsmtMgr(TpPeMsmtMgr* m) { msmt_ = m; }
    void SetEpochLms(uint32_t lms) { st_.epochLms = lms; }
    // The first-fix flag: set once a valid fix was reported.
    void SetFirstFixSeen(bool on) { firstFixSeen_ = on ? 1 : 0; }
    uint32_t GetEpochLms() const { return st_.epochLms; }
    void SetDynamicsModel(int32_t model) { dynModel_ = model; }
    int32_t GetDynamicsModel() const { return dynModel_; }
    bool GetMultipathFlag() const { return mpFlag_ != 0; }
    // After every epoch update: the multipath flag (on above 29 alarmed epochs of the counter,
    // off at 19) and the dynamics model (driving after three fixes above 19.4 m/s, city above
    // 6.67 m/s, back to walking when slow for long enough).
    void UpdateDynamics();
    double GetPosteriorRms() const { return postRms_; }
    // Screening of the last pseudorange: whether it got past the altitude check, and the
    // satellites removed as cross-correlation suspects and with residuals over 1000 m.
    bool WasScreened() const { return screenedEpoch_ != 0; }
    const TpUtlSet& GetCrossCorrSet() const { return xcorr_; }
    const TpUtlSet& GetOver1000Set() const { return over1000_; }
    double GetLargestRemoved() const { return largestRemoved_; }
    uint32_t GetEpochCount() const { return epochCount_; }

private:
    friend class TpPeAltAsst;

    struct SvWork {
        double subMs = 0.0;    // sub-millisecond part of the pseudorange time, ms
        double floorT = 0.0;   // whole part of the pseudorange time (LMS - transmit), ms
        int32_t intOffset = 0; // whole milliseconds minus floorT, once resolved
        uint8_t offsetValid = 0;
        double smoothed = 0.0; // carrier-smoothed sub-millisecond range, m
        double smoothSigma = 1000.0;
        double lastCph = 0.0;
        uint32_t lastLms = 0;
        int32_t lastLock = 0;
        uint32_t lastMsmtLms = 0;
        double elevation = 0.0;
        double azimuth = 0.0;
        uint8_t hasSmooth = 0;
        uint8_t elevValid = 0;
    };

    struct SyncEntry {
        uint8_t svId = 0;
        uint32_t lms = 0;
        double tx = 0.0;
        uint8_t bitSync = 0;
        uint8_t halfSync = 0;
    };
    static constexpr int kSyncEntries = 18;

    struct AltRef {
        uint8_t valid = 0;
        double lat = 0.0;
        double lon = 0.0;
        double alt = 0.0;
        float sigma = 0.0f;
        float sqrtVar = 0.0f;
    };

    bool Prediction(const TpVector12& s, int calling, TpPeKfPrediction* p) const;
    void SmoothPseudorange(uint16_t svId, const TpMeasSv& meas, uint32_t lms);
    bool IsTimeValid() const;
    void CheckLimits();
    void FinishEpoch();

    TpPeTimeManager* timeMgr_;
    TpPeKfSatLink* sat_;
    TpPeMsmtMgr* msmt_ = nullptr;
    TpPeReqBag* bag_ = nullptr;
    TpPeKfState st_;
    TpUtlSet status_;
    TpPeKfStartPos start_;
    TpPeKfStartPos initPos_;
    TpPeLsResult ls_;
    TpPeKfPosition position_;
    SvWork sv_[kSvCount];
    TpUtlSet measured_;
    TpUtlSet accepted_;
    TpUtlSet pqyDerived_;
    TpUtlSet usable_;
    TpUtlSet removed_;
    TpUtlSet over1000_;
    TpUtlSet xcorr_;
    double largestRemoved_ = 0.0;
    uint8_t removedAny_ = 0;
    uint8_t screenedEpoch_ = 0;
    uint8_t altRelaxAllowed_ = 1;
    TpPeKfMsmt list_[kListCapacity];
    int listCount_ = 0;
    // Work areas of the update.
    TpMatrix12 H_;
    TpVector12 meas_;
    TpVector12 pred_;
    TpVector12 var_;
    TpMatrix12 backup_;
    uint32_t lastFixLms_ = 0;
    uint32_t firstFixLms_ = 0;
    uint32_t lastFullFixLms_ = 0;
    uint32_t epochCount_ = 0;
    uint32_t epochsWithoutFix_ = 0;
    uint32_t screenResetCount_ = 0;
    uint32_t reinitCount_ = 0;
    uint8_t rareFix_ = 0;
    uint32_t powerMode_ = 0;
    uint8_t dopplerStart_ = 0;
    TpPeKfDnState dn_;
    double oscDriftPpb_ = 0.0;
    double oscDriftVarPpb2_ = 1000.0 * 1000.0;
    uint32_t towUncUs_ = 0xFFFFFFFFu; // of the last setting from the time of week
    int32_t towDtsMs_ = 0;
    uint8_t timeValid_ = 0;
    TpPeSvhm* health_ = nullptr;
    int32_t dynMode_ = 0;
    const TpSettings* settings_ = nullptr;
    TpMeasEng* measEng_ = nullptr;
    uint8_t strongDopplersOnly_ = 0;
    uint8_t screening_ = 0;
    uint8_t lowDynamics_ = 0;
    uint8_t updateDone_ = 0;
    uint8_t speedLimit_ = 0;
    int32_t dynModel_ = 0; // 0 walking, 1 city, 2 driving
    int32_t dynClass_ = 0;
    int32_t startMode_ = 0;
    double postRms_ = 0.0;
    double estErr_ = 0.0;
    uint8_t raimAlarm_ = 1;  // alarm until the first integrity check
    int32_t isolatedSv_ = 0; // satellite the last integrity check isolated, 0 none
    // The update of this epoch from the propagated state, without the satellites in 'out'.
    void RerunSkfMgr(const TpPeKfState& saved, const TpUtlSet& out);
    // One measurement update from the current state: the list packed (none without pack), the
    // sequential update and, when it converged, the integrity pass (update-done flag set);
    // screenedOut: the screening took ranges out. Returns the pseudoranges packed.
    int RunSkfMgrPass(bool pack, bool* screenedOut);
    // Before the packing: a location waiting for verification goes in (the flag cleared); an
    // unverified one beside a recent fix with at most one degree of freedom is released.
    void VerifyExtLoc(bool verify);
    // A verification that found no update is wanted again.
    void SetVerificationBack(bool verify);
    // The propagated state of this epoch before its update, for the updates run again.
    TpPeKfState fdiSaved_;
    uint8_t fdiSavedValid_ = 0;
    uint8_t cfgAltValid_ = 0;
    uint8_t screenSwitch_ = 1;
    double cfgAlt_ = 0.0;
    double cfgAltSigma_ = 0.0;
    TpPeKfMsmt firstFixAlt_; // kind ALT while it belongs to the current epoch
    TpPeKfMsmt lastFirstFixAlt_;
    TpUtlSet fdiOut_;          // satellites fault detection took out this epoch
    uint8_t extLocPacked_ = 0; // the external location went into this epoch's list
    uint8_t extInRaim_ = 0;
    double extResLat_ = 999.0;
    double extResLon_ = 999.0;
    uint8_t extVerified_ = 0;
    static constexpr int kFdiEntries = 24;
    FdiEntry fdiEntry_[kFdiEntries];
    int fdiCount_ = 0;
    uint8_t altUsed_ = 0;
    uint8_t extAltTaken_ = 0; // the external altitude was weighed in this epoch's list
    SyncEntry sync_[kSyncEntries];
    struct ProbationEntry {
        int8_t svId = 0;
        uint32_t lms = 0;
        int32_t lat = 0; // radians x 1000000
        int32_t lon = 0;
        int32_t resid = 0;
        int16_t ss = 0;
    };
    ProbationEntry probation_[kProbationEntries];
    int8_t probationCount_ = 0;
    TpUtlSet probRemoved_;
    uint32_t lastStrongLms_ = 0;
    const TpNvMem* nvMem_ = nullptr;
    TpPeKfTally tally_;
    int8_t minSvForFix_ = 5;
    int8_t minPrFirstFix_ = 5;
    uint8_t tooFew_ = 0;
    uint8_t coasting_ = 0; // this epoch had too few ranges for an update
    uint8_t ghostLatch_ = 0;
    // Channel resets.
    uint8_t resetFlagA_ = 0;
    uint8_t resetFlagB_ = 0;
    uint32_t resetLatch_ = 0;
    int8_t resetEvents_ = 0;
    uint32_t lastResetLms_ = 0;
    TpUtlSet resetTimed_;
    TpUtlSet resetImmediate_;
    TpUtlSet resetPending_;
    TpUtlSet allowed_; // satellites allowed for use (every one until told otherwise)
    TpPeSfState sf_;
    uint8_t sfSkip_ = 2; // 1 skip, 0 run, 2 skip until inertial records came
    uint8_t tightConverge_ = 0;
    uint32_t tightStartLms_ = 0;
    uint32_t firstMsmtLms_ = 0;
    uint8_t haveFirstMsmt_ = 0;
    TpUtlSet prHeld_;    // pseudoranges held out of this epoch's update
    TpUtlSet fprSet_;    // satellites the full-pseudorange packer gave whole milliseconds
    TpUtlSet prDropped_; // pseudoranges thinned out of this epoch's update
    TpUtlSet rrHeld_;
    TpUtlSet rrDropped_;
    TpUtlSet probSet_; // on multipath probation near here this epoch
    bool PrInUse(uint16_t id) const;
    bool RrInUse(uint16_t id) const;
    uint32_t TimeUncUs() const;
    uint8_t highestPrCount_ = 0;
    // Start classification and the initial data analysis.
    int32_t startupType_ = 0;
    uint32_t ttffMs_ = 0;
    uint8_t idaDone_ = 0;
    uint8_t firstFixSeen_ = 0;
    int32_t initPosCount_ = 0;    // initial positions handed in since start
    TpPeKfStartPos givenInitPos_; // the last one as it was handed in (fixes move initPos_)
    TpUtlSet cbeeUsed_;
    int32_t cbeeChecks_ = 0;
    uint32_t lastUpdateLms_ = 0; // time of the last packed list
    double lastTimeSigma_ = 0.0; // s, of the last time record packed
    void LogFixReport() const;
    // Fix report: the accuracy step and its hold count, the stored track, speed and static
    // position.
    double accStep_ = -1.0;
    uint32_t accHold_ = 0;
    double trackHeading_ = 0.0;
    uint8_t trackStored_ = 0;
    uint8_t trackCount_ = 0;
    uint32_t trackLms_ = 0;
    double storedSpeed_ = 0.0;
    uint8_t staticValid_ = 0;
    TpLla staticPos_;
    double staticAcc_ = 0.0; // the reported accuracy when the held position was taken
    void ReportVelocity(TpPeKfPosition& p, const TpPeKfSolution& s);
    // Dynamics model from the recent speeds and the multipath flag from the integrity alarms.
    uint32_t fastLms_ = 0;   // last fix faster than 19.4 m/s
    uint32_t movingLms_ = 0; // last fix faster than 6.67 m/s
    double speedRing_[3] = {};
    uint8_t speedIdx_ = 0;
    uint8_t mpCount_ = 0;
    uint8_t mpFlag_ = 0;
    TpPeKfSatPosCache satCache_;
    CachedAtmosDelays atmoCache_;
    int32_t bitPos_[kSvCount] = {};
    int belowHorizon_ = 0;
    AltRef altRef_;
    AltRef altRefNv_; // the copy kept for storage
    // The city box the terrain altitude came from (-1 none) and the LMS before which a search
    // that found none is not made again.
    int16_t terrainBox_ = -1;
    uint32_t terrainNoSearchLms_ = 0;
    // The geoid cache changes as fixes are reported.
    mutable TpPeAltAsst altAsst_{0.25f};
    double prevSpeed_ = 0.0;
    double prevDrift_ = 0.0;
    uint32_t decelLms_ = 0;
    // Readiness and power decisions.
    float lpLastHeading_ = 0.0f; // degrees
    uint32_t lpLastLms_ = 0;
    uint32_t lpOffLms_ = 0;
    uint8_t flying_ = 0;
    uint8_t extAidingEnabled_ = 1;
    uint8_t extSelfFed_ = 0;
    uint8_t locOnly_ = 0;
    // The solution dead reckoning carries through an outage, the satellite solution it was
    // carried from, and the last satellite fix.
    TpPeKfSolution drSol_;
    TpPeKfSolution drFrom_;
    uint32_t lastSatFixLms_ = 0;
    // The reference track feed: good fixes counted, the last two matched segments.
    uint32_t trackGoodFixes_ = 0;
    int32_t trackSegLast_ = -1;
    int32_t trackSegBefore_ = -1;
    uint32_t repositions_ = 0;
    uint8_t highSpeed_ = 0;
    uint8_t inTunnel_ = 0;
    // The accuracy mask given to fixes while in a tunnel: the largest error a usable fix has.
    int16_t tunnelMask_ = 400;
    uint8_t tunnelEvent_ = 0;
    int16_t tunnelHold_ = 0;
    uint32_t outageMs_ = 14000;
    uint8_t towKnown_ = 0;
    uint8_t statusFlag_ = 0;
    int32_t posSourceKind_ = 0;
    uint8_t extLocUsed_ = 0; // an external location went into the filter
    TpUtlSet pendingIdx_;    // satellites waiting for a measurement index
    TpUtlSet reinitSvs_;     // satellites whose ranges ask for a re-initialisation
    TpPeClockCal clockCal_;
    TpUtlSet aidingEnable_;
    int32_t clockMode_ = 0;
    uint8_t driftKnown_ = 0;
    // Fix confidence and position source.
    uint8_t confState_ = 0;
    uint8_t useFlags_ = 0;
    uint32_t icBiasCount_[14] = {};
    double icProcessNoise_ = 1e-20;
    IcBiasStore* icStore_ = nullptr;
    double raimLargest_ = 0.0; // largest posterior residual of the last integrity check, m
    // The last residual pass and the integrity check of the solution.
    TpUtlSet raimSvs_;
    static constexpr int kRaimSvs = 24;
    RaimSv raimSv_[kRaimSvs];
    int8_t raimCount_ = 0;
    uint8_t altAlarm_ = 0;
    double raimMean_ = 0.0;
    int16_t raimAlarmCount_ = 0;
    uint8_t intQaFailed_ = 0;
    uint8_t dopCheck_ = 0;
    uint8_t dnConfirmed_ = 0;
    uint8_t tryDn_ = 0;
    uint8_t rmvInitPos_ = 0;
    uint8_t rmvInitPosSetting_ = 0;
    uint8_t intQaResult_ = 0;
    int16_t intQaConsecutive_ = 0;
    uint8_t intQaFailures_ = 0;
    TpUtlSet intQaFailedSvs_;
    // Error estimate: the override after a first fix on a probation satellite, the previous
    // checked position (a fix the estimate trusted) and the accuracy warning.
    uint8_t eaOverride_ = 0;
    uint8_t prevCheckedValid_ = 0;
    TpLla prevChecked_;
    TpLla prevChecked2_;
    uint8_t accWarning_ = 0;
    int32_t altRefSource_ = 0;
    uint8_t romAlmIgnored_ = 0;
    // Real-time propagation and output smoothing.
    uint32_t brakeLms_ = 0;  // propagation LMS of the last braking seen, 0 none
    uint32_t updateLms_ = 0; // chip millisecond of the last measurement update
    double smoothAlt_ = 0.0;
    double smoothAltSigma_ = 0.0;
    double smoothSpeed_ = 0.0;
    uint32_t accurateFixes_ = 0;
    float propOption_ = 0.4f;
    // Aiding list.
    TpPeKfAid aid_;
    TpPeSvTable aidSnapshot_;
    TpPeRangeAidGen* rangeAids_ = nullptr;
    // Dead reckoning, the verification-wanted flag, the altitude-accepted copy and the
    // oscillator start words.
    TpPeDr dr_;
    uint8_t verifyWanted_ = 1;
    uint8_t altAccepted_ = 0;
    uint32_t oscStartOff_ = 0;
    uint32_t oscStartUnc_ = 10000;
    // The recent positions and the index of the newest (-1 none).
    TpPeRecentPos recent_[10];
    int16_t recentIdx_ = -1;
    // Geometry: the DOP record, the Doppler HDOP and the altitude sigma taken off for a high
    // HDOP.
    TpPeDops dops_;
    float dopplerHdop_ = 99.0f;
    float altSigmaRemoved_ = 0.0f;
};
