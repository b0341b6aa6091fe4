// The dead-reckoning object's sensor intake: records of each kind into their states, with the
// record's own bounds, and a batch through the engine API reaching the filter's object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "TpExtSensorData.h"
#include "nav_engine.h"
#include "tppe_dr.h"
#include "tppe_kf.h"

namespace {

TpExtSensorData Record(int32_t kind, std::initializer_list<std::pair<int16_t, float>> samples)
{
    TpExtSensorData r;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.timeKind = 2;
    for (const auto& [offset, value] : samples) {
        TpExtSensorSample& s = r.samples[r.sampleCount++];
        s.timeOffsetMs = offset;
        if (TpExtSensorIsStateKind(kind)) {
            TpExtSensorPutInt(s.value, (int32_t)value);
            TpExtSensorPutInt(s.uncertainty, (int32_t)value);
        } else {
            TpExtSensorPutFloat(s.value, value);
            TpExtSensorPutFloat(s.uncertainty, 0.5f);
        }
    }
    return r;
}

TEST(DrIntake, AxesStatesAndTheirMarks)
{
    TpPeDr dr;
    dr.SetSensorData(Record(TP_EXT_SENS_MOUNT, {{0, 2}}));
    EXPECT_FALSE(dr.SensorDataSeen());
    EXPECT_EQ(dr.Mount().value, 2);
    // Offsets 990 then 10: a gap of 20 ms across the wrap, and the last time a second on.
    dr.SetSensorData(Record(TP_EXT_SENS_ACC_Z, {{970, 9.0f}, {990, 10.0f}, {10, 11.0f}}));
    EXPECT_TRUE(dr.SensorDataSeen());
    const TpPeDr::Axis& z = dr.Accel().axis[2];
    EXPECT_DOUBLE_EQ(z.value, 10.0);
    EXPECT_DOUBLE_EQ(z.mean, 10.0);
    EXPECT_NEAR(z.variance, 2.0 / 3.0, 1e-12); // 0.25 after two samples, then 2/3 x 0.25 + 1/2
    EXPECT_DOUBLE_EQ(z.interval, 0.02);
    EXPECT_DOUBLE_EQ(z.lastTime, 1.01);
    EXPECT_EQ(dr.Accel().fresh, 1);
    dr.SetSensorData(Record(TP_EXT_SENS_GYRO_X, {{0, 2.0f}, {500, 4.0f}}));
    EXPECT_DOUBLE_EQ(dr.Gyro().axis[0].value, 3.0);
    EXPECT_DOUBLE_EQ(dr.Gyro().axis[0].interval, 0.5);
    // Motion and turning states; a record without samples clears the state.
    dr.SetSensorData(Record(TP_EXT_SENS_MOVING, {{0, 0}, {40, 1}}));
    EXPECT_EQ(dr.Moving().value, 1);
    EXPECT_EQ(dr.GetMotion().moving, 1);
    EXPECT_DOUBLE_EQ(dr.Moving().time, 0.04);
    dr.SetSensorData(Record(TP_EXT_SENS_MOVING, {}));
    EXPECT_EQ(dr.Moving().value, 0);
    dr.SetSensorData(Record(TP_EXT_SENS_TURNING, {{0, 2}}));
    EXPECT_EQ(dr.Turning().value, 2);
    // Barometer: standard pressure is altitude 0.
    dr.SetSensorData(Record(TP_EXT_SENS_BARO, {{0, 101325.0f}}));
    EXPECT_NEAR(dr.Baro().value, 0.0, 1e-9);
    dr.SetSensorData(Record(TP_EXT_SENS_BARO, {{0, 89874.6f}}));
    EXPECT_NEAR(dr.Baro().value, 44330.0 * (1.0 - std::pow(89874.6 / 101325.0, 0.19)), 0.01);
    // Kind 20 is held in [0.01, 9].
    dr.SetSensorData(Record(20, {{0, 0.005f}}));
    EXPECT_DOUBLE_EQ(dr.Kind20Value(), 0.01);
    dr.SetSensorData(Record(20, {{0, 12.0f}}));
    EXPECT_DOUBLE_EQ(dr.Kind20Value(), 9.0);
    // Single values: the last sample, marked new.
    dr.SetSensorData(Record(TP_EXT_SENS_ALONG_TRACK_SPEED, {{0, 3.0f}, {100, 4.5f}}));
    EXPECT_DOUBLE_EQ(dr.AlongTrackSpeed().value, 4.5);
    EXPECT_DOUBLE_EQ(dr.AlongTrackSpeed().unc, 0.5);
    EXPECT_EQ(dr.AlongTrackSpeed().isNew, 1);
    // Turn rate: the turn over the record.
    dr.SetSensorData(Record(TP_EXT_SENS_TURN_RATE, {{0, 10.0f}, {100, 10.0f}, {200, 10.0f}}));
    EXPECT_FLOAT_EQ(dr.GetTurnRate().value, 3.0f);
    EXPECT_EQ(dr.GetTurnRate().isNew, 1);
}

TEST(DrIntake, LocationFloorsAndBounds)
{
    auto location = [](int32_t source, double unc, int16_t count) {
        TpExtSensorData r;
        std::memset(&r, 0, sizeof r);
        r.kind = TP_EXT_SENS_LOCATION;
        r.sampleCount = count;
        TpExtSensorSample& s = r.samples[0];
        const double v[3] = {48.1, 11.5, 520.0};
        const double u[4] = {unc, unc, 0.0, 20.0};
        std::memcpy(s.value, v, sizeof v);
        std::memcpy(s.uncertainty, u, sizeof u);
        std::memcpy(s.uncertainty + 32, &source, sizeof source);
        return r;
    };
    TpPeDr dr;
    dr.SetSensorData(location(3, 1.0, 1));
    EXPECT_TRUE(dr.IsLocationValid());
    EXPECT_DOUBLE_EQ(dr.GetLocation().hUnc1, 3.0);
    EXPECT_DOUBLE_EQ(dr.GetLocation().lat, 48.1);
    dr.SetSensorData(location(2, 1.0, 1));
    EXPECT_DOUBLE_EQ(dr.GetLocation().hUnc1, 10.0);
    dr.SetSensorData(location(0, 50.0, 1));
    EXPECT_EQ(dr.GetLocation().source, 1);
    // A count outside the record's 16 samples: the location is not taken.
    TpPeDr other;
    other.SetSensorData(location(2, 1.0, 17));
    EXPECT_FALSE(other.IsLocationValid());
    // Other kinds with such a count read only the record's own samples.
    TpExtSensorData big = Record(TP_EXT_SENS_ACC_X, {{0, 1.0f}});
    for (int i = 1; i < 16; ++i) {
        big.samples[i] = big.samples[0];
        big.samples[i].timeOffsetMs = (int16_t)(i * 10);
    }
    big.sampleCount = 30000;
    other.SetSensorData(big);
    EXPECT_DOUBLE_EQ(other.Accel().axis[0].value, 1.0);
}

TEST(DrIntake, EngineBatchReachesTheFilter)
{
    NavEngine eng(1000000, 2449, 345600000);
    ASSERT_NE(eng.pe, nullptr);
    auto* nav = static_cast<TpPeNavEngine*>(eng.pe->GetNavParts());
    ASSERT_NE(nav, nullptr);
    TpExtSensorData records[2]
        = {Record(TP_EXT_SENS_MOVING, {{0, 1}}), Record(TP_EXT_SENS_TURNING, {{0, 2}})};
    TpSensorBatch batch;
    batch.count = 2;
    batch.records = records;
    // The records' offsets count from the chip millisecond the engine knows at their arrival.
    eng.pe->GetTimeMgr()->SetCurrentAsicLms(1004321);
    EXPECT_EQ(eng.api->SetSensorData(&batch), 1);
    EXPECT_EQ(nav->Kf().Dr().Moving().value, 1);
    EXPECT_EQ(nav->Kf().Dr().Turning().value, 2);
    EXPECT_EQ(nav->Kf().Dr().SensorTimeBase(), 1004321u);
}

} // namespace

