// What the position manager reads of the dead-reckoning object: the external location (a
// position with its uncertainties and source code, handed in as a location sample) and the
// external altitude, along-track speed and heading, each with the marks the validations leave
// on it. The platform's sensor records and the position manager's own feed (its solution carried
// on by dead reckoning, as a location sample of source 3) fill it.
#pragma once

#include <cstdint>

struct TpExtSensorData;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

// What the calibration and heading logic reads of the fix cycle's solution.
struct TpPeDrSolution {
    uint32_t lms = 0;
    double heading = 0.0;    // rad
    double headingVar = 1.0; // rad^2
    double speed = 0.0;      // m/s
    double speedVar = 0.0;
    double smoothTrack = 0.0;     // rad
    double history[4] = {};       // rad, the four last smoothed tracks
    double trackChangeRate = 1.0; // rad/s
    uint8_t usable = 0;
    uint8_t headingValid = 0;
    uint8_t velocityValid = 0;
    uint8_t headingQuality = 0;
    int8_t satellites = 0;
    double height = 0.0;        // m, for the barometer offset
    double downOffsetVar = 1e6; // m^2, covariance term of the filter's down offset
};

class TpPeDr {
public:
    // The horizontal uncertainty below which a location is valid (m).
    static constexpr double kValidUnc = 10000.0;
    static constexpr double kNoUnc = 1000000.0;

    struct Location {
        uint8_t valid = 0;
        uint8_t used = 0;
        double lat = 0.0; // degrees
        double lon = 0.0;
        double hgt = -999.0; // m, -999 none
        double hUnc1 = kNoUnc;
        double hUnc2 = kNoUnc;
        double third = kNoUnc;
        double vertical = kNoUnc;
        int32_t source = 0; // 1, 2 preferred for verification; 0, 3 not to be trusted
        uint32_t timeBase = 0;
        double timeS = 0.0;
        uint32_t lms = 0;        // chip milliseconds of the sample, 0..500 none
        double initUnc = kNoUnc; // the first horizontal uncertainty as the sample gave it
    };

    // One scalar sensor state (altitude, along-track speed, heading); an uncertainty of -1
    // means none. accepted: the validations took it this epoch; used: the altitude went into
    // an update (once per sample); fromLocation: the altitude is the location's height.
    struct Value {
        double value = 0.0;
        double unc = -1.0;
        uint32_t lms = 0;
        uint8_t isNew = 0;
        uint8_t used = 0;
        uint8_t accepted = 0;
        uint8_t fromLocation = 0;
    };

    // What the propagation reads of the motion sensors: the MOVING state, the two zero-speed
    // indications, the position-noise term (m², none when not above 0) and the gyro heading
    // (degrees) with its variance once calibrated. Without sensors everything stays clear.
    struct Motion {
        int32_t moving = 0;
        uint8_t zeroSpeed = 0;
        uint8_t zeroSpeed2 = 0;
        double posNoise = 0.0;
        uint8_t gyroCalibrated = 0;
        double headingDeg = 0.0;
        double headingVar = 0.0;
    };

    // A location sample: position, uncertainties (m), source code and its time.
    void SetLocation(double lat, double lon, double hgt, double hUnc1, double hUnc2,
        double vertical, int32_t source, uint32_t timeBase)
    {
        loc_.lat = lat;
        loc_.lon = lon;
        loc_.hgt = hgt;
        loc_.hUnc1 = hUnc1;
        loc_.hUnc2 = hUnc2;
        loc_.vertical = vertical;
        loc_.source = source;
        loc_.timeBase = timeBase;
        loc_.timeS = timeBase * 0.001;
        loc_.lms = timeBase;
        loc_.initUnc = hUnc1;
        loc_.used = 0;
        UpdateLocationValid();
    }
    bool IsLocationValid() const { return loc_.valid != 0 && loc_.hUnc1 < kValidUnc; }
    void UpdateLocationValid()
    {
        if (loc_.hUnc1 < kValidUnc)
            loc_.valid = 1;
    }
    // Invalidates the location; an altitude taken from it goes with it.
    void ResetLocation()
    {
        loc_.valid = 0;
        if (alt_.used != 0 || alt_.fromLocation != 0)
            alt_ = Value();
        loc_.hUnc1 = kNoUnc;
        loc_.hUnc2 = kNoUnc;
    }
    // The location is no longer present (its values stay); a height taken from it goes.
    void ClearLocationPresent()
    {
        loc_.valid = 0;
        if (alt_.fromLocation != 0)
            alt_ = Value();
    }
    // A valid location with a height (above -999 m, vertical uncertainty positive) gives the
    // altitude state that height; false when it has none.
    bool TakeLocationAltitude()
    {
        if (!IsLocationValid() || !(loc_.hgt > -999.0) || !(loc_.vertical > 0.0))
            return false;
        alt_ = Value();
        alt_.value = loc_.hgt;
        alt_.unc = loc_.vertical;
        alt_.lms = loc_.lms != 0 ? loc_.lms : loc_.timeBase;
        alt_.isNew = 1;
        alt_.fromLocation = 1;
        return true;
    }
    void MarkLocationUsed() { loc_.used = 1; }
    bool IsLocationUsed() const { return loc_.used != 0; }
    const Location& GetLocation() const { return loc_; }
    // The location as the checks grow its uncertainties.
    Location& LocationState() { return loc_; }

