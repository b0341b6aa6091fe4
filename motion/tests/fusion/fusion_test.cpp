// Nine-axis fusion over scripted motions: the fused quaternion against the true orientation
// (beside a reference MARG filter on the same data), compass calibration on a known hard-iron
// offset, gyro bias estimation near rest and over temperature, the compass state machine and
// magnetic disturbances.
#include "fusion_internal.h"
#include "madgwick.h"
#include "motion_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace motiontest;
using qxgen::Quat;

Quat quat_of(const int32_t q[4])
{
    return qxgen::normalized(
        {q[0] / 1073741824.0, q[1] / 1073741824.0, q[2] / 1073741824.0, q[3] / 1073741824.0});
}

int32_t be32(const std::vector<uint8_t>& p, int off)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[off]) << 24
        | static_cast<uint32_t>(p[off + 1]) << 16 | static_cast<uint32_t>(p[off + 2]) << 8
        | p[off + 3]);
}

Vec3 vec_at(const std::vector<uint8_t>& p, int off, double scale)
{
    return {be32(p, off) / scale, be32(p, off + 4) / scale, be32(p, off + 8) / scale};
}

// Turns about the vertical and tilts, with rests between them, and a magnetic disturbance.
Motion scripted(double t)
{
    Motion m;
    const double d = M_PI / 180;
    if (t >= 5 && t < 15)
        m.rate = {0, 0, 30 * d};
    else if (t >= 20 && t < 22)
        m.rate = {20 * d, 0, 0};
    else if (t >= 22 && t < 30)
        m.rate = {0, 0, -40 * d}; // turning while tilted
    else if (t >= 30 && t < 32)
        m.rate = {-20 * d, 0, 0};
    else if (t >= 40 && t < 46)
        m.rate = {0, 0, 25 * d};
    if (t >= 50 && t < 52)
        m.disturbance = {25, 0, 25};
    return m;
}

struct Errors {
    double fused_rms = 0, fused_max = 0, processor_end = 0, reference_rms = 0;
};

TEST(NineAxis, TracksTrueOrientationBesideReferenceFilter)
{
    fresh_layer(4);
    qxgen::SensorModel model;
    model.gyro_bias = {0.3, -0.2, 1.5};
    model.gyro_noise = 0.1;
    model.accel_noise = 0.003;
    model.compass_noise = 0.3;
    model.hard_iron = {12, -7, 20};
    qxxData.compass_bias[0] = static_cast<int32_t>(12 * 65536);
    qxxData.compass_bias[1] = static_cast<int32_t>(-7 * 65536);
    qxxData.compass_bias[2] = static_cast<int32_t>(20 * 65536);
    qxxData.calibrated = 1;
    // The local field is known, so a disturbance shows in the field's strength or dip.
    qxParams.cal_features = QX_CAL_COMPASS | QX_CAL_DISTURBANCE;
    qxxData.local_field[0] = 1; // (nearly) no east component
    qxxData.local_field[1] = 22 * 65536;
    qxxData.local_field[2] = -40 * 65536;
    qxxData.local_field_changed = 1;
    ASSERT_EQ(QXEnable9axisFusion(), 0);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_QUATERNION), 512);
    EXPECT_EQ(qxxData.fusion_mode, 2);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);

    qxgen::MotionGenerator gen(model);
    Madgwick reference(0.05, Quat{});
    Errors err;
    int n = 0;
    double sum = 0, ref_sum = 0;
    while (gen.time() < 60) {
        std::vector<uint8_t> p = gen.next_packet(scripted);
        qxsim_fifo_push(p.data(), p.size());
        ASSERT_EQ(QXUpdateData(), 0);
        ASSERT_TRUE(qxsim_quaternion_overridden());
        const Vec3 g = vec_at(p, QXSIM_OFF_GYRO, 65536.0 * 180 / M_PI);
        const Vec3 a = vec_at(p, QXSIM_OFF_ACCEL, 65536.0);
        Vec3 m = vec_at(p, QXSIM_OFF_COMPASS, 65536.0);
        m = {m.x - 12, m.y + 7, m.z - 20};
        reference.update(g, a, m, 0.025);
        int32_t q[4];
        ASSERT_EQ(FIFOGetQuaternion(q), 0);
        const double fused = qxgen::angle_between(quat_of(q), gen.truth());
        const double ref = qxgen::angle_between(reference.q(), gen.truth());
        if (gen.time() > 10) {
            ++n;
            sum += fused * fused;
            ref_sum += ref * ref;
            err.fused_max = std::max(err.fused_max, fused);
        }
    }
    err.fused_rms = std::sqrt(sum / n);
    err.reference_rms = std::sqrt(ref_sum / n);
    err.processor_end = qxgen::angle_between(gen.processor_quaternion(), gen.truth());
    std::printf(
        "orientation error after 10 s: fused rms %.2f max %.2f deg; reference filter rms %.2f deg; "
        "processor alone at the end %.1f deg\n",
        err.fused_rms, err.fused_max, err.reference_rms, err.processor_end);
    RecordProperty("fused_rms_deg", std::to_string(err.fused_rms));
    RecordProperty("reference_rms_deg", std::to_string(err.reference_rms));
    EXPECT_GT(err.processor_end, 45.0); // the gyro bias really makes the heading drift
    EXPECT_LT(err.fused_rms, 5.0);
    EXPECT_LT(err.fused_max, 15.0);
    EXPECT_LT(err.reference_rms, 10.0); // the reference itself is sound on this data
}

