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
    EXPECT_EQ(eng.api->SetSensorData(&batch), 1);
    EXPECT_EQ(nav->Kf().Dr().Moving().value, 1);
    EXPECT_EQ(nav->Kf().Dr().Turning().value, 2);
}

} // namespace