    Value& Altitude() { return alt_; }
    Value& AlongTrackSpeed() { return speed_; }
    Value& Heading() { return heading_; }
    const Value& Altitude() const { return alt_; }
    const Value& AlongTrackSpeed() const { return speed_; }
    const Value& Heading() const { return heading_; }
    Motion& GetMotion() { return motion_; }
    const Motion& GetMotion() const { return motion_; }

    // One axis of the accelerometer or gyro block.
    struct Axis {
        double lastTime = 0.0; // s
        double interval = 1.0; // s
        double prevTime = 0.0;
        double sinceCall = 0.0;
        double value = 0.0;
        double bias = 0.0;
        double mean = 0.0;
        double variance = 0.0;
        double spare = 1.0;
        double scale = 1.0;
    };
    struct Block {
        uint8_t calibrated = 0;
        uint8_t flag2 = 0; // accelerometer: stationary sample ready; gyro: heading calibrated
        uint8_t fresh = 0;
        Axis axis[3];
    };
    struct Scalar {
        double value = 0.0;
        double last = 0.0;
        double interval = 1.0;
        double offset = 0.0;
        uint8_t offsetValid = 0;
    };
    struct TurnRate {
        float value = 0.0f;
        float noise = 0.0f;
        uint32_t time = 0;
        uint8_t isNew = 0;
    };
    struct State {
        double time = 0.0; // s
        int32_t value = 0;
    };

    // The heading filter and the calibration state.
    struct HeadingFilter {
        double drHeading = 0.0; // degrees
        double error = 0.0;
        double rateCorrection = 0.0;
        double variance = 0.0001;
        double second = 0.0;
        double rateVariance = 6.25e-08;
        uint16_t stationary = 0;
        uint32_t lastUpdateLms = 0;
    };
    struct CalAccum {
        uint16_t count = 0;
        double accMean[3] = {};
        double accVar[3] = {};
        double gyroMean[3] = {};
        double gyroVar[3] = {};
    };

    // Once per fix cycle against the solution: bias and mount learning while still, the heading
    // alignment on a steady track, freshness, the barometer offset, the motion check.
    void Calibrate(const TpPeDrSolution& s, uint32_t lms);
    // The gyro-bias and heading correction step.
    void UpdateHeading(const TpPeDrSolution& s);
    // Integrates the vertical gyro rate into the heading.
    void PropagateHeading(const TpPeDrSolution& s);
    void CheckMotion();
    void ReportStatus();
    // Writes a record the engine takes to the log and as a compact log record (to the sink,
    // or the engine log when it is null), when compact records are wanted.
    void Report(const TpExtSensorData& record, TpUtlSlogOutput* sink);
    // Reads such a record back; false for another record type or a damaged record.
    [[nodiscard]] static bool DecodeReport(TpUtlSlogCodec& record, TpExtSensorData* out);
    bool IsMoving() const;
    bool AccumulateStill();
    int DetectMount();
    const HeadingFilter& GetHeadingFilter() const { return hf_; }
    const CalAccum& GetCalAccum() const { return cal_; }
    bool IsDrCalibrated() const { return drCalibrated_ != 0; }
    bool IsHeadingCalibrated() const { return gyro_.flag2 != 0; }
    int VerticalAxis() const { return vAxis_; }
    double VerticalSign() const { return vSign_; }
    int16_t StatusCode() const { return status_; }
    bool CalibrationNeeded() const { return calNeeded_ != 0; }
    // Tests and replays: the accelerometer and gyro blocks as the intake left them.
    Block& AccelBlock() { return acc_; }
    Block& GyroBlock() { return gyro_; }