namespace {

// One second of a phone: 16 samples per accelerometer and gyro axis (gyro in degrees per second
// over the cycle), stamped from `t0` ms.
void FeedSecond(TpPeDr* dr, int16_t t0, const double acc[3], const double gyro[3], double jitter)
{
    for (int axis = 0; axis < 3; ++axis) {
        TpExtSensorData a = Record(TP_EXT_SENS_ACC_X + axis, {});
        TpExtSensorData g = Record(TP_EXT_SENS_GYRO_X + axis, {});
        for (int i = 0; i < 16; ++i) {
            const int16_t at = (int16_t)(t0 + i * 62);
            const double wobble = jitter * ((i % 2) != 0 ? 1.0 : -1.0);
            TpExtSensorSample& sa = a.samples[a.sampleCount++];
            sa.timeOffsetMs = at;
            TpExtSensorPutFloat(sa.value, (float)(acc[axis] + wobble));
            TpExtSensorSample& sg = g.samples[g.sampleCount++];
            sg.timeOffsetMs = at;
            TpExtSensorPutFloat(sg.value, (float)gyro[axis]);
        }
        dr->SetSensorData(a);
        dr->SetSensorData(g);
    }
}

TpPeDrSolution Moving(double headingRad, uint32_t lms)
{
    TpPeDrSolution s;
    s.lms = lms;
    s.heading = headingRad;
    s.headingVar = 0.0003;
    s.speed = 10.0;
    s.speedVar = 0.01;
    s.smoothTrack = headingRad;
    for (double& h : s.history)
        h = headingRad;
    s.trackChangeRate = 0.0;
    s.usable = s.headingValid = s.velocityValid = s.headingQuality = 1;
    s.satellites = 8;
    return s;
}

TEST(DrCalibration, StillThenSteadyTrackThenGyroHeading)
{
    TpPeDr dr;
    const double flat[3] = {0.1, -0.2, 9.79};
    const double bias[3] = {0.3, -0.1, 0.5};
    TpPeDrSolution still = Moving(0.0, 0);
    still.speed = 0.0;
    still.headingValid = 0;
    // Four quiet seconds: biases and the vertical axis are learnt.
    for (int k = 0; k < 4; ++k) {
        FeedSecond(&dr, 0, flat, bias, 0.0);
        still.lms = 1000u * (uint32_t)k;
        dr.Calibrate(still, still.lms);
    }
    ASSERT_EQ(dr.Accel().calibrated, 1);
    ASSERT_EQ(dr.Gyro().calibrated, 1);
    EXPECT_EQ(dr.VerticalAxis(), 2);
    EXPECT_DOUBLE_EQ(dr.VerticalSign(), 1.0);
    EXPECT_NEAR(dr.Gyro().axis[2].bias, 0.5, 1e-6);
    EXPECT_FALSE(dr.IsHeadingCalibrated());
    // A steady track at 10 m/s heading 60 degrees aligns the heading.
    FeedSecond(&dr, 0, flat, bias, 0.0);
    dr.Calibrate(Moving(60.0 / 57.29577951308238, 5000), 5000);
    ASSERT_TRUE(dr.IsHeadingCalibrated());
    EXPECT_TRUE(dr.IsDrCalibrated());
    EXPECT_NEAR(dr.GetHeadingFilter().drHeading, 60.0, 1e-9);
    EXPECT_EQ(dr.GetMotion().gyroCalibrated, 1);
    // The vertical gyro turns the heading (the intake takes the mean of each cycle; once
    // calibrated the value is the rate less the bias learnt at standstill).
    const double turning[3] = {0.0, 0.0, 10.5};
    FeedSecond(&dr, 0, flat, turning, 0.0);
    TpPeDrSolution s = Moving(70.0 / 57.29577951308238, 6000);
    dr.PropagateHeading(s);
    EXPECT_NEAR(dr.GetHeadingFilter().drHeading, 70.0, 1e-6);
    // The solution pulls a heading that drifted off back towards it, once the gyro says the
    // turn is over (no correction while it turns faster than 5 degrees a second).
    dr.PropagateHeading(s); // 80 degrees by the gyro alone
    const double before = dr.GetHeadingFilter().drHeading;
    s.headingVar = 1e-6;
    dr.UpdateHeading(s);
    EXPECT_DOUBLE_EQ(dr.GetHeadingFilter().drHeading, before);
    const double straight[3] = {0.0, 0.0, 0.5};
    FeedSecond(&dr, 0, flat, straight, 0.0);
    dr.UpdateHeading(s);
    EXPECT_LT(std::fabs(dr.GetHeadingFilter().drHeading - 70.0), std::fabs(before - 70.0));
    EXPECT_TRUE(dr.IsHeadingCalibrated());
}

TEST(DrCalibration, MismatchTiltAndShakeDropIt)
{
    auto calibrated = [](TpPeDr* dr) {
        const double flat[3] = {0.0, 0.0, 9.8};
        const double zero[3] = {0.01, 0.01, 0.01};
        TpPeDrSolution still = Moving(0.0, 0);
        still.speed = 0.0;
        still.headingValid = 0;
        for (int k = 0; k < 4; ++k) {
            FeedSecond(dr, 0, flat, zero, 0.0);
            dr->Calibrate(still, 1000u * (uint32_t)k);
        }
        FeedSecond(dr, 0, flat, zero, 0.0);
        dr->Calibrate(Moving(1.0, 5000), 5000);
        return dr->IsHeadingCalibrated();
    };
    // A solution track 40 degrees off the held heading: heading reset, status 2.
    TpPeDr a;
    ASSERT_TRUE(calibrated(&a));
    TpPeDrSolution off = Moving(1.0 + 40.0 / 57.29577951308238, 6000);
    off.headingQuality = 0; // no correction, only the track check
    a.UpdateHeading(off);
    EXPECT_FALSE(a.IsHeadingCalibrated());
    EXPECT_EQ(a.StatusCode(), 2);
    // More than two minutes without a heading update: reset, status 1.
    TpPeDr b;
    ASSERT_TRUE(calibrated(&b));
    TpPeDrSolution late = Moving(1.0, 5000 + 120001);
    late.headingQuality = 0;
    b.UpdateHeading(late);
    EXPECT_FALSE(b.IsHeadingCalibrated());
    EXPECT_EQ(b.StatusCode(), 1);
    // Strong accelerations for three cycles: tilt, the calibration is needed again.
    TpPeDr c;
    ASSERT_TRUE(calibrated(&c));
    const double shaking[3] = {0.0, 0.0, 9.8};
    const double zero[3] = {0.01, 0.01, 0.01};
    for (int k = 0; k < 3; ++k) {
        FeedSecond(&c, 0, shaking, zero, 8.0);
        c.Calibrate(Moving(1.0, 6000u + 1000u * (uint32_t)k), 6000u + 1000u * (uint32_t)k);
    }
    EXPECT_FALSE(c.IsDrCalibrated());
    EXPECT_EQ(c.Accel().calibrated, 0);
    EXPECT_TRUE(c.CalibrationNeeded());
}

} // namespace