// Without a gyro the accelerometer and compass alone bring the quaternion to the device's tilt
// and heading.
TEST(NineAxis, WithoutGyroAccelAndCompassFindTheOrientation)
{
    fresh_layer(4);
    QXDLGetCfg()->gyro_present = 0;
    ASSERT_EQ(QXEnable9axisFusion(), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    qxgen::SensorModel model;
    model.accel_noise = 0.003;
    model.compass_noise = 0.3;
    const Quat start = qxgen::multiply(qxgen::from_axis_angle({0, 0, 1}, 60 * M_PI / 180),
        qxgen::from_axis_angle({1, 0, 0}, 15 * M_PI / 180));
    qxgen::MotionGenerator gen(model, start);
    gen.set_processor_quaternion(Quat{});
    run(gen, qxgen::at_rest(), 10, [] { QXUpdateData(); });
    int32_t q[4];
    ASSERT_EQ(FIFOGetQuaternion(q), 0);
    ASSERT_TRUE(qxsim_quaternion_overridden());
    EXPECT_LT(qxgen::angle_between(quat_of(q), gen.truth()), 4.0);
    EXPECT_GT(qxgen::angle_between(gen.processor_quaternion(), gen.truth()), 45.0);
}

TEST(NineAxis, SaturatedValuesAreSurvived)
{
    fresh_layer(4);
    qxParams.cal_features = 0x3ff;
    ASSERT_EQ(QXEnable9axisFusion(), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    feed_saturated(120, [] { EXPECT_EQ(QXUpdateData(), 0); });
    QXDLGetCfg()->gyro_present = 0;
    feed_saturated(40, [] { EXPECT_EQ(QXUpdateData(), 0); });
}

TEST(NineAxis, SupervisorTableFollowsCompassAndCorrection)
{
    fresh_layer(4);
    QXDLGetCfg()->compass_present = 0;
    ASSERT_EQ(QXEnable9axisFusion(), 0);
    EXPECT_EQ(qx_supervisor_cb.fusion, nullptr);
    EXPECT_EQ(qx_supervisor_cb.mag_cal, nullptr);
    EXPECT_EQ(qx_supervisor_cb.temp_comp, QXSensorFusionTempMgr);
    uint8_t b[4];
    QXDLGetMemoryVXN(89, 4, b);
    EXPECT_EQ(b[0], 0);
    QXDLGetCfg()->compass_present = 1;
    ASSERT_EQ(QXEnable9axisFusion(), 0);
    EXPECT_EQ(qx_supervisor_cb.fusion, QXAccelCompassFusion);
    QXDLGetMemoryVXN(89, 4, b);
    EXPECT_EQ(b[0], 22);
    ASSERT_EQ(QXDisable9axisFusion(), 0);
    EXPECT_EQ(qx_supervisor_cb.fusion, nullptr); // no heading correction yet
    qxxData.compass_correction[0] = static_cast<int32_t>(std::cos(0.2) * 1073741824.0);
    qxxData.compass_correction[3] = static_cast<int32_t>(std::sin(0.2) * 1073741824.0);
    ASSERT_EQ(QXDisable9axisFusion(), 0);
    EXPECT_EQ(qx_supervisor_cb.fusion, QXMaintainHeading);
    EXPECT_EQ(qx_supervisor_cb.mag_cal, nullptr);
}

// Tumbling through all orientations: the advanced calibration finds the hard-iron offset.
Motion tumble(double t)
{
    Motion m;
    m.rate = {1.3 * std::sin(0.31 * t), 1.1 * std::cos(0.23 * t), 0.9 * std::sin(0.17 * t + 1)};
    return m;
}

TEST(CompassCalibration, ConvergesOnHardIronOffset)
{
    fresh_layer(4);
    qxParams.cal_features = QX_CAL_COMPASS;
    ASSERT_EQ(QXEnable9axisFusion(), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    qxgen::SensorModel model;
    model.hard_iron = {25, -18, 32};
    model.compass_noise = 0.3;
    model.gyro_noise = 0.1;
    qxgen::MotionGenerator gen(model);
    run(gen, tumble, 40, [] { QXUpdateData(); });
    EXPECT_EQ(qxxData.calibrated, 1);
    EXPECT_NEAR(qxxData.compass_bias[0] / 65536.0, 25, 1.0);
    EXPECT_NEAR(qxxData.compass_bias[1] / 65536.0, -18, 1.0);
    EXPECT_NEAR(qxxData.compass_bias[2] / 65536.0, 32, 1.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(qxxData.compass_scale[i], 65536, 65536 * 0.05);
}

TEST(CompassCalibration, AFitScaledBy125IsRejected)
{
    fresh_layer(4);
    qxParams.cal_features = QX_CAL_COMPASS;
    ASSERT_EQ(QXEnable9axisFusion(), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    qxgen::SensorModel model;
    model.hard_iron = {25, -18, 32};
    model.soft_scale = {1.25, 1, 1}; // Y and Z come out 1.25 times X's scale
    qxgen::MotionGenerator gen(model);
    run(gen, tumble, 30, [] { QXUpdateData(); });
    EXPECT_EQ(qxxData.calibrated, 0);
    EXPECT_EQ(qxxData.compass_bias[0], 0);
    EXPECT_NEAR(qxxData.compass_scale_candidate[1] / 65536.0, 1.25, 0.05);
}

// One collection of the advanced calibration without a gyro, fed straight into the layer: the
// six axis extremes first (so every axis spans enough from the sixth sample on), then points of
// a spiral, 10 ms apart, until the stable time passes 999 ms and the fit is judged. The points
// lie on a sphere of 50 uT about `centre`, stretched along X by `stretch_x`.
void collect(const Vec3& centre, double stretch_x = 1.0)
{
    const double R = 50, c[3] = {centre.x, centre.y, centre.z};
    std::vector<Vec3> points
        = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int k = 0; k < 99; ++k) {
        const double z = 1 - 2 * (k + 0.5) / 99, r = std::sqrt(1 - z * z);
        const double a = k * 2.399963229728653;
        points.push_back({r * std::cos(a), r * std::sin(a), z});
    }
    for (const Vec3& u : points) {
        const double v[3] = {u.x * stretch_x, u.y, u.z};
        for (int i = 0; i < 3; ++i)
            qxxData.compass_raw[i] = static_cast<int32_t>(std::lround((c[i] + R * v[i]) * 65536));
        ASSERT_EQ(QXSensorFusionMagCalAdvanced(nullptr, 10), 0);
    }
}

Vec3 bias_in_use()
{
    return {qxxData.compass_bias[0] / 65536.0, qxxData.compass_bias[1] / 65536.0,
        qxxData.compass_bias[2] / 65536.0};
}

void fresh_calibration()
{
    fresh_layer(4);
    QXDLGetCfg()->gyro_present = 0;
    qxParams.cal_features = QX_CAL_COMPASS;
    qxxData.cal_reset_request = 1;                        // the module's collection and counters
    ASSERT_EQ(QXUpdateCompassCalibration(1, nullptr), 0); // and its accumulators
    ASSERT_EQ(qxxData.compass_sens, 16384);
}

#define EXPECT_BIAS_NEAR(expected, tolerance)                                                      \
    do {                                                                                           \
        const Vec3 b_ = bias_in_use(), e_ = (expected);                                            \
        EXPECT_NEAR(b_.x, e_.x, tolerance);                                                        \
        EXPECT_NEAR(b_.y, e_.y, tolerance);                                                        \
        EXPECT_NEAR(b_.z, e_.z, tolerance);                                                        \
    } while (0)

// The acceptance of a new fit, one rule per step: a fit whose scale is off by 1.25 is refused; the
// good fit that follows a refusal only clears it; the next is applied whole when the bias moves
// by more than 5 uT, and merged with the previous collection's when it moves less.
TEST(CompassCalibration, AcceptanceOfNewFits)
{
    fresh_calibration();
    const Vec3 first{25, -18, 32}, second{40, -18, 32};
    collect(first);
    EXPECT_EQ(qxxData.calibrated, 1);
    EXPECT_BIAS_NEAR(first, 0.3);
    collect(second, 1.25); // scale test fails
    EXPECT_BIAS_NEAR(first, 0.3);
    collect(second); // good, but follows the refusal
    EXPECT_BIAS_NEAR(first, 0.3);
    collect(second); // good: a large change is applied as it is
    EXPECT_BIAS_NEAR(second, 0.3);
    collect({43, -18, 32}); // 3 uT: solved again with the previous collection added back
    EXPECT_BIAS_NEAR((Vec3{41.5, -18, 32}), 0.5);
}

// Once calibrated, a fit is taken only when its peaks lie on a sphere clearly better (0.6 times
// the spread) than the saved peaks about the bias in use; a stretch of 1.15 still passes the
// scale test, so only this rule refuses it. (The fit itself, on values of 2^22, is good to a
// few tenths of a microtesla.)
TEST(CompassCalibration, AFitMustImproveOnTheSavedPeaks)
{
    const Vec3 first{25, -18, 32}, moved{35, -18, 32};
    fresh_calibration();
    collect(first);
    collect(moved, 1.15);
    EXPECT_BIAS_NEAR(first, 0.3);

    fresh_calibration();
    collect(first, 1.15); // the first fit is taken whatever its spread
    EXPECT_BIAS_NEAR(first, 0.3);
    collect(moved);
    EXPECT_BIAS_NEAR(moved, 0.3);
}

TEST(CompassState, Transitions)
{
    struct Case {
        int32_t state, input;
        uint32_t step;
        int disturbed, calibrated;
        int32_t timer_before, expected;
    } cases[] = {
        {0, 0, 25, 1, 1, 0, 1},
        {1, 0, 25, 0, 1, 490, 3},
        {1, 0, 25, 0, 1, 100, 1},
        {3, 0, 25, 0, 1, 1490, 0},
        {0, 2, 25, 0, 1, 0, 2},
        {2, 1, 25, 0, 1, 490, 2},
        {2, 0, 25, 0, 1, 490, 0},
        {5, 0, 25, 0, 1, 0, 4},
        {5, 0, 25, 0, 0, 0, 5},
        {4, 0, 25, 0, 1, 990, 0},
        {4, 2, 25, 1, 1, 0, 1},
        {5, 2, 25, 1, 0, 0, 5},
    };
    fresh_layer(4);
    for (const auto& c : cases) {
        compassFusionData = c.timer_before;
        EXPECT_EQ(SetCompassState(c.state, c.input, c.step, c.disturbed, c.calibrated), c.expected)
            << "state " << c.state << " input " << c.input << " timer " << c.timer_before;
    }
}

// A field 50 uT too strong for one second: disturbed from its start until 2 s after its end.
TEST(MagneticDisturbance, EndsTwoSecondsAfterItStops)
{
    fresh_layer(4);
    qxParams.cal_features = QX_CAL_DISTURBANCE;
    qxxData.calibrated = 1;
    qxgen::MotionGenerator gen(qxgen::SensorModel{});
    auto script = [](double t) {
        Motion m;
        if (t >= 3 && t < 4)
            m.disturbance = {0, 0, -50};
        return m;
    };
    std::vector<std::pair<double, int>> seen;
    run(gen, script, 8, [&] {
        QXUpdateData();
        seen.push_back({gen.time(), QXCheckForMagneticDisturbance(GetSampleStepSizeMs())});
    });
    double first = -1, last = -1;
    for (const auto& s : seen)
        if (s.second) {
            if (first < 0)
                first = s.first;
            last = s.first;
        }
    EXPECT_NEAR(first, 3.0, 0.05);
    EXPECT_NEAR(last, 6.0, 0.1);
}

// Swaying gently near rest: the progressive estimate finds the gyro bias.
TEST(GyroBias, ProgressiveEstimateConvergesNearRest)
{
    fresh_layer(4);
    qxParams.cal_features = QX_CAL_PROGRESSIVE;
    ASSERT_EQ(QXEnableTempComp(), 0);
    ASSERT_EQ(QXSupervisorReset(), 0);
    EXPECT_EQ(qxxData.progressive_error, 0x140000);
    EXPECT_EQ(g_motionAmount, 20.0f);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    qxgen::SensorModel model;
    model.gyro_bias = {0.8, -1.2, 0.5};
    model.gyro_noise = 0.1;
    qxgen::MotionGenerator gen(model);
    auto sway = [](double t) {
        Motion m;
        m.rate = {0.04 * std::sin(2 * M_PI * 0.5 * t), 0.03 * std::cos(2 * M_PI * 0.4 * t), 0};
        return m;
    };
    run(gen, sway, 40, [] { QXUpdateData(); });
    EXPECT_NEAR(qxxData.gyro_bias[0] / 65536.0, 0.8, 0.1);
    EXPECT_NEAR(qxxData.gyro_bias[1] / 65536.0, -1.2, 0.1);
    EXPECT_NEAR(qxxData.gyro_bias[2] / 65536.0, 0.5, 0.1);
    EXPECT_LT(qxxData.progressive_error, 0x10000);
    EXPECT_LT(g_motionAmount, 1.0f);
}

TEST(GyroBias, ProgressiveEstimatorEdges)
{
    fresh_layer(4);
    ASSERT_EQ(QXProgressiveNoMotion(1, 0, nullptr), 0);
    EXPECT_EQ(qxxData.progressive_error, 0x140000);
    qxxData.progressive_bias[0] = 1234;
    float amount = -1;
    ASSERT_EQ(QXProgressiveNoMotion(0, 0, &amount), 0); // step 0 changes nothing
    EXPECT_EQ(amount, -1);
    EXPECT_EQ(qxxData.progressive_bias[0], 1234);
    // A turn of more than 30 degrees keeps restarting the windows for a second.
    qxgen::MotionGenerator gen(qxgen::SensorModel{});
    run(gen, spin(Vec3{2.0, 0, 0}), 0.5, [] {
        QXUpdateData();
        EXPECT_EQ(QX_SUCCESS, QXProgressiveNoMotion(0, GetSampleStepSizeMs(), nullptr));
    });
    EXPECT_GT(std::max(g_windows[0].bigAngleCount, g_windows[1].bigAngleCount), 0);
    EXPECT_LT(g_windows[0].errTime, 100);
    EXPECT_LT(g_windows[1].errTime, 100);
}

// The table learns the bias against temperature while the device rests between short moves;
// then, moving for a minute while the temperature keeps rising, the bias in use follows the
// table's prediction.
TEST(TemperatureCompensation, BiasFollowsTemperature)
{
    fresh_layer(4);
    qxParams.cal_features = QX_CAL_TEMPERATURE | QX_CAL_NO_MOTION;
    ASSERT_EQ(QXEnableTempComp(), 0);
    ASSERT_EQ(QXSupervisorReset(), 0);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    qxgen::SensorModel model;
    model.gyro_bias = {0.5, -0.4, 0.2};
    model.gyro_temp_slope = {0.06, 0.03, -0.04};
    model.gyro_noise = 0.05;
    model.temperature = 20;
    model.temperature_rate = 0.1;
    qxgen::MotionGenerator gen(model);
    auto script = [](double t) {
        Motion m;
        if (t >= 120 || std::fmod(t, 10.0) >= 8.0)
            m.rate = {0.6 * std::sin(2 * M_PI * t), 0.3 * std::cos(2 * M_PI * 0.7 * t), 0};
        return m;
    };
    run(gen, script, 180, [] { QXUpdateData(); });
    const double T = gen.temperature();
    EXPECT_NEAR(qxxData.temp_slope[0], 0.06, 0.01);
    EXPECT_NEAR(qxxData.temp_slope[2], -0.04, 0.01);
    EXPECT_NEAR(qxxData.gyro_bias[0] / 65536.0, 0.5 + 0.06 * (T - 25), 0.15);
    EXPECT_NEAR(qxxData.gyro_bias[1] / 65536.0, -0.4 + 0.03 * (T - 25), 0.15);
    EXPECT_NEAR(qxxData.gyro_bias[2] / 65536.0, 0.2 - 0.04 * (T - 25), 0.15);
}

TEST(TemperatureCompensation, TableEdges)
{
    fresh_layer(4);
    ASSERT_EQ(QXTempMgr(3), 0);
    for (double temperature : {-50.0, 100.0}) {
        qxgen::SensorModel model;
        model.temperature = temperature;
        qxgen::MotionGenerator gen(model);
        run(gen, qxgen::at_rest(), 0.1, [] { QXUpdateData(); });
        ASSERT_EQ(QXTempMgr(0), 0); // saves this sample
        ASSERT_EQ(QXTempMgr(0), 0); // stores it
    }
    EXPECT_GE(qxxData.temp_table_index[0], 1);  // -50 C: the lowest bin
    EXPECT_EQ(qxxData.temp_table_index[24], 1); // 100 C: the highest bin
    // Samples all at one temperature cannot be fitted.
    std::memset(qxxData.temp_table, 0, sizeof qxxData.temp_table);
    std::memset(qxxData.temp_table_index, 0, sizeof qxxData.temp_table_index);
    std::memset(qxxData.temp_table_full, 0, sizeof qxxData.temp_table_full);
    for (int k = 0; k < 5; ++k) {
        qxxData.temp_table[13][k][0] = 25;
        qxxData.temp_table[13][k][1] = 0.5f + 0.01f * k;
    }
    qxxData.temp_table_full[13] = 1;
    EXPECT_EQ(QXTempMgr(1), 1);
    EXPECT_EQ(qxxData.temp_offset[0], 0.0f);
}

// The selector's choice of the bias in use, from the estimates as the layer holds them (no gyro
// is fitted, so the progressive estimator leaves its error as the case sets it). Worked by
// hand from the rules: the progressive bias wins only while its error is below 5 dps and the
// estimates differ by more than the error times the table's factor (1 against the no-motion
// bias, 1.5 once the bias is valid or against the table's prediction).
struct SelectorCase {
    const char* name;
    uint32_t features;
    double error;      // dps, the progressive estimate's stored error
    double difference; // dps, progressive bias less the estimate it is compared with
    bool fit;          // the temperature table has a line (offset 1 dps on every axis)
    bool valid;        // the bias-valid flag
    bool progressive;  // the progressive bias is expected in use
};

class TemperatureSelector : public ::testing::TestWithParam<SelectorCase> { };

TEST_P(TemperatureSelector, ChoosesTheBiasInUse)
{
    const SelectorCase& c = GetParam();
    fresh_layer(4);
    QXDLGetCfg()->gyro_present = 0;
    qxParams.cal_features = c.features;
    ASSERT_EQ(QXSensorFusionTempMgr(0), 0); // reset: the apply timer at 1000 ms
    qxxData.motion_state = 0;               // moving: a rest seen before is forgotten
    ASSERT_EQ(QXSensorFusionTempMgr(1), 0);
    const int32_t base = 0x10000; // the no-motion bias, and the fit's 1 dps
    for (int i = 0; i < 3; ++i) {
        qxxData.no_motion_bias[i] = base;
        qxxData.temp_offset[i] = c.fit ? 1.0f : 0.0f;
        qxxData.temp_slope[i] = 0;
        qxxData.progressive_bias[i] = base + static_cast<int32_t>(c.difference * 65536);
    }
    qxxData.progressive_error = static_cast<int32_t>(c.error * 65536);
    qxxData.bias_valid = c.valid ? 1 : 0;
    ASSERT_EQ(QXSensorFusionTempMgr(300), 0); // past 1200 ms: the bias is chosen
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qxxData.gyro_bias[i], c.progressive ? qxxData.progressive_bias[i] : base)
            << "axis " << i;
}

constexpr uint32_t kProgressive = QX_CAL_PROGRESSIVE;
constexpr uint32_t kTemperature = QX_CAL_PROGRESSIVE | QX_CAL_TEMPERATURE;
INSTANTIATE_TEST_SUITE_P(Rules, TemperatureSelector,
    ::testing::Values(
        // Without temperature compensation: the error against 5 dps and the difference.
        SelectorCase{"NoTableErrorJustBelowFive", kProgressive, 4.9, 10, false, false, true},
        SelectorCase{"NoTableErrorAtFive", kProgressive, 5.0, 10, false, false, false},
        SelectorCase{"NoTableErrorAboveFive", kProgressive, 6.0, 10, false, false, false},
        SelectorCase{"NoTableDifferenceWithinError", kProgressive, 1.0, 0.5, false, false, false},
        // With the table's line: 1.5 times the error, and the error below 5 dps.
        SelectorCase{"FitFarFromPrediction", kTemperature, 3.0, 5.0, true, false, true},
        SelectorCase{"FitWithinOneAndAHalfErrors", kTemperature, 3.0, 4.0, true, false, false},
        SelectorCase{"FitErrorJustBelowFive", kTemperature, 4.9, 8.0, true, false, true},
        SelectorCase{"FitErrorAtFive", kTemperature, 5.0, 8.0, true, false, false},
        // Without a line, against the no-motion bias: factor 1, or 1.5 once the bias is valid.
        SelectorCase{"NoFitOneError", kTemperature, 2.0, 2.5, false, false, true},
        SelectorCase{"NoFitValidOneAndAHalfErrors", kTemperature, 2.0, 2.5, false, true, false},
        SelectorCase{"NoFitValidFar", kTemperature, 2.0, 3.5, false, true, true},
        SelectorCase{"NoFitErrorAboveFive", kTemperature, 6.0, 10, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Decodes one packet of a device at rest at the given temperature, so the layer's FIFO
// temperature is that value.
void packet_at(double celsius)
{
    qxgen::SensorModel model;
    model.temperature = celsius;
    model.gyro_noise = 0;
    qxgen::MotionGenerator gen(model);
    run(gen, qxgen::at_rest(), 0.01, [] { QXUpdateData(); });
    int32_t temp = 0;
    ASSERT_EQ(FIFOGetTemperature(&temp), 0);
    ASSERT_NEAR(temp / 65536.0, celsius, 0.01);
}

void clear_table()
{
    std::memset(qxxData.temp_table, 0, sizeof qxxData.temp_table);
    std::memset(qxxData.temp_table_index, 0, sizeof qxxData.temp_table_index);
    std::memset(qxxData.temp_table_full, 0, sizeof qxxData.temp_table_full);
    std::memset(qxxData.temp_offset, 0, sizeof qxxData.temp_offset);
    std::memset(qxxData.temp_slope, 0, sizeof qxxData.temp_slope);
}

// Without a line, the first apply takes the bias of the sample written last in the device's
// temperature bin or the one above or below; the bias is valid only when that sample was taken
// within 5 C. At 30 C the bins searched are 14, 15 and 13 (integer((T + 40) / 5)).
TEST(TemperatureCompensation, FirstApplyFromTheNearestBinIsValidWithinFiveDegrees)
{
    const struct {
        float sampled; // C
        int bin;
        bool valid;
    } cases[] = {{26.0f, 13, true}, {35.0f, 15, true}, {36.0f, 15, false}, {24.0f, 12, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampled);
        fresh_layer(4);
        packet_at(30);
        clear_table();
        ASSERT_EQ(QXTempMgr(3), 0);
        qxxData.bias_valid = 0;
        qxxData.temp_table[c.bin][0][0] = c.sampled;
        qxxData.temp_table[c.bin][0][1] = 0.75f;
        qxxData.temp_table[c.bin][0][2] = -0.5f;
        qxxData.temp_table[c.bin][0][3] = 0.25f;
        qxxData.temp_table_index[c.bin] = 1;
        const int32_t before = qxxData.gyro_bias[0];
        ASSERT_EQ(QXTempMgr(2), 0);
        if (c.bin == 12) { // not searched: nothing changes
            EXPECT_EQ(qxxData.gyro_bias[0], before);
            EXPECT_EQ(qxxData.bias_valid, 0);
            continue;
        }
        EXPECT_EQ(qxxData.gyro_bias[0], 49152); // 0.75 dps
        EXPECT_EQ(qxxData.gyro_bias[1], -32768);
        EXPECT_EQ(qxxData.gyro_bias[2], 16384);
        EXPECT_EQ(qxxData.no_motion_bias[0], 49152);
        EXPECT_EQ(qxxData.bias_valid, c.valid ? 1 : 0);
    }
}

// The line is fitted only when n * sum(T^2) - sum(T)^2 reaches 100: five samples 2 C apart
// (20-28 C: 5 * 2920 - 120^2 = 200) are fitted, five within 2 C (25, 25, 25, 25, 27:
// 5 * 3229 - 127^2 = 16) are not, their line left as it was.
TEST(TemperatureCompensation, NarrowTemperatureSpreadIsNotFitted)
{
    const struct {
        float temps[5];
        bool fitted;
    } cases[] = {{{20, 22, 24, 26, 28}, true}, {{25, 25, 25, 25, 27}, false}};
    for (const auto& c : cases) {
        fresh_layer(4);
        clear_table();
        for (int k = 0; k < 5; ++k) {
            qxxData.temp_table[13][k][0] = c.temps[k];
            qxxData.temp_table[13][k][1] = 0.5f + 0.1f * (c.temps[k] - 20); // 0.1 dps per C
        }
        qxxData.temp_table_full[13] = 1;
        EXPECT_EQ(QXTempMgr(1), c.fitted ? 0 : 1);
        if (c.fitted) {
            EXPECT_NEAR(qxxData.temp_slope[0], 0.1, 1e-4);
            EXPECT_NEAR(qxxData.temp_offset[0], 0.5 - 2.0, 1e-3);
        } else {
            EXPECT_EQ(qxxData.temp_offset[0], 0.0f);
            EXPECT_EQ(qxxData.temp_slope[0], 0.0f);
        }
    }
}

// With temperature compensation, an apply that finds the temperature more than 2 C away from
// the one remembered at the last such change restarts the progressive windows (the stored
// error back to 20 dps); a change of 1 C leaves the estimate alone.
TEST(TemperatureCompensation, TemperatureChangeOfMoreThanTwoDegreesRestartsTheEstimate)
{
    fresh_layer(4);
    QXDLGetCfg()->gyro_present = 0;
    qxParams.cal_features = QX_CAL_PROGRESSIVE | QX_CAL_TEMPERATURE;
    clear_table();
    ASSERT_EQ(QXSensorFusionTempMgr(0), 0);
    qxxData.motion_state = 0;
    packet_at(-30);
    ASSERT_EQ(QXSensorFusionTempMgr(300), 0);  // the first apply
    ASSERT_EQ(QXSensorFusionTempMgr(1300), 0); // -30 C, far from anything remembered before
    packet_at(30);
    ASSERT_EQ(QXSensorFusionTempMgr(1300), 0); // 30 C, remembered from here on
    const struct {
        double celsius;
        bool restarted;
    } steps[] = {{31, false}, {32, false}, {32.5, true}, {34, false}, {30.3, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.celsius);
        packet_at(s.celsius);
        qxxData.motion_state = 0;
        qxxData.progressive_error = 0x30000; // 3 dps
        ASSERT_EQ(QXSensorFusionTempMgr(1300), 0);
        EXPECT_EQ(qxxData.progressive_error, s.restarted ? 0x140000 : 0x30000);
    }
}

// A reset leaves the table as it was and adds nothing of its own: the fit made after it comes
// from the samples taken at rest alone (a 0 C sample of zero rates would bend the line).
TEST(TemperatureCompensation, ResetAddsNoSampleOfItsOwn)
{
    fresh_layer(4);
    ASSERT_EQ(QXTempMgr(3), 0);
    qxgen::SensorModel model;
    model.gyro_bias = {0.5, -0.4, 0.2};
    model.gyro_temp_slope = {0.06, 0.03, -0.04};
    for (double temperature : {10.0, 30.0, 50.0}) {
        model.temperature = temperature;
        qxgen::MotionGenerator gen(model);
        run(gen, qxgen::at_rest(), 0.1, [] { QXUpdateData(); });
        ASSERT_EQ(QXTempMgr(0), 0); // stores what the previous add saved, saves this sample
    }
    ASSERT_EQ(QXTempMgr(0), 0);  // stores the last one
    for (int b = 0; b < 25; ++b) // 10, 30 and 50 C only: nothing at 0 C from the reset
        EXPECT_EQ(qxxData.temp_table_index[b], b == 10 || b == 14 || b == 18 ? 1 : 0)
            << "bin " << b;
    ASSERT_EQ(QXTempMgr(1), 0);
    const double bias[3] = {0.5, -0.4, 0.2}, slope[3] = {0.06, 0.03, -0.04};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(qxxData.temp_slope[i], slope[i], 0.005) << "axis " << i;
        EXPECT_NEAR(qxxData.temp_offset[i], bias[i] - 25 * slope[i], 0.1) << "axis " << i;
    }
}

// The processor's heading is 40 degrees off; turning about the vertical, the compass's change
// shows it and the heading estimator puts the correction in place, once the turn has lasted
// 350 ms of qualifying packets (a shorter turn changes nothing).
TEST(GyroAidedCompass, HeadingEstimatorCorrectsAfterLongEnoughTurns)
{
    for (double seconds : {0.3, 2.0}) {
        SCOPED_TRACE(seconds);
        fresh_layer(4);
        qxxData.compass_state = 5;
        ASSERT_EQ(QXHeadingFromGyro(1, qxxData.compass_raw, 0), 0);
        qxgen::SensorModel model;
        model.compass_noise = 0.1;
        qxgen::MotionGenerator gen(model);
        gen.set_processor_quaternion(qxgen::from_axis_angle({0, 0, 1}, 40 * M_PI / 180));
        const double start = 0.5;
        auto script = [=](double t) {
            Motion m;
            if (t >= start && t < start + seconds)
                m.rate = {0, 0, M_PI / 3};
            return m;
        };
        run(gen, script, 3.0, [] {
            QXUpdateData();
            EXPECT_EQ(QX_SUCCESS, QXHeadingFromGyro(0, qxxData.compass_raw, GetSampleStepSizeMs()));
        });
        const double angle = 2
            * std::acos(std::fmin(1.0, qxxData.compass_correction[0] / 1073741824.0)) * 180 / M_PI;
        if (seconds < 0.35) {
            EXPECT_EQ(qxxData.correction_flag, 0);
            EXPECT_EQ(qxxData.compass_correction[0], 1 << 30);
        } else {
            EXPECT_EQ(qxxData.correction_flag, 1);
            EXPECT_EQ(angThresh, 15.0f);
            EXPECT_NEAR(angle, 40, 5);
            // The corrected heading agrees with the truth.
            float q[4];
            FIFOGetQuaternionFloat(q);
            const Quat corr = quat_of(qxxData.compass_correction);
            const Quat fused = qxgen::multiply(corr, Quat{q[0], q[1], q[2], q[3]});
            EXPECT_LT(qxgen::angle_between(fused, gen.truth()), 5);
        }
    }
}

// Turning an uncalibrated compass around: what the gyro predicts against what the compass
// measures gives its hard-iron offset.
TEST(GyroAidedCompass, BiasEstimatorFindsTheHardIronOffset)
{
    fresh_layer(4);
    qxgen::SensorModel model;
    model.hard_iron = {15, -25, 10};
    model.compass_noise = 0.2;
    qxgen::MotionGenerator gen(model);
    run(gen, qxgen::at_rest(), 0.1, [] { QXUpdateData(); });
    ASSERT_EQ(QXCompassFromGyro(1, qxxData.compass_raw, 0), 0);
    run(gen, tumble, 20, [] {
        QXUpdateData();
        EXPECT_EQ(QX_SUCCESS, QXCompassFromGyro(0, qxxData.compass_raw, GetSampleStepSizeMs()));
    });
    EXPECT_NEAR(qxxData.compass_bias[0] / 65536.0, 15, 1.0);
    EXPECT_NEAR(qxxData.compass_bias[1] / 65536.0, -25, 1.0);
    EXPECT_NEAR(qxxData.compass_bias[2] / 65536.0, 10, 1.0);
    for (int32_t q : qxxData.quality) { // the estimate has become confident
        EXPECT_GE(q, 50);
        EXPECT_LT(q, 800);
    }
}

TEST(GyroAidedCompass, EdgesOfTheBiasEstimator)
{
    fresh_layer(4);
    const int32_t raw[3] = {100000, 200000, -300000};
    qxxData.compass_sens = 0;
    qxxData.compass_bias[0] = 77;
    EXPECT_EQ(QXCompassFromGyro(1, raw, 25), 12);
    EXPECT_EQ(qxxData.compass_bias[0], 77);
    qxxData.compass_sens = 16384;
    ASSERT_EQ(QXCompassFromGyro(1, raw, 25), 0);
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(QXCompassFromGyro(0, raw, 25), 0); // 175 ms: still starting
    EXPECT_EQ(qxxData.gyro_compass_b[0], 0.0);
    EXPECT_EQ(qxxData.compass_bias[0], 77);
    ASSERT_EQ(QXHeadingFromGyro(1, raw, 25), 0);
    EXPECT_EQ(angThresh, 5.0f);
}

} // namespace