    // An external-sensor record from the platform (sample count bounded to the record's 16).
    void SetSensorData(const TpExtSensorData& record);
    const Block& Accel() const { return acc_; }
    const Block& Gyro() const { return gyro_; }
    const Scalar& Baro() const { return baro_; }
    const Scalar& Temperature() const { return temp_; }
    const Value& CrossTrackSpeed() const { return cross_; }
    const TurnRate& GetTurnRate() const { return turnRate_; }
    // The cross-track speed and the turn rate as the validations mark them (the turn rate's new
    // byte is its accepted mark).
    Value& CrossTrackSpeedState() { return cross_; }
    TurnRate& TurnRateState() { return turnRate_; }
    const State& Moving() const { return moving_; }
    const State& Turning() const { return turning_; }
    const State& Mount() const { return mount_; }
    double Kind20Value() const { return kind20_; }
    bool SensorDataSeen() const { return dataSeen_ != 0; }
    // An accelerometer or gyro record came (what the calibration and the gyro heading need).
    bool InertialDataSeen() const { return inertialSeen_ != 0; }
    // The sensor time base (chip milliseconds of sample offset 0; 0 none).
    void SetSensorTimeBase(uint32_t lms) { timeBase_ = lms; }
    bool HasSensorTimeBase() const { return timeBase_ != 0; }
    uint32_t SensorTimeBase() const { return timeBase_; }

    // Seconds from the last sample of the accelerometer and gyro axes (the oldest of the six)
    // to t (chip milliseconds).
    double GetSensorAge(uint32_t tMs) const;
    // Dead reckoning carries positions (active) and is fed the filter's fixes (fed); its state
    // word becomes 3 when the watchdogs stop it.
    bool IsActive() const { return active_ != 0; }
    bool IsFed() const { return fed_ != 0; }
    int32_t DrState() const { return drState_; }
    void SetActive(bool on) { active_ = on ? 1 : 0; }
    void SetFed(bool on) { fed_ = on ? 1 : 0; }
    // Stopped by a watchdog: no longer active nor fed, state 3.
    void Deactivate()
    {
        active_ = 0;
        fed_ = 0;
        drState_ = 3;
    }
    // A long sensor outage: the calibration starts again (both calibration flags, the fed and
    // active flags, the motion counter and the axes' learnt bias and scale cleared).
    void ResetCalibration();

private:
    void AxisUpdate(Block* block, int a, const TpExtSensorData& r, int n, bool accel);
    void ScalarUpdate(Scalar* s, const TpExtSensorData& r, int n, bool baro);
    void LocationUpdate(const TpExtSensorData& r, int n);
    void ValueUpdate(Value* v, const TpExtSensorData& r, int n);
    void TurnRateUpdate(const TpExtSensorData& r, int n);

    Block acc_;
    Block gyro_;
    Scalar baro_;
    Scalar temp_;
    Value cross_;
    TurnRate turnRate_;
    State moving_;
    State turning_;
    State mount_;
    double kind20Time_ = 0.0;
    double kind20_ = -999.0;
    uint8_t dataSeen_ = 0;
    uint8_t inertialSeen_ = 0;
    uint32_t timeBase_ = 0;
    void SyncMotion();
    HeadingFilter hf_;
    CalAccum cal_;
    uint8_t drCalibrated_ = 0;
    uint8_t calNeeded_ = 1;
    int16_t status_ = 0;
    int vAxis_ = 0;
    int hAxis1_ = 0;
    int hAxis2_ = 1;
    double vSign_ = 1.0;
    uint16_t motionCount_ = 0;
    uint32_t calLms_ = 0;
    // Kept per object (one engine, so one object, on the phone): the smallest total
    // accelerometer variance seen, the stationary gyro sum, the calibrated-reported byte and the
    // report countdown.
    double minAccVar_ = 1.0e10;
    double stillGyroSum_ = 0.0;
    uint8_t reported_ = 0;
    int32_t countdown_ = 15;
    uint8_t active_ = 0;
    uint8_t fed_ = 0;
    int32_t drState_ = 0;
    Location loc_;
    Value alt_;
    Value speed_;
    Value heading_;
    Motion motion_;
};
